// The platform's password-state notification service.
#pragma once
#include <Uefi.h>
#include <Protocol/PasswordStateNotify.h>

EFI_STATUS InstallPasswordNotify(IN EFI_HANDLE ImageHandle);
UINTN EFIAPI PasswordStateGetChangeCount(IN CONST CHAR16 *Name);
EFI_STATUS EFIAPI PasswordStateChanged(IN CONST CHAR16 *Name, IN UINT8 Present);
