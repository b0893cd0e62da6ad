// FirstBoot.efi on the emulated machine: what a first boot on an empty store creates (names,
// sizes, attributes, bytes from the varstore table and the profile's identity), that later boots
// and existing variables are left alone, that the drivers' own variables are never created, and
// that a failing SetVariable is reported while the rest is still created.
#include <gtest/gtest.h>

#include "Emulator.h"
#include "FirstBoot.h"

#include <Guid/MachineIdentityBlock.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const char *const kIdentityProfile = R"({"machineIdentity": {
  "serialNumber": "SN70001234", "skuNumber": "SKU-77", "productFamily": "Family Z", "boardCtNumber": "CT0042",
  "productName": "Notebook Z", "uuid": "12345678-9abc-4ef0-8122-334455667788", "featureBytes": "3K7a",
  "buildId": "22WW", "assetTag": "IT-0042", "factoryFlags": [0, 0, 1, 0, 1], "sanitizationFlags": 3}})";

// A machine that left the factory line unprogrammed.
const char *const kUnprogrammedProfile = R"({"machineIdentity": null})";

std::vector<UINT8> Utf16(const std::u16string &Text, size_t Size) {
  std::vector<UINT8> Bytes(Size, 0);
  for (size_t Index = 0; Index < Text.size(); Index++) {
    Bytes[2 * Index] = (UINT8)Text[Index];
    Bytes[2 * Index + 1] = (UINT8)(Text[Index] >> 8);
  }
  return Bytes;
}

void Put(std::vector<UINT8> &Into, size_t Offset, const std::vector<UINT8> &Bytes) {
  std::copy(Bytes.begin(), Bytes.end(), Into.begin() + (ptrdiff_t)Offset);
}

// What each identity variable holds after a first boot, without and with kIdentityProfile.
std::map<std::u16string, std::vector<UINT8>> ExpectedIdentity(bool Programmed) {
  std::vector<UINT8> Mud(390, 0), Override(16, 0xFF), Flags(26, 0);
  std::fill(Mud.begin() + 374, Mud.end(), 0xFF);
  std::map<std::u16string, std::vector<UINT8>> Expected = {
      {u"FactoryConfig", std::vector<UINT8>(500, 0)}, {u"BuildId", std::vector<UINT8>(112, 0)},
      {u"DZ_TAGS", std::vector<UINT8>(324, 0)},       {u"SanitizationModeFactoryConfigFlags", {0}}};
  if (Programmed) {
    Put(Mud, 0, Utf16(u"SN70001234", 66));
    Put(Mud, 66, Utf16(u"SKU-77", 98));
    Put(Mud, 164, Utf16(u"Family Z", 98));
    Put(Mud, 262, Utf16(u"CT0042", 30));
    Put(Mud, 292, Utf16(u"Notebook Z", 82));
    Put(Mud, 374, {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0x4e, 0x81, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    Expected[u"FactoryConfig"] = Utf16(u"3K7a", 500);
    Expected[u"BuildId"] = Utf16(u"22WW", 112);
    Expected[u"DZ_TAGS"] = Utf16(u"IT-0042", 324);
    Flags[2] = Flags[4] = 1;
    Expected[u"SanitizationModeFactoryConfigFlags"] = {3};
  }
  Expected[u"DZ_MUD"] = Mud;
  Expected[u"E83D2AA9"] = Override;
  Expected[u"FactoryConfigFlags"] = Flags;
  return Expected;
}

EMU_MACHINE_CONFIG WithProfile(const char *Json) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = Json;
  return Config;
}

std::u16string Name(const SETUP_VARSTORE_ENTRY &Entry) { return std::u16string(Entry.Name); }

class FirstBoot : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    Machine = EMU_MACHINE::Create(WithProfile(GetParam() ? kIdentityProfile : kUnprogrammedProfile));
  }
  EFI_STATUS RunFirstBoot(const std::function<void()> &Before = nullptr) {
    auto Boot = Machine->StartBoot();
    if (Before) {
      Before();
    }
    EFI_STATUS Status = Boot->RunImage("FirstBoot");
    Console = Boot->ConsoleText();
    return Status;
  }
  std::unique_ptr<EMU_MACHINE> Machine;
  std::string Console;
};

TEST_P(FirstBoot, EmptyStoreGetsEveryStoreButTheDriversOwnWithTableBytes) {
  ASSERT_EQ(RunFirstBoot(), EFI_SUCCESS) << Console;
  std::map<std::u16string, std::vector<UINT8>> Identity = ExpectedIdentity(GetParam());
  size_t Expected = 0;
  for (const SETUP_VARSTORE_ENTRY &Entry : gSetupVarstoreTable) {
    const EMU_VARIABLE *Variable = Machine->Variables().Find(Name(Entry), Entry.Guid);
    if (IsDriverOwnedVariable(Entry.Name)) {
      EXPECT_EQ(Variable, nullptr) << EmuUtf8FromUcs2(Name(Entry));
      continue;
    }
    Expected++;
    ASSERT_NE(Variable, nullptr) << EmuUtf8FromUcs2(Name(Entry));
    EXPECT_EQ(Variable->Attributes, kNvBsRt) << EmuUtf8FromUcs2(Name(Entry));
    std::vector<UINT8> Bytes(Entry.Size, 0);
    if (Identity.count(Name(Entry))) {
      Bytes = Identity[Name(Entry)];
      Identity.erase(Name(Entry));
    } else if (Entry.Defaults[SETUP_VARSTORE_DEFAULTS_STANDARD] != nullptr) {
      Bytes.assign(Entry.Defaults[0], Entry.Defaults[0] + Entry.Size);
    }
    EXPECT_EQ(Variable->Data, Bytes) << EmuUtf8FromUcs2(Name(Entry));
  }
  EXPECT_TRUE(Identity.empty()) << "identity variables the table lacks";
  // Nothing else: exactly one variable per store created.
  EXPECT_EQ(Machine->Variables().All().size(), Expected);
}

TEST_P(FirstBoot, SecondBootChangesNothing) {
  ASSERT_EQ(RunFirstBoot(), EFI_SUCCESS);
  std::vector<EMU_VARIABLE> After = Machine->Variables().All();
  ASSERT_EQ(RunFirstBoot(), EFI_SUCCESS) << Console;
  const std::vector<EMU_VARIABLE> &Again = Machine->Variables().All();
  ASSERT_EQ(Again.size(), After.size());
  for (size_t Index = 0; Index < After.size(); Index++) {
    EXPECT_EQ(Again[Index].Name, After[Index].Name);
    EXPECT_EQ(Again[Index].Attributes, After[Index].Attributes);
    EXPECT_EQ(Again[Index].Data, After[Index].Data);
  }
}

INSTANTIATE_TEST_SUITE_P(Identity, FirstBoot, ::testing::Values(false, true),
                         [](const auto &Info) { return Info.param ? "FromProfile" : "Unprogrammed"; });

TEST(FirstBootExisting, AVariableThatExistsIsNeverTouched) {
  auto Machine = EMU_MACHINE::Create(WithProfile(kIdentityProfile));
  // Other size, other attributes, other contents.
  const EMU_VARIABLE Short{u"DZ_BootOptions", gSetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                           {9, 8, 7}};
  const EMU_VARIABLE Mud{u"DZ_MUD", gManufacturingVariableGuid, kNvBsRt, std::vector<UINT8>(390, 0x20)};
  {
    auto Boot = Machine->StartBoot();  // a volatile one lives only within the boot
    Machine->Variables().Put(Short);
    Machine->Variables().Put(Mud);
    ASSERT_EQ(Boot->RunImage("FirstBoot"), EFI_SUCCESS);
    for (const EMU_VARIABLE *Kept : {&Short, &Mud}) {
      const EMU_VARIABLE *Variable = Machine->Variables().Find(Kept->Name, Kept->Guid);
      ASSERT_NE(Variable, nullptr);
      EXPECT_EQ(Variable->Attributes, Kept->Attributes) << EmuUtf8FromUcs2(Kept->Name);
      EXPECT_EQ(Variable->Data, Kept->Data) << EmuUtf8FromUcs2(Kept->Name);
    }
  }
  // The non-volatile one also at the next boot.
  {
    auto Boot = Machine->StartBoot();
    ASSERT_EQ(Boot->RunImage("FirstBoot"), EFI_SUCCESS);
  }
  ASSERT_NE(Machine->Variables().Find(Mud.Name, Mud.Guid), nullptr);
  EXPECT_EQ(Machine->Variables().Find(Mud.Name, Mud.Guid)->Data, Mud.Data);
  EXPECT_NE(Machine->Variables().Find(u"BuildId", gManufacturingVariableGuid), nullptr);
}

TEST(FirstBootExcluded, TheDriversOwnVariablesAreNamedAndAreStoresOfTheForms) {
  // Each name the drivers write with attributes of their own; all but BiosInstallDate are stores
  // of the forms, so the exclusion keeps them out of the table's loop.
  const std::vector<std::u16string> Owned = {
      u"PlatformSupport",     u"SetupMiscMemFlags", u"SetupMemFlags",
      u"SecurityMemFlags",    u"MudAndSysIdsDisplay", u"RestoreApplyDisplay",
      u"PwDisplay",           u"SecurePlatformManagementDisplay", u"DzCpuFlags"};
  size_t InTable = 0;
  for (const SETUP_VARSTORE_ENTRY &Entry : gSetupVarstoreTable) {
    bool Listed = std::find(Owned.begin(), Owned.end(), Name(Entry)) != Owned.end();
    EXPECT_EQ(IsDriverOwnedVariable(Entry.Name), Listed) << EmuUtf8FromUcs2(Name(Entry));
    InTable += Listed ? 1 : 0;
  }
  EXPECT_EQ(InTable, Owned.size());
  EXPECT_TRUE(IsDriverOwnedVariable(u"BiosInstallDate"));
  EXPECT_TRUE(IsDriverOwnedVariable(u"DZ_BootOptions_CUSTOM_BS"));
  EXPECT_FALSE(IsDriverOwnedVariable(u"_CUSTOM_B"));
}

TEST(FirstBootFailure, AFailedSetVariableIsReportedAndTheRestIsCreated) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, u"DZ_MUD", EFI_DEVICE_ERROR);
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, u"HddOptions", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Boot->RunImage("FirstBoot"), EFI_DEVICE_ERROR);  // the first failure
  std::string Console = Boot->ConsoleText();
  EXPECT_NE(Console.find("FirstBoot: DZ_MUD not created: Device Error"), std::string::npos) << Console;
  EXPECT_NE(Console.find("FirstBoot: HddOptions not created: Out of Resources"), std::string::npos) << Console;
  size_t Created = 0;
  for (const SETUP_VARSTORE_ENTRY &Entry : gSetupVarstoreTable) {
    bool Failed = Name(Entry) == u"DZ_MUD" || Name(Entry) == u"HddOptions";
    if (IsDriverOwnedVariable(Entry.Name) || Failed) {
      EXPECT_EQ(Machine->Variables().Find(Name(Entry), Entry.Guid), nullptr) << EmuUtf8FromUcs2(Name(Entry));
    } else {
      EXPECT_NE(Machine->Variables().Find(Name(Entry), Entry.Guid), nullptr) << EmuUtf8FromUcs2(Name(Entry));
      Created++;
    }
  }
  EXPECT_EQ(Machine->Variables().All().size(), Created);
}

TEST(FirstBootFailure, AStoreThatCannotBeReadIsNotOverwritten) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Get, u"DZ_TAGS", EFI_DEVICE_ERROR);
  EXPECT_EQ(Boot->RunImage("FirstBoot"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Machine->Variables().Find(u"DZ_TAGS", gSetupVariableGuid), nullptr);
  EXPECT_NE(Boot->ConsoleText().find("FirstBoot: DZ_TAGS not checked: Device Error"), std::string::npos);
}

struct PROFILE_CASE {
  const char *Name;
  const char *Json;
  const char *Message;
};

class FirstBootProfile : public ::testing::TestWithParam<PROFILE_CASE> {};

TEST_P(FirstBootProfile, ABadIdentityFailsTheMachine) {
  try {
    EMU_MACHINE::Create(WithProfile(GetParam().Json));
    ADD_FAILURE() << "accepted";
  } catch (const EMU_PROFILE_ERROR &Error) {
    EXPECT_NE(std::string(Error.what()).find(GetParam().Message), std::string::npos) << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstBootProfile,
    ::testing::Values(
        PROFILE_CASE{"UnknownKey", R"({"machineIdentity": {"serial": "X"}})", "serial"},
        PROFILE_CASE{"SerialTooLong", R"({"machineIdentity": {"serialNumber": "123456789012345678901234567890123"}})",
                     "longer than 32 characters"},
        PROFILE_CASE{"BadUuid", R"({"machineIdentity": {"uuid": "12345678"}})", "is not a GUID"},
        PROFILE_CASE{"TooManyFlags", R"({"machineIdentity": {"factoryFlags": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})",
                     "at most 26 bytes"},
        PROFILE_CASE{"FlagTooLarge", R"({"machineIdentity": {"sanitizationFlags": 256}})", "sanitizationFlags"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
