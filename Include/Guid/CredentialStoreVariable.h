// The credential store's records: one non-volatile, boot-service-only variable that no formset
// declares, so neither the form browser nor the OS can reach it. It holds salted password
// hashes, never passwords.
#pragma once
#include <Uefi.h>

#define CREDENTIAL_STORE_VARIABLE_GUID \
  { 0xdd83d052, 0x6651, 0x4c37, { 0x8c, 0xd8, 0x1c, 0x1a, 0x59, 0x55, 0xd9, 0x63 } }
#define CREDENTIAL_STORE_VARIABLE_NAME u"DzCredentials"
#define CREDENTIAL_STORE_VARIABLE_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

#define CREDENTIAL_STORE_SIGNATURE SIGNATURE_32('D', 'Z', 'C', 'S')
#define CREDENTIAL_STORE_FORMAT_VERSION 1
#define CREDENTIAL_STORE_MAX_RECORDS 8

// Hash algorithms a record can name. A record with another id never verifies.
#define CREDENTIAL_HASH_PBKDF2_HMAC_SHA256 1

#define CREDENTIAL_SALT_MAX_SIZE 32
#define CREDENTIAL_HASH_MAX_SIZE 64

#pragma pack(push, 1)
// One credential. Algorithm, Iterations, SaltSize and HashSize are kept per record, so a
// record made with older parameters still verifies after they are raised.
typedef struct {
  UINT64 Handle;
  UINT32 CredentialType;  // CREDENTIAL_TYPE_PASSWORD
  UINT16 Algorithm;       // CREDENTIAL_HASH_*
  UINT16 SaltSize;        // bytes of Salt used
  UINT32 Iterations;
  UINT16 HashSize;  // bytes of Hash used
  UINT16 Reserved;
  CHAR16 Name[64];  // NUL-terminated, at most 63 characters
  UINT8 Salt[CREDENTIAL_SALT_MAX_SIZE];
  UINT8 Hash[CREDENTIAL_HASH_MAX_SIZE];
} CREDENTIAL_RECORD;

// The variable: this header, RecordCount records, then the SHA-256 of everything before it
// (a damaged variable is told from an empty store).
typedef struct {
  UINT32 Signature;
  UINT16 FormatVersion;
  UINT16 RecordCount;
  UINT64 NextHandle;   // handles are never reused
  UINT32 Generation;   // counts commits
  UINT32 Reserved;
} CREDENTIAL_STORE_HEADER;
#pragma pack(pop)
static_assert(sizeof(CREDENTIAL_RECORD) == 248, "CREDENTIAL_RECORD");
static_assert(sizeof(CREDENTIAL_STORE_HEADER) == 24, "CREDENTIAL_STORE_HEADER");

extern EFI_GUID gCredentialStoreVariableGuid;
