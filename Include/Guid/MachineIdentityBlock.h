// The reference platform's factory identity block: the first contents of the machine-identity
// variables as the factory programs them. The first-boot step copies each part into its variable
// when that variable does not exist yet. On the host machine model the profile's
// "machineIdentity" maps the block at MACHINE_IDENTITY_BLOCK_ADDRESS; firmware builds carry a
// demonstration identity instead (Platform/README.md).
#pragma once
#include <Guid/MachineIdentity.h>

#define MACHINE_IDENTITY_BLOCK_ADDRESS 0xFFDA4000ULL
#define MACHINE_IDENTITY_BLOCK_SIGNATURE SIGNATURE_32('D', 'Z', 'I', 'D')

// "SanitizationModeFactoryConfigFlags", under gManufacturingVariableGuid.
#define SANITIZATION_FACTORY_FLAGS_VARIABLE_NAME u"SanitizationModeFactoryConfigFlags"

#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;  // MACHINE_IDENTITY_BLOCK_SIGNATURE
  UINT32 Length;     // sizeof (MACHINE_IDENTITY_BLOCK)
  MACHINE_UNIQUE_DATA MachineUniqueData;
  FACTORY_CONFIG_DATA FactoryConfig;
  BUILD_ID_DATA BuildId;
  ASSET_TAGS_DATA AssetTags;
  SMBIOS_UUID_OVERRIDE_DATA SmbiosUuidOverride;
  FACTORY_CONFIG_FLAGS_DATA FactoryConfigFlags;
  UINT8 SanitizationFactoryFlags;
} MACHINE_IDENTITY_BLOCK;
#pragma pack(pop)
static_assert(sizeof(MACHINE_IDENTITY_BLOCK) == 8 + 390 + 500 + 112 + 324 + 16 + 26 + 1, "MACHINE_IDENTITY_BLOCK");
