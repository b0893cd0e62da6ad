// Entry of the reference platform's feature image: installs the feature service and the
// factory-mode service, each on its own handle; one failing does not keep the other out.
#include "PlatformFeatures.h"

EFI_STATUS EFIAPI PlatformFeaturesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  EFI_STATUS FeatureStatus = InstallPlatformFeatureService();
  EFI_STATUS FactoryStatus = InstallFactoryModeService();
  return EFI_ERROR(FeatureStatus) ? FeatureStatus : FactoryStatus;
}
