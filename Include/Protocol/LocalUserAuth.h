// The platform's local-user authentication: when the credential store holds the local-user
// credential, the administrator proves itself through this service instead of a typed password.
// Its entries take no interface pointer.
#pragma once
#include <Uefi.h>

#define LOCAL_USER_AUTH_PROTOCOL_GUID \
  { 0x356f0b71, 0xd78e, 0x4196, { 0x8c, 0xcf, 0xd1, 0x07, 0xd0, 0xd1, 0x51, 0xbc } }

// User 1 is the administrator. EFI_SUCCESS: authenticated; EFI_ABORTED: the user cancelled;
// EFI_ACCESS_DENIED: not authenticated; EFI_NOT_FOUND: no such local user.
typedef EFI_STATUS(EFIAPI *LOCAL_USER_AUTHENTICATE)(IN UINT8 User);

// Entries by position; 0-7 are not used by setup and stay empty.
typedef struct {
  VOID *Reserved[8];
  LOCAL_USER_AUTHENTICATE Authenticate;  // 8
} LOCAL_USER_AUTH_PROTOCOL;
static_assert(OFFSET_OF(LOCAL_USER_AUTH_PROTOCOL, Authenticate) == 8 * sizeof(VOID *), "LOCAL_USER_AUTH");

extern EFI_GUID gLocalUserAuthProtocolGuid;
