// The platform's password dialog: a masked entry window and a message window. Its entries take
// no interface pointer.
#pragma once
#include <Uefi.h>

#define PASSWORD_DIALOG_PROTOCOL_GUID \
  { 0x6cfcb09a, 0xa74d, 0x4cc2, { 0xb5, 0x80, 0x50, 0xe5, 0x68, 0x79, 0x88, 0xcf } }

// Most characters a password entry takes.
#define PASSWORD_DIALOG_MAX_LENGTH 32

// Shows Title and the prompts and reads one entry, echoed as '*'. EFI_SUCCESS: confirmed with
// Enter; *Password is a pool string of *Length characters (NULL when nothing was typed), which
// the caller wipes and frees. EFI_ABORTED: Esc. EFI_BAD_BUFFER_SIZE: more than MaxLength
// characters were typed; nothing is returned (never a shortened entry). Nothing is returned on
// any failure. Mode is 1 (masked entry).
typedef EFI_STATUS(EFIAPI *PASSWORD_DIALOG_READ_PASSWORD)(IN CONST CHAR16 *Title, IN UINT8 Mode,
                                                           IN CONST CHAR16 *CONST *Prompts, IN UINT8 PromptCount,
                                                           IN UINT16 MaxLength, OUT UINT16 *Length,
                                                           OUT CHAR16 **Password);

// Shows the lines and the buttons and waits until the user dismisses the window (Enter or Esc).
// Reserved and Selection are 0.
typedef EFI_STATUS(EFIAPI *PASSWORD_DIALOG_SHOW_MESSAGE)(IN CONST CHAR16 *Title, IN UINT8 LineCount,
                                                          IN CONST CHAR16 *CONST *Lines, IN UINT8 ButtonCount,
                                                          IN CONST CHAR16 *CONST *Buttons, IN UINT16 Reserved,
                                                          IN UINT64 Selection);

typedef struct {
  PASSWORD_DIALOG_READ_PASSWORD ReadPassword;  // 0
  PASSWORD_DIALOG_SHOW_MESSAGE ShowMessage;    // 1
} PASSWORD_DIALOG_PROTOCOL;

extern EFI_GUID gPasswordDialogProtocolGuid;
