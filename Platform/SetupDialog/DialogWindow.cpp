// The framed window both dialogs draw: centred on the screen, a title in the top edge, the lines
// wrapped to the window's width, a hint line set off by a rule and its own colour, and a bottom
// row for the entry field or the buttons.
#include "SetupDialog.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Narrowest text area, so that a short box still reads as a window.
#define DIALOG_MIN_TEXT_WIDTH 40
// Longest line text looked at.
#define DIALOG_MAX_LINE_CHARS 4096

STATIC BOOLEAN AddRow(IN OUT DIALOG_WINDOW *Window, IN DIALOG_ROW_KIND Kind, IN CONST CHAR16 *Text, IN UINTN Length,
                      IN UINTN Attribute) {
  if (Window->RowCount >= DIALOG_MAX_ROWS) {
    return FALSE;
  }
  DIALOG_ROW *Row = &Window->Rows[Window->RowCount++];
  Row->Kind = Kind;
  Row->Text = Text;
  Row->Length = Length;
  Row->Attribute = Attribute;
  return TRUE;
}

EFI_STATUS DialogLayout(OUT DIALOG_WINDOW *Window, IN CONST CHAR16 *Title OPTIONAL, IN DIALOG_LINE **Lines,
                        IN DIALOG_ROW_KIND ExtraKind, IN UINTN ExtraWidth) {
  ZeroMem(Window, sizeof(*Window));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST != NULL ? gST->ConOut : NULL;
  if (Out == NULL || Out->Mode == NULL) {
    return EFI_UNSUPPORTED;
  }
  Window->Out = Out;
  Window->SavedAttribute = Out->Mode->Attribute;
  Window->SavedCursorVisible = Out->Mode->CursorVisible;
  if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Out->Mode->Mode, &Window->Columns, &Window->ScreenRows))) {
    Window->Columns = 80;
    Window->ScreenRows = 25;
  }
  // One free column each side and never the last column, so that nothing drawn scrolls.
  if (Window->Columns < 12 || Window->ScreenRows < 6) {
    return EFI_UNSUPPORTED;
  }
  UINTN MaxText = MIN(Window->Columns - 6, (UINTN)DIALOG_MAX_WIDTH - 4);

  UINTN Wanted = MAX((UINTN)DIALOG_MIN_TEXT_WIDTH, ExtraWidth);
  if (Title != NULL) {
    Wanted = MAX(Wanted, StrnLenS(Title, DIALOG_MAX_LINE_CHARS) + 2);
  }
  for (UINTN Index = 0; Lines != NULL && Lines[Index] != NULL; Index++) {
    if (Lines[Index]->Text != NULL) {
      Wanted = MAX(Wanted, StrnLenS(Lines[Index]->Text, DIALOG_MAX_LINE_CHARS));
    }
  }
  Window->TextWidth = MIN(Wanted, MaxText);
  Window->Width = Window->TextWidth + 4;
  Window->Title = Title;

  // The rows the lines may take: the screen less the frame, the blank row and the bottom row.
  UINTN MaxRows = MIN(Window->ScreenRows - 2 - 2, (UINTN)DIALOG_MAX_ROWS) - 2;
  for (UINTN Index = 0; Lines != NULL && Lines[Index] != NULL; Index++) {
    CONST DIALOG_LINE *Line = Lines[Index];
    CONST CHAR16 *Text = Line->Text != NULL ? Line->Text : u"";
    UINTN Length = StrnLenS(Text, DIALOG_MAX_LINE_CHARS);
    UINTN Attribute = DIALOG_ATTRIBUTE_BODY;
    if (Line->Kind == DIALOG_LINE_KIND_HINT) {
      Attribute = DIALOG_ATTRIBUTE_HINT;
      if (Window->RowCount + 2 > MaxRows) {
        break;
      }
      AddRow(Window, DialogRowSeparator, NULL, 0, DIALOG_ATTRIBUTE_BODY);
    }
    UINTN Offset = 0;
    do {
      if (Window->RowCount >= MaxRows) {
        break;
      }
      UINTN Part = MIN(Length - Offset, Window->TextWidth);
      AddRow(Window, DialogRowText, Text + Offset, Part, Attribute);
      Offset += Part;
    } while (Offset < Length);
  }
  AddRow(Window, DialogRowText, NULL, 0, DIALOG_ATTRIBUTE_BODY);
  AddRow(Window, ExtraKind, NULL, 0, DIALOG_ATTRIBUTE_BODY);

  UINTN Height = Window->RowCount + 2;
  Window->Left = (Window->Columns - Window->Width) / 2;
  Window->Top = (Window->ScreenRows - Height) / 2;
  return EFI_SUCCESS;
}

STATIC VOID DrawAt(IN DIALOG_WINDOW *Window, IN UINTN Column, IN UINTN Row, IN UINTN Attribute, IN CHAR16 *Text) {
  Window->Out->SetAttribute(Window->Out, Attribute);
  Window->Out->SetCursorPosition(Window->Out, Column, Row);
  Window->Out->OutputString(Window->Out, Text);
}

VOID DialogDraw(IN DIALOG_WINDOW *Window) {
  CHAR16 Buffer[DIALOG_MAX_WIDTH + 1];
  UINTN Width = Window->Width;
  Window->Out->EnableCursor(Window->Out, FALSE);

  // Top edge with the title in it.
  SetMem16(Buffer, Width * sizeof(CHAR16), BOXDRAW_HORIZONTAL);
  Buffer[0] = BOXDRAW_DOWN_RIGHT;
  Buffer[Width - 1] = BOXDRAW_DOWN_LEFT;
  Buffer[Width] = CHAR_NULL;
  UINTN TitleLength = Window->Title != NULL ? StrnLenS(Window->Title, DIALOG_MAX_LINE_CHARS) : 0;
  if (TitleLength > 0) {
    TitleLength = MIN(TitleLength, Width - 6);
    UINTN Start = (Width - (TitleLength + 2)) / 2;
    Buffer[Start] = u' ';
    CopyMem(&Buffer[Start + 1], Window->Title, TitleLength * sizeof(CHAR16));
    Buffer[Start + 1 + TitleLength] = u' ';
  }
  DrawAt(Window, Window->Left, Window->Top, DIALOG_ATTRIBUTE_BODY, Buffer);

  for (UINTN Index = 0; Index < Window->RowCount; Index++) {
    CONST DIALOG_ROW *Row = &Window->Rows[Index];
    UINTN ScreenRow = Window->Top + 1 + Index;
    if (Row->Kind == DialogRowSeparator) {
      SetMem16(Buffer, Width * sizeof(CHAR16), BOXDRAW_HORIZONTAL);
      Buffer[0] = BOXDRAW_VERTICAL_RIGHT;
      Buffer[Width - 1] = BOXDRAW_VERTICAL_LEFT;
      Buffer[Width] = CHAR_NULL;
      DrawAt(Window, Window->Left, ScreenRow, DIALOG_ATTRIBUTE_BODY, Buffer);
      continue;
    }
    // The frame and margins in the window's colour, the text in the row's.
    SetMem16(Buffer, Width * sizeof(CHAR16), u' ');
    Buffer[0] = BOXDRAW_VERTICAL;
    Buffer[Width - 1] = BOXDRAW_VERTICAL;
    Buffer[Width] = CHAR_NULL;
    DrawAt(Window, Window->Left, ScreenRow, DIALOG_ATTRIBUTE_BODY, Buffer);
    if (Row->Kind == DialogRowText && Row->Length > 0) {
      CopyMem(Buffer, Row->Text, Row->Length * sizeof(CHAR16));
      Buffer[Row->Length] = CHAR_NULL;
      DrawAt(Window, Window->Left + 2, ScreenRow, Row->Attribute, Buffer);
    }
  }

  SetMem16(Buffer, Width * sizeof(CHAR16), BOXDRAW_HORIZONTAL);
  Buffer[0] = BOXDRAW_UP_RIGHT;
  Buffer[Width - 1] = BOXDRAW_UP_LEFT;
  Buffer[Width] = CHAR_NULL;
  DrawAt(Window, Window->Left, Window->Top + 1 + Window->RowCount, DIALOG_ATTRIBUTE_BODY, Buffer);
}

VOID DialogExtraRowPosition(IN CONST DIALOG_WINDOW *Window, OUT UINTN *Column, OUT UINTN *Row) {
  *Column = Window->Left + 2;
  *Row = Window->Top + Window->RowCount;
}

VOID DialogClose(IN DIALOG_WINDOW *Window) {
  if (Window->Out == NULL) {
    return;
  }
  Window->Out->SetAttribute(Window->Out, (UINTN)Window->SavedAttribute);
  Window->Out->EnableCursor(Window->Out, Window->SavedCursorVisible);
}

