// The profile's "machineIdentity": the factory identity block the first-boot step reads at
// MACHINE_IDENTITY_BLOCK_ADDRESS. Without the key nothing is mapped (an unprogrammed machine).
#include "SmbiosTable.h"

#include <Guid/MachineIdentityBlock.h>

#include "TextConversion.h"

#include <cstring>

namespace {

// Text into a CHAR16 field of Chars characters, which keeps room for the terminator.
void PutText(const nlohmann::json &Identity, const char *Key, CHAR16 *Field, size_t Chars) {
  if (!Identity.contains(Key)) {
    return;
  }
  const std::string Pointer = std::string("/machineIdentity/") + Key;
  std::u16string Text;
  std::string Error;
  if (!TextConversion::Utf8ToUcs2(EmuProfileString(Identity[Key], Pointer), Text, Error)) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Identity[Key].dump() + ": " + Error);
  }
  if (Text.size() >= Chars) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Identity[Key].dump() + " is longer than " +
                                         std::to_string(Chars - 1) + " characters");
  }
  std::memcpy(Field, Text.data(), Text.size() * sizeof(CHAR16));
}

// A GUID in registry format, stored in EFI_GUID byte order; null: all 0xFF (none).
void PutUuid(const nlohmann::json &Identity, const char *Key, UINT8 *Field) {
  std::memset(Field, 0xFF, MACHINE_UUID_SIZE);
  if (!Identity.contains(Key) || Identity[Key].is_null()) {
    return;
  }
  const std::string Pointer = std::string("/machineIdentity/") + Key;
  std::optional<EFI_GUID> Guid = EmuGuidFromString(EmuProfileString(Identity[Key], Pointer));
  if (!Guid) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Identity[Key].dump() + " is not a GUID");
  }
  std::memcpy(Field, &*Guid, MACHINE_UUID_SIZE);
}

}  // namespace

std::vector<UINT8> EmuMachineIdentityBlock(const nlohmann::json &Profile) {
  if (!Profile.contains("machineIdentity") || Profile["machineIdentity"].is_null()) {
    return {};
  }
  const nlohmann::json &Identity = Profile["machineIdentity"];
  EmuProfileCheckKeys(Identity, "/machineIdentity",
                      {"serialNumber", "skuNumber", "productFamily", "boardCtNumber", "productName", "uuid",
                       "featureBytes", "buildId", "assetTag", "ownershipTag", "smbiosUuid", "factoryFlags",
                       "sanitizationFlags", "comment"});
  MACHINE_IDENTITY_BLOCK Block{};
  Block.Signature = MACHINE_IDENTITY_BLOCK_SIGNATURE;
  Block.Length = sizeof(Block);
  MACHINE_UNIQUE_DATA &Mud = Block.MachineUniqueData;
  PutText(Identity, "serialNumber", Mud.SerialNumber, MUD_SERIAL_NUMBER_CHARS);
  PutText(Identity, "skuNumber", Mud.SkuNumber, MUD_SKU_NUMBER_CHARS);
  PutText(Identity, "productFamily", Mud.ProductFamily, MUD_PRODUCT_FAMILY_CHARS);
  PutText(Identity, "boardCtNumber", Mud.SystemBoardCtNumber, MUD_BOARD_CT_NUMBER_CHARS);
  PutText(Identity, "productName", Mud.ProductName, MUD_PRODUCT_NAME_CHARS);
  PutUuid(Identity, "uuid", Mud.Uuid);
  PutText(Identity, "featureBytes", Block.FactoryConfig.FeatureBytes, 250);
  PutText(Identity, "buildId", Block.BuildId.BuildId, 56);
  PutText(Identity, "assetTag", Block.AssetTags.AssetTrackingNumber, ASSET_TAG_CHARS);
  PutText(Identity, "ownershipTag", Block.AssetTags.OwnershipTag, ASSET_TAG_CHARS);
  PutUuid(Identity, "smbiosUuid", Block.SmbiosUuidOverride.Uuid);
  if (Identity.contains("factoryFlags")) {
    const nlohmann::json &Flags = Identity["factoryFlags"];
    if (!Flags.is_array() || Flags.size() > sizeof(Block.FactoryConfigFlags.Flags)) {
      throw EMU_PROFILE_ERROR("/machineIdentity/factoryFlags", "\"/machineIdentity/factoryFlags\": " + Flags.dump() +
                                                                   " is not a list of at most " +
                                                                   std::to_string(sizeof(Block.FactoryConfigFlags.Flags)) +
                                                                   " bytes");
    }
    for (size_t Index = 0; Index < Flags.size(); Index++) {
      Block.FactoryConfigFlags.Flags[Index] =
          (UINT8)EmuProfileNumber(Flags[Index], "/machineIdentity/factoryFlags/" + std::to_string(Index), 0xFF);
    }
  }
  if (Identity.contains("sanitizationFlags")) {
    Block.SanitizationFactoryFlags =
        (UINT8)EmuProfileNumber(Identity["sanitizationFlags"], "/machineIdentity/sanitizationFlags", 0xFF);
  }
  std::vector<UINT8> Bytes(sizeof(Block));
  std::memcpy(Bytes.data(), &Block, sizeof(Block));
  return Bytes;
}

static const bool mRegistered = [] {
  EmuRegisterProfileKey("machineIdentity", [](const nlohmann::json &Value) {
    EmuMachineIdentityBlock(nlohmann::json{{"machineIdentity", Value}});
  });
  EmuRegisterBootComponent("MachineIdentity", [](EMU_BOOT &Boot) {
    // The profile was checked when the machine was created.
    std::vector<UINT8> Block = EmuMachineIdentityBlock(Boot.Machine().Profile());
    if (!Block.empty()) {
      Boot.Machine().MapPhysical(MACHINE_IDENTITY_BLOCK_ADDRESS, std::move(Block));
    }
  });
  return true;
}();
