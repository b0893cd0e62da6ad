// SETUP_BROWSER_CONTROL_PROTOCOL on a handle of its own. SubmitChanges comes with the exit
// handlers' work and stays empty until then.
#include "BrowserControl.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupBrowserControl.h>

STATIC SETUP_BROWSER_CONTROL_PROTOCOL mBrowserControl = {NULL, ConfirmRestart};
STATIC EFI_HANDLE mBrowserControlHandle = NULL;

EFI_STATUS InstallBrowserControl(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gSetupBrowserControlProtocolGuid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;  // a second copy of the image
  }
  return gBS->InstallMultipleProtocolInterfaces(&mBrowserControlHandle, &gSetupBrowserControlProtocolGuid,
                                                &mBrowserControl, NULL);
}
