// The platform's defaults service: factory and custom defaults of the setup settings and the
// restore of the security settings. Its entries take a request record only (no interface
// pointer).
#pragma once
#include <Uefi.h>

#define SETUP_DEFAULTS_PROTOCOL_GUID \
  { 0xb62097bb, 0x458d, 0x48fe, { 0xb1, 0x0e, 0x17, 0x73, 0xb0, 0x43, 0x5b, 0x52 } }

// DEFAULTS_REQUEST.Version and DEFAULTS_AUTH.Kind as the setup driver sends them.
#define DEFAULTS_REQUEST_VERSION 1
#define DEFAULTS_AUTH_KIND_PASSWORD 4

#pragma pack(push, 1)
typedef struct {
  UINT32 Kind;          // DEFAULTS_AUTH_KIND_PASSWORD
  UINT32 Reserved;      // 0
  CHAR16 *Password;     // the administrator password typed for a security restore, else NULL
} DEFAULTS_AUTH;

typedef struct {
  UINT8 Version;        // DEFAULTS_REQUEST_VERSION
  UINT8 Reserved[7];    // 0
  DEFAULTS_AUTH *Auth;
} DEFAULTS_REQUEST;
#pragma pack(pop)
static_assert(sizeof(DEFAULTS_AUTH) == 16, "DEFAULTS_AUTH");
static_assert(OFFSET_OF(DEFAULTS_AUTH, Password) == 8, "DEFAULTS_AUTH.Password");
static_assert(sizeof(DEFAULTS_REQUEST) == 16, "DEFAULTS_REQUEST");
static_assert(OFFSET_OF(DEFAULTS_REQUEST, Auth) == 8, "DEFAULTS_REQUEST.Auth");

// Every setting of the setup forms back to its factory value (the machine's identity is kept).
typedef EFI_STATUS(EFIAPI *SETUP_DEFAULTS_LOAD_FACTORY)(IN DEFAULTS_REQUEST *Request);
// The settings kept by the last SaveCustomDefaults; EFI_NOT_FOUND (nothing changed) when none were.
typedef EFI_STATUS(EFIAPI *SETUP_DEFAULTS_LOAD_CUSTOM)(IN DEFAULTS_REQUEST *Request);
// Takes over the "<store>_CUSTOM_BS" snapshots the setup driver wrote just before.
typedef EFI_STATUS(EFIAPI *SETUP_DEFAULTS_SAVE_CUSTOM)(IN DEFAULTS_REQUEST *Request);
// The security settings back to their factory values and the passwords removed, once the
// administrator is verified (Request->Auth->Password). EFI_SUCCESS only when that was done.
typedef EFI_STATUS(EFIAPI *SETUP_DEFAULTS_RESTORE_SECURITY)(IN DEFAULTS_REQUEST *Request);

typedef struct {
  SETUP_DEFAULTS_LOAD_FACTORY LoadFactoryDefaults;          // 0
  SETUP_DEFAULTS_LOAD_CUSTOM LoadCustomDefaults;            // 1
  SETUP_DEFAULTS_SAVE_CUSTOM SaveCustomDefaults;            // 2
  SETUP_DEFAULTS_RESTORE_SECURITY RestoreSecurityDefaults;  // 3
} SETUP_DEFAULTS_PROTOCOL;
static_assert(OFFSET_OF(SETUP_DEFAULTS_PROTOCOL, RestoreSecurityDefaults) == 3 * sizeof(VOID *), "SETUP_DEFAULTS");

extern EFI_GUID gSetupDefaultsProtocolGuid;
