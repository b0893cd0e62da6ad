// The table the emulator exports, as dmidecode decodes it.
#include "SmbiosTestSupport.h"

#include <Guid/SetupVariable.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string RunDmidecode(const std::string &DumpPath, const std::string &Options) {
  return ShellOutput(std::string(DMIDECODE_PATH) + " --from-dump " + DumpPath + " " + Options + " 2>&1");
}

class Dmidecode : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_STRNE(DMIDECODE_PATH, "") << "dmidecode is not installed (Tools/InstallDeps.sh installs it)";
    const std::string Block =
        R"({"familyId": "Q78", "leadingVersion": 1, "majorVersion": 12, "minorVersion": 3, "buildNumber": 7,
            "releaseYear": 2024, "releaseMonth": 5, "releaseDay": 21})";
    Machine = std::make_unique<SMBIOS_MACHINE>(ProfileWithFirmwareIdBlock(Block));
    MUD_FIELDS Fields{u"SN0042XYZ7", u"SKU-0042#A1", u"DZ Notebook 14", u"PKABC123", u"DZ Notebook 14 Model C"};
    const UINT8 Uuid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0x4E,
                            0x81, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    Fields.Uuid.assign(Uuid, Uuid + 16);
    Machine->SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid, MakeMud(Fields));
    Machine->SetVariable(ASSET_TAGS_VARIABLE_NAME, gSetupVariableGuid, Utf16Bytes(u"IT-0042", 324));
    Machine->SetVariable(FACTORY_CONFIG_VARIABLE_NAME, gManufacturingVariableGuid, Utf16Bytes(u"3K7a", 500));
    Machine->SetVariable(BUILD_ID_VARIABLE_NAME, gManufacturingVariableGuid, Utf16Bytes(u"22WWSAT6ap#SABA", 112));
    Machine->SetVariable(u"DZ_SetupLanguage", gSetupVariableGuid, {1, 0});
    ASSERT_EQ(Machine->Boot(), EFI_SUCCESS);
    EMU_SMBIOS_TABLE *Table = EmuSmbiosTable(Machine->Current());
    ASSERT_NE(Table, nullptr);
    DumpPath = ::testing::TempDir() + "smbios-" + std::to_string(getpid()) + ".dump";
    std::vector<UINT8> Image = Table->DumpImage();
    std::ofstream File(DumpPath, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Image.data()), (std::streamsize)Image.size());
    ASSERT_TRUE(File.good());
  }
  void TearDown() override { std::remove(DumpPath.c_str()); }

  std::unique_ptr<SMBIOS_MACHINE> Machine;
  std::string DumpPath;
};

void ExpectLines(const std::string &Output, const std::vector<std::string> &Lines) {
  for (const std::string &Line : Lines) {
    EXPECT_NE(Output.find(Line), std::string::npos) << "missing \"" << Line << "\" in\n" << Output;
  }
}

// The decoded record whose title line is Title, up to the blank line that ends it; "" when absent.
std::string Record(const std::string &Output, const std::string &Title) {
  size_t Start = Output.find("\n" + Title + "\n");
  if (Start == std::string::npos) {
    return "";
  }
  Start++;
  size_t End = Output.find("\n\n", Start);
  return Output.substr(Start, End == std::string::npos ? std::string::npos : End + 1 - Start);
}

// Each record is compared whole, so a field or flag too many fails as well as one missing.
TEST_F(Dmidecode, BiosInformation) {
  std::string Output = RunDmidecode(DumpPath, "-t 0");
  EXPECT_NE(Output.find("SMBIOS 3.2.0 present."), std::string::npos) << Output;
  EXPECT_EQ(Record(Output, "BIOS Information"),
            "BIOS Information\n"
            "\tVendor: DZ\n"
            "\tVersion: Q78 Ver. 01.12.03\n"
            "\tRelease Date: 05/21/2024\n"
            "\tAddress: 0xF0000\n"
            "\tRuntime Size: 64 kB\n"
            "\tROM Size: 32 MB\n"
            "\tCharacteristics:\n"
            "\t\tPCI is supported\n"
            "\t\tPC Card (PCMCIA) is supported\n"
            "\t\tBIOS is upgradeable\n"
            "\t\tBIOS shadowing is allowed\n"
            "\t\tBoot from CD is supported\n"
            "\t\tSelectable boot is supported\n"
            "\t\tEDD is supported\n"
            "\t\tPrint screen service is supported (int 5h)\n"
            "\t\t8042 keyboard services are supported (int 9h)\n"
            "\t\tSerial services are supported (int 14h)\n"
            "\t\tPrinter services are supported (int 17h)\n"
            "\t\tACPI is supported\n"
            "\t\tUSB legacy is supported\n"
            "\t\tBIOS boot specification is supported\n"
            "\t\tFunction key-initiated network boot is supported\n"
            "\t\tTargeted content distribution is supported\n"
            "\t\tUEFI is supported\n"
            "\tBIOS Revision: 12.3\n");
}

TEST_F(Dmidecode, SystemInformation) {
  EXPECT_EQ(Record(RunDmidecode(DumpPath, "-t 1"), "System Information"),
            "System Information\n"
            "\tManufacturer: DZ\n"
            "\tProduct Name: DZ Notebook 14 Model C\n"
            "\tVersion: TQVMR\n"
            "\tSerial Number: SN0042XYZ7\n"
            "\tUUID: 12345678-9abc-4ef0-8122-334455667788\n"
            "\tWake-up Type: Power Switch\n"
            "\tSKU Number: SKU-0042#A1\n"
            "\tFamily: DZ Notebook 14\n");
}

TEST_F(Dmidecode, BaseboardAndChassis) {
  EXPECT_EQ(Record(RunDmidecode(DumpPath, "-t 2"), "Base Board Information"),
            "Base Board Information\n"
            "\tManufacturer: DZ\n"
            "\tProduct Name: 001a\n"
            "\tVersion:  \n"
            "\tSerial Number: PKABC123\n"
            "\tAsset Tag:  \n"
            "\tFeatures:\n"
            "\t\tBoard is a hosting board\n"
            "\tLocation In Chassis:  \n"
            "\tChassis Handle: 0x0000\n"
            "\tType: Motherboard\n"
            "\tContained Object Handles: 0\n");
  EXPECT_EQ(Record(RunDmidecode(DumpPath, "-t 3"), "Chassis Information"),
            "Chassis Information\n"
            "\tManufacturer: DZ\n"
            "\tType: Other\n"
            "\tLock: Not Present\n"
            "\tVersion:  \n"
            "\tSerial Number: SN0042XYZ7\n"
            "\tAsset Tag: IT-0042\n"
            "\tBoot-up State: Safe\n"
            "\tPower Supply State: Safe\n"
            "\tThermal State: Safe\n"
            "\tSecurity Status: None\n"
            "\tOEM Information: 0x00000000\n"
            "\tHeight: Unspecified\n"
            "\tNumber Of Power Cords: Unspecified\n"
            "\tContained Elements: 0\n"
            "\tSKU Number: Not Specified\n");
}

TEST_F(Dmidecode, OemStringsAndLanguages) {
  EXPECT_EQ(Record(RunDmidecode(DumpPath, "-t 11"), "OEM Strings"),
            "OEM Strings\n"
            "\tString 1: FBYTE#3K7a;\n"
            "\tString 2: BUILDID#22WWSAT6ap#SABA;\n"
            "\tString 3: EDK2_1\n"
            "\tString 4: Buff=2\n");
  std::string Expected = "BIOS Language Information\n"
                         "\tLanguage Description Format: Abbreviated\n"
                         "\tInstallable Languages: 15\n";
  for (const char *Code : {"enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE", "noNO",
                           "fiFI", "zhCN", "zhTW", "ruRU"}) {
    Expected += std::string("\t\t") + Code + "\n";
  }
  Expected += "\tCurrently Installed Language: deDE\n";
  EXPECT_EQ(Record(RunDmidecode(DumpPath, "-t 13"), "BIOS Language Information"), Expected);
}

TEST_F(Dmidecode, PlatformRecordsOfTheProfile) {
  std::string All = RunDmidecode(DumpPath, "");
  ExpectLines(All, {"Processor Information", "Cache Information", "Physical Memory Array", "Memory Device",
                    "Memory Array Mapped Address", "Portable Battery", "\tLocation: Primary\n",
                    "\tLocation: Secondary\n"});
  EXPECT_EQ(All.find("<BAD INDEX>"), std::string::npos);
  EXPECT_EQ(All.find("Invalid"), std::string::npos);
}

}  // namespace
