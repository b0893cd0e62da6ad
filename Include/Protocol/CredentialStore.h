// The platform's credential store: keeps the setup passwords (as salted hashes, never the
// passwords) and groups changes into transactions. Its entries take no interface pointer.
#pragma once
#include <Uefi.h>

#define CREDENTIAL_STORE_PROTOCOL_GUID \
  { 0xdc6fb3a7, 0x45c9, 0x6444, { 0xfc, 0xde, 0x37, 0x9c, 0x56, 0xad, 0x38, 0x7b } }

// EFI_SUCCESS or EFI_ALREADY_STARTED: changes may be made.
typedef EFI_STATUS(EFIAPI *CREDENTIAL_STORE_BEGIN_TRANSACTION)(VOID);
// Commit 1 keeps the changes made since the transaction began, 0 drops them.
typedef EFI_STATUS(EFIAPI *CREDENTIAL_STORE_END_TRANSACTION)(IN UINT8 Commit);

// Entries by position; those the setup driver does not call yet are kept as untyped slots so
// that the table keeps its layout.
typedef struct {
  VOID *CreateCredential;  // 0
  VOID *ChangeCredential;  // 1
  VOID *DeleteCredential;  // 2
  VOID *VerifyCredential;  // 3
  VOID *Reserved4;
  VOID *Reserved5;
  VOID *Reserved6;
  VOID *FindCredential;  // 7
  VOID *Reserved8;
  VOID *Reserved9;
  VOID *Reserved10;
  VOID *Reserved11;
  VOID *Reserved12;
  CREDENTIAL_STORE_BEGIN_TRANSACTION BeginTransaction;  // 13
  CREDENTIAL_STORE_END_TRANSACTION EndTransaction;      // 14
} CREDENTIAL_STORE_PROTOCOL;
static_assert(OFFSET_OF(CREDENTIAL_STORE_PROTOCOL, EndTransaction) == 14 * sizeof(VOID *), "CREDENTIAL_STORE");

extern EFI_GUID gCredentialStoreProtocolGuid;
