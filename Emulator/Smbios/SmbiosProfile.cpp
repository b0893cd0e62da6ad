// The SMBIOS parts of the machine profile: the records other platform drivers would add, the
// firmware identification block, and the field tables that build and decode records.
#include "SmbiosTable.h"

#include <Protocol/FirmwareIdBlock.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

enum class FIELD_KIND { U8, U16, U32, U64, STRING, UUID };

struct FIELD {
  const char *Name;
  size_t Offset;
  FIELD_KIND Kind;
};

struct TYPE_LAYOUT {
  UINT8 Type;
  size_t Length;
  std::vector<FIELD> Fields;
  bool StringList;  // types 11 and 13: a "strings" array instead of string fields
};

#define U8F(T, F) FIELD{#F, offsetof(T, F), FIELD_KIND::U8}
#define U16F(T, F) FIELD{#F, offsetof(T, F), FIELD_KIND::U16}
#define U32F(T, F) FIELD{#F, offsetof(T, F), FIELD_KIND::U32}
#define U64F(T, F) FIELD{#F, offsetof(T, F), FIELD_KIND::U64}
#define STRF(T, F) FIELD{#F, offsetof(T, F), FIELD_KIND::STRING}

const std::vector<TYPE_LAYOUT> &Layouts() {
  static const std::vector<TYPE_LAYOUT> Table = {
      {0, sizeof(SMBIOS_TABLE_TYPE0),
       {STRF(SMBIOS_TABLE_TYPE0, Vendor), STRF(SMBIOS_TABLE_TYPE0, BiosVersion), U16F(SMBIOS_TABLE_TYPE0, BiosSegment),
        STRF(SMBIOS_TABLE_TYPE0, BiosReleaseDate), U8F(SMBIOS_TABLE_TYPE0, BiosSize),
        U64F(SMBIOS_TABLE_TYPE0, BiosCharacteristics), {"ExtensionByte1", 18, FIELD_KIND::U8},
        {"ExtensionByte2", 19, FIELD_KIND::U8}, U8F(SMBIOS_TABLE_TYPE0, SystemBiosMajorRelease),
        U8F(SMBIOS_TABLE_TYPE0, SystemBiosMinorRelease), U8F(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMajorRelease),
        U8F(SMBIOS_TABLE_TYPE0, EmbeddedControllerFirmwareMinorRelease), U16F(SMBIOS_TABLE_TYPE0, ExtendedBiosSize)},
       false},
      {1, sizeof(SMBIOS_TABLE_TYPE1),
       {STRF(SMBIOS_TABLE_TYPE1, Manufacturer), STRF(SMBIOS_TABLE_TYPE1, ProductName), STRF(SMBIOS_TABLE_TYPE1, Version),
        STRF(SMBIOS_TABLE_TYPE1, SerialNumber), {"Uuid", offsetof(SMBIOS_TABLE_TYPE1, Uuid), FIELD_KIND::UUID},
        U8F(SMBIOS_TABLE_TYPE1, WakeUpType), STRF(SMBIOS_TABLE_TYPE1, SKUNumber), STRF(SMBIOS_TABLE_TYPE1, Family)},
       false},
      {2, sizeof(SMBIOS_TABLE_TYPE2),
       {STRF(SMBIOS_TABLE_TYPE2, Manufacturer), STRF(SMBIOS_TABLE_TYPE2, ProductName), STRF(SMBIOS_TABLE_TYPE2, Version),
        STRF(SMBIOS_TABLE_TYPE2, SerialNumber), STRF(SMBIOS_TABLE_TYPE2, AssetTag), U8F(SMBIOS_TABLE_TYPE2, FeatureFlag),
        STRF(SMBIOS_TABLE_TYPE2, LocationInChassis), U16F(SMBIOS_TABLE_TYPE2, ChassisHandle),
        U8F(SMBIOS_TABLE_TYPE2, BoardType), U8F(SMBIOS_TABLE_TYPE2, NumberOfContainedObjectHandles)},
       false},
      {3, sizeof(SMBIOS_TABLE_TYPE3),
       {STRF(SMBIOS_TABLE_TYPE3, Manufacturer), U8F(SMBIOS_TABLE_TYPE3, Type), STRF(SMBIOS_TABLE_TYPE3, Version),
        STRF(SMBIOS_TABLE_TYPE3, SerialNumber), STRF(SMBIOS_TABLE_TYPE3, AssetTag), U8F(SMBIOS_TABLE_TYPE3, BootupState),
        U8F(SMBIOS_TABLE_TYPE3, PowerSupplyState), U8F(SMBIOS_TABLE_TYPE3, ThermalState),
        U8F(SMBIOS_TABLE_TYPE3, SecurityStatus), {"OemDefined", 13, FIELD_KIND::U32}, U8F(SMBIOS_TABLE_TYPE3, Height),
        U8F(SMBIOS_TABLE_TYPE3, NumberofPowerCords), U8F(SMBIOS_TABLE_TYPE3, ContainedElementCount),
        U8F(SMBIOS_TABLE_TYPE3, ContainedElementRecordLength), STRF(SMBIOS_TABLE_TYPE3, SKUNumber)},
       false},
      {4, sizeof(SMBIOS_TABLE_TYPE4),
       {STRF(SMBIOS_TABLE_TYPE4, Socket), U8F(SMBIOS_TABLE_TYPE4, ProcessorType), U8F(SMBIOS_TABLE_TYPE4, ProcessorFamily),
        STRF(SMBIOS_TABLE_TYPE4, ProcessorManufacturer), {"ProcessorId", 8, FIELD_KIND::U64},
        STRF(SMBIOS_TABLE_TYPE4, ProcessorVersion), U8F(SMBIOS_TABLE_TYPE4, Voltage),
        U16F(SMBIOS_TABLE_TYPE4, ExternalClock), U16F(SMBIOS_TABLE_TYPE4, MaxSpeed), U16F(SMBIOS_TABLE_TYPE4, CurrentSpeed),
        U8F(SMBIOS_TABLE_TYPE4, Status), U8F(SMBIOS_TABLE_TYPE4, ProcessorUpgrade),
        U16F(SMBIOS_TABLE_TYPE4, L1CacheHandle), U16F(SMBIOS_TABLE_TYPE4, L2CacheHandle),
        U16F(SMBIOS_TABLE_TYPE4, L3CacheHandle), STRF(SMBIOS_TABLE_TYPE4, SerialNumber),
        STRF(SMBIOS_TABLE_TYPE4, AssetTag), STRF(SMBIOS_TABLE_TYPE4, PartNumber), U8F(SMBIOS_TABLE_TYPE4, CoreCount),
        U8F(SMBIOS_TABLE_TYPE4, EnabledCoreCount), U8F(SMBIOS_TABLE_TYPE4, ThreadCount),
        U16F(SMBIOS_TABLE_TYPE4, ProcessorCharacteristics), U16F(SMBIOS_TABLE_TYPE4, ProcessorFamily2),
        U16F(SMBIOS_TABLE_TYPE4, CoreCount2), U16F(SMBIOS_TABLE_TYPE4, EnabledCoreCount2),
        U16F(SMBIOS_TABLE_TYPE4, ThreadCount2)},
       false},
      {7, sizeof(SMBIOS_TABLE_TYPE7),
       {STRF(SMBIOS_TABLE_TYPE7, SocketDesignation), U16F(SMBIOS_TABLE_TYPE7, CacheConfiguration),
        U16F(SMBIOS_TABLE_TYPE7, MaximumCacheSize), U16F(SMBIOS_TABLE_TYPE7, InstalledSize),
        U16F(SMBIOS_TABLE_TYPE7, SupportedSRAMType), U16F(SMBIOS_TABLE_TYPE7, CurrentSRAMType),
        U8F(SMBIOS_TABLE_TYPE7, CacheSpeed), U8F(SMBIOS_TABLE_TYPE7, ErrorCorrectionType),
        U8F(SMBIOS_TABLE_TYPE7, SystemCacheType), U8F(SMBIOS_TABLE_TYPE7, Associativity),
        U32F(SMBIOS_TABLE_TYPE7, MaximumCacheSize2), U32F(SMBIOS_TABLE_TYPE7, InstalledSize2)},
       false},
      {11, sizeof(SMBIOS_TABLE_TYPE11), {U8F(SMBIOS_TABLE_TYPE11, StringCount)}, true},
      {13, sizeof(SMBIOS_TABLE_TYPE13),
       {U8F(SMBIOS_TABLE_TYPE13, InstallableLanguages), U8F(SMBIOS_TABLE_TYPE13, Flags),
        U8F(SMBIOS_TABLE_TYPE13, CurrentLanguages)},
       true},
      {16, sizeof(SMBIOS_TABLE_TYPE16),
       {U8F(SMBIOS_TABLE_TYPE16, Location), U8F(SMBIOS_TABLE_TYPE16, Use), U8F(SMBIOS_TABLE_TYPE16, MemoryErrorCorrection),
        U32F(SMBIOS_TABLE_TYPE16, MaximumCapacity), U16F(SMBIOS_TABLE_TYPE16, MemoryErrorInformationHandle),
        U16F(SMBIOS_TABLE_TYPE16, NumberOfMemoryDevices), U64F(SMBIOS_TABLE_TYPE16, ExtendedMaximumCapacity)},
       false},
      {17, sizeof(SMBIOS_TABLE_TYPE17),
       {U16F(SMBIOS_TABLE_TYPE17, MemoryArrayHandle), U16F(SMBIOS_TABLE_TYPE17, MemoryErrorInformationHandle),
        U16F(SMBIOS_TABLE_TYPE17, TotalWidth), U16F(SMBIOS_TABLE_TYPE17, DataWidth), U16F(SMBIOS_TABLE_TYPE17, Size),
        U8F(SMBIOS_TABLE_TYPE17, FormFactor), U8F(SMBIOS_TABLE_TYPE17, DeviceSet),
        STRF(SMBIOS_TABLE_TYPE17, DeviceLocator), STRF(SMBIOS_TABLE_TYPE17, BankLocator),
        U8F(SMBIOS_TABLE_TYPE17, MemoryType), U16F(SMBIOS_TABLE_TYPE17, TypeDetail), U16F(SMBIOS_TABLE_TYPE17, Speed),
        STRF(SMBIOS_TABLE_TYPE17, Manufacturer), STRF(SMBIOS_TABLE_TYPE17, SerialNumber),
        STRF(SMBIOS_TABLE_TYPE17, AssetTag), STRF(SMBIOS_TABLE_TYPE17, PartNumber), U8F(SMBIOS_TABLE_TYPE17, Attributes),
        U32F(SMBIOS_TABLE_TYPE17, ExtendedSize), U16F(SMBIOS_TABLE_TYPE17, ConfiguredMemoryClockSpeed),
        U16F(SMBIOS_TABLE_TYPE17, MinimumVoltage), U16F(SMBIOS_TABLE_TYPE17, MaximumVoltage),
        U16F(SMBIOS_TABLE_TYPE17, ConfiguredVoltage)},
       false},
      {19, sizeof(SMBIOS_TABLE_TYPE19),
       {U32F(SMBIOS_TABLE_TYPE19, StartingAddress), U32F(SMBIOS_TABLE_TYPE19, EndingAddress),
        U16F(SMBIOS_TABLE_TYPE19, MemoryArrayHandle), U8F(SMBIOS_TABLE_TYPE19, PartitionWidth),
        U64F(SMBIOS_TABLE_TYPE19, ExtendedStartingAddress), U64F(SMBIOS_TABLE_TYPE19, ExtendedEndingAddress)},
       false},
      {22, sizeof(SMBIOS_TABLE_TYPE22),
       {STRF(SMBIOS_TABLE_TYPE22, Location), STRF(SMBIOS_TABLE_TYPE22, Manufacturer),
        STRF(SMBIOS_TABLE_TYPE22, ManufactureDate), STRF(SMBIOS_TABLE_TYPE22, SerialNumber),
        STRF(SMBIOS_TABLE_TYPE22, DeviceName), U8F(SMBIOS_TABLE_TYPE22, DeviceChemistry),
        U16F(SMBIOS_TABLE_TYPE22, DeviceCapacity), U16F(SMBIOS_TABLE_TYPE22, DesignVoltage),
        STRF(SMBIOS_TABLE_TYPE22, SBDSVersionNumber), U8F(SMBIOS_TABLE_TYPE22, MaximumErrorInBatteryData),
        U16F(SMBIOS_TABLE_TYPE22, SBDSSerialNumber), U16F(SMBIOS_TABLE_TYPE22, SBDSManufactureDate),
        STRF(SMBIOS_TABLE_TYPE22, SBDSDeviceChemistry), U8F(SMBIOS_TABLE_TYPE22, DesignCapacityMultiplier),
        U32F(SMBIOS_TABLE_TYPE22, OEMSpecific)},
       false},
  };
  return Table;
}

const TYPE_LAYOUT *FindLayout(UINT8 Type) {
  for (const auto &Layout : Layouts()) {
    if (Layout.Type == Type) {
      return &Layout;
    }
  }
  return nullptr;
}

size_t KindSize(FIELD_KIND Kind) {
  switch (Kind) {
    case FIELD_KIND::U8: case FIELD_KIND::STRING: return 1;
    case FIELD_KIND::U16: return 2;
    case FIELD_KIND::U32: return 4;
    case FIELD_KIND::U64: return 8;
    case FIELD_KIND::UUID: return 16;
  }
  return 0;
}

std::vector<UINT8> Hex(const nlohmann::json &Value, const std::string &Pointer) {
  std::string Text = EmuProfileString(Value, Pointer);
  std::vector<UINT8> Bytes;
  std::string Digits;
  for (char C : Text) {
    if (std::isxdigit((unsigned char)C)) {
      Digits += C;
    } else if (C != ' ' && C != '-') {
      throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " is not hex bytes");
    }
  }
  if (Digits.size() % 2 != 0) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Value.dump() + " has an odd number of hex digits");
  }
  for (size_t Index = 0; Index < Digits.size(); Index += 2) {
    Bytes.push_back((UINT8)std::stoul(Digits.substr(Index, 2), nullptr, 16));
  }
  return Bytes;
}

std::vector<UINT8> BuildRecord(const nlohmann::json &Entry, const std::string &Pointer) {
  if (!Entry.is_object() || !Entry.contains("type")) {
    throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": " + Entry.dump() + " is not a record with a \"type\"");
  }
  UINT8 Type = (UINT8)EmuProfileNumber(Entry["type"], Pointer + "/type", 0xFF);
  const TYPE_LAYOUT *Layout = FindLayout(Type);
  if (Layout == nullptr) {
    throw EMU_PROFILE_ERROR(Pointer + "/type", "\"" + Pointer + "/type\": unsupported record type " +
                                                   std::to_string(Type));
  }
  std::vector<UINT8> Area(Layout->Length, 0);
  Area[0] = Type;
  Area[1] = (UINT8)Layout->Length;
  std::vector<std::string> Strings;
  auto AddString = [&](const nlohmann::json &Value, const std::string &At) {
    std::string Text = EmuProfileString(Value, At);
    if (Text.empty()) {
      return (UINT8)0;
    }
    if (Strings.size() == 255) {
      throw EMU_PROFILE_ERROR(At, "\"" + At + "\": more than 255 strings in one record");
    }
    Strings.push_back(Text);
    return (UINT8)Strings.size();
  };
  for (auto It = Entry.begin(); It != Entry.end(); ++It) {
    const std::string &Key = It.key();
    const std::string At = Pointer + "/" + Key;
    if (Key == "type" || Key == "handle" || Key == "comment") {
      continue;
    }
    if (Key == "strings" && Layout->StringList) {
      if (!It.value().is_array()) {
        throw EMU_PROFILE_ERROR(At, "\"" + At + "\": " + It.value().dump() + " is not an array");
      }
      for (size_t Index = 0; Index < It.value().size(); Index++) {
        if (AddString(It.value()[Index], At + "/" + std::to_string(Index)) == 0) {
          throw EMU_PROFILE_ERROR(At, "\"" + At + "\": an empty string in a string list");
        }
      }
      continue;
    }
    const FIELD *Field = nullptr;
    for (const auto &Candidate : Layout->Fields) {
      if (Key == Candidate.Name) {
        Field = &Candidate;
      }
    }
    if (Field == nullptr) {
      throw EMU_PROFILE_ERROR(At, "unknown key \"" + Key + "\" (type " + std::to_string(Type) + " has no such field)");
    }
    if (Field->Kind == FIELD_KIND::STRING && It.value().is_number()) {
      // A string number as given, for records whose numbers point past their strings.
      Area[Field->Offset] = (UINT8)EmuProfileNumber(It.value(), At, 0xFF);
    } else if (Field->Kind == FIELD_KIND::STRING) {
      Area[Field->Offset] = AddString(It.value(), At);
    } else if (Field->Kind == FIELD_KIND::UUID) {
      std::vector<UINT8> Bytes = Hex(It.value(), At);
      if (Bytes.size() != 16) {
        throw EMU_PROFILE_ERROR(At, "\"" + At + "\": " + It.value().dump() + " is not 16 bytes");
      }
      std::memcpy(&Area[Field->Offset], Bytes.data(), 16);
    } else {
      size_t Size = KindSize(Field->Kind);
      UINT64 Value = EmuProfileNumber(It.value(), At, Size < 8 ? (1ull << (8 * Size)) - 1 : ~0ull);
      for (size_t Byte = 0; Byte < Size; Byte++) {
        Area[Field->Offset + Byte] = (UINT8)(Value >> (8 * Byte));
      }
    }
  }
  for (const std::string &Text : Strings) {
    Area.insert(Area.end(), Text.begin(), Text.end());
    Area.push_back(0);
  }
  if (Strings.empty()) {
    Area.push_back(0);
  }
  Area.push_back(0);
  return Area;
}

}  // namespace

std::vector<std::vector<UINT8>> EmuSmbiosProfileRecords(const nlohmann::json &Profile,
                                                        std::vector<SMBIOS_HANDLE> &Handles) {
  nlohmann::json Smbios = Profile.contains("smbios") ? Profile["smbios"] : nlohmann::json::parse(gEmuSmbiosDefaultRecordsJson);
  std::vector<std::vector<UINT8>> Records;
  Handles.clear();
  if (Smbios.is_null()) {
    return Records;
  }
  EmuProfileCheckKeys(Smbios, "/smbios", {"records", "comment"});
  if (!Smbios.contains("records") || !Smbios["records"].is_array()) {
    throw EMU_PROFILE_ERROR("/smbios", "\"/smbios\": expected {\"records\": [...]}");
  }
  const nlohmann::json &List = Smbios["records"];
  for (size_t Index = 0; Index < List.size(); Index++) {
    const std::string Pointer = "/smbios/records/" + std::to_string(Index);
    Records.push_back(BuildRecord(List[Index], Pointer));
    // 0xFFFE (let the table choose) is the largest handle a profile may give.
    Handles.push_back(List[Index].contains("handle")
                          ? (SMBIOS_HANDLE)EmuProfileNumber(List[Index]["handle"], Pointer + "/handle", 0xFFFE)
                          : (SMBIOS_HANDLE)SMBIOS_HANDLE_PI_RESERVED);
  }
  return Records;
}

std::vector<UINT8> EmuFirmwareIdBlock(const nlohmann::json &Profile) {
  nlohmann::json Block = Profile.contains("firmwareIdBlock") ? Profile["firmwareIdBlock"]
                                                              : nlohmann::json::parse(gEmuFirmwareIdBlockDefaultJson);
  if (Block.is_null()) {
    return {};
  }
  EmuProfileCheckKeys(Block, "/firmwareIdBlock",
                      {"familyId", "familyIdHex", "releaseYear", "releaseMonth", "releaseDay", "majorVersion",
                       "minorVersion", "buildNumber", "leadingVersion", "comment"});
  FIRMWARE_ID_VERSION Version{};
  auto Get = [&](const char *Key, UINT64 Max) -> UINT64 {
    return Block.contains(Key) ? EmuProfileNumber(Block[Key], std::string("/firmwareIdBlock/") + Key, Max) : 0;
  };
  if (Block.contains("familyIdHex")) {
    std::vector<UINT8> Bytes = Hex(Block["familyIdHex"], "/firmwareIdBlock/familyIdHex");
    if (Bytes.size() > sizeof(Version.FamilyId)) {
      throw EMU_PROFILE_ERROR("/firmwareIdBlock/familyIdHex", "\"/firmwareIdBlock/familyIdHex\": " +
                                                                  Block["familyIdHex"].dump() + " is longer than " +
                                                                  std::to_string(sizeof(Version.FamilyId)) + " bytes");
    }
    std::memcpy(Version.FamilyId, Bytes.data(), Bytes.size());
  } else if (Block.contains("familyId")) {
    std::string Text = EmuProfileString(Block["familyId"], "/firmwareIdBlock/familyId");
    if (Text.size() > sizeof(Version.FamilyId)) {
      throw EMU_PROFILE_ERROR("/firmwareIdBlock/familyId", "\"/firmwareIdBlock/familyId\": " +
                                                               Block["familyId"].dump() + " is longer than " +
                                                               std::to_string(sizeof(Version.FamilyId)) + " bytes");
    }
    std::memcpy(Version.FamilyId, Text.data(), Text.size());
  }
  Version.ReleaseYear = (UINT32)Get("releaseYear", 0xFFFFFFFFu);
  Version.ReleaseMonth = (UINT16)Get("releaseMonth", 0xFFFF);
  Version.ReleaseDay = (UINT16)Get("releaseDay", 0xFFFF);
  Version.MajorVersion = (UINT16)Get("majorVersion", 0xFFFF);
  Version.MinorVersion = (UINT16)Get("minorVersion", 0xFFFF);
  Version.BuildNumber = (UINT16)Get("buildNumber", 0xFFFF);
  Version.LeadingVersion = (UINT16)Get("leadingVersion", 0xFFFF);
  std::vector<UINT8> Bytes(FIRMWARE_ID_VERSION_OFFSET + sizeof(Version), 0xFF);
  std::memcpy(Bytes.data() + FIRMWARE_ID_VERSION_OFFSET, &Version, sizeof(Version));
  return Bytes;
}

// Both sections are checked when the machine is created, so a bad one fails there.
static const bool mProfileKeys = [] {
  EmuRegisterProfileKey("smbios", [](const nlohmann::json &Value) {
    std::vector<SMBIOS_HANDLE> Handles;
    EmuSmbiosProfileRecords(nlohmann::json{{"smbios", Value}}, Handles);
  });
  EmuRegisterProfileKey("firmwareIdBlock", [](const nlohmann::json &Value) {
    EmuFirmwareIdBlock(nlohmann::json{{"firmwareIdBlock", Value}});
  });
  return true;
}();
