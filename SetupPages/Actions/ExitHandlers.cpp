// Defaults, save and exit: what the setup driver hands the platform's defaults and
// browser-control services, and in which order, before it restarts the machine.
#include "ExitHandlers.h"

#include "Dialogs.h"
#include "PasswordHandlers.h"
#include "SetupPages.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SetupBrowserControl.h>

STATIC CONST CHAR16 mSnapshotSuffix[] = u"_CUSTOM_BS";

DEFAULTS_AUTH mDefaultsAuth = {DEFAULTS_AUTH_KIND_PASSWORD, 0, NULL};
DEFAULTS_REQUEST mFactoryDefaultsRequest = {DEFAULTS_REQUEST_VERSION, {0}, &mDefaultsAuth};
DEFAULTS_REQUEST mLoadCustomDefaultsRequest = {DEFAULTS_REQUEST_VERSION, {0}, &mDefaultsAuth};
DEFAULTS_REQUEST mSaveCustomDefaultsRequest = {DEFAULTS_REQUEST_VERSION, {0}, &mDefaultsAuth};
DEFAULTS_REQUEST mSecurityDefaultsRequest = {DEFAULTS_REQUEST_VERSION, {0}, &mDefaultsAuth};

STATIC SETUP_DEFAULTS_PROTOCOL *LocateDefaultsService(VOID) {
  SETUP_DEFAULTS_PROTOCOL *Service = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gSetupDefaultsProtocolGuid, NULL, (VOID **)&Service))) {
    return NULL;
  }
  return Service;
}

// The shared record is filled anew for every call: the password only for the security restore.
STATIC DEFAULTS_REQUEST *PrepareRequest(IN DEFAULTS_REQUEST *Request, IN CHAR16 *Password OPTIONAL) {
  mDefaultsAuth.Kind = DEFAULTS_AUTH_KIND_PASSWORD;
  mDefaultsAuth.Reserved = 0;
  mDefaultsAuth.Password = Password;
  Request->Auth = &mDefaultsAuth;
  return Request;
}

// Only a failed reset returns.
STATIC EFI_STATUS ColdReset(VOID) {
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
  return EFI_DEVICE_ERROR;
}

// One snapshot; a store the browser does not know, no memory or a failed write skip it. A
// browser may answer only the bytes its questions cover (OVMF's does): the others are taken from
// the stored variable rather than left zero.
STATIC VOID WriteSnapshot(IN CONST HII_BUFFER_VARSTORE *Store) {
  UINT8 *Buffer = (UINT8 *)AllocateZeroPool(Store->Size);
  if (Buffer == NULL) {
    return;
  }
  VOID *Stored = NULL;
  UINTN StoredSize = 0;
  if (!EFI_ERROR(GetVariable2(Store->Name, &Store->Guid, &Stored, &StoredSize))) {
    CopyMem(Buffer, Stored, MIN(StoredSize, (UINTN)Store->Size));
    FreePool(Stored);
  }
  if (!EFI_ERROR(GetBrowserStore(&Store->Guid, Store->Name, Store->Size, Buffer))) {
    UINTN NameSize = (StrLen(Store->Name) + 1) * sizeof(CHAR16) + sizeof(mSnapshotSuffix);
    CHAR16 *Name = (CHAR16 *)AllocateZeroPool(NameSize);
    if (Name != NULL) {
      StrCpyS(Name, NameSize / sizeof(CHAR16), Store->Name);
      StrCatS(Name, NameSize / sizeof(CHAR16), mSnapshotSuffix);
      (VOID)gRT->SetVariable(Name, (EFI_GUID *)&Store->Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Store->Size, Buffer);
      FreePool(Name);
    }
  }
  FreePool(Buffer);
}

VOID WriteCustomDefaultsSnapshots(VOID) {
  HII_BUFFER_VARSTORE *Stores = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(HiiListBufferVarstores(&Stores, &Count))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    WriteSnapshot(&Stores[Index]);
  }
  HiiFreeBufferVarstores(Stores, Count);
}

EFI_STATUS SaveCustomDefaultsAction(VOID) {
  WriteCustomDefaultsSnapshots();
  SETUP_DEFAULTS_PROTOCOL *Service = LocateDefaultsService();
  if (Service != NULL) {
    (VOID)Service->SaveCustomDefaults(PrepareRequest(&mSaveCustomDefaultsRequest, NULL));
  }
  return EFI_SUCCESS;
}

// A missing service does not stop the reset: the machine restarts with its settings unchanged.
EFI_STATUS ApplyCustomDefaultsAndExit(VOID) {
  SETUP_DEFAULTS_PROTOCOL *Service = LocateDefaultsService();
  if (Service != NULL) {
    (VOID)Service->LoadCustomDefaults(PrepareRequest(&mLoadCustomDefaultsRequest, NULL));
  }
  return ColdReset();
}

EFI_STATUS ApplyFactoryDefaultsAndExit(VOID) {
  SETUP_DEFAULTS_PROTOCOL *Service = LocateDefaultsService();
  if (Service != NULL) {
    (VOID)Service->LoadFactoryDefaults(PrepareRequest(&mFactoryDefaultsRequest, NULL));
  }
  return ColdReset();
}

// The browser's pending changes are never written; the password changes of this visit are dropped.
EFI_STATUS IgnoreChangesAndExit(VOID) {
  EndCredentialTransaction(0);
  return ColdReset();
}

// The browser-control service saves; setup stays open unless every store was saved.
EFI_STATUS SaveChangesAndExit(VOID) {
  SETUP_BROWSER_CONTROL_PROTOCOL *Control = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gSetupBrowserControlProtocolGuid, NULL, (VOID **)&Control)) ||
      Control == NULL || Control->SubmitChanges == NULL || !Control->SubmitChanges()) {
    return EFI_SUCCESS;
  }
  return ColdReset();
}

BOOLEAN RestoreSecurityDefaults(VOID) {
  CHAR16 *Password = NULL;
  UINTN Size = 0;
  if (!AuthenticateAdministrator(&Password, &Size)) {
    return FALSE;
  }
  EndCredentialTransaction(0);
  BOOLEAN Restored = FALSE;
  SETUP_DEFAULTS_PROTOCOL *Service = LocateDefaultsService();
  if (Service != NULL) {
    Restored = Service->RestoreSecurityDefaults(PrepareRequest(&mSecurityDefaultsRequest, Password)) == EFI_SUCCESS;
  }
  mDefaultsAuth.Password = NULL;
  WipeAndFreeString(&Password, Size / sizeof(CHAR16));
  return Restored;
}

EFI_STATUS RestoreSecurityDefaultsAction(VOID) {
  if (!RestoreSecurityDefaults()) {
    return EFI_SUCCESS;
  }
  return ColdReset();
}
