// The platform's local-user authentication service.
#pragma once
#include <Uefi.h>
#include <Platform/SetupPasswordNames.h>
#include <Protocol/LocalUserAuth.h>

EFI_STATUS InstallLocalUserAuth(IN EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI LocalUserAuthenticate(IN UINT8 User);
