// Test-only application for the console tests: draws a framed box, reads a name typed into it
// (Backspace edits, Enter ends, Esc cancels) and greets it inside the box. Returns the status
// of the wait when no key comes.
#include <Library/UefiBootServicesTableLib.h>

#include "ConsoleTestImage.h"

static CHAR16 mLine[CONSOLE_TEST_BOX_WIDTH + 1];
static CHAR16 mName[CONSOLE_TEST_NAME_MAX + 1];
static CHAR16 mTitle[] = CONSOLE_TEST_TITLE;
static CHAR16 mPrompt[] = CONSOLE_TEST_PROMPT;
static CHAR16 mGreeting[] = CONSOLE_TEST_GREETING;
static CHAR16 mBang[] = u"!";
static CHAR16 mErase[] = u"\b \b";

static VOID PutAt(IN UINTN Column, IN UINTN Row, IN CHAR16 *Text) {
  gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row);
  gST->ConOut->OutputString(gST->ConOut, Text);
}

// One row of the box: Left, Width - 2 times Fill, Right.
static VOID BoxRow(IN UINTN Row, IN CHAR16 Left, IN CHAR16 Fill, IN CHAR16 Right) {
  mLine[0] = Left;
  for (UINTN Index = 1; Index < CONSOLE_TEST_BOX_WIDTH - 1; Index++) {
    mLine[Index] = Fill;
  }
  mLine[CONSOLE_TEST_BOX_WIDTH - 1] = Right;
  mLine[CONSOLE_TEST_BOX_WIDTH] = 0;
  PutAt(CONSOLE_TEST_BOX_COLUMN, Row, mLine);
}

EFI_STATUS EFIAPI ConsoleTestImageMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  const UINTN Left = CONSOLE_TEST_BOX_COLUMN;
  const UINTN Top = CONSOLE_TEST_BOX_ROW;
  const UINTN Bottom = Top + CONSOLE_TEST_BOX_HEIGHT - 1;

  Out->SetAttribute(Out, CONSOLE_TEST_FRAME_ATTRIBUTE);
  BoxRow(Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT);
  for (UINTN Row = Top + 1; Row < Bottom; Row++) {
    BoxRow(Row, BOXDRAW_VERTICAL, u' ', BOXDRAW_VERTICAL);
  }
  BoxRow(Bottom, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT);
  PutAt(Left + 2, Top, mTitle);
  PutAt(Left + 2, Top + 2, mPrompt);

  Out->SetAttribute(Out, CONSOLE_TEST_INPUT_ATTRIBUTE);
  Out->EnableCursor(Out, TRUE);
  UINTN Length = 0;
  for (;;) {
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent(1, &SystemTable->ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, &Key))) {
      continue;
    }
    if (Key.ScanCode == SCAN_ESC) {
      return EFI_ABORTED;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Length > 0) {
        Length--;
        Out->OutputString(Out, mErase);
      }
      continue;
    }
    if (Key.UnicodeChar >= u' ' && Length < CONSOLE_TEST_NAME_MAX) {
      mName[Length++] = Key.UnicodeChar;
      CHAR16 Echo[2] = {Key.UnicodeChar, 0};
      Out->OutputString(Out, Echo);
    }
  }
  mName[Length] = 0;
  Out->EnableCursor(Out, FALSE);
  PutAt(Left + 2, Top + 3, mGreeting);
  Out->OutputString(Out, mName);
  Out->OutputString(Out, mBang);
  return EFI_SUCCESS;
}
