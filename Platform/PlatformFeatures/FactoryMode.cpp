// Factory-mode service: whether the machine is still on the manufacturing line. Host builds ask
// the emulated machine (the profile's "factoryMode"); the firmware build is an end-user machine.
#include "PlatformFeatures.h"

#include <Library/UefiBootServicesTableLib.h>

#if defined(EFI_HOST_BUILD)
#include <Library/HostMachineBridge.h>
#endif

static FACTORY_MODE_PROTOCOL mFactoryMode = {PlatformIsFactoryMode};

BOOLEAN EFIAPI PlatformIsFactoryMode(VOID) {
#if defined(EFI_HOST_BUILD)
  if (gHostMachineBridge != NULL && gHostMachineBridge->FactoryMode != NULL) {
    return gHostMachineBridge->FactoryMode() ? TRUE : FALSE;
  }
#endif
  return FALSE;
}

EFI_STATUS InstallFactoryModeService(VOID) {
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gFactoryModeProtocolGuid, &mFactoryMode, NULL);
}
