// The machine model (profile, CMOS ports, CPU, physical memory, clock) and the small services:
// configuration tables, CRC32, consoles, the boot-component registry.
#include "EmuTestFixture.h"

#include <Library/HostMachineBridge.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {
TEST(EmuMachine, DefaultProfileIsTheEmbeddedNotebook) {
  auto Machine = EMU_MACHINE::Create();
  EXPECT_EQ(Machine->Profile().value("name", ""), "Default notebook");
  UINT32 Regs[4];
  Machine->Cpuid(0, 0, Regs);
  EXPECT_EQ(Regs[1], 0x756e6547u);  // vendor string, first four bytes
  UINT64 Value = 0;
  EXPECT_TRUE(Machine->ReadMsr(0x17, &Value));
  EXPECT_FALSE(Machine->ReadMsr(0x12345, &Value));
}

TEST(EmuMachine, CpuidLeafOneReloadsTheMicrocodeRevisionAfterTheRegisterIsCleared) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = R"({"msrs": [{"index": "0x8b", "value": "0x000000f4000000aa"}]})";
  auto Machine = EMU_MACHINE::Create(Config);
  ASSERT_TRUE(Machine->WriteMsr(0x8B, 0));
  UINT64 Value = 1;
  ASSERT_TRUE(Machine->ReadMsr(0x8B, &Value));
  EXPECT_EQ(Value, 0u) << "the write stays until CPUID runs";
  UINT32 Regs[4];
  Machine->Cpuid(0, 0, Regs);
  ASSERT_TRUE(Machine->ReadMsr(0x8B, &Value));
  EXPECT_EQ(Value, 0u) << "only leaf 1 loads the revision";
  Machine->Cpuid(1, 0, Regs);
  ASSERT_TRUE(Machine->ReadMsr(0x8B, &Value));
  EXPECT_EQ(Value, 0x000000f400000000u) << "the upper half from the profile, the lower half as written";

  // Without the register in the profile, CPUID does not make one.
  EMU_MACHINE_CONFIG PlainConfig;
  PlainConfig.ProfileJson = R"({"msrs": []})";
  auto Plain = EMU_MACHINE::Create(PlainConfig);
  Plain->Cpuid(1, 0, Regs);
  EXPECT_FALSE(Plain->ReadMsr(0x8B, &Value));
}

TEST(EmuMachine, JsonProfileSetsTheMachine) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = R"({
    "name": "Test desktop",
    "clock": "2023-06-15T10:20:30",
    "cpuid": [{"leaf": 7, "subleaf": 1, "eax": "0x11"}, {"leaf": "0x7", "ebx": 34}],
    "msrs": [{"index": "0x1a0", "value": "0x850089"}],
    "cmos": {"extended": {"0x10": "0xAB"}, "standard": {"5": 7}},
    "physicalMemory": [{"address": "0xFFFF0000", "bytes": "DE AD BE EF"}],
    "smbios": {"records": []}
  })";
  auto Machine = EMU_MACHINE::Create(Config);
  EXPECT_TRUE(Machine->Profile()["smbios"]["records"].empty());
  UINT32 Regs[4];
  Machine->Cpuid(7, 1, Regs);
  EXPECT_EQ(Regs[0], 0x11u);
  Machine->Cpuid(7, 0, Regs);
  EXPECT_EQ(Regs[1], 34u) << "an entry without subleaf answers every subleaf";
  Machine->Cpuid(0x99, 0, Regs);
  EXPECT_EQ(Regs[0] | Regs[1] | Regs[2] | Regs[3], 0u);
  EXPECT_EQ(Machine->ExtendedCmos()[0x10], 0xAB);
  EXPECT_EQ(Machine->StandardCmos()[5], 7);
  UINT8 Bytes[4];
  EXPECT_TRUE(Machine->ReadPhysical(0xFFFF0001, Bytes, 3));
  EXPECT_EQ(Bytes[0], 0xAD);
  EXPECT_EQ(Bytes[2], 0xEF);
  EXPECT_FALSE(Machine->ReadPhysical(0xFFFF0002, Bytes, 4)) << "runs past the mapped range";
  EFI_TIME Now = Machine->Now();
  EXPECT_EQ(Now.Year, 2023);
  EXPECT_EQ(Now.Month, 6);
  EXPECT_EQ(Now.Second, 30);
}

TEST(EmuMachine, UnreadableProfilesAreRejected) {
  for (const char *Text : {"[1, 2]", "{"}) {
    SCOPED_TRACE(Text);
    EMU_MACHINE_CONFIG Config;
    Config.ProfileJson = Text;
    EXPECT_THROW(EMU_MACHINE::Create(Config), std::runtime_error);
  }
  EMU_MACHINE_CONFIG Missing;
  Missing.ProfilePath = "/nonexistent/profile.json";
  EXPECT_THROW(EMU_MACHINE::Create(Missing), std::runtime_error);
}

// A profile the loader cannot use fails with EMU_PROFILE_ERROR naming the key and the value,
// never with a JSON library exception and never by truncating a value.
struct BAD_PROFILE {
  const char *Name;
  const char *Json;
  const char *Message;  // part of what()
};

void PrintTo(const BAD_PROFILE &Case, std::ostream *Out) { *Out << Case.Name; }

const BAD_PROFILE kBadProfiles[] = {
    {"UnknownKey", R"({"nmae": "x"})", "unknown key \"nmae\""},
    {"UnknownCpuidKey", R"({"cpuid": [{"leaf": 1, "eaxx": 2}]})", "unknown key \"eaxx\""},
    {"CpuidNotArray", R"({"cpuid": {"leaf": 1}})", "\"/cpuid\": {\"leaf\":1} is not an array"},
    {"CpuidEntryNotObject", R"({"cpuid": [1]})", "\"/cpuid/0\": 1 is not an object"},
    {"CpuidWithoutLeaf", R"({"cpuid": [{}]})", "\"/cpuid/0\": {} has no \"leaf\""},
    {"CpuidBadNumber", R"({"cpuid": [{"leaf": "zz"}]})", "\"/cpuid/0/leaf\": \"zz\" is not a number"},
    {"CpuidRegisterTooWide", R"({"cpuid": [{"leaf": 1, "eax": "0x100000000"}]})", "\"/cpuid/0/eax\": \"0x100000000\" is larger than 0xFFFFFFFF"},
    {"CpuidNegative", R"({"cpuid": [{"leaf": -1}]})", "\"/cpuid/0/leaf\": -1 is not a number"},
    {"MsrWithoutValue", R"({"msrs": [{"index": 1}]})", "has no \"value\""},
    {"CmosIndexNotNumber", R"({"cmos": {"extended": {"x": 1}}})", "\"/cmos/extended/x\": \"x\" is not a number"},
    {"CmosIndexOutOfRange", R"({"cmos": {"extended": {"300": 1}}})", "\"/cmos/extended/300\": \"300\" is larger than 0xFF"},
    {"CmosByteTooWide", R"({"cmos": {"standard": {"5": 256}}})", "\"/cmos/standard/5\": 256 is larger than 0xFF"},
    {"CmosBankNotObject", R"({"cmos": {"standard": [1]}})", "\"/cmos/standard\": [1] is not an object"},
    {"CmosUnknownBank", R"({"cmos": {"rtc": {}}})", "unknown key \"rtc\""},
    {"ClockNotTime", R"({"clock": "yesterday"})", "\"/clock\": \"yesterday\" is not YYYY-MM-DDTHH:MM:SS"},
    {"ClockNotString", R"({"clock": 5})", "\"/clock\": 5 is not a string"},
    {"PhysicalBadHex", R"({"physicalMemory": [{"address": 0, "bytes": "XY"}]})", "\"/physicalMemory/0/bytes\": \"XY\" is not hex bytes"},
    {"FamilyIdNotString", R"({"firmwareIdBlock": {"familyId": 1}})", "\"/firmwareIdBlock/familyId\": 1 is not a string"},
    {"FamilyIdTooLong", R"({"firmwareIdBlock": {"familyId": "ABCDEFGHIJKLMNOPQ"}})", "is longer than"},
    {"BlockNumberTooWide", R"({"firmwareIdBlock": {"majorVersion": 65536}})", "\"/firmwareIdBlock/majorVersion\": 65536 is larger than 0xFFFF"},
    {"BlockUnknownKey", R"({"firmwareIdBlock": {"major": 1}})", "unknown key \"major\""},
    {"RecordTypeTooWide", R"({"smbios": {"records": [{"type": 257}]}})", "\"/smbios/records/0/type\": 257 is larger than 0xFF"},
    {"RecordHandleTooWide", R"({"smbios": {"records": [{"type": 7, "handle": "0x1FF40"}]}})", "\"/smbios/records/0/handle\": \"0x1FF40\" is larger than 0xFFFE"},
    {"RecordStringWithNul", R"({"smbios": {"records": [{"type": 7, "SocketDesignation": "L1\u0000x"}]}})", "\"/smbios/records/0/SocketDesignation\": \"L1\\u0000x\" holds a NUL character"},
    {"RecordStringNotString", R"({"smbios": {"records": [{"type": 7, "SocketDesignation": true}]}})", "\"/smbios/records/0/SocketDesignation\": true is not a string"},
    {"RecordFieldTooWide", R"({"smbios": {"records": [{"type": 7, "CacheSpeed": 256}]}})", "\"/smbios/records/0/CacheSpeed\": 256 is larger than 0xFF"},
    {"RecordUnknownField", R"({"smbios": {"records": [{"type": 7, "Speed": 1}]}})", "unknown key \"Speed\""},
    {"RecordStringsNotArray", R"({"smbios": {"records": [{"type": 11, "strings": "x"}]}})", "\"/smbios/records/0/strings\": \"x\" is not an array"},
    {"RecordsNotArray", R"({"smbios": {"records": 1}})", "expected {\"records\": [...]}"},
    {"FeaturesTooShort", R"({"platformFeatures": "01 02"})", "\"/platformFeatures\": \"01 02\" is 2 bytes, not 32"},
    {"FeaturesTooLong", R"({"platformFeatures": "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20"})", "is 33 bytes, not 32"},
    {"FeaturesNotHex", R"({"platformFeatures": "zz"})", "\"/platformFeatures\": \"zz\" is not hex bytes"},
    {"FeaturesNotString", R"({"platformFeatures": [1, 2]})", "\"/platformFeatures\": [1,2] is not a string"},
    {"FactoryModeNotBoolean", R"({"factoryMode": 1})", "\"/factoryMode\": 1 is not true or false"},
};

class BadProfileTest : public ::testing::TestWithParam<BAD_PROFILE> {};

TEST_P(BadProfileTest, FailsNamingKeyAndValue) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = GetParam().Json;
  try {
    EMU_MACHINE::Create(Config);
    ADD_FAILURE() << "accepted";
  } catch (const EMU_PROFILE_ERROR &Error) {
    EXPECT_NE(std::string(Error.what()).find(GetParam().Message), std::string::npos) << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadProfileTest, ::testing::ValuesIn(kBadProfiles),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(EmuMachine, ProfileErrorNamesTheFileAndLine) {
  const std::string Path = ::testing::TempDir() + "bad-profile-" + std::to_string(getpid()) + ".json";
  std::ofstream(Path) << "{\n  \"name\": \"x\",\n  \"cpuid\": [\n    {\"leaf\": 1},\n    {\"leaf\": 2, \"ebx\": true}\n  ],\n"
                         "  \"nmae\": 1\n}\n";
  EMU_MACHINE_CONFIG Config;
  Config.ProfilePath = Path;
  try {
    EMU_MACHINE::Create(Config);
    ADD_FAILURE() << "accepted";
  } catch (const EMU_PROFILE_ERROR &Error) {
    EXPECT_EQ(std::string(Error.what()), "profile " + Path + ":7: unknown key \"nmae\"");
  }
  std::ofstream(Path) << "{\n  \"name\": \"x\",\n  \"cpuid\": [\n    {\"leaf\": 1},\n    {\"leaf\": 2, \"ebx\": true}\n  ]\n}\n";
  try {
    EMU_MACHINE::Create(Config);
    ADD_FAILURE() << "accepted";
  } catch (const EMU_PROFILE_ERROR &Error) {
    EXPECT_EQ(std::string(Error.what()), "profile " + Path + ":5: \"/cpuid/1/ebx\": true is not a number");
  }
  std::remove(Path.c_str());
}

using EmuServices = EmuTest;

TEST_F(EmuServices, BridgeReachesTheCmosBanksOfTheRunningMachine) {
  const HOST_MACHINE_BRIDGE *Bridge = Machine->Bridge();
  Bridge->IoWrite8(0x72, 0x80);
  Bridge->IoWrite8(0x73, 0x5C);
  Bridge->IoWrite8(0x70, 0x8E);  // NMI mask bit set
  Bridge->IoWrite8(0x71, 0x11);
  EXPECT_EQ(Machine->ExtendedCmos()[0x80], 0x5C);
  EXPECT_EQ(Machine->StandardCmos()[0x0E], 0x11);
  Bridge->IoWrite8(0x72, 0x80);
  EXPECT_EQ(Bridge->IoRead8(0x73), 0x5C);
  EXPECT_EQ(Bridge->IoRead8(0x1234), 0xFF);
  UINT64 Value = 0;
  EXPECT_TRUE(Bridge->WriteMsr(0x3a, 7));
  EXPECT_TRUE(Bridge->ReadMsr(0x3a, &Value));
  EXPECT_EQ(Value, 7u);
  EXPECT_FALSE(Bridge->WriteMsr(0x777, 1));
  Reboot();
  EXPECT_EQ(Machine->ExtendedCmos()[0x80], 0x5C) << "CMOS survives the reboot";
}

// The board's feature bytes and factory mode reach the platform through the bridge: the
// profile's bytes, "use your defaults" when it names none, "no source" when it says null.
TEST(EmuMachine, BridgeReportsTheProfilesPlatformFeaturesAndFactoryMode) {
  struct CASE {
    const char *Json;
    EFI_STATUS Status;
    UINT8 Byte5;
    BOOLEAN FactoryMode;
  };
  const CASE Cases[] = {
      {R"({"platformFeatures": "00000000 00A5 0000 0000000000000000 0000000000000000 0000000000000000",
           "factoryMode": true})", EFI_SUCCESS, 0xA5, TRUE},
      {R"({"factoryMode": false})", EFI_UNSUPPORTED, 0, FALSE},
      {R"({"platformFeatures": null})", EFI_NOT_FOUND, 0, FALSE},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Json);
    EMU_MACHINE_CONFIG Config;
    Config.ProfileJson = Case.Json;
    auto Machine = EMU_MACHINE::Create(Config);
    const HOST_MACHINE_BRIDGE *Bridge = Machine->Bridge();
    UINT8 Features[32] = {0};
    EXPECT_EQ(Bridge->ReadPlatformFeatures(Features, sizeof(Features)), EFI_NOT_FOUND) << "no running boot";
    auto Boot = Machine->StartBoot();
    EXPECT_EQ(Bridge->ReadPlatformFeatures(Features, sizeof(Features)), Case.Status);
    EXPECT_EQ(Features[5], Case.Byte5);
    EXPECT_EQ(Bridge->FactoryMode(), Case.FactoryMode);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Bridge->ReadPlatformFeatures(Features, 31), EFI_INVALID_PARAMETER);
    }
  }
}

// Port 0x402 keeps what images write there, across boots, unless a handler takes the port.
TEST_F(EmuServices, DebugPortKeepsItsBytesAcrossBoots) {
  const HOST_MACHINE_BRIDGE *Bridge = Machine->Bridge();
  for (char Char : std::string("one\n")) {
    Bridge->IoWrite8(0x402, (UINT8)Char);
  }
  Bridge->IoWrite8(0x403, 'x');
  Reboot();
  Machine->Bridge()->IoWrite8(0x402, '2');
  EXPECT_EQ(Machine->DebugPortText(), "one\n2");
  std::string Taken;
  Machine->SetPortHandler(0x402, {nullptr, [&](UINT8 Value) { Taken += (char)Value; }});
  Machine->Bridge()->IoWrite8(0x402, 'h');
  EXPECT_EQ(Taken, "h");
  EXPECT_EQ(Machine->DebugPortText(), "one\n2");
  Machine->ClearDebugPortText();
  EXPECT_EQ(Machine->DebugPortText(), "");
}

TEST_F(EmuServices, ConfigurationTablesAddReplaceRemove) {
  EFI_GUID A = EmuTestGuid(0x61), B = EmuTestGuid(0x62);
  int TableA = 1, TableB = 2, TableA2 = 3;
  EFI_SYSTEM_TABLE *St = Boot->SystemTable();
  // Components (the SMBIOS entry point, ...) may have installed tables of their own already.
  const UINTN Base = St->NumberOfTableEntries;
  ASSERT_EQ(Bs->InstallConfigurationTable(&A, &TableA), EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallConfigurationTable(&B, &TableB), EFI_SUCCESS);
  ASSERT_EQ(St->NumberOfTableEntries, Base + 2);
  EXPECT_TRUE(EmuGuidEqual(St->ConfigurationTable[Base].VendorGuid, A));
  ASSERT_EQ(Bs->InstallConfigurationTable(&A, &TableA2), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Base + 2);
  EXPECT_EQ(St->ConfigurationTable[Base].VendorTable, &TableA2);
  ASSERT_EQ(Bs->InstallConfigurationTable(&A, nullptr), EFI_SUCCESS);
  ASSERT_EQ(St->NumberOfTableEntries, Base + 1);
  EXPECT_TRUE(EmuGuidEqual(St->ConfigurationTable[Base].VendorGuid, B));
  EXPECT_EQ(Bs->InstallConfigurationTable(&A, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(nullptr, &TableA), EFI_INVALID_PARAMETER);
  UINT32 Crc = St->Hdr.CRC32;
  St->Hdr.CRC32 = 0;
  EXPECT_EQ(EmuCrc32(St, St->Hdr.HeaderSize), Crc) << "the header CRC follows the table";
}

TEST_F(EmuServices, Crc32AndMemoryHelpers) {
  char Check[] = "123456789";
  UINT32 Crc = 0;
  ASSERT_EQ(Bs->CalculateCrc32(Check, 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xCBF43926u);
  EXPECT_EQ(Bs->CalculateCrc32(Check, 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CalculateCrc32(nullptr, 9, &Crc), EFI_INVALID_PARAMETER);
  char Buffer[8] = "abcdefg";
  Bs->CopyMem(Buffer + 1, Buffer, 4);  // overlapping
  EXPECT_STREQ(Buffer, "aabcdfg");
  Bs->SetMem(Buffer, 3, 'z');
  EXPECT_STREQ(Buffer, "zzzcdfg");
  UINT64 First = 0, Second = 0;
  ASSERT_EQ(Bs->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First + 1);
  EXPECT_EQ(First >> 32, 1u) << "high half counts boots";
}

TEST_F(EmuServices, TimeServices) {
  EFI_TIME Time{};
  EFI_TIME_CAPABILITIES Caps{};
  ASSERT_EQ(Rt->GetTime(&Time, &Caps), EFI_SUCCESS);
  EXPECT_GE(Time.Year, 2024);
  EXPECT_EQ(Rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_TIME Wanted{2030, 2, 28, 23, 59, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  ASSERT_EQ(Rt->SetTime(&Wanted), EFI_SUCCESS);
  ASSERT_EQ(Rt->GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2030);
  EXPECT_EQ(Time.Month, 2);
  EXPECT_EQ(Time.Hour, 23);
  EFI_TIME Bad = Wanted;
  Bad.Day = 29;  // 2030 is not a leap year
  EXPECT_EQ(Rt->SetTime(&Bad), EFI_INVALID_PARAMETER);
  Bad = Wanted;
  Bad.Month = 13;
  EXPECT_EQ(Rt->SetTime(&Bad), EFI_INVALID_PARAMETER);
}

TEST_F(EmuServices, ConsoleOutputReachesTheLog) {
  CHAR16 Text[] = u"Hello, console\r\nsecond line ";
  EFI_SYSTEM_TABLE *St = Boot->SystemTable();
  ASSERT_EQ(St->ConOut->OutputString(St->ConOut, Text), EFI_SUCCESS);
  CHAR16 Rest[] = u"ends here\r\n";
  ASSERT_EQ(St->StdErr->OutputString(St->StdErr, Rest), EFI_SUCCESS);
  EXPECT_EQ(Boot->Log().Lines(EMU_LOG_KIND::Console), (std::vector<std::string>{"Hello, console", "stderr: ends here"}));
  EXPECT_EQ(Boot->ConsoleText(), "Hello, console\r\nsecond line ends here\r\n");
  Boot->PushKey(0, u'y');
  EFI_INPUT_KEY Key{};
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY);
}

TEST_F(EmuServices, EveryBootServiceSlotIsFilled) {
  auto *Slots = reinterpret_cast<void **>(reinterpret_cast<UINT8 *>(Bs) + sizeof(EFI_TABLE_HEADER));
  size_t Count = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
  size_t ReservedSlot = (offsetof(EFI_BOOT_SERVICES, Reserved) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
  for (size_t Index = 0; Index < Count; Index++) {
    if (Index != ReservedSlot) {
      EXPECT_NE(Slots[Index], nullptr) << "boot service slot " << Index;
    }
  }
  auto *RtSlots = reinterpret_cast<void **>(reinterpret_cast<UINT8 *>(Rt) + sizeof(EFI_TABLE_HEADER));
  for (size_t Index = 0; Index < (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); Index++) {
    EXPECT_NE(RtSlots[Index], nullptr) << "runtime service slot " << Index;
  }
}

// A component registered here runs at every boot and its state lives as long as the boot.
struct COUNTER_STATE {
  explicit COUNTER_STATE(int *Counter) : Destroyed(Counter) {}
  COUNTER_STATE(const COUNTER_STATE &) = delete;
  ~COUNTER_STATE() { ++*Destroyed; }
  int *Destroyed;
};
int mComponentBoots = 0;
int mComponentDestroyed = 0;
const bool mRegistered = EmuRegisterBootComponent("TestCounter", [](EMU_BOOT &Boot) {
  mComponentBoots++;
  Boot.Attach("TestCounter", std::make_shared<COUNTER_STATE>(&mComponentDestroyed));
});

TEST(EmuComponents, RunAtEveryBootAndTornDownAtItsEnd) {
  ASSERT_TRUE(mRegistered);
  auto Machine = EMU_MACHINE::Create();
  int Boots = mComponentBoots;
  int Destroyed = mComponentDestroyed;
  {
    auto Boot = Machine->StartBoot();
    EXPECT_EQ(mComponentBoots, Boots + 1);
    EXPECT_NE(Boot->Find<COUNTER_STATE>("TestCounter"), nullptr);
    EXPECT_EQ(Boot->Find<COUNTER_STATE>("Other"), nullptr);
  }
  EXPECT_EQ(mComponentDestroyed, Destroyed + 1);
  auto Boot = Machine->StartBoot();
  EXPECT_EQ(mComponentBoots, Boots + 2);
  EXPECT_THROW(Machine->StartBoot(), std::logic_error) << "one boot at a time";
}
}  // namespace
