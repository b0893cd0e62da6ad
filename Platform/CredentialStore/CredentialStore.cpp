// CREDENTIAL_STORE_PROTOCOL: the setup passwords as salted hashes in one variable, changed
// either in a transaction (a working copy, written whole at commit, dropped otherwise) or, with
// none open, one change at a time.
#include "CredentialStore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CryptLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
CREDENTIAL_STORE_PROTOCOL mCredentialStore;
CREDENTIAL_SET mWorkingSet;  // the open transaction's copy
BOOLEAN mInTransaction = FALSE;
BOOLEAN mWorkingSetChanged = FALSE;
CHAR16 mWaivedName[CREDENTIAL_NAME_MAX_CHARS + 1];  // empty: no waiver

// The set an entry works on: the transaction's copy, or Scratch loaded from the variable.
EFI_STATUS OpenSet(OUT CREDENTIAL_SET *Scratch, OUT CREDENTIAL_SET **Set) {
  if (mInTransaction) {
    *Set = &mWorkingSet;
    return EFI_SUCCESS;
  }
  *Set = Scratch;
  return LoadCredentialSet(Scratch);
}

// After a change to Set: noted in the transaction (which cannot fail), or written now; a failed
// write leaves the stored set as it was, and the change goes with the scratch copy.
EFI_STATUS KeepChange(IN CREDENTIAL_SET *Set) {
  if (mInTransaction) {
    mWorkingSetChanged = TRUE;
    return EFI_SUCCESS;
  }
  return SaveCredentialSet(Set);
}

BOOLEAN ValidName(IN CONST CHAR16 *Name) {
  UINTN Length = StrnLenS(Name, CREDENTIAL_NAME_MAX_CHARS + 1);
  return Length > 0 && Length <= CREDENTIAL_NAME_MAX_CHARS;
}

// Takes the waiver when it names Name; it is good for one change only.
BOOLEAN TakeWaiver(IN CONST CHAR16 *Name) {
  BOOLEAN Waived = mWaivedName[0] != 0 && StrCmp(mWaivedName, Name) == 0;
  ZeroMem(mWaivedName, sizeof(mWaivedName));
  return Waived;
}

// The length of a typed password given by its size in bytes; FALSE when it cannot be one.
BOOLEAN SizeToChars(IN UINTN Size, OUT UINTN *Chars) {
  if (Size % sizeof(CHAR16) != 0 || Size / sizeof(CHAR16) > CREDENTIAL_PASSWORD_MAX_CHARS) {
    return FALSE;
  }
  *Chars = Size / sizeof(CHAR16);
  return TRUE;
}

// The length of a NUL-terminated password, without reading past the longest one allowed.
UINTN BoundedChars(IN CONST CHAR16 *Password) {
  return StrnLenS(Password, CREDENTIAL_PASSWORD_MAX_CHARS + 1);
}
}  // namespace

VOID CredentialStoreWaiveOldPassword(IN CONST CHAR16 *Name) {
  ZeroMem(mWaivedName, sizeof(mWaivedName));
  if (Name != NULL && ValidName(Name)) {
    CopyMem(mWaivedName, Name, StrLen(Name) * sizeof(CHAR16));
  }
}

EFI_STATUS EFIAPI CredentialCreate(IN CONST CHAR16 *Name, IN CONST CHAR16 *Password, IN OUT UINT64 *Handle) {
  if (Name == NULL || Password == NULL || Handle == NULL || !ValidName(Name) || *Handle != CREDENTIAL_HANDLE_ANY) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Chars = 0;
  if (EFI_ERROR(CheckPasswordPolicy(Password, &Chars))) {
    return EFI_SECURITY_VIOLATION;
  }
  CREDENTIAL_SET Scratch;
  CREDENTIAL_SET *Set = NULL;
  EFI_STATUS Status = OpenSet(&Scratch, &Set);
  if (!EFI_ERROR(Status) && FindRecordByName(Set, Name) != NULL) {
    Status = EFI_ALREADY_STARTED;
  } else if (!EFI_ERROR(Status) && Set->Header.RecordCount >= CREDENTIAL_STORE_MAX_RECORDS) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    CREDENTIAL_RECORD Record;
    ZeroMem(&Record, sizeof(Record));
    Record.Handle = Set->Header.NextHandle;
    Record.CredentialType = CREDENTIAL_TYPE_PASSWORD;
    CopyMem(Record.Name, Name, StrLen(Name) * sizeof(CHAR16));
    Status = HashIntoRecord(&Record, Password, Chars);
    if (!EFI_ERROR(Status)) {
      Set->Records[Set->Header.RecordCount++] = Record;
      Set->Header.NextHandle++;
      Status = KeepChange(Set);
    }
    if (!EFI_ERROR(Status)) {
      *Handle = Record.Handle;
    }
    SecureZeroMem(&Record, sizeof(Record));
  }
  SecureZeroMem(&Scratch, sizeof(Scratch));
  return Status;
}

EFI_STATUS EFIAPI CredentialChange(IN UINT64 Handle, IN UINT8 CredentialType, IN CONST CHAR16 *OldPassword,
                                   IN CONST CHAR16 *NewPassword) {
  if (CredentialType != CREDENTIAL_TYPE_PASSWORD || OldPassword == NULL || NewPassword == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CREDENTIAL_SET Scratch;
  CREDENTIAL_SET *Set = NULL;
  EFI_STATUS Status = OpenSet(&Scratch, &Set);
  CREDENTIAL_RECORD *Record = EFI_ERROR(Status) ? NULL : FindRecordByHandle(Set, Handle);
  if (!EFI_ERROR(Status) && Record == NULL) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    BOOLEAN Waived = TakeWaiver(Record->Name);
    UINTN OldChars = BoundedChars(OldPassword);
    UINTN NewChars = 0;
    if (!Waived && !RecordMatches(Record, OldPassword, OldChars)) {
      Status = EFI_ACCESS_DENIED;
    } else if (EFI_ERROR(CheckPasswordPolicy(NewPassword, &NewChars))) {
      Status = EFI_SECURITY_VIOLATION;
    } else {
      CREDENTIAL_RECORD Updated = *Record;
      Status = HashIntoRecord(&Updated, NewPassword, NewChars);
      if (!EFI_ERROR(Status)) {
        *Record = Updated;
        Status = KeepChange(Set);
      }
      SecureZeroMem(&Updated, sizeof(Updated));
    }
  }
  SecureZeroMem(&Scratch, sizeof(Scratch));
  return Status;
}

BOOLEAN EFIAPI CredentialDelete(IN UINT64 Handle) {
  CREDENTIAL_SET Scratch;
  CREDENTIAL_SET *Set = NULL;
  BOOLEAN Removed = FALSE;
  if (!EFI_ERROR(OpenSet(&Scratch, &Set))) {
    CREDENTIAL_RECORD *Record = FindRecordByHandle(Set, Handle);
    if (Record != NULL) {
      UINTN Index = (UINTN)(Record - Set->Records);
      for (UINTN I = Index; I + 1 < Set->Header.RecordCount; I++) {
        Set->Records[I] = Set->Records[I + 1];
      }
      Set->Header.RecordCount--;
      SecureZeroMem(&Set->Records[Set->Header.RecordCount], sizeof(CREDENTIAL_RECORD));
      Removed = !EFI_ERROR(KeepChange(Set));
    }
  }
  SecureZeroMem(&Scratch, sizeof(Scratch));
  return Removed;
}

BOOLEAN EFIAPI CredentialVerify(IN UINT64 Handle, IN UINT8 CredentialType, IN CONST VOID *Context OPTIONAL,
                                IN CONST CHAR16 *Password, IN UINTN PasswordSize) {
  UINTN Chars = 0;
  if (CredentialType != CREDENTIAL_TYPE_PASSWORD || Context != NULL || (Password == NULL && PasswordSize != 0) ||
      !SizeToChars(PasswordSize, &Chars)) {
    return FALSE;
  }
  CREDENTIAL_SET Scratch;
  CREDENTIAL_SET *Set = NULL;
  BOOLEAN Matches = FALSE;
  if (!EFI_ERROR(OpenSet(&Scratch, &Set))) {
    CREDENTIAL_RECORD *Record = FindRecordByHandle(Set, Handle);
    Matches = Record != NULL && RecordMatches(Record, Password, Chars);
    // A password kept with weaker parameters than this build's is hashed again while it is at
    // hand; outside a transaction only, and a failure leaves the old record, which still works.
    if (Matches && !mInTransaction && RecordNeedsRehash(Record)) {
      CREDENTIAL_RECORD Updated = *Record;
      if (!EFI_ERROR(HashIntoRecord(&Updated, Password, Chars))) {
        *Record = Updated;
        SaveCredentialSet(Set);
      }
      SecureZeroMem(&Updated, sizeof(Updated));
    }
  }
  SecureZeroMem(&Scratch, sizeof(Scratch));
  return Matches;
}

EFI_STATUS EFIAPI CredentialFind(IN CONST CHAR16 *Name, IN CONST CHAR16 *Scope, IN OUT UINTN *InfoSize,
                                 OUT CREDENTIAL_INFO *Info, OUT UINT64 *Count) {
  if (Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  if (Name == NULL || Scope == NULL || InfoSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*InfoSize < sizeof(CREDENTIAL_INFO)) {
    *InfoSize = sizeof(CREDENTIAL_INFO);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Scope[0] != 0 || !ValidName(Name)) {
    return EFI_NOT_FOUND;  // the setup credentials are the only scope kept
  }
  CREDENTIAL_SET Scratch;
  CREDENTIAL_SET *Set = NULL;
  EFI_STATUS Status = OpenSet(&Scratch, &Set);
  if (!EFI_ERROR(Status)) {
    CREDENTIAL_RECORD *Record = FindRecordByName(Set, Name);
    if (Record == NULL) {
      Status = EFI_NOT_FOUND;
    } else {
      ZeroMem(Info, sizeof(*Info));
      Info->Handle = Record->Handle;
      Info->CredentialType = Record->CredentialType;
      CopyMem(Info->Name, Record->Name, sizeof(Info->Name));
      *InfoSize = sizeof(CREDENTIAL_INFO);
      *Count = 1;
    }
  }
  SecureZeroMem(&Scratch, sizeof(Scratch));
  return Status;
}

EFI_STATUS EFIAPI CredentialBeginTransaction(VOID) {
  if (mInTransaction) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = LoadCredentialSet(&mWorkingSet);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mInTransaction = TRUE;
  mWorkingSetChanged = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CredentialEndTransaction(IN UINT8 Commit) {
  if (!mInTransaction) {
    return EFI_NOT_STARTED;
  }
  // The whole set goes in one write: after a reset the store is wholly old or wholly new. A
  // failed write ends the transaction too, the stored set staying the old one.
  EFI_STATUS Status = EFI_SUCCESS;
  if (Commit != 0 && mWorkingSetChanged) {
    Status = SaveCredentialSet(&mWorkingSet);
  }
  SecureZeroMem(&mWorkingSet, sizeof(mWorkingSet));
  ZeroMem(mWaivedName, sizeof(mWaivedName));
  mInTransaction = FALSE;
  mWorkingSetChanged = FALSE;
  return Status;
}

EFI_STATUS InstallCredentialStore(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  ZeroMem(&mCredentialStore, sizeof(mCredentialStore));
  mCredentialStore.CreateCredential = CredentialCreate;
  mCredentialStore.ChangeCredential = CredentialChange;
  mCredentialStore.DeleteCredential = CredentialDelete;
  mCredentialStore.VerifyCredential = CredentialVerify;
  mCredentialStore.FindCredential = CredentialFind;
  mCredentialStore.BeginTransaction = CredentialBeginTransaction;
  mCredentialStore.EndTransaction = CredentialEndTransaction;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gCredentialStoreProtocolGuid, &mCredentialStore, NULL);
}
