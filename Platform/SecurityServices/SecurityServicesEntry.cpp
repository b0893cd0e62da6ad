// The security services image: the credential store first, then the services built on it, in
// turn; one failing does not keep the others out, and the first failure is the image's result.
#include "SecurityServices.h"
#include "../AudioAlerts/AudioAlerts.h"
#include "../LocalUserAuth/LocalUserAuth.h"
#include "../PasswordDialog/PasswordDialog.h"
#include "../PasswordNotify/PasswordNotify.h"

#include <CredentialStore.h>

EFI_STATUS EFIAPI SecurityServicesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)SystemTable;
  EFI_STATUS Results[] = {
      InstallCredentialStore(ImageHandle),
      InstallPasswordDialog(ImageHandle),
      InstallLocalUserAuth(ImageHandle),
      InstallPasswordNotify(ImageHandle),
      InstallAudioAlerts(ImageHandle),
  };
  for (UINTN Index = 0; Index < ARRAY_SIZE(Results); Index++) {
    if (EFI_ERROR(Results[Index])) {
      return Results[Index];
    }
  }
  return EFI_SUCCESS;
}
