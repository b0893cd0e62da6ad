// SETUP_BROWSER_CONTROL_PROTOCOL on a handle of its own.
#include "BrowserControl.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupBrowserControl.h>

STATIC SETUP_BROWSER_CONTROL_PROTOCOL mBrowserControl = {SubmitChanges, ConfirmRestart};
STATIC EFI_HANDLE mBrowserControlHandle = NULL;

// The restart question is the boot-policy work's (its console box); until it is on this branch
// no restart is agreed to.
BOOLEAN EFIAPI ConfirmRestart(VOID) { return FALSE; }

EFI_STATUS InstallBrowserControl(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  mBrowserControlHandle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&mBrowserControlHandle, &gSetupBrowserControlProtocolGuid,
                                                &mBrowserControl, NULL);
}

VOID UninstallBrowserControl(VOID) {
  if (mBrowserControlHandle != NULL) {
    (VOID)gBS->UninstallMultipleProtocolInterfaces(mBrowserControlHandle, &gSetupBrowserControlProtocolGuid,
                                                   &mBrowserControl, NULL);
    mBrowserControlHandle = NULL;
  }
}
