// The platform's defaults service. Factory defaults are the formsets' standard defaults from the
// varstore table; custom defaults are the setup driver's "<store>_CUSTOM_BS" snapshots, taken
// over into one non-volatile variable of the platform's own and applied from it; the security
// restore puts the Security formset's stores back to their standard defaults and removes the
// passwords once the administrator is verified. The machine's identity and the variables the
// drivers keep themselves are never written here.
#include "Defaults.h"

#include "FirstBoot.h"
#include "../SetupUi/SetupUi.h"

#include <Guid/SetupCustomDefaults.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/CredentialStore.h>

STATIC CONST CHAR16 mSnapshotSuffix[] = u"_CUSTOM_BS";

STATIC SETUP_DEFAULTS_PROTOCOL mDefaults = {LoadFactoryDefaults, LoadCustomDefaults, SaveCustomDefaults,
                                            RestoreSecurityDefaults};
STATIC EFI_HANDLE mDefaultsHandle = NULL;

BOOLEAN IsDefaultsStore(IN CONST SETUP_VARSTORE_ENTRY *Entry) {
  return !IsDriverOwnedVariable(Entry->Name) && !IsIdentityVariable(Entry->Name, &Entry->Guid);
}

STATIC BOOLEAN IsValidRequest(IN CONST DEFAULTS_REQUEST *Request) {
  return Request != NULL && Request->Version == DEFAULTS_REQUEST_VERSION;
}

// A variable with its attributes, in pool (caller frees).
STATIC EFI_STATUS ReadVariable(IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, OUT UINT8 **Data, OUT UINTN *Size,
                               OUT UINT32 *Attributes) {
  *Data = NULL;
  *Size = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Data = (UINT8 *)AllocatePool(*Size);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, Size, *Data);
  if (EFI_ERROR(Status)) {
    FreePool(*Data);
    *Data = NULL;
  }
  return Status;
}

// Puts Bytes (the store's size) into its variable: an existing one keeps its attributes and any
// bytes past the store, and is written only when it changes; a missing one is created as the
// first boot would create it.
STATIC EFI_STATUS WriteStore(IN CONST SETUP_VARSTORE_ENTRY *Entry, IN CONST UINT8 *Bytes OPTIONAL) {
  UINT8 *Data = NULL;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(Entry->Name, &Entry->Guid, &Data, &Size, &Attributes);
  BOOLEAN Create = Status == EFI_NOT_FOUND;
  if (Create) {
    Attributes = FIRST_BOOT_VARIABLE_ATTRIBUTES;
    Size = Entry->Size;
    Data = (UINT8 *)AllocateZeroPool(Size);
    Status = Data == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *New = (UINT8 *)AllocateCopyPool(Size, Data);
  if (New == NULL) {
    FreePool(Data);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = MIN(Size, (UINTN)Entry->Size);
  if (Bytes != NULL) {
    CopyMem(New, Bytes, Length);
  } else {
    ZeroMem(New, Length);
  }
  if (Create || CompareMem(New, Data, Size) != 0) {
    Status = gRT->SetVariable((CHAR16 *)Entry->Name, (EFI_GUID *)&Entry->Guid, Attributes, Size, New);
  }
  FreePool(New);
  FreePool(Data);
  return Status;
}

// The standard defaults of every store that Formsets (SETUP_VARSTORE_IN_* bits; 0: any) declares.
STATIC EFI_STATUS WriteStandardDefaults(IN UINT32 Formsets) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < SETUP_VARSTORE_COUNT; Index++) {
    CONST SETUP_VARSTORE_ENTRY *Entry = &gSetupVarstoreTable[Index];
    if (!IsDefaultsStore(Entry) || (Formsets != 0 && (Entry->Formsets & Formsets) == 0)) {
      continue;
    }
    EFI_STATUS Status = WriteStore(Entry, Entry->Defaults[SETUP_VARSTORE_DEFAULTS_STANDARD]);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}

EFI_STATUS EFIAPI LoadFactoryDefaults(IN DEFAULTS_REQUEST *Request) {
  if (!IsValidRequest(Request)) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteStandardDefaults(0);
}

// "<store>_CUSTOM_BS" in pool, or NULL.
STATIC CHAR16 *SnapshotName(IN CONST CHAR16 *Store) {
  UINTN Count = StrLen(Store) + ARRAY_SIZE(mSnapshotSuffix);
  CHAR16 *Name = (CHAR16 *)AllocatePool(Count * sizeof(CHAR16));
  if (Name != NULL) {
    StrCpyS(Name, Count, Store);
    StrCatS(Name, Count, mSnapshotSuffix);
  }
  return Name;
}

// The snapshot of one store, when it is what the setup driver writes: boot-service access only
// (the OS cannot make such a variable) and the store's size.
STATIC UINT8 *ReadSnapshot(IN CONST SETUP_VARSTORE_ENTRY *Entry) {
  CHAR16 *Name = SnapshotName(Entry->Name);
  if (Name == NULL) {
    return NULL;
  }
  UINT8 *Data = NULL;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  if (!EFI_ERROR(ReadVariable(Name, &Entry->Guid, &Data, &Size, &Attributes)) &&
      (Attributes != EFI_VARIABLE_BOOTSERVICE_ACCESS || Size != Entry->Size)) {
    FreePool(Data);
    Data = NULL;
  }
  FreePool(Name);
  return Data;
}

STATIC VOID DeleteSnapshot(IN CONST SETUP_VARSTORE_ENTRY *Entry) {
  CHAR16 *Name = SnapshotName(Entry->Name);
  if (Name != NULL) {
    (VOID)gRT->SetVariable(Name, (EFI_GUID *)&Entry->Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, NULL);
    FreePool(Name);
  }
}

// The whole set is one variable, so that a reset in the middle leaves the old set or the new one.
EFI_STATUS EFIAPI SaveCustomDefaults(IN DEFAULTS_REQUEST *Request) {
  if (!IsValidRequest(Request)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = sizeof(SETUP_CUSTOM_DEFAULTS_HEADER);
  for (UINTN Index = 0; Index < SETUP_VARSTORE_COUNT; Index++) {
    CONST SETUP_VARSTORE_ENTRY *Entry = &gSetupVarstoreTable[Index];
    Length += sizeof(SETUP_CUSTOM_DEFAULTS_RECORD) + StrSize(Entry->Name) + Entry->Size;
  }
  UINT8 *Blob = (UINT8 *)AllocateZeroPool(Length);
  if (Blob == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SETUP_CUSTOM_DEFAULTS_HEADER *Header = (SETUP_CUSTOM_DEFAULTS_HEADER *)Blob;
  UINTN At = sizeof(*Header);
  BOOLEAN Taken[SETUP_VARSTORE_COUNT];
  for (UINTN Index = 0; Index < SETUP_VARSTORE_COUNT; Index++) {
    CONST SETUP_VARSTORE_ENTRY *Entry = &gSetupVarstoreTable[Index];
    Taken[Index] = FALSE;
    UINT8 *Snapshot = IsDefaultsStore(Entry) ? ReadSnapshot(Entry) : NULL;
    if (Snapshot == NULL) {
      continue;
    }
    SETUP_CUSTOM_DEFAULTS_RECORD Record;
    Record.Guid = Entry->Guid;
    Record.NameSize = (UINT16)StrSize(Entry->Name);
    Record.DataSize = Entry->Size;
    CopyMem(Blob + At, &Record, sizeof(Record));
    At += sizeof(Record);
    CopyMem(Blob + At, Entry->Name, Record.NameSize);
    At += Record.NameSize;
    CopyMem(Blob + At, Snapshot, Record.DataSize);
    At += Record.DataSize;
    Header->Count++;
    Taken[Index] = TRUE;
    FreePool(Snapshot);
  }
  EFI_STATUS Status = EFI_NOT_FOUND;  // no snapshot: the custom defaults kept so far stay
  if (Header->Count != 0) {
    Header->Signature = SETUP_CUSTOM_DEFAULTS_SIGNATURE;
    Header->Version = SETUP_CUSTOM_DEFAULTS_VERSION;
    Header->Length = (UINT32)At;
    Status = gRT->SetVariable((CHAR16 *)SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME, &gSetupCustomDefaultsGuid,
                              SETUP_CUSTOM_DEFAULTS_ATTRIBUTES, At, Blob);
  }
  // Taken over: the snapshots are of no further use.
  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < SETUP_VARSTORE_COUNT; Index++) {
      if (Taken[Index]) {
        DeleteSnapshot(&gSetupVarstoreTable[Index]);
      }
    }
  }
  FreePool(Blob);
  return Status;
}

STATIC CONST SETUP_VARSTORE_ENTRY *FindStore(IN CONST EFI_GUID *Guid, IN CONST CHAR16 *Name) {
  for (UINTN Index = 0; Index < SETUP_VARSTORE_COUNT; Index++) {
    if (CompareGuid(&gSetupVarstoreTable[Index].Guid, Guid) && StrCmp(gSetupVarstoreTable[Index].Name, Name) == 0) {
      return &gSetupVarstoreTable[Index];
    }
  }
  return NULL;
}

// Walks the records of a custom-defaults variable; with Apply FALSE only checks that every one
// lies within it and is well formed, so that a damaged set writes nothing.
STATIC EFI_STATUS WalkCustomDefaults(IN CONST UINT8 *Blob, IN UINTN Size, IN BOOLEAN Apply) {
  SETUP_CUSTOM_DEFAULTS_HEADER Header;
  if (Size < sizeof(Header)) {
    return EFI_COMPROMISED_DATA;
  }
  CopyMem(&Header, Blob, sizeof(Header));
  if (Header.Signature != SETUP_CUSTOM_DEFAULTS_SIGNATURE || Header.Version != SETUP_CUSTOM_DEFAULTS_VERSION ||
      Header.Length != Size) {
    return EFI_COMPROMISED_DATA;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  UINTN At = sizeof(Header);
  for (UINTN Index = 0; Index < Header.Count; Index++) {
    SETUP_CUSTOM_DEFAULTS_RECORD Record;
    if (Size - At < sizeof(Record)) {
      return EFI_COMPROMISED_DATA;
    }
    CopyMem(&Record, Blob + At, sizeof(Record));
    At += sizeof(Record);
    if (Record.NameSize < 2 * sizeof(CHAR16) || (Record.NameSize % sizeof(CHAR16)) != 0 ||
        Size - At < (UINTN)Record.NameSize + Record.DataSize) {
      return EFI_COMPROMISED_DATA;
    }
    CHAR16 *Name = (CHAR16 *)AllocateCopyPool(Record.NameSize, Blob + At);
    if (Name == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    BOOLEAN Terminated = Name[Record.NameSize / sizeof(CHAR16) - 1] == u'\0';
    if (Terminated && Apply) {
      // A store this firmware no longer has, or whose size changed, keeps its settings.
      CONST SETUP_VARSTORE_ENTRY *Entry = FindStore(&Record.Guid, Name);
      if (Entry != NULL && Entry->Size == Record.DataSize && IsDefaultsStore(Entry)) {
        EFI_STATUS Status = WriteStore(Entry, Blob + At + Record.NameSize);
        if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
          Result = Status;
        }
      }
    }
    FreePool(Name);
    if (!Terminated) {
      return EFI_COMPROMISED_DATA;
    }
    At += Record.NameSize + Record.DataSize;
  }
  return At == Size ? Result : EFI_COMPROMISED_DATA;
}

EFI_STATUS EFIAPI LoadCustomDefaults(IN DEFAULTS_REQUEST *Request) {
  if (!IsValidRequest(Request)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Blob = NULL;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      ReadVariable(SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME, &gSetupCustomDefaultsGuid, &Blob, &Size, &Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only the platform's own non-volatile record counts; one the OS could have made does not.
  Status = Attributes == SETUP_CUSTOM_DEFAULTS_ATTRIBUTES ? WalkCustomDefaults(Blob, Size, FALSE) : EFI_COMPROMISED_DATA;
  if (!EFI_ERROR(Status)) {
    Status = WalkCustomDefaults(Blob, Size, TRUE);
  }
  FreePool(Blob);
  return Status;
}

// The handle of a setup credential, or FALSE when it does not exist. *Status: EFI_SUCCESS,
// EFI_NOT_FOUND, or why the store could not tell.
STATIC BOOLEAN FindPassword(IN CREDENTIAL_STORE_PROTOCOL *Store, IN CONST CHAR16 *Name, OUT UINT64 *Handle,
                            OUT EFI_STATUS *Status) {
  CREDENTIAL_INFO Info;
  UINTN InfoSize = sizeof(Info);
  UINT64 Count = 0;
  ZeroMem(&Info, sizeof(Info));
  *Status = Store->FindCredential(Name, u"", &InfoSize, &Info, &Count);
  *Handle = Info.Handle;
  return *Status == EFI_SUCCESS && Count != 0;
}

// EFI_SUCCESS when no administrator password exists or Password is it. Without a store that can
// answer, nothing is verified.
STATIC EFI_STATUS VerifyAdministrator(IN CREDENTIAL_STORE_PROTOCOL *Store, IN CONST CHAR16 *Password OPTIONAL) {
  UINT64 Handle = 0;
  EFI_STATUS Status;
  if (FindPassword(Store, ADMIN_PASSWORD_NAME, &Handle, &Status)) {
    if (Password == NULL ||
        !Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, NULL, Password, StrLen(Password) * sizeof(CHAR16))) {
      return EFI_ACCESS_DENIED;
    }
    return EFI_SUCCESS;
  }
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// Both setup passwords removed in one transaction: both go, or neither.
STATIC EFI_STATUS RemovePasswords(IN CREDENTIAL_STORE_PROTOCOL *Store) {
  STATIC CONST CHAR16 *CONST Names[] = {ADMIN_PASSWORD_NAME, POWER_ON_PASSWORD_NAME};
  EFI_STATUS Status = Store->BeginTransaction();
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    return Status;
  }
  Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ARRAY_SIZE(Names) && !EFI_ERROR(Status); Index++) {
    UINT64 Handle = 0;
    EFI_STATUS Found;
    if (FindPassword(Store, Names[Index], &Handle, &Found)) {
      Status = Store->DeleteCredential(Handle) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    } else if (Found != EFI_NOT_FOUND) {
      Status = Found;
    }
  }
  if (EFI_ERROR(Status)) {
    (VOID)Store->EndTransaction(0);
    return Status;
  }
  return Store->EndTransaction(1);
}

EFI_STATUS EFIAPI RestoreSecurityDefaults(IN DEFAULTS_REQUEST *Request) {
  if (!IsValidRequest(Request) || Request->Auth == NULL || Request->Auth->Kind != DEFAULTS_AUTH_KIND_PASSWORD) {
    return EFI_INVALID_PARAMETER;
  }
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store)) || Store == NULL) {
    return EFI_NOT_READY;  // no one can tell whether an administrator password exists
  }
  EFI_STATUS Status = VerifyAdministrator(Store, Request->Auth->Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RemovePasswords(Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return WriteStandardDefaults(SETUP_VARSTORE_IN_SECURITY);
}

EFI_STATUS InstallSetupDefaults(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gSetupDefaultsProtocolGuid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;  // a second copy of the image
  }
  mDefaultsHandle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&mDefaultsHandle, &gSetupDefaultsProtocolGuid, &mDefaults, NULL);
}

VOID UninstallSetupDefaults(VOID) {
  if (mDefaultsHandle != NULL) {
    (VOID)gBS->UninstallMultipleProtocolInterfaces(mDefaultsHandle, &gSetupDefaultsProtocolGuid, &mDefaults, NULL);
    mDefaultsHandle = NULL;
  }
}
