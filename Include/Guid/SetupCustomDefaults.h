// The platform's store of custom defaults: one non-volatile variable holding a copy of every
// setup varstore as it was when "Save Custom Defaults" was chosen.
#pragma once
#include <Uefi/UefiBaseType.h>

#define SETUP_CUSTOM_DEFAULTS_GUID \
  { 0x05507c12, 0xb140, 0x4006, { 0xad, 0x90, 0x5a, 0x93, 0x36, 0x72, 0xa3, 0xee } }
#define SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME u"SetupCustomDefaults"
// Non-volatile, boot-service access only: the OS has no business with it.
#define SETUP_CUSTOM_DEFAULTS_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

#define SETUP_CUSTOM_DEFAULTS_SIGNATURE SIGNATURE_32('D', 'Z', 'C', 'D')
#define SETUP_CUSTOM_DEFAULTS_VERSION 1

// The variable: this header, then Count records, each a SETUP_CUSTOM_DEFAULTS_RECORD followed by
// the store's name (NameSize bytes, NUL-terminated CHAR16) and its bytes (DataSize).
#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;
  UINT16 Version;
  UINT16 Count;
  UINT32 Length;        // of the whole variable
} SETUP_CUSTOM_DEFAULTS_HEADER;

typedef struct {
  EFI_GUID Guid;
  UINT16 NameSize;
  UINT16 DataSize;
} SETUP_CUSTOM_DEFAULTS_RECORD;
#pragma pack(pop)
static_assert(sizeof(SETUP_CUSTOM_DEFAULTS_HEADER) == 12, "SETUP_CUSTOM_DEFAULTS_HEADER");
static_assert(sizeof(SETUP_CUSTOM_DEFAULTS_RECORD) == 20, "SETUP_CUSTOM_DEFAULTS_RECORD");

extern EFI_GUID gSetupCustomDefaultsGuid;
