// The platform's setup dialog service: modal windows drawn on the console (ConOut) and driven
// from its keyboard (ConIn).
#pragma once
#include <Uefi.h>
#include <Protocol/SetupDialog.h>

// Installs SETUP_DIALOG_PROTOCOL on a new handle. EFI_ALREADY_STARTED when one is installed.
EFI_STATUS InstallSetupDialogService(IN EFI_HANDLE ImageHandle);

EFI_STATUS EFIAPI SetupDialogReadString(IN CONST CHAR16 *Title OPTIONAL, IN UINT64 Reserved1, IN DIALOG_LINE **Lines,
                                        IN UINT64 Reserved2, IN UINT16 MaxLength, OUT UINT16 *Length,
                                        OUT CHAR16 **Text);
EFI_STATUS EFIAPI SetupDialogMessageBox(IN CONST CHAR16 *Title OPTIONAL, IN UINT64 Reserved1, IN DIALOG_LINE **Lines,
                                        IN DIALOG_BUTTON **Buttons, IN UINT64 Reserved2, IN UINT8 Reserved3,
                                        IN UINT8 Reserved4, IN UINT16 Reserved5, OUT UINT64 *Selection OPTIONAL,
                                        IN UINT8 Flag1, IN UINT8 Flag2, IN UINT8 Reserved6);

// Colours of the windows.
#define DIALOG_ATTRIBUTE_BODY EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)
#define DIALOG_ATTRIBUTE_HINT EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)
#define DIALOG_ATTRIBUTE_FIELD EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY)
#define DIALOG_ATTRIBUTE_BUTTON EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)
#define DIALOG_ATTRIBUTE_SELECTED_BUTTON EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY)

// A window's layout and what it saved of the console, to be put back when it closes.
#define DIALOG_MAX_ROWS 64
#define DIALOG_MAX_WIDTH 256

typedef enum { DialogRowText, DialogRowSeparator, DialogRowField, DialogRowButtons } DIALOG_ROW_KIND;

typedef struct {
  DIALOG_ROW_KIND Kind;
  CONST CHAR16 *Text;  // DialogRowText: the part of a line shown in this row
  UINTN Length;
  UINTN Attribute;
} DIALOG_ROW;

typedef struct {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out;
  UINTN Columns;
  UINTN ScreenRows;
  UINTN Left;
  UINTN Top;
  UINTN Width;  // frame included
  UINTN TextWidth;  // inside the frame, without the margins
  CONST CHAR16 *Title;
  DIALOG_ROW Rows[DIALOG_MAX_ROWS];
  UINTN RowCount;
  INT32 SavedAttribute;
  BOOLEAN SavedCursorVisible;
} DIALOG_WINDOW;

// Lays out Title and Lines (with a separator before each hint line) for an extra bottom row of
// ExtraKind needing ExtraWidth columns. Lines that do not fit the screen are left out; long
// lines are wrapped.
EFI_STATUS DialogLayout(OUT DIALOG_WINDOW *Window, IN CONST CHAR16 *Title OPTIONAL, IN DIALOG_LINE **Lines,
                        IN DIALOG_ROW_KIND ExtraKind, IN UINTN ExtraWidth);
// Draws the frame and every text row.
VOID DialogDraw(IN DIALOG_WINDOW *Window);
// The screen position of the extra row's first column inside the margins.
VOID DialogExtraRowPosition(IN CONST DIALOG_WINDOW *Window, OUT UINTN *Column, OUT UINTN *Row);
// Puts back the attribute and cursor visibility the console had.
VOID DialogClose(IN DIALOG_WINDOW *Window);
