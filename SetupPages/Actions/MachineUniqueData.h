// The editors of the machine-identity fields: feature byte, build id, the five identity strings
// of DZ_MUD, the asset and ownership tags, and the SMBIOS UUID. Each works on the browser's
// copy of its whole store and hands it back only after a confirmed, valid edit.
#pragma once
#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// The text field behind QuestionId (0x1008, 0x1009, 0x100a-0x100e, 0x2000, 0x2005) edited with
// the "Current Setting" editor. EFI_INVALID_PARAMETER for another id; EFI_OUT_OF_RESOURCES;
// EFI_NOT_FOUND when the browser lacks the store or refuses the update; the editor's status
// when it was not confirmed; EFI_CRC_ERROR for a feature byte the platform refuses.
EFI_STATUS EditMachineIdentityField(IN EFI_QUESTION_ID QuestionId);

// The SMBIOS UUID (E83D2AA9) as 32 hexadecimal digits in byte order. EFI_INVALID_PARAMETER for a
// text not starting with 31 or 32 digits, or all 0x00 / all 0xFF bytes; otherwise as above.
EFI_STATUS EditSmbiosUuid(VOID);

// Each of Count bytes as two upper-case digits, high nibble first, then a terminator. *TextChars
// is the room at Text and becomes 2 * Count + 1. EFI_INVALID_PARAMETER for NULL TextChars or
// Bytes (or a NULL Text with room), EFI_BUFFER_TOO_SMALL when the digits and the terminator do
// not fit (Text untouched).
EFI_STATUS BytesToHexString(OUT CHAR16 *Text, IN OUT UINTN *TextChars, IN CONST UINT8 *Bytes, IN UINTN Count);
