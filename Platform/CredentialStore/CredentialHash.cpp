// Password hashing: PBKDF2-HMAC-SHA256 with a per-credential random salt and the build's work
// factor, the parameters kept in each record.
#include "CredentialStore.h"

#include <CredentialStoreConfig.h>
#include <Library/CryptLib.h>
#include <Library/EntropyLib.h>

#define CREDENTIAL_SALT_SIZE 32
#define CREDENTIAL_HASH_SIZE SHA256_DIGEST_SIZE
// A record asking for more rounds than this is damaged, not strong: it would hang the check.
#define CREDENTIAL_MAX_ITERATIONS 100000000U

static_assert(CREDENTIAL_PBKDF2_ITERATIONS >= 1 && CREDENTIAL_PBKDF2_ITERATIONS <= CREDENTIAL_MAX_ITERATIONS,
              "CREDENTIAL_PBKDF2_ITERATIONS");

BOOLEAN PasswordBytes(IN CONST CHAR16 *Password, IN UINTN Chars, OUT UINT8 *Bytes) {
  if (Chars > CREDENTIAL_PASSWORD_MAX_CHARS) {
    return FALSE;
  }
  for (UINTN I = 0; I < Chars; I++) {
    if (Password[I] < 0x20 || Password[I] > 0x7E) {
      SecureZeroMem(Bytes, I);
      return FALSE;
    }
    Bytes[I] = (UINT8)Password[I];
  }
  return TRUE;
}

namespace {
BOOLEAN DeriveHash(IN CONST CHAR16 *Password, IN UINTN Chars, IN CONST UINT8 *Salt, IN UINTN SaltSize,
                   IN UINT32 Iterations, OUT UINT8 *Hash) {
  UINT8 Bytes[CREDENTIAL_PASSWORD_MAX_CHARS];
  BOOLEAN Done = PasswordBytes(Password, Chars, Bytes) &&
                 !EFI_ERROR(Pbkdf2HmacSha256(Bytes, Chars, Salt, SaltSize, Iterations, Hash, CREDENTIAL_HASH_SIZE));
  SecureZeroMem(Bytes, sizeof(Bytes));
  return Done;
}
}  // namespace

EFI_STATUS HashIntoRecord(IN OUT CREDENTIAL_RECORD *Record, IN CONST CHAR16 *Password, IN UINTN Chars) {
  UINT8 Salt[CREDENTIAL_SALT_SIZE];
  if (EFI_ERROR(GetPlatformEntropy(Salt, sizeof(Salt)))) {
    return EFI_NOT_READY;
  }
  UINT8 Hash[CREDENTIAL_HASH_SIZE];
  if (!DeriveHash(Password, Chars, Salt, sizeof(Salt), CREDENTIAL_PBKDF2_ITERATIONS, Hash)) {
    return EFI_SECURITY_VIOLATION;
  }
  Record->Algorithm = CREDENTIAL_HASH_PBKDF2_HMAC_SHA256;
  Record->Iterations = CREDENTIAL_PBKDF2_ITERATIONS;
  Record->SaltSize = CREDENTIAL_SALT_SIZE;
  Record->HashSize = CREDENTIAL_HASH_SIZE;
  SecureZeroMem(Record->Salt, sizeof(Record->Salt));
  SecureZeroMem(Record->Hash, sizeof(Record->Hash));
  for (UINTN I = 0; I < CREDENTIAL_SALT_SIZE; I++) {
    Record->Salt[I] = Salt[I];
  }
  for (UINTN I = 0; I < CREDENTIAL_HASH_SIZE; I++) {
    Record->Hash[I] = Hash[I];
  }
  SecureZeroMem(Hash, sizeof(Hash));
  return EFI_SUCCESS;
}

BOOLEAN RecordMatches(IN CONST CREDENTIAL_RECORD *Record, IN CONST CHAR16 *Password, IN UINTN Chars) {
  if (Record->Algorithm != CREDENTIAL_HASH_PBKDF2_HMAC_SHA256 || Record->HashSize != CREDENTIAL_HASH_SIZE ||
      Record->SaltSize > CREDENTIAL_SALT_MAX_SIZE || Record->Iterations == 0 ||
      Record->Iterations > CREDENTIAL_MAX_ITERATIONS) {
    return FALSE;
  }
  UINT8 Hash[CREDENTIAL_HASH_SIZE];
  BOOLEAN Matches = DeriveHash(Password, Chars, Record->Salt, Record->SaltSize, Record->Iterations, Hash) &&
                    ConstantTimeCompare(Hash, Record->Hash, CREDENTIAL_HASH_SIZE);
  SecureZeroMem(Hash, sizeof(Hash));
  return Matches;
}

BOOLEAN RecordNeedsRehash(IN CONST CREDENTIAL_RECORD *Record) {
  return Record->Iterations < CREDENTIAL_PBKDF2_ITERATIONS || Record->SaltSize < CREDENTIAL_SALT_SIZE;
}
