// The platform's setup dialog service: the modal text-entry window and message box that the
// setup driver's action handlers show. Its entries take no interface pointer.
#pragma once
#include <Uefi.h>

#define SETUP_DIALOG_PROTOCOL_GUID \
  { 0xb8c7206a, 0x9adc, 0x4d4b, { 0x9b, 0x53, 0xcc, 0xaf, 0x64, 0x1a, 0x56, 0x5d } }

// Kind of a dialog line.
#define DIALOG_LINE_KIND_NORMAL 0
#define DIALOG_LINE_KIND_HINT 1  // the editor's hint line, set off from the others

#pragma pack(push, 1)
typedef struct {
  UINT8 Kind;
  UINT32 Reserved;  // 0
  CONST CHAR16 *Text;
} DIALOG_LINE;

typedef struct {
  CONST CHAR16 *Text;
  UINT64 Value;  // 0
} DIALOG_BUTTON;
#pragma pack(pop)
static_assert(sizeof(DIALOG_LINE) == 13, "DIALOG_LINE");
static_assert(OFFSET_OF(DIALOG_LINE, Kind) == 0, "DIALOG_LINE.Kind");
static_assert(OFFSET_OF(DIALOG_LINE, Reserved) == 1, "DIALOG_LINE.Reserved");
static_assert(OFFSET_OF(DIALOG_LINE, Text) == 5, "DIALOG_LINE.Text");
static_assert(sizeof(DIALOG_BUTTON) == 16, "DIALOG_BUTTON");
static_assert(OFFSET_OF(DIALOG_BUTTON, Value) == 8, "DIALOG_BUTTON.Value");

// Lines and Buttons are arrays of record pointers ended by a NULL pointer. Title and texts may be
// NULL (shown empty).

// Reads one line of text. MaxLength: characters the user may type. EFI_SUCCESS: confirmed, *Length
// characters typed and *Text a NUL-terminated pool string the caller frees. EFI_ABORTED: the user
// cancelled; any status but EFI_SUCCESS leaves *Length and *Text unset.
typedef EFI_STATUS(EFIAPI *SETUP_DIALOG_READ_STRING)(IN CONST CHAR16 *Title OPTIONAL, IN UINT64 Reserved1,
                                                     IN DIALOG_LINE **Lines, IN UINT64 Reserved2,
                                                     IN UINT16 MaxLength, OUT UINT16 *Length, OUT CHAR16 **Text);

// Shows a message box and returns when the user dismissed it. Callers pass Reserved1 0,
// Reserved2 0, Reserved3 1, Reserved4 0, Reserved5 0, Reserved6 1; *Selection (optional) receives
// the Value of the button chosen.
typedef EFI_STATUS(EFIAPI *SETUP_DIALOG_MESSAGE_BOX)(IN CONST CHAR16 *Title OPTIONAL, IN UINT64 Reserved1,
                                                     IN DIALOG_LINE **Lines, IN DIALOG_BUTTON **Buttons,
                                                     IN UINT64 Reserved2, IN UINT8 Reserved3, IN UINT8 Reserved4,
                                                     IN UINT16 Reserved5, OUT UINT64 *Selection OPTIONAL,
                                                     IN UINT8 Flag1, IN UINT8 Flag2, IN UINT8 Reserved6);

// Entries by position; those nobody calls are untyped slots that keep the table's layout.
typedef struct {
  VOID *Reserved0;
  VOID *Reserved1;
  VOID *Reserved2;
  VOID *Reserved3;
  SETUP_DIALOG_READ_STRING ReadString;  // 4
  VOID *Reserved5;
  VOID *Reserved6;
  VOID *Reserved7;
  VOID *Reserved8;
  VOID *Reserved9;
  SETUP_DIALOG_MESSAGE_BOX MessageBox;  // 10
} SETUP_DIALOG_PROTOCOL;
static_assert(OFFSET_OF(SETUP_DIALOG_PROTOCOL, ReadString) == 4 * 8, "SETUP_DIALOG_PROTOCOL.ReadString");
static_assert(OFFSET_OF(SETUP_DIALOG_PROTOCOL, MessageBox) == 10 * 8, "SETUP_DIALOG_PROTOCOL.MessageBox");

extern EFI_GUID gSetupDialogProtocolGuid;
