// The platform's password dialog on the text console: a framed window with the title, the
// prompts and an entry field that echoes one '*' per character typed. The typed characters are
// kept only in the buffer handed to the caller; every other copy (the key records) is wiped.
#include "PasswordDialog.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ConsoleBoxLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define DIALOG_MIN_WIDTH 40
#define DIALOG_MARGIN 2
#define DIALOG_ATTRIBUTE EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)
#define FIELD_ATTRIBUTE EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY)

STATIC PASSWORD_DIALOG_PROTOCOL mPasswordDialog = {PasswordDialogReadPassword, PasswordDialogShowMessage};

typedef struct {
  UINTN Left;
  UINTN Top;
  UINTN Width;  // inner width
  UINTN Height;  // inner height
} DIALOG_FRAME;

STATIC UINTN TextLength(IN CONST CHAR16 *Text) { return Text == NULL ? 0 : StrLen(Text); }

STATIC VOID PutCharacters(IN CHAR16 Character, IN UINTN Count) {
  CHAR16 Cell[2] = {Character, 0};
  for (UINTN Index = 0; Index < Count; Index++) {
    gST->ConOut->OutputString(gST->ConOut, Cell);
  }
}

// Writes Text at the cursor, cut at Width characters and padded with blanks to it.
STATIC VOID PutPadded(IN CONST CHAR16 *Text, IN UINTN Width) {
  UINTN Length = MIN(TextLength(Text), Width);
  CHAR16 Cell[2] = {0, 0};
  for (UINTN Index = 0; Index < Length; Index++) {
    Cell[0] = Text[Index];
    gST->ConOut->OutputString(gST->ConOut, Cell);
  }
  PutCharacters(u' ', Width - Length);
}

// Draws an empty frame with Title in its top border; the frame is centred on the screen.
STATIC VOID DrawFrame(IN CONST CHAR16 *Title, IN UINTN Width, IN UINTN Height, OUT DIALOG_FRAME *Frame) {
  UINTN Columns = 80;
  UINTN Rows = 25;
  if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, gST->ConOut->Mode->Mode, &Columns, &Rows))) {
    Columns = 80;
    Rows = 25;
  }
  Width = MIN(Width, Columns - 2);
  Height = MIN(Height, Rows - 2);
  Frame->Width = Width;
  Frame->Height = Height;
  Frame->Left = (Columns - Width - 2) / 2;
  Frame->Top = (Rows - Height - 2) / 2;

  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  gST->ConOut->SetAttribute(gST->ConOut, DIALOG_ATTRIBUTE);
  gST->ConOut->SetCursorPosition(gST->ConOut, Frame->Left, Frame->Top);
  PutCharacters(BOXDRAW_DOWN_RIGHT, 1);
  UINTN TitleLength = MIN(TextLength(Title), Width);
  UINTN Before = (Width - TitleLength) / 2;
  PutCharacters(BOXDRAW_HORIZONTAL, Before);
  PutPadded(Title, TitleLength);
  PutCharacters(BOXDRAW_HORIZONTAL, Width - Before - TitleLength);
  PutCharacters(BOXDRAW_DOWN_LEFT, 1);
  for (UINTN Row = 0; Row < Height; Row++) {
    gST->ConOut->SetCursorPosition(gST->ConOut, Frame->Left, Frame->Top + 1 + Row);
    PutCharacters(BOXDRAW_VERTICAL, 1);
    PutCharacters(u' ', Width);
    PutCharacters(BOXDRAW_VERTICAL, 1);
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, Frame->Left, Frame->Top + Height + 1);
  PutCharacters(BOXDRAW_UP_RIGHT, 1);
  PutCharacters(BOXDRAW_HORIZONTAL, Width);
  PutCharacters(BOXDRAW_UP_LEFT, 1);
}

STATIC VOID PutLine(IN CONST DIALOG_FRAME *Frame, IN UINTN Row, IN CONST CHAR16 *Text) {
  gST->ConOut->SetCursorPosition(gST->ConOut, Frame->Left + 1 + DIALOG_MARGIN, Frame->Top + 1 + Row);
  PutPadded(Text, Frame->Width - 2 * DIALOG_MARGIN);
}

// Length of the piece of Text that starts a row of Width characters: up to the last blank that
// fits when the text is longer, or Width when it has no blank there. *Next: where the next row
// starts (blanks at the break are dropped).
STATIC UINTN WrapPiece(IN CONST CHAR16 *Text, IN UINTN Width, OUT CONST CHAR16 **Next) {
  UINTN Length = TextLength(Text);
  if (Length <= Width) {
    *Next = NULL;
    return Length;
  }
  UINTN Piece = Width;
  while (Piece > 0 && Text[Piece] != u' ') {
    Piece--;
  }
  if (Piece == 0) {
    Piece = Width;
  }
  CONST CHAR16 *Rest = Text + Piece;
  while (*Rest == u' ') {
    Rest++;
  }
  *Next = *Rest == 0 ? NULL : Rest;
  return Piece;
}

// Rows the lines take when wrapped at Width characters.
STATIC UINTN WrappedRows(IN CONST CHAR16 *CONST *Lines, IN UINTN Count, IN UINTN Width) {
  UINTN Rows = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST CHAR16 *Text = Lines[Index];
    do {
      (VOID)WrapPiece(Text, Width, &Text);
      Rows++;
    } while (Text != NULL);
  }
  return Rows;
}

// Draws the lines from Row on, wrapped; returns the row after the last.
STATIC UINTN PutWrappedLines(IN CONST DIALOG_FRAME *Frame, IN UINTN Row, IN CONST CHAR16 *CONST *Lines,
                             IN UINTN Count) {
  UINTN Width = Frame->Width - 2 * DIALOG_MARGIN;
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST CHAR16 *Text = Lines[Index];
    do {
      CONST CHAR16 *Start = Text;
      UINTN Piece = WrapPiece(Text, Width, &Text);
      gST->ConOut->SetCursorPosition(gST->ConOut, Frame->Left + 1 + DIALOG_MARGIN, Frame->Top + 1 + Row);
      CHAR16 Cell[2] = {0, 0};
      for (UINTN Column = 0; Column < Piece; Column++) {
        Cell[0] = Start[Column];
        gST->ConOut->OutputString(gST->ConOut, Cell);
      }
      PutCharacters(u' ', Width - Piece);
      Row++;
    } while (Text != NULL);
  }
  return Row;
}

// Clears the window's area and gives the screen back to whoever drew it before.
STATIC VOID EraseFrame(IN CONST DIALOG_FRAME *Frame) {
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  for (UINTN Row = 0; Row < Frame->Height + 2; Row++) {
    gST->ConOut->SetCursorPosition(gST->ConOut, Frame->Left, Frame->Top + Row);
    PutCharacters(u' ', Frame->Width + 2);
  }
}

// Inner width for the texts, at most what the screen offers (longer lines are wrapped).
STATIC UINTN WidestText(IN CONST CHAR16 *Title, IN CONST CHAR16 *CONST *Lines, IN UINTN Count, IN UINTN Least) {
  UINTN Width = MAX(Least, TextLength(Title) + 2);
  for (UINTN Index = 0; Index < Count; Index++) {
    Width = MAX(Width, TextLength(Lines[Index]) + 2 * DIALOG_MARGIN);
  }
  UINTN Columns = 80;
  UINTN Rows = 25;
  if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, gST->ConOut->Mode->Mode, &Columns, &Rows))) {
    Columns = 80;
  }
  return MIN(Width, Columns - 4);
}

EFI_STATUS EFIAPI PasswordDialogReadPassword(IN CONST CHAR16 *Title, IN UINT8 Mode, IN CONST CHAR16 *CONST *Prompts,
                                             IN UINT8 PromptCount, IN UINT16 MaxLength, OUT UINT16 *Length,
                                             OUT CHAR16 **Password) {
  (VOID)Mode;  // every entry is masked
  if (Length == NULL || Password == NULL || (Prompts == NULL && PromptCount != 0) || MaxLength == 0 ||
      MaxLength > PASSWORD_DIALOG_MAX_LENGTH || gST->ConOut == NULL || gST->ConIn == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Length = 0;
  *Password = NULL;
  CHAR16 *Buffer = (CHAR16 *)AllocateZeroPool((MaxLength + 1) * sizeof(CHAR16));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  DIALOG_FRAME Frame;
  UINTN Width = WidestText(Title, Prompts, PromptCount, MAX(DIALOG_MIN_WIDTH, MaxLength + 2 * DIALOG_MARGIN + 2));
  DrawFrame(Title, Width, PromptCount + 3, &Frame);
  for (UINTN Index = 0; Index < PromptCount; Index++) {
    PutLine(&Frame, 1 + Index, Prompts[Index]);
  }
  UINTN FieldRow = Frame.Top + 2 + PromptCount + 1;
  UINTN FieldColumn = Frame.Left + 1 + DIALOG_MARGIN;

  // Typed counts every character, also those past MaxLength, which are not kept: an entry that
  // long is refused as a whole rather than cut short.
  UINTN Typed = 0;
  EFI_STATUS Status;
  EFI_INPUT_KEY Key;
  for (;;) {
    gST->ConOut->SetAttribute(gST->ConOut, FIELD_ATTRIBUTE);
    gST->ConOut->SetCursorPosition(gST->ConOut, FieldColumn, FieldRow);
    PutCharacters(u'*', MIN(Typed, (UINTN)MaxLength));
    PutCharacters(u' ', MaxLength - MIN(Typed, (UINTN)MaxLength));
    gST->ConOut->SetCursorPosition(gST->ConOut, FieldColumn + MIN(Typed, (UINTN)MaxLength - 1), FieldRow);
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);

    ZeroMem(&Key, sizeof(Key));
    Status = ReadConsoleKey(&Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Key.ScanCode == SCAN_ESC) {
      Status = EFI_ABORTED;
      break;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      Status = Typed > MaxLength ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
      break;
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Typed > 0) {
        Typed--;
        if (Typed < MaxLength) {
          Buffer[Typed] = 0;
        }
      }
      continue;
    }
    if (Key.UnicodeChar >= u' ') {
      if (Typed < MaxLength) {
        Buffer[Typed] = Key.UnicodeChar;
      }
      if (Typed < MAX_UINT16) {
        Typed++;  // keys deleted later take back the ones past the limit first
      }
    }
  }
  ZeroMem(&Key, sizeof(Key));
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  EraseFrame(&Frame);

  if (Status != EFI_SUCCESS || Typed == 0) {
    WipeAndFreeString(&Buffer, MaxLength);
    return Status;  // EFI_SUCCESS with nothing typed: an empty entry, no text
  }
  *Length = (UINT16)Typed;
  *Password = Buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PasswordDialogShowMessage(IN CONST CHAR16 *Title, IN UINT8 LineCount, IN CONST CHAR16 *CONST *Lines,
                                            IN UINT8 ButtonCount, IN CONST CHAR16 *CONST *Buttons,
                                            IN UINT16 Reserved, IN UINT64 Selection) {
  (VOID)Reserved;
  (VOID)Selection;
  if ((Lines == NULL && LineCount != 0) || (Buttons == NULL && ButtonCount != 0) || gST->ConOut == NULL ||
      gST->ConIn == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN ButtonWidth = 0;
  for (UINTN Index = 0; Index < ButtonCount; Index++) {
    ButtonWidth += TextLength(Buttons[Index]) + 4;
  }
  DIALOG_FRAME Frame;
  UINTN Width = WidestText(Title, Lines, LineCount, MAX((UINTN)DIALOG_MIN_WIDTH, ButtonWidth + 2));
  UINTN TextRows = WrappedRows(Lines, LineCount, Width - 2 * DIALOG_MARGIN);
  DrawFrame(Title, Width, TextRows + 4, &Frame);
  UINTN Row = PutWrappedLines(&Frame, 1, Lines, LineCount);
  gST->ConOut->SetCursorPosition(gST->ConOut, Frame.Left + 1 + (Frame.Width - MIN(ButtonWidth, Frame.Width)) / 2,
                                 Frame.Top + 1 + Row + 1);
  for (UINTN Index = 0; Index < ButtonCount; Index++) {
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)u"[ ");
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)(Buttons[Index] != NULL ? Buttons[Index] : u""));
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)u" ]");
  }

  EFI_STATUS Status;
  EFI_INPUT_KEY Key;
  do {
    Status = ReadConsoleKey(&Key);
  } while (!EFI_ERROR(Status) && Key.UnicodeChar != CHAR_CARRIAGE_RETURN && Key.ScanCode != SCAN_ESC);
  EraseFrame(&Frame);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

EFI_STATUS InstallPasswordDialog(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gPasswordDialogProtocolGuid, &mPasswordDialog, NULL);
}
