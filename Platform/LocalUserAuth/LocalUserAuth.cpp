// Local-user authentication: local user 1 is the administrator, enrolled in the credential store
// under its own credential. The user proves itself with that credential's secret, asked through
// the password dialog and checked by the store, so no secret is kept or compared here.
#include "LocalUserAuth.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/CredentialStore.h>
#include <Protocol/PasswordDialog.h>

#define LOCAL_USER_ADMINISTRATOR 1

STATIC LOCAL_USER_AUTH_PROTOCOL mLocalUserAuth = {{NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL},
                                                  LocalUserAuthenticate};

EFI_STATUS EFIAPI LocalUserAuthenticate(IN UINT8 User) {
  if (User != LOCAL_USER_ADMINISTRATOR) {
    return EFI_NOT_FOUND;
  }
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  PASSWORD_DIALOG_PROTOCOL *Dialog = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store)) || Store == NULL ||
      EFI_ERROR(gBS->LocateProtocol(&gPasswordDialogProtocolGuid, NULL, (VOID **)&Dialog)) || Dialog == NULL) {
    return EFI_NOT_READY;
  }
  CREDENTIAL_INFO Info;
  ZeroMem(&Info, sizeof(Info));
  UINTN InfoSize = sizeof(Info);
  UINT64 Count = 0;
  EFI_STATUS Status = Store->FindCredential(LOCAL_USER_CREDENTIAL_NAME, u"", &InfoSize, &Info, &Count);
  if (Status != EFI_SUCCESS || Count != 1) {
    return EFI_NOT_FOUND;
  }

  CONST CHAR16 *Prompts[1] = {u"Enter the local administrator's secret"};
  UINT16 Length = 0;
  CHAR16 *Secret = NULL;
  Status = Dialog->ReadPassword(u"Local User Authentication", 1, Prompts, 1, PASSWORD_DIALOG_MAX_LENGTH, &Length,
                                &Secret);
  BOOLEAN Verified = FALSE;
  if (Status == EFI_SUCCESS && Secret != NULL) {
    Verified = Store->VerifyCredential(Info.Handle, CREDENTIAL_TYPE_PASSWORD, NULL, Secret, StrLen(Secret) * sizeof(CHAR16));
  }
  WipeAndFreeString(&Secret, Length);
  if (Status == EFI_ABORTED) {
    return EFI_ABORTED;
  }
  return Verified ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS InstallLocalUserAuth(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gLocalUserAuthProtocolGuid, &mLocalUserAuth, NULL);
}
