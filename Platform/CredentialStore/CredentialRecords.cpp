// The record variable: read whole and checked, written whole in one SetVariable.
#include "CredentialStore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CryptLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define CREDENTIAL_VARIABLE_MAX_SIZE \
  (sizeof(CREDENTIAL_STORE_HEADER) + CREDENTIAL_STORE_MAX_RECORDS * sizeof(CREDENTIAL_RECORD) + SHA256_DIGEST_SIZE)

namespace {
VOID EmptySet(OUT CREDENTIAL_SET *Set) {
  SecureZeroMem(Set, sizeof(*Set));
  Set->Header.Signature = CREDENTIAL_STORE_SIGNATURE;
  Set->Header.FormatVersion = CREDENTIAL_STORE_FORMAT_VERSION;
  Set->Header.NextHandle = 1;
}

BOOLEAN RecordIsWellFormed(IN CONST CREDENTIAL_RECORD *Record) {
  UINTN NameChars = 0;
  while (NameChars < ARRAY_SIZE(Record->Name) && Record->Name[NameChars] != 0) {
    NameChars++;
  }
  return NameChars > 0 && NameChars < ARRAY_SIZE(Record->Name) && Record->SaltSize <= CREDENTIAL_SALT_MAX_SIZE &&
         Record->HashSize <= CREDENTIAL_HASH_MAX_SIZE && Record->Handle != 0 && Record->Handle != CREDENTIAL_HANDLE_ANY;
}

// Checks the bytes read and takes them into Set.
EFI_STATUS DecodeSet(IN CONST UINT8 *Data, IN UINTN Size, OUT CREDENTIAL_SET *Set) {
  CREDENTIAL_STORE_HEADER Header;
  if (Size < sizeof(Header) + SHA256_DIGEST_SIZE) {
    return EFI_COMPROMISED_DATA;
  }
  CopyMem(&Header, Data, sizeof(Header));
  if (Header.Signature != CREDENTIAL_STORE_SIGNATURE || Header.FormatVersion != CREDENTIAL_STORE_FORMAT_VERSION ||
      Header.RecordCount > CREDENTIAL_STORE_MAX_RECORDS ||
      Size != sizeof(Header) + Header.RecordCount * sizeof(CREDENTIAL_RECORD) + SHA256_DIGEST_SIZE) {
    return EFI_COMPROMISED_DATA;
  }
  UINT8 Digest[SHA256_DIGEST_SIZE];
  Sha256HashAll(Data, Size - SHA256_DIGEST_SIZE, Digest);
  if (!ConstantTimeCompare(Digest, Data + Size - SHA256_DIGEST_SIZE, SHA256_DIGEST_SIZE)) {
    return EFI_COMPROMISED_DATA;
  }
  SecureZeroMem(Set, sizeof(*Set));
  Set->Header = Header;
  CopyMem(Set->Records, Data + sizeof(Header), Header.RecordCount * sizeof(CREDENTIAL_RECORD));
  for (UINTN I = 0; I < Header.RecordCount; I++) {
    if (!RecordIsWellFormed(&Set->Records[I]) || Set->Records[I].Handle >= Header.NextHandle) {
      return EFI_COMPROMISED_DATA;
    }
  }
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS LoadCredentialSet(OUT CREDENTIAL_SET *Set) {
  EFI_GUID Guid = CREDENTIAL_STORE_VARIABLE_GUID;
  UINT32 Attributes = 0;
  // One byte more than a well-formed variable can be, so a longer one is seen as such.
  UINTN Size = CREDENTIAL_VARIABLE_MAX_SIZE + 1;
  UINT8 *Data = (UINT8 *)AllocatePool(Size);
  if (Data == NULL) {
    SecureZeroMem(Set, sizeof(*Set));
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)CREDENTIAL_STORE_VARIABLE_NAME, &Guid, &Attributes, &Size, Data);
  if (Status == EFI_NOT_FOUND) {
    EmptySet(Set);
    Status = EFI_SUCCESS;
  } else if (Status == EFI_BUFFER_TOO_SMALL ||
             (!EFI_ERROR(Status) && Attributes != CREDENTIAL_STORE_VARIABLE_ATTRIBUTES)) {
    // Too long to be ours, or reachable by the OS: whoever wrote it, it is not trusted.
    Status = EFI_COMPROMISED_DATA;
  } else if (!EFI_ERROR(Status)) {
    Status = DecodeSet(Data, Size, Set);
  }
  SecureZeroMem(Data, CREDENTIAL_VARIABLE_MAX_SIZE + 1);
  FreePool(Data);
  if (EFI_ERROR(Status)) {
    SecureZeroMem(Set, sizeof(*Set));
  }
  return Status;
}

EFI_STATUS SaveCredentialSet(IN OUT CREDENTIAL_SET *Set) {
  UINTN Size = sizeof(CREDENTIAL_STORE_HEADER) + Set->Header.RecordCount * sizeof(CREDENTIAL_RECORD) + SHA256_DIGEST_SIZE;
  UINT8 *Data = (UINT8 *)AllocateZeroPool(Size);
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CREDENTIAL_STORE_HEADER Header = Set->Header;
  Header.Generation++;
  CopyMem(Data, &Header, sizeof(Header));
  CopyMem(Data + sizeof(Header), Set->Records, Header.RecordCount * sizeof(CREDENTIAL_RECORD));
  Sha256HashAll(Data, Size - SHA256_DIGEST_SIZE, Data + Size - SHA256_DIGEST_SIZE);
  EFI_GUID Guid = CREDENTIAL_STORE_VARIABLE_GUID;
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)CREDENTIAL_STORE_VARIABLE_NAME, &Guid,
                                       CREDENTIAL_STORE_VARIABLE_ATTRIBUTES, Size, Data);
  SecureZeroMem(Data, Size);
  FreePool(Data);
  if (!EFI_ERROR(Status)) {
    Set->Header.Generation = Header.Generation;
  }
  return Status;
}

CREDENTIAL_RECORD *FindRecordByHandle(IN CREDENTIAL_SET *Set, IN UINT64 Handle) {
  for (UINTN I = 0; I < Set->Header.RecordCount; I++) {
    if (Set->Records[I].Handle == Handle) {
      return &Set->Records[I];
    }
  }
  return NULL;
}

CREDENTIAL_RECORD *FindRecordByName(IN CREDENTIAL_SET *Set, IN CONST CHAR16 *Name) {
  for (UINTN I = 0; I < Set->Header.RecordCount; I++) {
    if (StrCmp(Set->Records[I].Name, Name) == 0) {
      return &Set->Records[I];
    }
  }
  return NULL;
}
