// SetupUi.efi: the platform services the setup driver's actions use. A failed entry takes back
// what it installed, since the image is then unloaded.
#include "SetupUi.h"

EFI_STATUS EFIAPI SetupUiEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)SystemTable;
  EFI_STATUS Status = InstallSetupDefaults(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallBrowserControl(ImageHandle);
  if (EFI_ERROR(Status)) {
    UninstallSetupDefaults();
  }
  return Status;
}
