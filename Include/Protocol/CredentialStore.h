// The platform's credential store: keeps the setup passwords (as salted hashes, never the
// passwords) and groups changes into transactions. Its entries take no interface pointer.
// A change made outside a transaction is committed at once.
#pragma once
#include <Uefi.h>

#define CREDENTIAL_STORE_PROTOCOL_GUID \
  { 0xdc6fb3a7, 0x45c9, 0x6444, { 0xfc, 0xde, 0x37, 0x9c, 0x56, 0xad, 0x38, 0x7b } }

// The credential kind the setup driver passes to Change/Verify: a typed password.
#define CREDENTIAL_TYPE_PASSWORD 1
// The handle CreateCredential takes in: the store picks the new credential's handle.
#define CREDENTIAL_HANDLE_ANY 0xFFFFFFFFULL
// Passwords are at most this many characters (never truncated: a longer one is refused).
#define CREDENTIAL_PASSWORD_MAX_CHARS 32
// Names are at most this many characters, without the terminating NUL.
#define CREDENTIAL_NAME_MAX_CHARS 63

// What FindCredential reports about one credential (callers size their buffer 188 bytes).
#pragma pack(push, 1)
typedef struct {
  UINT64 Handle;                                // what the other entries take
  UINT32 CredentialType;                        // CREDENTIAL_TYPE_PASSWORD
  UINT32 Reserved0;                             // 0
  CHAR16 Name[CREDENTIAL_NAME_MAX_CHARS + 1];   // NUL-terminated
  UINT8 Reserved1[44];                          // 0
} CREDENTIAL_INFO;
#pragma pack(pop)
static_assert(sizeof(CREDENTIAL_INFO) == 188, "CREDENTIAL_INFO");

// Stores a new password credential under Name (a name that exists: EFI_ALREADY_STARTED).
// *Handle is CREDENTIAL_HANDLE_ANY on entry and the new handle on EFI_SUCCESS.
// EFI_SECURITY_VIOLATION: the password breaks the policy (nothing stored).
typedef EFI_STATUS(EFIAPI *CREDENTIAL_STORE_CREATE)(IN CONST CHAR16 *Name, IN CONST CHAR16 *Password,
                                                     IN OUT UINT64 *Handle);
// Replaces the password of Handle when OldPassword is its current one.
// EFI_SECURITY_VIOLATION: NewPassword breaks the policy; EFI_ACCESS_DENIED: OldPassword wrong;
// EFI_NOT_FOUND: no such credential.
typedef EFI_STATUS(EFIAPI *CREDENTIAL_STORE_CHANGE)(IN UINT64 Handle, IN UINT8 CredentialType,
                                                     IN CONST CHAR16 *OldPassword, IN CONST CHAR16 *NewPassword);
// Removes the credential; TRUE when it was removed.
typedef BOOLEAN(EFIAPI *CREDENTIAL_STORE_DELETE)(IN UINT64 Handle);
// TRUE when Password (PasswordSize bytes, no terminator needed) is the credential's password.
// Context must be NULL for a typed password.
typedef BOOLEAN(EFIAPI *CREDENTIAL_STORE_VERIFY)(IN UINT64 Handle, IN UINT8 CredentialType,
                                                  IN CONST VOID *Context OPTIONAL, IN CONST CHAR16 *Password,
                                                  IN UINTN PasswordSize);
// Looks a credential up by name. Scope "" is the setup credentials (the only scope kept).
// *InfoSize is the size of Info on entry (at least sizeof (CREDENTIAL_INFO)) and the bytes
// filled on return. Found: EFI_SUCCESS, *Count 1; absent: EFI_NOT_FOUND, *Count 0.
// A store whose records cannot be read: EFI_COMPROMISED_DATA, *Count 0.
typedef EFI_STATUS(EFIAPI *CREDENTIAL_STORE_FIND)(IN CONST CHAR16 *Name, IN CONST CHAR16 *Scope,
                                                   IN OUT UINTN *InfoSize, OUT CREDENTIAL_INFO *Info,
                                                   OUT UINT64 *Count);
// EFI_SUCCESS or EFI_ALREADY_STARTED: changes may be made.
typedef EFI_STATUS(EFIAPI *CREDENTIAL_STORE_BEGIN_TRANSACTION)(VOID);
// Commit 1 keeps the changes made since the transaction began, 0 drops them.
typedef EFI_STATUS(EFIAPI *CREDENTIAL_STORE_END_TRANSACTION)(IN UINT8 Commit);

// Entries by position; the slots between are kept untyped so that the table keeps its layout.
typedef struct {
  CREDENTIAL_STORE_CREATE CreateCredential;  // 0
  CREDENTIAL_STORE_CHANGE ChangeCredential;  // 1
  CREDENTIAL_STORE_DELETE DeleteCredential;  // 2
  CREDENTIAL_STORE_VERIFY VerifyCredential;  // 3
  VOID *Reserved4;
  VOID *Reserved5;
  VOID *Reserved6;
  CREDENTIAL_STORE_FIND FindCredential;  // 7
  VOID *Reserved8;
  VOID *Reserved9;
  VOID *Reserved10;
  VOID *Reserved11;
  VOID *Reserved12;
  CREDENTIAL_STORE_BEGIN_TRANSACTION BeginTransaction;  // 13
  CREDENTIAL_STORE_END_TRANSACTION EndTransaction;      // 14
} CREDENTIAL_STORE_PROTOCOL;
static_assert(OFFSET_OF(CREDENTIAL_STORE_PROTOCOL, FindCredential) == 7 * sizeof(VOID *), "CREDENTIAL_STORE");
static_assert(OFFSET_OF(CREDENTIAL_STORE_PROTOCOL, EndTransaction) == 14 * sizeof(VOID *), "CREDENTIAL_STORE");

extern EFI_GUID gCredentialStoreProtocolGuid;
