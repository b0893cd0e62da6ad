// The platform's password dialog service on the text console.
#pragma once
#include <Uefi.h>
#include <Protocol/PasswordDialog.h>

EFI_STATUS InstallPasswordDialog(IN EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI PasswordDialogReadPassword(IN CONST CHAR16 *Title, IN UINT8 Mode, IN CONST CHAR16 *CONST *Prompts,
                                             IN UINT8 PromptCount, IN UINT16 MaxLength, OUT UINT16 *Length,
                                             OUT CHAR16 **Password);
EFI_STATUS EFIAPI PasswordDialogShowMessage(IN CONST CHAR16 *Title, IN UINT8 LineCount, IN CONST CHAR16 *CONST *Lines,
                                            IN UINT8 ButtonCount, IN CONST CHAR16 *CONST *Buttons,
                                            IN UINT16 Reserved, IN UINT64 Selection);
