// SETUP_BROWSER_CONTROL_PROTOCOL: the restart confirmation. SubmitChanges comes with the exit
// handlers' service and stays empty until then.
#include "BrowserControl.h"

#include <Library/ConsoleBoxLib.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupBrowserControl.h>

STATIC SETUP_BROWSER_CONTROL_PROTOCOL mBrowserControl = {NULL, ConfirmRestart};
STATIC EFI_HANDLE mBrowserControlHandle = NULL;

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

EFI_STATUS InstallBrowserControl(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gSetupBrowserControlProtocolGuid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;  // a second copy of the image
  }
  return gBS->InstallMultipleProtocolInterfaces(&mBrowserControlHandle, &gSetupBrowserControlProtocolGuid,
                                                &mBrowserControl, NULL);
}
