// The browser-control service of the setup UI image.
#pragma once
#include <Uefi.h>

// Saves the browser's pending changes from inside one of its callbacks (SubmitChanges.cpp);
// TRUE only when every store the browser holds was saved.
BOOLEAN EFIAPI SubmitChanges(VOID);
// Asks on the console whether the machine may restart: Y or Enter is yes, N or Esc no; no key
// at all (the console cannot deliver one) counts as no.
BOOLEAN EFIAPI ConfirmRestart(VOID);
// Installs SETUP_BROWSER_CONTROL_PROTOCOL on a new handle; EFI_ALREADY_STARTED when one exists.
EFI_STATUS InstallBrowserControl(IN EFI_HANDLE ImageHandle);
