// The SMBIOS records driver on the emulator, with the reference platform's services.
#include "SmbiosTestSupport.h"

#include <Guid/SetupVariable.h>
#include <Guid/SmbiosRecords.h>
#include <Protocol/PlatformServices.h>
#include <Protocol/SetupStringUpdate.h>
#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/Protocol/Rng.h>

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const std::string kAbcBlock =
    R"({"familyId": "ABC", "leadingVersion": 1, "majorVersion": 2, "minorVersion": 3, "buildNumber": 7,
        "releaseYear": 2021, "releaseMonth": 4, "releaseDay": 5})";

std::u16string PcdString(EFI_PCD_PROTOCOL *Pcd, UINTN Token) {
  const CHAR16 *Text = static_cast<const CHAR16 *>(Pcd->GetPtr(&gPlatformTokenSpaceGuid, Token));
  return Text != nullptr ? std::u16string(Text) : u"<null>";
}

bool AllFF(const UINT8 *Bytes) {
  for (int Index = 0; Index < 16; Index++) {
    if (Bytes[Index] != 0xFF) {
      return false;
    }
  }
  return true;
}

// Records UpdateString calls; installed before the platform so that it is the one located.
std::vector<std::pair<UINT32, std::u16string>> gUpdates;
EFI_STATUS EFIAPI RecordUpdate(IN UINT32 Index, IN CHAR16 *String) {
  gUpdates.emplace_back(Index, String);
  return EFI_SUCCESS;
}
SETUP_STRING_UPDATE_PROTOCOL gRecordingUpdate = {RecordUpdate};

// The platform's string-update service keeps the build number it is given; the recording
// stand-in keeps nothing, so the pool count shows what the driver itself left behind.
void InstallRecordingUpdate(EMU_BOOT &Boot) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Boot.BootServices()->InstallProtocolInterface(&Handle, &gSetupStringUpdateProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, &gRecordingUpdate),
            EFI_SUCCESS);
}

TEST(SmbiosRecords, AddsSixRecordsInTableOrderAndInstallsTheMarker) {
  SMBIOS_MACHINE M;
  ASSERT_EQ(M.Boot(nullptr, InstallRecordingUpdate), EFI_SUCCESS);
  std::vector<PARSED_RECORD> Records = M.DriverRecords();
  std::vector<UINT8> Types;
  for (const auto &Record : Records) {
    Types.push_back(Record.Type);
  }
  EXPECT_EQ(Types, (std::vector<UINT8>{0, 1, 2, 3, 11, 13}));
  VOID *Marker = nullptr;
  EXPECT_EQ(M.Current().BootServices()->LocateProtocol(&gSmbiosRecordsReadyProtocolGuid, nullptr, &Marker),
            EFI_SUCCESS);
  // Everything the driver allocated is released.
  EXPECT_EQ(M.Current().Allocations().PoolCount, M.PoolBlocksBeforeDriver());
}

TEST(SmbiosRecords, TheMarkerInstallStatusIsTheEntryStatus) {
  SMBIOS_MACHINE M;
  // The driver's only InstallMultipleProtocolInterfaces call is the marker's.
  EFI_STATUS Status = M.Boot([&](EMU_BOOT &) { M.Machine().Faults().FailInstallMultiple(1, EFI_OUT_OF_RESOURCES); });
  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(M.DriverRecords().size(), 6u) << "the records are added before the marker";
  VOID *Marker = nullptr;
  EXPECT_EQ(M.Current().BootServices()->LocateProtocol(&gSmbiosRecordsReadyProtocolGuid, nullptr, &Marker),
            EFI_NOT_FOUND);
}

TEST(SmbiosRecords, BiosInformationFromTheFirmwareIdBlock) {
  SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock(kAbcBlock));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  const PARSED_RECORD *Bios = M.Find(0);
  ASSERT_NE(Bios, nullptr);
  EXPECT_EQ(Bios->U8(1), 26);
  EXPECT_EQ(Bios->Strings, (std::vector<std::string>{"DZ", "ABC Ver. 01.02.03", "04/05/2021"}));
  EXPECT_EQ(Bios->StringAt(4), "DZ");
  EXPECT_EQ(Bios->StringAt(5), "ABC Ver. 01.02.03");
  EXPECT_EQ(Bios->StringAt(8), "04/05/2021");
  EXPECT_EQ(Bios->U16(6), 0xF000);
  EXPECT_EQ(Bios->U8(9), 0xFF);
  EXPECT_EQ(Bios->U64(10), 0x3C099980ULL);
  EXPECT_EQ(Bios->U8(18), 0x03);
  EXPECT_EQ(Bios->U8(19), 0x0F);
  EXPECT_EQ(Bios->U8(20), 2);
  EXPECT_EQ(Bios->U8(21), 3);
  EXPECT_EQ(Bios->U8(22), 0xFF);
  EXPECT_EQ(Bios->U8(23), 0xFF);
  EXPECT_EQ(Bios->U16(24), 0x0020);

  EFI_PCD_PROTOCOL *Pcd = M.Pcd();
  EXPECT_EQ(Pcd->Get16(&gPlatformTokenSpaceGuid, PCD_TOKEN_LEADING_VERSION), 1);
  EXPECT_EQ(Pcd->Get16(&gPlatformTokenSpaceGuid, PCD_TOKEN_MAJOR_VERSION), 2);
  EXPECT_EQ(Pcd->Get32(&gPlatformTokenSpaceGuid, PCD_TOKEN_FIRMWARE_VERSION), 0x010203u);
  EXPECT_EQ(PcdString(Pcd, PCD_TOKEN_VENDOR_NAME_STRING), u"DZ");
  EXPECT_EQ(Pcd->GetSize(&gPlatformTokenSpaceGuid, PCD_TOKEN_VENDOR_NAME_STRING), 6u);
  EXPECT_EQ(PcdString(Pcd, PCD_TOKEN_BUILD_NUMBER_STRING), u"0007");
  EXPECT_EQ(Pcd->GetSize(&gPlatformTokenSpaceGuid, PCD_TOKEN_BUILD_NUMBER_STRING), 10u);
}

TEST(SmbiosRecords, FirmwareVersionPcdPacksThe16BitValues) {
  SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock(
      R"({"familyId": "Z", "leadingVersion": 258, "majorVersion": 4, "minorVersion": 5})"));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  // ((0x102 << 8 | 4) << 8) | 5
  EXPECT_EQ(M.Pcd()->Get32(&gPlatformTokenSpaceGuid, PCD_TOKEN_FIRMWARE_VERSION), 0x01020405u);
  EXPECT_EQ(M.Find(0)->StringAt(5), "Z Ver. 258.04.05");
}

TEST(SmbiosRecords, BuildNumberGoesToStringIndex127) {
  gUpdates.clear();
  SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock(kAbcBlock));
  ASSERT_EQ(M.Boot(nullptr, InstallRecordingUpdate), EFI_SUCCESS);
  ASSERT_EQ(gUpdates.size(), 1u);
  EXPECT_EQ(gUpdates[0].first, 127u);
  EXPECT_EQ(gUpdates[0].second, u"0007");
}

TEST(SmbiosRecords, WithoutTheStringUpdateServiceTheBuildNumberIsNotPublished) {
  SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock(kAbcBlock));
  M.Machine().Faults().HideProtocol(gSetupStringUpdateProtocolGuid);
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(PcdString(M.Pcd(), PCD_TOKEN_BUILD_NUMBER_STRING), u"");
  EXPECT_EQ(M.Find(0)->Strings.size(), 3u);
}

TEST(SmbiosRecords, WithoutAFirmwareIdBlockVersionAndDateAreBlank) {
  SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock("null"));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  const PARSED_RECORD *Bios = M.Find(0);
  ASSERT_NE(Bios, nullptr);
  EXPECT_EQ(Bios->Strings, (std::vector<std::string>{"DZ", " ", " "}));
  EXPECT_EQ(Bios->U8(20), 0xFF);
  EXPECT_EQ(Bios->U8(21), 0xFF);
  EXPECT_EQ(M.Pcd()->Get32(&gPlatformTokenSpaceGuid, PCD_TOKEN_FIRMWARE_VERSION), 0u);
}

TEST(SmbiosRecords, FamilyIdIsBoundedByItsFieldAndNonAsciiIsReplaced) {
  // 16 bytes without a terminator, followed in the block by the release year.
  SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock(
      R"({"familyIdHex": "41424344454647484950515253C35A50", "leadingVersion": 1, "majorVersion": 2,
          "minorVersion": 3, "releaseYear": 2021, "releaseMonth": 4, "releaseDay": 5})"));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Find(0)->StringAt(5), "ABCDEFGHIPQRS?ZP Ver. 01.02.03");
}

TEST(SmbiosRecords, SystemBaseboardAndChassisFromTheMachineUniqueData) {
  SMBIOS_MACHINE M;
  MUD_FIELDS Fields{u"SN123", u"SKU9", u"Fam", u"CT77", u"X"};
  for (int Index = 0; Index < 16; Index++) {
    Fields.Uuid[Index] = (UINT8)Index;
  }
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid, MakeMud(Fields));
  M.SetVariable(ASSET_TAGS_VARIABLE_NAME, gSetupVariableGuid, Utf16Bytes(u"ASSET-42", 324));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);

  const PARSED_RECORD *System = M.Find(1);
  ASSERT_NE(System, nullptr);
  EXPECT_EQ(System->U8(1), 27);
  EXPECT_EQ(System->Strings, (std::vector<std::string>{"DZ", "X", "TQVMR", "SN123", "SKU9", "Fam"}));
  EXPECT_EQ(System->StringAt(7), "SN123");
  EXPECT_EQ(System->StringAt(25), "SKU9");
  EXPECT_EQ(System->StringAt(26), "Fam");
  EXPECT_EQ(System->U8(24), 0x06);
  for (int Index = 0; Index < 16; Index++) {
    EXPECT_EQ(System->U8(8 + Index), Index) << "UUID byte " << Index << " is copied in stored order";
  }

  const PARSED_RECORD *Board = M.Find(2);
  ASSERT_NE(Board, nullptr);
  EXPECT_EQ(Board->U8(1), 17);
  EXPECT_EQ(Board->Strings, (std::vector<std::string>{"DZ", "001a", " ", "CT77", " ", " "}));
  EXPECT_EQ(Board->U8(9), 0x01);
  EXPECT_EQ(Board->U8(10), 6);
  EXPECT_EQ(Board->U8(13), 0x0A);

  const PARSED_RECORD *Chassis = M.Find(3);
  ASSERT_NE(Chassis, nullptr);
  EXPECT_EQ(Chassis->U8(1), 24);
  EXPECT_EQ(Chassis->Strings, (std::vector<std::string>{"DZ", " ", "SN123", "ASSET-42"}));
  EXPECT_EQ(Chassis->U8(5), 0x01);
  for (int Offset = 9; Offset <= 12; Offset++) {
    EXPECT_EQ(Chassis->U8(Offset), 0x03);
  }
  EXPECT_EQ(Chassis->U8(21), 0);

  // An assigned UUID is left alone: the variable is not written.
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));
}

struct MUD_TEXT_CASE {
  const char *Name;
  std::vector<UINT8> SerialField;  // 66 bytes
  const char *Expected;
};

void PrintTo(const MUD_TEXT_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

std::vector<UINT8> SerialBytes(std::initializer_list<UINT16> Chars) {
  std::vector<UINT8> Bytes(66, 0);
  size_t Index = 0;
  for (UINT16 Char : Chars) {
    Bytes[Index++] = (UINT8)Char;
    Bytes[Index++] = (UINT8)(Char >> 8);
  }
  return Bytes;
}

class MudText : public ::testing::TestWithParam<MUD_TEXT_CASE> {};

TEST_P(MudText, SerialNumberConversion) {
  SMBIOS_MACHINE M;
  std::vector<UINT8> Mud = MakeMud(MUD_FIELDS{u"", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 1)});
  std::memcpy(Mud.data(), GetParam().SerialField.data(), 66);
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid, Mud);
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Find(1)->StringAt(7), GetParam().Expected);
  EXPECT_EQ(M.Find(3)->StringAt(7), GetParam().Expected);
  // The next field is untouched by the conversion.
  EXPECT_EQ(M.Find(1)->StringAt(25), "SKU");
}

std::vector<UINT8> Full33Chars() {
  std::vector<UINT8> Bytes;
  for (int Index = 0; Index < 33; Index++) {
    Bytes.push_back((UINT8)('a' + Index % 26));
    Bytes.push_back(0);
  }
  return Bytes;
}

std::vector<UINT8> ZeroHeadThenText() {
  std::vector<UINT8> Bytes(66, 0);
  Bytes[40] = 'Q';
  return Bytes;
}

INSTANTIATE_TEST_SUITE_P(
    SmbiosRecords, MudText,
    ::testing::Values(MUD_TEXT_CASE{"Plain", SerialBytes({'S', 'N', '1'}), "SN1"},
                      MUD_TEXT_CASE{"ThirtyThreeZeroBytesIsBlank", ZeroHeadThenText(), " "},
                      MUD_TEXT_CASE{"AllZeroIsBlank", std::vector<UINT8>(66, 0), " "},
                      MUD_TEXT_CASE{"BlankBytesAreUnprogrammed", std::vector<UINT8>(66, 0x20), " "},
                      MUD_TEXT_CASE{"EmptyWithDataBehindIsBlank", SerialBytes({0, 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                                                               'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z',
                                                                               'Z'}),
                                    " "},
                      MUD_TEXT_CASE{"UnterminatedIsBoundedByItsWidth", Full33Chars(),
                                    "abcdefghijklmnopqrstuvwxyzabcdefg"},
                      MUD_TEXT_CASE{"NonAsciiIsReplaced", SerialBytes({0xDC, 'n', 0x4E2D, 0x7F, 'k'}), "?n??k"}),
    [](const ::testing::TestParamInfo<MUD_TEXT_CASE> &Info) { return std::string(Info.param.Name); });

struct MUD_VARIABLE_CASE {
  const char *Name;
  size_t Size;  // 0: absent
};

void PrintTo(const MUD_VARIABLE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class MudVariableSize : public ::testing::TestWithParam<MUD_VARIABLE_CASE> {};

TEST_P(MudVariableSize, MissingOrOversizedMudGivesBlanksAndZeroUuid) {
  SMBIOS_MACHINE M;
  if (GetParam().Size != 0) {
    std::vector<UINT8> Mud = MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)});
    Mud.resize(GetParam().Size, 0x41);
    M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid, Mud);
  }
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.DriverRecords().size(), 6u);
  const PARSED_RECORD *System = M.Find(1);
  EXPECT_EQ(System->Strings, (std::vector<std::string>{"DZ", " ", "TQVMR", " ", " ", " "}));
  for (int Index = 0; Index < 16; Index++) {
    EXPECT_EQ(System->U8(8 + Index), 0);
  }
  EXPECT_EQ(M.Find(2)->StringAt(7), " ");
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));
  VOID *Marker = nullptr;
  EXPECT_EQ(M.Current().BootServices()->LocateProtocol(&gSmbiosRecordsReadyProtocolGuid, nullptr, &Marker),
            EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(SmbiosRecords, MudVariableSize,
                         ::testing::Values(MUD_VARIABLE_CASE{"Absent", 0}, MUD_VARIABLE_CASE{"Oversized", 391}),
                         [](const ::testing::TestParamInfo<MUD_VARIABLE_CASE> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST(SmbiosRecords, ShortMudKeepsItsFieldsAndTheRestIsZero) {
  SMBIOS_MACHINE M;
  std::vector<UINT8> Mud = MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)});
  Mud.resize(100);
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid, Mud);
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Find(1)->Strings, (std::vector<std::string>{"DZ", " ", "TQVMR", "SN", "SKU", " "}));
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));  // a zero UUID is not "unassigned"
}

TEST(SmbiosRecords, UnreadableMudIsLikeAnAbsentOne) {
  SMBIOS_MACHINE M;
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)}));
  M.Machine().Faults().FailVariable(EMU_VARIABLE_OP::Get, MACHINE_UNIQUE_DATA_VARIABLE_NAME, EFI_DEVICE_ERROR,
                                    gManufacturingVariableGuid);
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Find(1)->Strings, (std::vector<std::string>{"DZ", " ", "TQVMR", " ", " ", " "}));
  EXPECT_EQ(std::vector<UINT8>(M.Find(1)->Bytes.begin() + 8, M.Find(1)->Bytes.begin() + 24), std::vector<UINT8>(16, 0));
  EXPECT_EQ(M.Find(3)->StringAt(7), " ");
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));
}

TEST(SmbiosRecords, MissingUuidIsGeneratedOnceAndKeptOnTheNextBoot) {
  SMBIOS_MACHINE M;
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)}));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(M.Current().Log().Contains("set 'DZ_MUD'"));
  const EMU_VARIABLE *Stored = M.Variable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid);
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->Attributes, kNvBsRt);
  ASSERT_EQ(Stored->Data.size(), 390u);
  std::vector<UINT8> Uuid(Stored->Data.begin() + 374, Stored->Data.end());
  EXPECT_FALSE(AllFF(Uuid.data()));
  EXPECT_EQ(Uuid[7] >> 4, 4) << "version 4";
  EXPECT_EQ(Uuid[8] >> 6, 2) << "variant";
  EXPECT_EQ(std::vector<UINT8>(M.Find(1)->Bytes.begin() + 8, M.Find(1)->Bytes.begin() + 24), Uuid);
  // The text fields were written back as they were.
  std::vector<UINT8> Original = MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P"});
  EXPECT_TRUE(std::equal(Original.begin(), Original.begin() + 374, Stored->Data.begin()));
  M.EndBoot();

  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));
  EXPECT_EQ(std::vector<UINT8>(M.Find(1)->Bytes.begin() + 8, M.Find(1)->Bytes.begin() + 24), Uuid);
}

struct GENERATION_FAULT_CASE {
  const char *Name;
  EFI_GUID Hidden;
};

void PrintTo(const GENERATION_FAULT_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class UuidWithoutSource : public ::testing::TestWithParam<GENERATION_FAULT_CASE> {};

TEST_P(UuidWithoutSource, MudIsNotRewrittenAndTheFieldIsPublishedAsIs) {
  SMBIOS_MACHINE M;
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)}));
  M.Machine().Faults().HideProtocol(GetParam().Hidden);
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));
  EXPECT_TRUE(AllFF(M.Find(1)->Bytes.data() + 8));
}

INSTANTIATE_TEST_SUITE_P(SmbiosRecords, UuidWithoutSource,
                         ::testing::Values(GENERATION_FAULT_CASE{"NoPlatformServices", gPlatformServicesProtocolGuid},
                                           GENERATION_FAULT_CASE{"NoEntropy", gEfiRngProtocolGuid}),
                         [](const ::testing::TestParamInfo<GENERATION_FAULT_CASE> &Info) {
                           return std::string(Info.param.Name);
                         });

struct OVERRIDE_CASE {
  const char *Name;
  std::vector<UINT8> Override;  // empty: no variable
  bool OverrideWins;
};

void PrintTo(const OVERRIDE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class UuidOverride : public ::testing::TestWithParam<OVERRIDE_CASE> {};

TEST_P(UuidOverride, E83D2AA9ReplacesTheMudUuidUnlessAllFF) {
  SMBIOS_MACHINE M;
  std::vector<UINT8> MudUuid(16, 0x11);
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", MudUuid}));
  if (!GetParam().Override.empty()) {
    M.SetVariable(SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, gManufacturingVariableGuid, GetParam().Override);
  }
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  std::vector<UINT8> Published(M.Find(1)->Bytes.begin() + 8, M.Find(1)->Bytes.begin() + 24);
  EXPECT_EQ(Published, GetParam().OverrideWins ? GetParam().Override : MudUuid);
}

std::vector<UINT8> Counting() {
  std::vector<UINT8> Bytes;
  for (int Index = 0; Index < 16; Index++) {
    Bytes.push_back((UINT8)(0xA0 + Index));
  }
  return Bytes;
}

INSTANTIATE_TEST_SUITE_P(SmbiosRecords, UuidOverride,
                         ::testing::Values(OVERRIDE_CASE{"Absent", {}, false},
                                           OVERRIDE_CASE{"AllFFIsIgnored", std::vector<UINT8>(16, 0xFF), false},
                                           OVERRIDE_CASE{"OtherValueWins", Counting(), true},
                                           OVERRIDE_CASE{"ShortIsIgnored", std::vector<UINT8>(8, 0x22), false}),
                         [](const ::testing::TestParamInfo<OVERRIDE_CASE> &Info) {
                           return std::string(Info.param.Name);
                         });

struct BOARD_ID_CASE {
  const char *Name;
  UINT16 BoardId;
  const char *Product;
};

void PrintTo(const BOARD_ID_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class BoardId : public ::testing::TestWithParam<BOARD_ID_CASE> {};

TEST_P(BoardId, Pcd273IsTheBaseboardProduct) {
  SMBIOS_MACHINE M;
  UINT16 Value = GetParam().BoardId;
  ASSERT_EQ(M.Boot([&](EMU_BOOT &Boot) {
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot.BootServices()->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    auto *Pcd = static_cast<EFI_PCD_PROTOCOL *>(Interface);
    ASSERT_EQ(Pcd->Set16(&gPlatformTokenSpaceGuid, PCD_TOKEN_BOARD_ID, Value), EFI_SUCCESS);
  }),
            EFI_SUCCESS);
  EXPECT_EQ(M.Find(2)->StringAt(5), GetParam().Product);
}

INSTANTIATE_TEST_SUITE_P(SmbiosRecords, BoardId,
                         ::testing::Values(BOARD_ID_CASE{"TwentySix", 26, "001a"}, BOARD_ID_CASE{"Zero", 0, " "},
                                           BOARD_ID_CASE{"FourDigits", 0xBEEF, "beef"}),
                         [](const ::testing::TestParamInfo<BOARD_ID_CASE> &Info) {
                           return std::string(Info.param.Name);
                         });

struct LANGUAGE_CASE {
  const char *Name;
  std::vector<UINT8> Setting;  // empty: no variable
  UINT8 Current;
};

void PrintTo(const LANGUAGE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class CurrentLanguage : public ::testing::TestWithParam<LANGUAGE_CASE> {};

TEST_P(CurrentLanguage, FollowsTheSetupLanguage) {
  SMBIOS_MACHINE M;
  if (!GetParam().Setting.empty()) {
    M.SetVariable(u"DZ_SetupLanguage", gSetupVariableGuid, GetParam().Setting);
  }
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  const PARSED_RECORD *Language = M.Find(13);
  ASSERT_NE(Language, nullptr);
  EXPECT_EQ(Language->U8(1), 22);
  EXPECT_EQ(Language->U8(4), 15);
  EXPECT_EQ(Language->U8(5), 0x01);
  EXPECT_EQ(Language->U8(21), GetParam().Current);
  EXPECT_EQ(Language->Strings,
            (std::vector<std::string>{"enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                                      "noNO", "fiFI", "zhCN", "zhTW", "ruRU"}));
}

INSTANTIATE_TEST_SUITE_P(SmbiosRecords, CurrentLanguage,
                         ::testing::Values(LANGUAGE_CASE{"Japanese", {5, 0}, 6}, LANGUAGE_CASE{"Absent", {}, 1},
                                           LANGUAGE_CASE{"Russian", {14, 3}, 15},
                                           LANGUAGE_CASE{"OutOfRange", {15, 0}, 1}),
                         [](const ::testing::TestParamInfo<LANGUAGE_CASE> &Info) {
                           return std::string(Info.param.Name);
                         });

struct ASSET_TAG_CASE {
  const char *Name;
  std::vector<UINT8> Tags;  // empty: no variable
  bool Unreadable;
  std::string Expected;
};

void PrintTo(const ASSET_TAG_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class AssetTag : public ::testing::TestWithParam<ASSET_TAG_CASE> {};

TEST_P(AssetTag, ChassisAssetTagFromDzTags) {
  SMBIOS_MACHINE M;
  if (!GetParam().Tags.empty()) {
    M.SetVariable(ASSET_TAGS_VARIABLE_NAME, gSetupVariableGuid, GetParam().Tags);
  }
  if (GetParam().Unreadable) {
    M.Machine().Faults().FailVariable(EMU_VARIABLE_OP::Get, ASSET_TAGS_VARIABLE_NAME, EFI_DEVICE_ERROR, gSetupVariableGuid);
  }
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Find(3)->StringAt(8), GetParam().Expected);
}

// The asset tracking number fills its 81 characters, the ownership tag follows at once.
std::vector<UINT8> FullAssetTagThenOwnership() {
  std::vector<UINT8> Tags = Utf16Bytes(std::u16string(81, u'T'), 162);
  std::vector<UINT8> Owner = Utf16Bytes(u"OWNER", 162);
  Tags.insert(Tags.end(), Owner.begin(), Owner.end());
  return Tags;
}

std::vector<UINT8> OversizedTags() {
  std::vector<UINT8> Tags = Utf16Bytes(u"IT-9", 324);
  Tags.resize(326, 0);
  return Tags;
}

INSTANTIATE_TEST_SUITE_P(
    SmbiosRecords, AssetTag,
    ::testing::Values(ASSET_TAG_CASE{"Absent", {}, false, " "},
                      ASSET_TAG_CASE{"Full", Utf16Bytes(u"IT-0042", 324), false, "IT-0042"},
                      ASSET_TAG_CASE{"ShortKeepsItsText", Utf16Bytes(u"IT-7", 10), false, "IT-7"},
                      ASSET_TAG_CASE{"OversizedIsUnread", OversizedTags(), false, " "},
                      ASSET_TAG_CASE{"UnreadableIsBlank", Utf16Bytes(u"IT-0042", 324), true, " "},
                      ASSET_TAG_CASE{"UnterminatedIsBoundedByItsWidth", FullAssetTagThenOwnership(), false,
                                     std::string(81, 'T')}),
    [](const ::testing::TestParamInfo<ASSET_TAG_CASE> &Info) { return std::string(Info.param.Name); });

TEST(SmbiosRecords, OemStringsTagTheFeatureByteAndBuildId) {
  SMBIOS_MACHINE M;
  M.SetVariable(FACTORY_CONFIG_VARIABLE_NAME, gManufacturingVariableGuid, Utf16Bytes(u"3K7a", 500));
  M.SetVariable(BUILD_ID_VARIABLE_NAME, gManufacturingVariableGuid, Utf16Bytes(u"B1-2", 112));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  const PARSED_RECORD *Oem = M.Find(11);
  ASSERT_NE(Oem, nullptr);
  EXPECT_EQ(Oem->U8(1), 5);
  EXPECT_EQ(Oem->U8(4), 4);
  EXPECT_EQ(Oem->Strings, (std::vector<std::string>{"FBYTE#3K7a;", "BUILDID#B1-2;", "EDK2_1", "Buff=2"}));
}

TEST(SmbiosRecords, OemStringsWithoutVariablesOrTerminators) {
  SMBIOS_MACHINE M;
  // A build id filling its variable without a terminator is bounded by the variable's size.
  M.SetVariable(BUILD_ID_VARIABLE_NAME, gManufacturingVariableGuid, std::vector<UINT8>{'A', 0, 'B', 0, 'C'});
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Find(11)->Strings, (std::vector<std::string>{"FBYTE#;", "BUILDID#AB;", "EDK2_1", "Buff=2"}));
  EXPECT_EQ(M.Find(3)->StringAt(8), " ") << "no DZ_TAGS: blank asset tag";
}

TEST(SmbiosRecords, OemStringsOfBlankFilledVariablesKeepTheirSemicolon) {
  SMBIOS_MACHINE M;
  // Never programmed: blank bytes throughout, no terminator.
  M.SetVariable(FACTORY_CONFIG_VARIABLE_NAME, gManufacturingVariableGuid, std::vector<UINT8>(500, 0x20));
  std::vector<UINT8> BuildId(112, 0x20);
  std::memcpy(BuildId.data(), Utf16Bytes(u"B1", 4).data(), 4);
  M.SetVariable(BUILD_ID_VARIABLE_NAME, gManufacturingVariableGuid, BuildId);
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Find(11)->Strings, (std::vector<std::string>{"FBYTE#;", "BUILDID#B1;", "EDK2_1", "Buff=2"}));
}

// Without the maker's name the records keep every string: a blank stands in for the name, so
// no string number points past the string set.
TEST(SmbiosRecords, WithoutTheMakerStringTypesZeroToThreeCarryABlankMaker) {
  SMBIOS_MACHINE M;
  M.Machine().Faults().HideProtocol(gEfiHiiDatabaseProtocolGuid);
  ASSERT_EQ(M.Boot(nullptr, InstallRecordingUpdate), EFI_SUCCESS);
  const std::pair<UINT8, size_t> Types[] = {{0, 3}, {1, 6}, {2, 6}, {3, 4}};
  for (auto [Type, Count] : Types) {
    const PARSED_RECORD *Record = M.Find(Type);
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->Strings.size(), Count) << "type " << (int)Type;
    EXPECT_EQ(Record->StringAt(4), " ") << "type " << (int)Type;
  }
  EXPECT_EQ(M.Find(11)->Strings.size(), 4u);
  EXPECT_EQ(PcdString(M.Pcd(), PCD_TOKEN_VENDOR_NAME_STRING), u"") << "no maker's name, no PCD 306";
  EXPECT_EQ(M.Current().Allocations().PoolCount, M.PoolBlocksBeforeDriver());
}

TEST(SmbiosRecords, WithoutTheSmbiosProtocolNothingIsBuilt) {
  SMBIOS_MACHINE M;
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)}));
  M.Machine().Faults().HideProtocol(gEfiSmbiosProtocolGuid);
  EXPECT_EQ(M.Boot(), EFI_NOT_FOUND);
  EXPECT_TRUE(M.DriverRecords().empty());
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));
  M.Machine().Faults().UnhideProtocol(gEfiSmbiosProtocolGuid);
  VOID *Marker = nullptr;
  EXPECT_EQ(M.Current().BootServices()->LocateProtocol(&gSmbiosRecordsReadyProtocolGuid, nullptr, &Marker),
            EFI_NOT_FOUND);
  EXPECT_EQ(M.Current().Allocations().PoolCount, M.PoolBlocksBeforeDriver());
}

}  // namespace
