// The restart question of the browser-control service: a box on ConOut, answered from ConIn.
#include "BrowserControl.h"

#include <Library/ConsoleBoxLib.h>

BOOLEAN EFIAPI ConfirmRestart(VOID) {
  STATIC CONST CHAR16 *CONST Lines[] = {
      u"The system will restart now.",
      u"",
      u"Restart?   Y / Enter = Yes     N / Esc = No",
  };
  DrawConsoleBox(Lines, ARRAY_SIZE(Lines));
  for (;;) {
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(ReadConsoleKey(&Key))) {
      return FALSE;
    }
    if (Key.ScanCode == SCAN_ESC) {
      return FALSE;
    }
    switch (Key.UnicodeChar) {
      case u'y':
      case u'Y':
      case CHAR_CARRIAGE_RETURN:
        return TRUE;
      case u'n':
      case u'N':
        return FALSE;
      default:
        break;  // any other key: ask on
    }
  }
}
