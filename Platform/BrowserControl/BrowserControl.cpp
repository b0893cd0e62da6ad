// SETUP_BROWSER_CONTROL_PROTOCOL on a handle of its own.
#include "BrowserControl.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupBrowserControl.h>

STATIC SETUP_BROWSER_CONTROL_PROTOCOL mBrowserControl = {SubmitChanges, ConfirmRestart};
STATIC EFI_HANDLE mBrowserControlHandle = NULL;

EFI_STATUS InstallBrowserControl(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gSetupBrowserControlProtocolGuid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;  // a second copy of the image
  }
  mBrowserControlHandle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&mBrowserControlHandle, &gSetupBrowserControlProtocolGuid,
                                                &mBrowserControl, NULL);
}
