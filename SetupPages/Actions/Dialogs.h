// What every action handler uses to talk to the user and to the form browser: message boxes
// built from setup string ids, the "Current Setting" editor of a fixed-size text field, and
// reads and writes of the browser's uncommitted copy of a whole variable store.
#pragma once
#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Protocol/SetupDialog.h>

// The dialog service, located at the first dialog and kept.
extern SETUP_DIALOG_PROTOCOL *mSetupDialog;

// Room in the line array that AppendPackageString fills.
#define DIALOG_MESSAGE_LINES_MAX 10

// Lines[*Count] := the shared setup string StringId (pool, the caller frees each line).
// EFI_INVALID_PARAMETER: NULL Lines or Count. EFI_OUT_OF_RESOURCES: *Count is already
// DIALOG_MESSAGE_LINES_MAX. EFI_NOT_FOUND: no such string (the slot stays NULL, *Count unchanged).
EFI_STATUS AppendPackageString(IN OUT CHAR16 **Lines, IN OUT UINTN *Count, IN EFI_STRING_ID StringId);

// Shows a message box of setup strings: the title, LineCount lines and one button. The variable
// arguments are pointer-sized (UINTN) slots whose low 16 bits are string ids: the LineCount line
// ids, then, only when ButtonId is 0, the button's id. Returns the dialog service's status, or
// EFI_INVALID_PARAMETER (LineCount 0), EFI_NOT_FOUND (no dialog service, or a line or button
// string missing: nothing shown), EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI ShowMessageBox(IN UINT16 TitleId, IN UINT8 Flag1, IN UINT8 Flag2, IN UINT16 ButtonId,
                                 IN UINTN LineCount, ...);

// The editor's widest field: its value fills at most this many 90-character lines.
#define SETUP_EDIT_MAX_PIECES 5
#define SETUP_EDIT_MAX_CHARS (SETUP_EDIT_MAX_PIECES * 90 + 1)

// Edits in place the text field at Value, MaxChars characters wide including its terminator
// (2 to SETUP_EDIT_MAX_CHARS, else EFI_INVALID_PARAMETER, as for a NULL Value), in a window showing Prompt and the current setting. A field filled with
// spaces becomes " ". EFI_SUCCESS: the field holds what was typed (zero-filled behind it), is
// all zero when a lone space was typed, or is unchanged when nothing was typed. Any other
// status (EFI_ABORTED when cancelled, EFI_BAD_BUFFER_SIZE for a NULL Prompt, EFI_NOT_FOUND
// without a dialog service, EFI_OUT_OF_RESOURCES): the field is unchanged, and the caller must
// not hand it to the browser. The field is never read beyond MaxChars characters.
EFI_STATUS EditSetupString(IN OUT CHAR16 *Value, IN UINT16 MaxChars, IN CONST CHAR16 *Prompt, IN UINT8 ShowClearHint);

// The browser's current copy of a whole buffer store (StoreSize bytes) into Buffer.
// EFI_NOT_FOUND when the browser does not have it (no session, or no such store).
EFI_STATUS GetBrowserStore(IN CONST EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                           OUT VOID *Buffer);
// Hands Buffer back as the whole store (offset 0, StoreSize bytes); the browser writes it to
// the variable when the user saves. EFI_NOT_FOUND when the browser refuses it.
EFI_STATUS SetBrowserStore(IN CONST EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                           IN CONST VOID *Buffer);
// GetBrowserStore into a new zeroed pool buffer (*Buffer, the caller frees; NULL on failure).
// EFI_OUT_OF_RESOURCES, or EFI_NOT_FOUND as above.
EFI_STATUS AllocateBrowserStoreCopy(IN CONST EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                                    OUT VOID **Buffer);
