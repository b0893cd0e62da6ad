// The two services published for other drivers, and the platform's feature and factory-mode
// services as the driver consults them.
#include "SetupPages.h"

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupFormset.h>
#include <Protocol/SetupStringToken.h>

STATIC SETUP_FORMSET_PROTOCOL mSetupFormsetProtocol = {GetFormsetHiiHandle};
STATIC SETUP_STRING_TOKEN_PROTOCOL mSetupStringTokenProtocol = {GetStringToken};

// Found once and kept; a failed lookup is tried again at the next query.
STATIC PLATFORM_FEATURE_PROTOCOL *mPlatformFeature = NULL;

EFI_HII_HANDLE EFIAPI GetFormsetHiiHandle(IN EFI_GUID *FormsetGuid) {
  if (FormsetGuid == NULL || mFormsetContexts == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < SETUP_FORMSET_COUNT; Index++) {
    if (CompareGuid(&mFormsetContexts[Index].FormsetGuid, FormsetGuid)) {
      return mFormsetContexts[Index].HiiHandle;
    }
  }
  return NULL;
}

EFI_STATUS InstallSetupServices(VOID) {
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gSetupFormsetProtocolGuid, &mSetupFormsetProtocol,
                                                &gSetupStringTokenProtocolGuid, &mSetupStringTokenProtocol, NULL);
}

EFI_STATUS QueryPlatformFeatures(OUT PLATFORM_FEATURES *Features) {
  if (mPlatformFeature == NULL) {
    PLATFORM_FEATURE_PROTOCOL *Interface = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPlatformFeatureProtocolGuid, NULL, (VOID **)&Interface))) {
      mPlatformFeature = Interface;
    }
  }
  if (mPlatformFeature == NULL || mPlatformFeature->GetPlatformFeatures == NULL) {
    return EFI_NOT_FOUND;
  }
  return mPlatformFeature->GetPlatformFeatures(Features);
}

BOOLEAN QueryFactoryMode(VOID) {
  // Looked up at every call, so a service installed later in the boot is seen.
  FACTORY_MODE_PROTOCOL *FactoryMode = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gFactoryModeProtocolGuid, NULL, (VOID **)&FactoryMode)) ||
      FactoryMode == NULL || FactoryMode->IsFactoryMode == NULL) {
    return FALSE;
  }
  // The forms compare the flag with 1, so any nonzero answer counts as TRUE.
  return FactoryMode->IsFactoryMode() != 0 ? TRUE : FALSE;
}
