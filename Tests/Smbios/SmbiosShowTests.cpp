// `setup-emu smbios show` decodes the records as dmidecode decodes the file `smbios dump`
// writes: the whole output and each record type alone (-t), on the built-in machine and on a
// profile whose records take the other branches (extended sizes, flags off, other enumerations).
#include <gtest/gtest.h>

#include "Emulator.h"
#include "SmbiosTestSupport.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Finds the command by name in the emulator's own table and calls it in this process, so capturing
// stdout is enough to get its output. Out is filled only when the command exists; otherwise the
// test is marked failed, -1 is returned and Out stays as the caller passed it.
int Smbios(const std::vector<std::string> &Args, std::string &Out) {
  for (const EMU_COMMAND &Command : EmuCommands()) {
    if (Command.Name == "smbios") {
      testing::internal::CaptureStdout();
      int Status = Command.Fn(Args);
      Out = testing::internal::GetCapturedStdout();
      return Status;
    }
  }
  ADD_FAILURE() << "no smbios command";
  return -1;
}

// dmidecode's output without its two lines about itself and the file.
std::string Dmidecode(const std::string &Dump, const std::string &Options) {
  // Joining stderr to stdout puts dmidecode's error text in the returned string, so a failed run
  // shows up in the assertion messages.
  std::string Out = ShellOutput(std::string(DMIDECODE_PATH) + " --from-dump " + Dump + " " + Options + " 2>&1");
  for (int Line = 0; Line < 2 && Out.find('\n') != std::string::npos; Line++) {
    Out.erase(0, Out.find('\n') + 1);
  }
  // dmidecode 3.4 puts a stray "k" after the 64-bit addresses of type 19, which count bytes.
  const std::string Prefix = "Address: 0x";
  // K is the index just past "Address: 0x" and 16 hex digits, so "0x0000000100000000k" loses its
  // last letter while shorter addresses keep their text. The bounds test must come first, because
  // compare throws when its position lies beyond the end of the string.
  for (size_t At = Out.find(Prefix); At != std::string::npos; At = Out.find(Prefix, At + 1)) {
    size_t K = At + Prefix.size() + 16;
    if (K + 1 < Out.size() && Out.compare(K, 2, "k\n") == 0) {
      Out.erase(K, 1);
    }
  }
  return Out;
}

// Many fields hold the marker that sends a decoder to a wider field: Size 0x7FFF defers to
// ExtendedSize 0x20000 (131072 MB, or 128 GB), and CoreCount 255 defers to CoreCount2 300. Size
// 0x8200 has bit 15 set, which means kilobytes, so it reads as 512 kB. Handles must stay
// consistent when records are edited: L2CacheHandle 0x0040 names the type 7 record, and the type
// 17 and 19 records name the array at 0x0042.
const char *const kOtherBranches = R"({"smbios": {"records": [
  {"type": 7, "handle": "0x0040", "SocketDesignation": "External Cache", "CacheConfiguration": "0x0228",
   "MaximumCacheSize": "0x8010", "InstalledSize": 0, "SupportedSRAMType": "0x0003", "CurrentSRAMType": 0,
   "CacheSpeed": 15, "ErrorCorrectionType": 3, "SystemCacheType": 3, "Associativity": 14,
   "MaximumCacheSize2": "0x80000010", "InstalledSize2": 0},
  {"type": 4, "handle": "0x0041", "Socket": "CPU1", "ProcessorType": 3, "ProcessorFamily": "0xC6",
   "ProcessorManufacturer": "Maker", "ProcessorId": "0x00000000000906EA", "ProcessorVersion": "Eight-core",
   "Voltage": "0x02", "ExternalClock": 0, "MaxSpeed": 4700, "CurrentSpeed": 0, "Status": "0x03",
   "ProcessorUpgrade": 6, "L1CacheHandle": "0xFFFF", "L2CacheHandle": "0x0040", "L3CacheHandle": "0xFFFF",
   "SerialNumber": "S1", "CoreCount": 255, "CoreCount2": 300, "EnabledCoreCount": 8, "ThreadCount": 16,
   "ProcessorCharacteristics": "0x0002", "ProcessorFamily2": "0x00C6"},
  {"type": 16, "handle": "0x0042", "Location": 10, "Use": 7, "MemoryErrorCorrection": 7,
   "MaximumCapacity": "0x80000000", "MemoryErrorInformationHandle": "0xFFFF", "NumberOfMemoryDevices": 1,
   "ExtendedMaximumCapacity": "0x10000000000"},
  {"type": 17, "handle": "0x0043", "MemoryArrayHandle": "0x0042", "MemoryErrorInformationHandle": "0x0050",
   "TotalWidth": "0xFFFF", "DataWidth": 72, "Size": "0x7FFF", "ExtendedSize": "0x20000", "FormFactor": 9,
   "DeviceSet": 255, "DeviceLocator": "DIMM 0", "MemoryType": "0x22", "TypeDetail": "0x6000", "Speed": 0,
   "Attributes": 2, "ConfiguredMemoryClockSpeed": 0, "MinimumVoltage": 1350, "MaximumVoltage": 0,
   "ConfiguredVoltage": 1100},
  {"type": 17, "handle": "0x0044", "MemoryArrayHandle": "0x0042", "MemoryErrorInformationHandle": "0xFFFE",
   "TotalWidth": 64, "DataWidth": 64, "Size": "0x8200", "FormFactor": 13, "DeviceSet": 1, "MemoryType": 2},
  {"type": 19, "handle": "0x0045", "StartingAddress": "0xFFFFFFFF", "EndingAddress": "0xFFFFFFFF",
   "MemoryArrayHandle": "0x0042", "PartitionWidth": 1, "ExtendedStartingAddress": "0x100000000",
   "ExtendedEndingAddress": "0x4FFFFFFFF"},
  {"type": 22, "handle": "0x0046", "Location": "Bay", "Manufacturer": "Cells", "ManufactureDate": "2024-01-02",
   "SerialNumber": "B123", "DeviceName": "X1", "DeviceChemistry": 6, "DeviceCapacity": 500, "DesignVoltage": 0,
   "MaximumErrorInBatteryData": 255, "DesignCapacityMultiplier": 10, "OEMSpecific": "0xDEADBEEF"}
]}})";

struct PROFILE_CASE {
  // Becomes part of the temporary file names and of the test name, so it must be unique and made
  // only of characters googletest accepts there.
  const char *Name;
  const char *Json;  // nullptr: the built-in profile
};

class SmbiosShowTest : public ::testing::TestWithParam<PROFILE_CASE> {
protected:
  void SetUp() override {
    ASSERT_STRNE(DMIDECODE_PATH, "") << "dmidecode is not installed (Tools/InstallDeps.sh installs it)";
    // The process id and case name keep test processes running at the same time from sharing
    // files.
    std::string Base = ::testing::TempDir() + "smbios-show-" + std::to_string(getpid()) + "-" + GetParam().Name;
    Dump = Base + ".dump";
    Store = Base + ".nvram";
    std::remove(Store.c_str());
    if (GetParam().Json != nullptr) {
      Profile = Base + ".json";
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the profile before the machine below reads it.
      std::ofstream(Profile) << GetParam().Json;
      Machine = {"--profile", Profile};
    }
    // One store for every boot of the case, so the UUID generated at the first is kept.
    {
      // The inner scope destroys the boot and the machine before the smbios commands are given the
      // same store.
      EMU_MACHINE_CONFIG Config;
      Config.ProfilePath = Profile;
      Config.NvramPath = Store;
      Config.CreateStore = true;
      auto Booted = EMU_MACHINE::Create(Config);
      auto Boot = Booted->StartBoot();
      for (const std::string &Image : EmuDefaultImages()) {
        ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
      }
    }
    // Both dump and show receive these arguments, so the two outputs being compared describe the
    // same profile and store.
    Machine.insert(Machine.end(), {"--nvram", Store});
    std::string Out;
    std::vector<std::string> Args = {"dump", Dump};
    Args.insert(Args.end(), Machine.begin(), Machine.end());
    ASSERT_EQ(Smbios(Args, Out), 0);
  }
  void TearDown() override {
    std::remove(Dump.c_str());
    std::remove(Store.c_str());
    if (!Profile.empty()) {
      std::remove(Profile.c_str());
    }
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a bad
  // status the captured text is still returned and compared.
  std::string Show(const std::vector<std::string> &Options) {
    std::vector<std::string> Args = {"show"};
    Args.insert(Args.end(), Options.begin(), Options.end());
    Args.insert(Args.end(), Machine.begin(), Machine.end());
    std::string Out;
    EXPECT_EQ(Smbios(Args, Out), 0);
    return Out;
  }
  std::string Dump, Store, Profile;
  std::vector<std::string> Machine;
};

TEST_P(SmbiosShowTest, WholeTableAsDmidecodeDecodesIt) {
  std::string Expected = Dmidecode(Dump, "");
  // Requires at least one decoded record, so an error message from dmidecode cannot serve as the
  // expected text.
  ASSERT_NE(Expected.find("Handle 0x"), std::string::npos) << Expected;
  EXPECT_EQ(Show({}), Expected);
}

TEST_P(SmbiosShowTest, EachTypeAloneAsDmidecodeDecodesIt) {
  for (const char *Type : {"0", "1", "2", "3", "4", "7", "11", "13", "16", "17", "19", "22"}) {
    SCOPED_TRACE(std::string("type ") + Type);
    std::string Expected = Dmidecode(Dump, std::string("-t ") + Type);
    // The comma stops type 1 from being satisfied by "DMI type 17,". Each listed type must
    // therefore occur in the dump of both profiles, including types that kOtherBranches does not
    // define.
    EXPECT_NE(Expected.find(std::string("DMI type ") + Type + ","), std::string::npos) << Expected;
    EXPECT_EQ(Show({"-t", Type}), Expected);
  }
  // One long option with a comma-separated list must select the same records as dmidecode's
  // repeated -t.
  EXPECT_EQ(Show({"--type=17,19"}), Dmidecode(Dump, "-t 17 -t 19"));
}

const PROFILE_CASE kProfiles[] = {{"BuiltIn", nullptr}, {"OtherBranches", kOtherBranches}};

INSTANTIATE_TEST_SUITE_P(Profiles, SmbiosShowTest, ::testing::ValuesIn(kProfiles),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
