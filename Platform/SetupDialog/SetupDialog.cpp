// The setup dialog service: the text-entry window and the message box of the setup driver's
// action handlers, on the console. Esc cancels either window with EFI_ABORTED.
#include "SetupDialog.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ConsoleBoxLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Most buttons a box lays out.
#define DIALOG_MAX_BUTTONS 8

STATIC SETUP_DIALOG_PROTOCOL mSetupDialog = {
    NULL, NULL, NULL, NULL, SetupDialogReadString, NULL, NULL, NULL, NULL, NULL, SetupDialogMessageBox,
};

STATIC BOOLEAN IsTypedCharacter(IN CONST EFI_INPUT_KEY *Key) {
  CHAR16 Char = Key->UnicodeChar;
  return Key->ScanCode == SCAN_NULL && Char >= 0x20 && Char != 0x7F && (Char < 0xD800 || Char > 0xDFFF);
}

// The entry field: "[", the end of the text that fits, blanks, "]"; the cursor after the text.
STATIC VOID DrawField(IN DIALOG_WINDOW *Window, IN CONST CHAR16 *Text, IN UINTN Length, IN UINTN FieldWidth) {
  CHAR16 Buffer[DIALOG_MAX_WIDTH + 1];
  UINTN Column;
  UINTN Row;
  DialogExtraRowPosition(Window, &Column, &Row);
  // Past the field's width the text scrolls: its last characters stay in view.
  UINTN Shown = MIN(Length, FieldWidth - 1);
  SetMem16(Buffer, FieldWidth * sizeof(CHAR16), u' ');
  CopyMem(Buffer, Text + (Length - Shown), Shown * sizeof(CHAR16));
  Buffer[FieldWidth] = CHAR_NULL;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Window->Out;
  Out->SetAttribute(Out, DIALOG_ATTRIBUTE_BODY);
  Out->SetCursorPosition(Out, Column, Row);
  Out->OutputString(Out, (CHAR16 *)u"[");
  Out->SetAttribute(Out, DIALOG_ATTRIBUTE_FIELD);
  Out->OutputString(Out, Buffer);
  Out->SetAttribute(Out, DIALOG_ATTRIBUTE_BODY);
  Out->OutputString(Out, (CHAR16 *)u"]");
  Out->SetCursorPosition(Out, Column + 1 + Shown, Row);
  Out->EnableCursor(Out, TRUE);
}

EFI_STATUS EFIAPI SetupDialogReadString(IN CONST CHAR16 *Title OPTIONAL, IN UINT64 Reserved1, IN DIALOG_LINE **Lines,
                                        IN UINT64 Reserved2, IN UINT16 MaxLength, OUT UINT16 *Length,
                                        OUT CHAR16 **Text) {
  (VOID)Reserved1;
  (VOID)Reserved2;
  if (Length == NULL || Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Typed = (CHAR16 *)AllocateZeroPool(((UINTN)MaxLength + 1) * sizeof(CHAR16));
  if (Typed == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  DIALOG_WINDOW *Window = (DIALOG_WINDOW *)AllocateZeroPool(sizeof(DIALOG_WINDOW));
  if (Window == NULL) {
    FreePool(Typed);
    return EFI_OUT_OF_RESOURCES;
  }
  // The field shows every character that may be typed and the cursor after them, if it can.
  EFI_STATUS Status = DialogLayout(Window, Title, Lines, DialogRowField, (UINTN)MaxLength + 3);
  UINTN Count = 0;
  if (!EFI_ERROR(Status)) {
    UINTN FieldWidth = MIN((UINTN)MaxLength + 1, Window->TextWidth - 2);
    DialogDraw(Window);
    for (;;) {
      DrawField(Window, Typed, Count, FieldWidth);
      EFI_INPUT_KEY Key;
      Status = ReadConsoleKey(&Key);
      if (EFI_ERROR(Status)) {
        break;
      }
      if (Key.ScanCode == SCAN_ESC) {
        Status = EFI_ABORTED;
        break;
      }
      if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        break;
      }
      if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_BACKSPACE) {
        if (Count > 0) {
          Typed[--Count] = CHAR_NULL;
        }
      } else if (IsTypedCharacter(&Key) && Count < MaxLength) {
        Typed[Count++] = Key.UnicodeChar;
      }
    }
    DialogClose(Window);
  }
  FreePool(Window);
  if (EFI_ERROR(Status)) {
    WipeAndFreeString(&Typed, MaxLength);
    return Status;
  }
  *Length = (UINT16)Count;
  *Text = Typed;
  return EFI_SUCCESS;
}

// The buttons row: "[ Text ]" for each, two blanks apart, centred; the selected one inverted.
STATIC VOID DrawButtons(IN DIALOG_WINDOW *Window, IN DIALOG_BUTTON **Buttons, IN UINTN ButtonCount,
                        IN UINTN RowWidth, IN UINTN Selected) {
  UINTN Column;
  UINTN Row;
  DialogExtraRowPosition(Window, &Column, &Row);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Window->Out;
  UINTN Position = Column + (RowWidth < Window->TextWidth ? (Window->TextWidth - RowWidth) / 2 : 0);
  UINTN End = Column + Window->TextWidth;
  for (UINTN Index = 0; Index < ButtonCount; Index++) {
    CHAR16 Buffer[DIALOG_MAX_WIDTH + 1];
    CONST CHAR16 *Text = Buttons[Index]->Text != NULL ? Buttons[Index]->Text : u"";
    UINTN Length = StrnLenS(Text, DIALOG_MAX_WIDTH - 4);
    if (Position + Length + 4 > End) {
      Length = Position + 4 < End ? End - Position - 4 : 0;
    }
    Buffer[0] = u'[';
    Buffer[1] = u' ';
    CopyMem(&Buffer[2], Text, Length * sizeof(CHAR16));
    Buffer[Length + 2] = u' ';
    Buffer[Length + 3] = u']';
    Buffer[Length + 4] = CHAR_NULL;
    if (Position + Length + 4 > End) {
      break;
    }
    Out->SetAttribute(Out, Index == Selected ? DIALOG_ATTRIBUTE_SELECTED_BUTTON : DIALOG_ATTRIBUTE_BUTTON);
    Out->SetCursorPosition(Out, Position, Row);
    Out->OutputString(Out, Buffer);
    Position += Length + 4 + 2;
  }
  Out->EnableCursor(Out, FALSE);
}

EFI_STATUS EFIAPI SetupDialogMessageBox(IN CONST CHAR16 *Title OPTIONAL, IN UINT64 Reserved1, IN DIALOG_LINE **Lines,
                                        IN DIALOG_BUTTON **Buttons, IN UINT64 Reserved2, IN UINT8 Reserved3,
                                        IN UINT8 Reserved4, IN UINT16 Reserved5, OUT UINT64 *Selection OPTIONAL,
                                        IN UINT8 Flag1, IN UINT8 Flag2, IN UINT8 Reserved6) {
  (VOID)Reserved1;
  (VOID)Reserved2;
  (VOID)Reserved3;
  (VOID)Reserved4;
  (VOID)Reserved5;
  (VOID)Reserved6;
  // The callers' boxes all look alike; the two flags change nothing here.
  (VOID)Flag1;
  (VOID)Flag2;
  UINTN ButtonCount = 0;
  UINTN RowWidth = 0;
  while (Buttons != NULL && ButtonCount < DIALOG_MAX_BUTTONS && Buttons[ButtonCount] != NULL) {
    CONST CHAR16 *Text = Buttons[ButtonCount]->Text;
    RowWidth += (RowWidth == 0 ? 0 : 2) + (Text != NULL ? StrnLenS(Text, DIALOG_MAX_WIDTH) : 0) + 4;
    ButtonCount++;
  }
  DIALOG_WINDOW *Window = (DIALOG_WINDOW *)AllocateZeroPool(sizeof(DIALOG_WINDOW));
  if (Window == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = DialogLayout(Window, Title, Lines, DialogRowButtons, RowWidth);
  if (!EFI_ERROR(Status)) {
    DialogDraw(Window);
    UINTN Selected = 0;
    for (;;) {
      DrawButtons(Window, Buttons, ButtonCount, RowWidth, Selected);
      EFI_INPUT_KEY Key;
      Status = ReadConsoleKey(&Key);
      if (EFI_ERROR(Status)) {
        break;
      }
      if (Key.ScanCode == SCAN_ESC) {
        Status = EFI_ABORTED;
        break;
      }
      if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        if (Selection != NULL && ButtonCount > 0) {
          *Selection = Buttons[Selected]->Value;
        }
        break;
      }
      if (ButtonCount > 1 && (Key.ScanCode == SCAN_RIGHT || (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_TAB))) {
        Selected = (Selected + 1) % ButtonCount;
      } else if (ButtonCount > 1 && Key.ScanCode == SCAN_LEFT) {
        Selected = (Selected + ButtonCount - 1) % ButtonCount;
      }
    }
    DialogClose(Window);
  }
  FreePool(Window);
  return Status;
}

EFI_STATUS InstallSetupDialogService(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gSetupDialogProtocolGuid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;
  }
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gSetupDialogProtocolGuid, &mSetupDialog, NULL);
}
