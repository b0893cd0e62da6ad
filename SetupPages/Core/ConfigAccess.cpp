// Configuration access for the form browser. Loading and saving the varstores is not built
// yet: every request is answered EFI_UNSUPPORTED.
#include "SetupPages.h"

EFI_STATUS EFIAPI SetupExtractConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                     OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  (VOID)This;
  (VOID)Results;
  if (Progress != NULL) {
    *Progress = Request;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetupRouteConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                   IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress) {
  (VOID)This;
  if (Progress != NULL) {
    *Progress = Configuration;
  }
  return EFI_UNSUPPORTED;
}
