// Entry of the reference platform's services image: installs every service it provides, each
// on its own handle. A service that cannot be installed does not keep the others out.
#include "PlatformServices.h"

#include "../CallbackRegistry/CallbackRegistry.h"

EFI_STATUS EFIAPI PlatformServicesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  EFI_STATUS (*CONST Installers[])(VOID) = {
      InstallPcdStore,           InstallFirmwareIdBlock, InstallPlatformServices,
      InstallSetupLanguageService, InstallStringUpdateService, InstallCallbackRegistry,
  };
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ARRAY_SIZE(Installers); Index++) {
    EFI_STATUS Status = Installers[Index]();
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}
