// The credential store of the security services image: the protocol's entries and what the
// other components of the image may ask of it.
#pragma once
#include <Uefi.h>

#include <Guid/CredentialStoreVariable.h>
#include <Protocol/CredentialStore.h>

// Installs CREDENTIAL_STORE_PROTOCOL on a new handle.
EFI_STATUS InstallCredentialStore(IN EFI_HANDLE ImageHandle);

// For the local-user authentication service, after it authenticated the administrator: the
// next ChangeCredential of the credential Name takes any old password. The grant is used up by
// that call and dropped at the end of the transaction.
VOID CredentialStoreWaiveOldPassword(IN CONST CHAR16 *Name);

// The entries (also reached directly by the unit tests).
EFI_STATUS EFIAPI CredentialCreate(IN CONST CHAR16 *Name, IN CONST CHAR16 *Password, IN OUT UINT64 *Handle);
EFI_STATUS EFIAPI CredentialChange(IN UINT64 Handle, IN UINT8 CredentialType, IN CONST CHAR16 *OldPassword,
                                   IN CONST CHAR16 *NewPassword);
BOOLEAN EFIAPI CredentialDelete(IN UINT64 Handle);
BOOLEAN EFIAPI CredentialVerify(IN UINT64 Handle, IN UINT8 CredentialType, IN CONST VOID *Context OPTIONAL,
                                IN CONST CHAR16 *Password, IN UINTN PasswordSize);
EFI_STATUS EFIAPI CredentialFind(IN CONST CHAR16 *Name, IN CONST CHAR16 *Scope, IN OUT UINTN *InfoSize,
                                 OUT CREDENTIAL_INFO *Info, OUT UINT64 *Count);
EFI_STATUS EFIAPI CredentialBeginTransaction(VOID);
EFI_STATUS EFIAPI CredentialEndTransaction(IN UINT8 Commit);

// --- Records (CredentialRecords.cpp) ---

typedef struct {
  CREDENTIAL_STORE_HEADER Header;
  CREDENTIAL_RECORD Records[CREDENTIAL_STORE_MAX_RECORDS];
} CREDENTIAL_SET;

// The set as stored: an absent variable is an empty set. EFI_COMPROMISED_DATA when the
// variable is damaged, of another format or has other attributes; another failure of the
// variable service is returned as it is. Set is wiped on failure.
EFI_STATUS LoadCredentialSet(OUT CREDENTIAL_SET *Set);
// Replaces the stored set in one SetVariable, so a reset leaves the old or the new one.
EFI_STATUS SaveCredentialSet(IN OUT CREDENTIAL_SET *Set);
// The record of Handle or Name, NULL when absent.
CREDENTIAL_RECORD *FindRecordByHandle(IN CREDENTIAL_SET *Set, IN UINT64 Handle);
CREDENTIAL_RECORD *FindRecordByName(IN CREDENTIAL_SET *Set, IN CONST CHAR16 *Name);

// --- Hashing (CredentialHash.cpp) ---

// Characters of a password as the hash takes them; FALSE for a character outside printable
// ASCII or more than CREDENTIAL_PASSWORD_MAX_CHARS characters.
BOOLEAN PasswordBytes(IN CONST CHAR16 *Password, IN UINTN Chars, OUT UINT8 *Bytes);
// Fills the record's algorithm, parameters, a fresh salt and the hash of Password (Chars
// characters, already checked by PasswordBytes). EFI_NOT_READY without entropy.
EFI_STATUS HashIntoRecord(IN OUT CREDENTIAL_RECORD *Record, IN CONST CHAR16 *Password, IN UINTN Chars);
// TRUE when Password matches the record, compared in constant time; FALSE for an algorithm or
// parameters this build does not know.
BOOLEAN RecordMatches(IN CONST CREDENTIAL_RECORD *Record, IN CONST CHAR16 *Password, IN UINTN Chars);
// TRUE when the record was made with weaker parameters than this build's.
BOOLEAN RecordNeedsRehash(IN CONST CREDENTIAL_RECORD *Record);

// --- Policy (CredentialPolicy.cpp) ---

// EFI_SUCCESS when Password (NUL-terminated) meets the stored DZ_SecurityOptions rules and is
// at most CREDENTIAL_PASSWORD_MAX_CHARS printable characters; EFI_SECURITY_VIOLATION otherwise.
// *Chars gets its length when it passes.
EFI_STATUS CheckPasswordPolicy(IN CONST CHAR16 *Password, OUT UINTN *Chars);
