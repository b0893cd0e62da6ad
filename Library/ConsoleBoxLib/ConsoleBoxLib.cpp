// Box drawing on ConOut and key reads from ConIn.
#include <Library/ConsoleBoxLib.h>

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define CONSOLE_BOX_ATTRIBUTE EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)

STATIC VOID DrawBoxRow(IN UINTN Column, IN UINTN Row, IN UINTN Inner, IN CHAR16 Left, IN CHAR16 Fill, IN CHAR16 Right,
                       IN CONST CHAR16 *Text OPTIONAL) {
  CHAR16 *Buffer = (CHAR16 *)AllocatePool((Inner + 3) * sizeof(CHAR16));
  if (Buffer == NULL) {
    return;
  }
  Buffer[0] = Left;
  UINTN TextLength = Text == NULL ? 0 : StrLen(Text);
  for (UINTN Index = 0; Index < Inner; Index++) {
    // One blank before the text keeps it off the frame.
    Buffer[1 + Index] = (Text != NULL && Index >= 1 && Index - 1 < TextLength) ? Text[Index - 1] : Fill;
  }
  Buffer[Inner + 1] = Right;
  Buffer[Inner + 2] = 0;
  gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row);
  gST->ConOut->OutputString(gST->ConOut, Buffer);
  FreePool(Buffer);
}

VOID DrawConsoleBox(IN CONST CHAR16 *CONST *Lines, IN UINTN LineCount) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Columns = 80;
  UINTN Rows = 25;
  if (Out->Mode == NULL || EFI_ERROR(Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Columns, &Rows))) {
    Columns = 80;
    Rows = 25;
  }
  UINTN Widest = 0;
  for (UINTN Index = 0; Index < LineCount; Index++) {
    UINTN Length = StrLen(Lines[Index]);
    Widest = Length > Widest ? Length : Widest;
  }
  // The frame's two columns and a blank each side; the last column is left free so that
  // drawing the right edge never scrolls the screen.
  UINTN Inner = Widest + 2;
  if (Columns < 4) {
    return;
  }
  if (Inner + 3 > Columns) {
    Inner = Columns - 3;
  }
  UINTN Height = LineCount + 2;
  UINTN Column = (Columns - 1 - (Inner + 2)) / 2;
  UINTN Row = Height < Rows ? (Rows - Height) / 2 : 0;
  INT32 SavedAttribute = Out->Mode != NULL ? Out->Mode->Attribute : EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, CONSOLE_BOX_ATTRIBUTE);
  DrawBoxRow(Column, Row, Inner, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT, NULL);
  for (UINTN Index = 0; Index < LineCount && Row + 1 + Index < Rows; Index++) {
    CHAR16 *Line = (CHAR16 *)AllocateZeroPool((Inner + 1) * sizeof(CHAR16));
    if (Line == NULL) {
      break;
    }
    StrnCpyS(Line, Inner + 1, Lines[Index], Inner > 2 ? Inner - 2 : 0);
    DrawBoxRow(Column, Row + 1 + Index, Inner, BOXDRAW_VERTICAL, u' ', BOXDRAW_VERTICAL, Line);
    FreePool(Line);
  }
  if (Row + Height - 1 < Rows) {
    DrawBoxRow(Column, Row + Height - 1, Inner, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT, NULL);
  }
  Out->SetAttribute(Out, (UINTN)SavedAttribute);
}

EFI_STATUS ReadConsoleKey(OUT EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = gST != NULL ? gST->ConIn : NULL;
  if (In == NULL) {
    return EFI_UNSUPPORTED;
  }
  for (;;) {
    EFI_STATUS Status = In->ReadKeyStroke(In, Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index = 0;
    Status = gBS->WaitForEvent(1, &In->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}
