// Stand-in for the password actions' administrator check and wipe until PasswordHandlers.cpp is
// on this branch (delete this file then). It cannot ask for a password, so it fails closed: it
// lets an action go ahead only when the credential store is there and holds no administrator
// password.
#include "PasswordHandlers.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/CredentialStore.h>

BOOLEAN AuthenticateAdministrator(OUT CHAR16 **Password, OUT UINTN *Size) {
  if (Password == NULL || Size == NULL) {
    return FALSE;
  }
  *Password = NULL;
  *Size = 0;
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store)) || Store == NULL ||
      Store->FindCredential == NULL) {
    return FALSE;
  }
  CREDENTIAL_INFO Info;
  UINTN InfoSize = sizeof(Info);
  UINT64 Count = 0;
  return Store->FindCredential(ADMIN_PASSWORD_NAME, u"", &InfoSize, &Info, &Count) == EFI_NOT_FOUND && Count == 0;
}

VOID WipeAndFreePassword(IN OUT CHAR16 **Password, IN UINTN Length) {
  if (Password == NULL || *Password == NULL) {
    return;
  }
  ZeroMem(*Password, (Length + 1) * sizeof(CHAR16));
  FreePool(*Password);
  *Password = NULL;
}
