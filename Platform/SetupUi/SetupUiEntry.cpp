// Entry of the setup UI image: installs each service in turn. A failure leaves none behind,
// since the image is unloaded then.
#include "SetupUi.h"

#include "../BrowserControl/BrowserControl.h"
#include "../LocalFirmwareUpdate/LocalFirmwareUpdate.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LocalFirmwareUpdate.h>
#include <Protocol/SetupBrowserControl.h>

EFI_STATUS EFIAPI SetupUiEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)SystemTable;
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gSetupBrowserControlProtocolGuid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;  // a second copy
  }
  EFI_STATUS Status = InstallBrowserControl(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallLocalFirmwareUpdate(ImageHandle);
  if (EFI_ERROR(Status)) {
    UninstallBrowserControl();
    return Status;
  }
  return EFI_SUCCESS;
}
