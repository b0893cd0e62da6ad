// Where the factory identity comes from:
//   - host builds: the block the machine profile maps at MACHINE_IDENTITY_BLOCK_ADDRESS, else an
//     unprogrammed machine;
//   - firmware builds: the demonstration identity below (OVMF has no factory data).
#include "FirstBoot.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

#include "SetupVarstores.h"

#if defined(EFI_HOST_BUILD)
#include <Library/HostMachineBridge.h>
#endif

// The identity layouts and the forms' varstores are one size.
static_assert(DZ_MUD_VARSTORE_SIZE == sizeof(MACHINE_UNIQUE_DATA), "DZ_MUD");
static_assert(FACTORY_CONFIG_VARSTORE_SIZE == sizeof(FACTORY_CONFIG_DATA), "FactoryConfig");
static_assert(BUILD_ID_VARSTORE_SIZE == sizeof(BUILD_ID_DATA), "BuildId");
static_assert(DZ_TAGS_VARSTORE_SIZE == sizeof(ASSET_TAGS_DATA), "DZ_TAGS");
static_assert(E83D2AA9_VARSTORE_SIZE == sizeof(SMBIOS_UUID_OVERRIDE_DATA), "E83D2AA9");
static_assert(FACTORY_CONFIG_FLAGS_VARSTORE_SIZE == sizeof(FACTORY_CONFIG_FLAGS_DATA), "FactoryConfigFlags");
static_assert(SANITIZATION_MODE_FACTORY_CONFIG_FLAGS_VARSTORE_SIZE == 1, "SanitizationModeFactoryConfigFlags");

typedef struct {
  CONST CHAR16 *Name;
  CONST EFI_GUID *Guid;
  UINTN Offset;  // in MACHINE_IDENTITY_BLOCK
} IDENTITY_PART;

static CONST IDENTITY_PART mIdentityParts[] = {
    {MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gManufacturingVariableGuid, OFFSET_OF(MACHINE_IDENTITY_BLOCK, MachineUniqueData)},
    {FACTORY_CONFIG_VARIABLE_NAME, &gManufacturingVariableGuid, OFFSET_OF(MACHINE_IDENTITY_BLOCK, FactoryConfig)},
    {BUILD_ID_VARIABLE_NAME, &gManufacturingVariableGuid, OFFSET_OF(MACHINE_IDENTITY_BLOCK, BuildId)},
    {ASSET_TAGS_VARIABLE_NAME, &gSetupVariableGuid, OFFSET_OF(MACHINE_IDENTITY_BLOCK, AssetTags)},
    {SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, &gManufacturingVariableGuid, OFFSET_OF(MACHINE_IDENTITY_BLOCK, SmbiosUuidOverride)},
    {FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &gManufacturingVariableGuid, OFFSET_OF(MACHINE_IDENTITY_BLOCK, FactoryConfigFlags)},
    {SANITIZATION_FACTORY_FLAGS_VARIABLE_NAME, &gManufacturingVariableGuid,
     OFFSET_OF(MACHINE_IDENTITY_BLOCK, SanitizationFactoryFlags)},
};

// The row of mIdentityParts for the variable, or ARRAY_SIZE (mIdentityParts).
static UINTN IdentityPart(IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid) {
  UINTN Index = 0;
  while (Index < ARRAY_SIZE(mIdentityParts) &&
         (StrCmp(Name, mIdentityParts[Index].Name) != 0 || !CompareGuid(Guid, mIdentityParts[Index].Guid))) {
    Index++;
  }
  return Index;
}

CONST UINT8 *IdentityContents(IN CONST MACHINE_IDENTITY_BLOCK *Block, IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid) {
  UINTN Index = IdentityPart(Name, Guid);
  return Index < ARRAY_SIZE(mIdentityParts) ? (CONST UINT8 *)Block + mIdentityParts[Index].Offset : NULL;
}

BOOLEAN IsIdentityVariable(IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid) {
  return IdentityPart(Name, Guid) < ARRAY_SIZE(mIdentityParts);
}

// Blank texts; all-0xFF UUIDs: none assigned yet (SMBIOS records then have one generated) and no
// SMBIOS UUID chosen in setup.
static VOID UnprogrammedIdentity(OUT MACHINE_IDENTITY_BLOCK *Block) {
  ZeroMem(Block, sizeof(*Block));
  Block->Signature = MACHINE_IDENTITY_BLOCK_SIGNATURE;
  Block->Length = sizeof(*Block);
  SetMem(Block->MachineUniqueData.Uuid, sizeof(Block->MachineUniqueData.Uuid), 0xFF);
  SetMem(Block->SmbiosUuidOverride.Uuid, sizeof(Block->SmbiosUuidOverride.Uuid), 0xFF);
}

#if defined(EFI_FIRMWARE_BUILD)
// Demonstration identity (Platform/README.md): serial "DZDEMO0001", SKU "DZ-DEMO-SKU", family
// "DZ Demonstration", board CT "DEMOCT00000001", product "DZ Demonstration Notebook", feature
// bytes "3K7a", build id "DEMO-BUILD-0001"; tags blank, UUIDs unassigned, factory flags 0.
static VOID DemonstrationIdentity(OUT MACHINE_IDENTITY_BLOCK *Block) {
  UnprogrammedIdentity(Block);
  MACHINE_UNIQUE_DATA *Mud = &Block->MachineUniqueData;
  StrCpyS(Mud->SerialNumber, ARRAY_SIZE(Mud->SerialNumber), u"DZDEMO0001");
  StrCpyS(Mud->SkuNumber, ARRAY_SIZE(Mud->SkuNumber), u"DZ-DEMO-SKU");
  StrCpyS(Mud->ProductFamily, ARRAY_SIZE(Mud->ProductFamily), u"DZ Demonstration");
  StrCpyS(Mud->SystemBoardCtNumber, ARRAY_SIZE(Mud->SystemBoardCtNumber), u"DEMOCT00000001");
  StrCpyS(Mud->ProductName, ARRAY_SIZE(Mud->ProductName), u"DZ Demonstration Notebook");
  StrCpyS(Block->FactoryConfig.FeatureBytes, ARRAY_SIZE(Block->FactoryConfig.FeatureBytes), u"3K7a");
  StrCpyS(Block->BuildId.BuildId, ARRAY_SIZE(Block->BuildId.BuildId), u"DEMO-BUILD-0001");
}
#endif

VOID GetMachineIdentity(OUT MACHINE_IDENTITY_BLOCK *Block) {
#if defined(EFI_HOST_BUILD)
  // A block is taken only whole and signed; anything else is an unprogrammed machine.
  if (gHostMachineBridge != NULL && gHostMachineBridge->ReadPhysical != NULL &&
      gHostMachineBridge->ReadPhysical(MACHINE_IDENTITY_BLOCK_ADDRESS, Block, sizeof(*Block)) &&
      Block->Signature == MACHINE_IDENTITY_BLOCK_SIGNATURE && Block->Length == sizeof(*Block)) {
    return;
  }
  UnprogrammedIdentity(Block);
#else
  DemonstrationIdentity(Block);
#endif
}
