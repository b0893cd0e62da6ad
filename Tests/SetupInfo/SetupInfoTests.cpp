// Setup entry on the emulated machine: the strings handed to the string-update
// service and the flag variables, for SMBIOS tables and identity variables
// built case by case.
#include "SetupInfoTestSupport.h"

#include <Protocol/SetupEnter.h>

namespace {

const UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit, for variables that live for one boot.
const UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// "ABCDEFGHIJ..." of Length characters, so each part of a split is
// recognisable.
std::string Letters(size_t Length) {
  std::string Text;
  for (size_t Index = 0; Index < Length; Index++) {
    // Starts again at 'A' after 26 letters, so character 27 is 'A' once more.
    Text += (char)('A' + Index % 26);
  }
  return Text;
}
// Widens byte by byte, which is right for ASCII text only.
std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Names no caches; the cache test adds the three cache handles itself.
nlohmann::json Processor(UINT16 Handle, const std::string &Version, const char *ProcessorId, UINT16 Speed,
                         UINT8 Cores) {
  return {{"type", 4},
          {"handle", Handle},
          {"Socket", "CPU"},
          {"ProcessorVersion", Version},
          {"ProcessorId", ProcessorId},
          {"CurrentSpeed", Speed},
          {"CoreCount", Cores}};
}
nlohmann::json Array(UINT16 Handle, UINT16 Devices) {
  return {{"type", 16}, {"handle", Handle}, {"NumberOfMemoryDevices", Devices}};
}
// Array is the handle of the type 16 record the device belongs to. Size follows SMBIOS: megabytes,
// or kilobytes when bit 15 is set, so 0x2000 is 8 GB and 0x8200 is 512 KB. Manufacturer may be a
// text, a raw string number, or null to leave the field out.
nlohmann::json Device(UINT16 Array, UINT16 Size, const std::string &Locator, const nlohmann::json &Manufacturer) {
  nlohmann::json Record = {{"type", 17}, {"MemoryArrayHandle", Array}, {"Size", Size}, {"DeviceLocator", Locator}};
  if (!Manufacturer.is_null()) {
    Record["Manufacturer"] = Manufacturer;
  }
  return Record;
}

// Indices 40 and 41 take the version and the date alone, index 1 both joined by two spaces. The
// separator belongs to the version: without a version the date stands alone, while without a date
// the two spaces remain.
TEST(SetupInfoSmbios, BiosLineJoinsVersionAndDate) {
  struct CASE {
    const char *Version;
    const char *Date;
    const char *Line;
  };
  const CASE Cases[] = {
      {"F.10", "01/02/2020", "F.10  01/02/2020"},
      {"", "01/02/2020", "01/02/2020"},
      {"F.10", "", "F.10  "},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    nlohmann::json Bios = {{"type", 0}, {"Vendor", "DZ"}};
    // An empty text in the table means an unreadable string, not an empty one: the record gets a
    // string number it does not have.
    if (*Case.Version) {
      Bios["BiosVersion"] = Case.Version;
    } else {
      Bios["BiosVersion"] = 9; // past the record's strings
    }
    if (*Case.Date) {
      Bios["BiosReleaseDate"] = Case.Date;
    } else {
      Bios["BiosReleaseDate"] = 9;
    }
    INFO_BOOT Info({}, {Bios});
    Info.Enter();
    EXPECT_EQ(Info.Updated(40), *Case.Version ? Case.Version : "<none>");
    EXPECT_EQ(Info.Updated(41), *Case.Date ? Case.Date : "<none>");
    EXPECT_EQ(Info.Updated(1), Case.Line);
  }
}

// Separates two cases that look alike on a form: an empty string is handed over as "", while a
// string number beyond the record's strings causes no update and the form keeps its text.
TEST(SetupInfoSmbios, SystemAndBoardStringsMissingOrEmpty) {
  INFO_BOOT Info({}, {Record(
                          R"({"type": 1, "ProductName": "Notebook 1", "SerialNumber": "SN01",
                                 "SKUNumber": "", "Family": 7})"),
                      Record(R"({"type": 2, "SerialNumber": "PXYZ", "ProductName": "8A3C"})")});
  Info.Enter();
  EXPECT_EQ(Info.Updated(3), "Notebook 1");
  EXPECT_EQ(Info.Updated(4), "SN01");
  EXPECT_EQ(Info.Updated(6), "") << "string number 0: an empty string";
  EXPECT_EQ(Info.Updated(21), "<none>") << "a number past the strings leaves the line";
  EXPECT_EQ(Info.Updated(9), "PXYZ");
  EXPECT_EQ(Info.Updated(22), "8A3C");
}

// The serial number is padded to five digits, so 4660 gives 04660. The date is packed as year
// since 1980 in bits 15-9, month in bits 8-5 and day in bits 4-0: 0x4EEF holds 39, 7 and 15, hence
// 2019/07/15, and 0x0021 holds 0, 1 and 1.
TEST(SetupInfoSmbios, FirstTwoBatteriesOnly) {
  INFO_BOOT Info({}, {Record(R"({"type": 22, "SBDSSerialNumber": 4660, "SBDSManufactureDate": "0x4EEF"})"),
                      Record(R"({"type": 22, "SBDSSerialNumber": 65535, "SBDSManufactureDate": "0x0021"})"),
                      Record(R"({"type": 22, "SBDSSerialNumber": 1, "SBDSManufactureDate": "0x4EEF"})")});
  Info.Enter();
  EXPECT_EQ(Info.Updated(28), "04660 2019/07/15");
  EXPECT_EQ(Info.Updated(29), "65535 1980/01/01");
  EXPECT_EQ(Info.UpdateCount(28) + Info.UpdateCount(29), 2u) << "the third record changes nothing";
}

// The service gets each tag whole; a tag of more than 50 characters is then divided in the HII
// database, the first half taking the odd character: 51 gives 26 and 25. Indices 10 and 11 are the
// chassis tag, 12 and 13 the tracking number.
TEST(SetupInfoSmbios, AssetTagsSplitOverTwoLines) {
  struct CASE {
    size_t ChassisLength;
    size_t TrackingLength;
    size_t ChassisFirst; // 0: not split
    size_t TrackingFirst;
    UINT8 SecondLineFlag;
  };
  const CASE Cases[] = {
      {60, 10, 30, 0, 0}, // the tracking number's split decides the flag
      {51, 0, 26, 0, 0},  {50, 51, 0, 26, 1}, {20, 60, 0, 30, 1}, {0, 80, 0, 40, 1},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.ChassisLength) + "/" + std::to_string(Case.TrackingLength));
    nlohmann::json Chassis = {{"type", 3}, {"Type", 10}, {"AssetTag", Letters(Case.ChassisLength)}};
    INFO_BOOT Info({}, {Chassis});
    // The defaults are read before setup entry, since a split would overwrite them.
    std::string Default11 = Info.TokenText(11);
    std::string Default13 = Info.TokenText(13);
    Info.SetVariable(u"DZ_TAGS", gSetupVariableGuid, INFO_BOOT::Ucs2Bytes(Wide(Letters(Case.TrackingLength)), 324));
    Info.Enter();
    std::string Chassis16 = Letters(Case.ChassisLength);
    std::string Tracking = Letters(Case.TrackingLength);
    EXPECT_EQ(Info.Updated(10), Case.ChassisLength == 0 ? "" : Chassis16);
    EXPECT_EQ(Info.Updated(12), Tracking);
    if (Case.ChassisFirst != 0) {
      EXPECT_EQ(Info.TokenText(10), Chassis16.substr(0, Case.ChassisFirst));
      EXPECT_EQ(Info.TokenText(11), Chassis16.substr(Case.ChassisFirst));
    } else {
      // An unsplit tag must leave the second line with its default text.
      EXPECT_EQ(Info.TokenText(11), Default11);
    }
    if (Case.TrackingFirst != 0) {
      EXPECT_EQ(Info.TokenText(12), Tracking.substr(0, Case.TrackingFirst));
      EXPECT_EQ(Info.TokenText(13), Tracking.substr(Case.TrackingFirst));
    } else {
      EXPECT_EQ(Info.TokenText(13), Default13);
    }
    EXPECT_EQ(Info.Variable(u"SetupMemFlags").at(0), Case.SecondLineFlag);
  }
}

TEST(SetupInfoSmbios, TrackingNumberWithoutTerminatorEndsAtItsField) {
  {
    INFO_BOOT Info({}, {Record(R"({"type": 3, "Type": 10})")});
    // Every byte of DZ_TAGS set: no NUL in the 324 bytes read.
    Info.SetVariable(u"DZ_TAGS", gSetupVariableGuid, std::vector<UINT8>(324, 0x41));
    Info.Enter();
    const std::string Field(ASSET_TAG_CHARS - 1, (char)0x41);
    EXPECT_EQ(Info.Updated(12).size(), Field.size() * 3) << "U+4141, three bytes in UTF-8, 80 of them";
    // The 80 characters kept are more than 50, so the tracking number counts as split.
    EXPECT_EQ(Info.Variable(u"SetupMemFlags").at(0), 1);
  }

  // Larger than the buffer: shown empty.
  INFO_BOOT Large({}, {Record(R"({"type": 3, "Type": 10})")});
  Large.SetVariable(u"DZ_TAGS", gSetupVariableGuid, INFO_BOOT::Ucs2Bytes(u"TAG", 400));
  Large.Enter();
  EXPECT_EQ(Large.Updated(12), "");
}

// The service refuses index 10. The processor and battery records come later in the table, so
// their lines show that the walk went on.
TEST(SetupInfoSmbios, FailedChassisUpdateDoesNotStopLaterRecords) {
  INFO_BOOT Info(
      {}, {Record(R"({"type": 3, "Type": 10, "AssetTag": "CHASSIS-TAG-THAT-IS-LONGER-THAN-FIFTY-CHARACTERS-X"})"),
           Processor(0x40, "Late Processor", "0x00000000000906A9", 2400, 8),
           Record(R"({"type": 22, "SBDSSerialNumber": 7, "SBDSManufactureDate": "0x4EEF"})")});
  std::string Default11 = Info.TokenText(11);
  gFailingIndices = {10};
  Info.InstallRecordingService();
  gFailingIndices = {10};
  // Enters setup directly, because the service is already installed.
  ASSERT_EQ(EmuEnterSetup(*Info.Boot), EFI_SUCCESS);
  EXPECT_EQ(Info.TokenText(11), Default11) << "no split after the failed update";
  EXPECT_EQ(Info.Updated(44), "Late Processor");
  EXPECT_EQ(Info.Updated(28), "00007 2019/07/15");
}

// Lines come in pairs, the even index for the first processor and the odd one for the second,
// except the core counts at 117 and 118. A third processor changes neither the lines nor the
// presence bytes.
TEST(SetupInfoProcessor, OneOrTwoProcessorsAndTheirLines) {
  struct CASE {
    size_t Count;
    std::vector<UINT8> Presence;
  };
  for (const CASE &Case : {CASE{1, {1, 0}}, CASE{2, {1, 1}}, CASE{3, {1, 1}}}) {
    SCOPED_TRACE(Case.Count);
    std::vector<nlohmann::json> Records;
    const UINT16 Speeds[] = {2400, 800, 3000};
    const UINT8 Cores[] = {8, 4, 2};
    // The stepping is the low four bits of the processor id: 0x906A9 gives 9 and 0xF13 gives 3.
    const char *Ids[] = {"0x00000000000906A9", "0x0000000000000F13", "0x0000000000000001"};
    for (size_t Index = 0; Index < Case.Count; Index++) {
      Records.push_back(
          Processor((UINT16)(0x40 + Index), "CPU " + std::to_string(Index), Ids[Index], Speeds[Index], Cores[Index]));
    }
    // The upper half of this register holds the microcode revision, here 0xF4; the lower half is
    // filled so that a test can tell whether it was dropped.
    INFO_BOOT Info(Record(R"({"msrs": [{"index": "0x8b", "value": "0x000000f4000000aa"}]})"), Records);
    Info.Enter();
    std::vector<UINT8> Flags = Info.Variable(u"DzCpuFlags");
    // Bytes 0 and 1 are the processors' presence, bytes 2-3 and 4-5 the device counts of the two
    // memory arrays, low byte first.
    ASSERT_EQ(Flags.size(), 6u);
    EXPECT_EQ(Flags[0], Case.Presence[0]);
    EXPECT_EQ(Flags[1], Case.Presence[1]);
    EXPECT_EQ(Info.Find(u"DzCpuFlags")->Attributes, kBsRt);
    // description, speed, stepping, microcode, cores
    EXPECT_EQ(Info.Updated(44), "CPU 0");
    EXPECT_EQ(Info.Updated(46), "2400 MHz");
    EXPECT_EQ(Info.Updated(48), "9");
    EXPECT_EQ(Info.Updated(50), "F4000000AA") << "the whole register without the platform's request";
    EXPECT_EQ(Info.Updated(117), "8");
    if (Case.Count >= 2) {
      EXPECT_EQ(Info.Updated(45), "CPU 1");
      EXPECT_EQ(Info.Updated(47), "800 MHz");
      EXPECT_EQ(Info.Updated(49), "3");
      EXPECT_EQ(Info.Updated(118), "4");
      EXPECT_EQ(Info.Updated(51), "F4000000AA");
    } else {
      EXPECT_EQ(Info.Updated(45), "<none>");
    }
    // Each shown processor writes its description once, so three processors still give two calls.
    EXPECT_EQ(Info.UpdateCount(44) + Info.UpdateCount(45), std::min<size_t>(Case.Count, 2));
  }
}

// With byte 7 of PlatformSupport set, setup entry shows only the upper half of the register, F4,
// where the test above gets F4000000AA.
TEST(SetupInfoProcessor, MicrocodeRevisionReloadedWhereThePlatformAsks) {
  INFO_BOOT Info(Record(R"({"msrs": [{"index": "0x8b", "value": "0x000000f4000000aa"}]})"),
                 {Processor(0x40, "CPU", "0x0000000000000001", 1000, 1)});
  // The variable already exists after the constructor, so the test changes one byte and keeps the
  // other 38.
  std::vector<UINT8> Support = Info.Variable(u"PlatformSupport");
  ASSERT_EQ(Support.size(), 39u);
  Support[7] = 1;
  // The attributes are passed because the helper's default would add the non-volatile bit.
  Info.SetVariable(u"PlatformSupport", gSetupVariableGuid, Support, kBsRt);
  // A register left cleared: only the reload by CPUID brings the revision back.
  ASSERT_TRUE(Info.Machine->WriteMsr(0x8B, 0));
  Info.Enter();
  EXPECT_EQ(Info.Updated(50), "F4");
}

// The line reads L1 / L2 / L3. The low bits of the configuration give the level, 0x0180 being L1,
// 0x0181 L2 and 0x0182 L3; type 3 is instruction, 4 data and 5 unified. Sizes are in KB, or in
// units of 64 KB when bit 15 is set.
TEST(SetupInfoProcessor, CacheSizesOfEachProcessor) {
  struct CASE {
    std::vector<std::pair<const char *, UINT16>> Caches; // {configuration/type, installed size}
    const char *Line;
  };
  // Handles 0x10.. in order; the processor names 0x10 as L1, 0x12 as L2, 0x13
  // as L3.
  const CASE Cases[] = {
      {{{"0x0180/4", 32}, {"0x0180/3", 32}, {"0x0181/5", 256}, {"0x0182/5", 8192}}, "64 KB / 256 KB / 8 MB"},
      {{{"0x0180/4", 0x8010}, {"0x0180/3", 0}, {"0x0181/5", 0x0100}, {"0x0182/5", 0}}, "1 MB / 256 KB / 0"},
      // A later record that matches overwrites: the unified L1 named by handle,
      // then an unnamed instruction cache of size 0.
      {{{"0x0180/5", 64}, {"0x0180/3", 0}, {"0x0181/5", 0}, {"0x0182/5", 0}}, "0 / 0 / 0"},
      {{{"0x0180/5", 0}, {"0x0180/3", 0}, {"0x0181/5", 0}, {"0x0182/5", 0}}, "0 / 0 / 0"},
      // An L2 record the processor does not name is not its cache.
      {{{"0x0180/4", 48}, {"0x0180/3", 32}, {"0x0181/5", 0x8014}, {"0x0181/5", 512}}, "80 KB / 0 / 0"},
  };
  for (size_t Row = 0; Row < std::size(Cases); Row++) {
    SCOPED_TRACE(Row);
    const CASE &Case = Cases[Row];
    std::vector<nlohmann::json> Records;
    UINT16 Handle = 0x10;
    for (const auto &[Kind, Size] : Case.Caches) {
      std::string Text = Kind;
      // Splits "0x0180/4" into the six characters of the configuration and the type after the
      // slash.
      Records.push_back({{"type", 7},
                         {"handle", Handle++},
                         {"CacheConfiguration", Text.substr(0, 6)},
                         {"SystemCacheType", std::stoi(Text.substr(7))},
                         {"InstalledSize", Size}});
    }
    nlohmann::json Cpu = Processor(0x40, "CPU", "0x0000000000000001", 1000, 1);
    Cpu["L1CacheHandle"] = 0x10;
    // In the last row L2 points at handle 0x20, which no record has.
    Cpu["L2CacheHandle"] = Row == 4 ? 0x20 : 0x12;
    Cpu["L3CacheHandle"] = 0x13;
    Records.push_back(Cpu);
    INFO_BOOT Info({}, Records);
    Info.Enter();
    EXPECT_EQ(Info.Updated(42), Case.Line);
    EXPECT_EQ(Info.Updated(43), "<none>") << "no second processor";
  }
}

// Range addresses are in KB and the end is inclusive: 0 to 0x3FFFFF is 0x400000 KB, or 4096 MB.
// The second case adds 8192 MB to that. A start of 0xFFFFFFFF selects the extended addresses,
// which are in bytes: 0x400000000 of them make 16384 MB.
TEST(SetupInfoMemory, MemorySizeIsTheSumOfTheMappedRanges) {
  struct CASE {
    std::vector<nlohmann::json> Ranges;
    const char *Text;
  };
  const CASE Cases[] = {
      {{Record(R"({"type": 19, "StartingAddress": 0, "EndingAddress": "0x3FFFFF"})")}, "4096 MB"},
      {{Record(R"({"type": 19, "StartingAddress": 0, "EndingAddress": "0x3FFFFF"})"),
        Record(R"({"type": 19, "StartingAddress": "0x400000", "EndingAddress": "0xBFFFFF"})")},
       "12288 MB"},
      {{Record(
           R"({"type": 19, "StartingAddress": "0xFFFFFFFF", "EndingAddress": "0xFFFFFFFF",
                   "ExtendedStartingAddress": "0x10000000000", "ExtendedEndingAddress": "0x103FFFFFFFF"})")},
       "16384 MB"},
      {{Record(R"({"type": 19, "StartingAddress": 0, "EndingAddress": "0xFFFFFFFF"})")}, "4194304 MB"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    INFO_BOOT Info({}, Case.Ranges);
    Info.Enter();
    EXPECT_EQ(Info.Updated(14), Case.Text);
    // One call even with two ranges: the sum is handed over, not each partial result.
    EXPECT_EQ(Info.UpdateCount(14), 1u);
  }
}

// The value is the size followed by the manufacturer. Both 0 and 0xFFFF give "Empty" without a
// name, and 0x7FFF takes the size from ExtendedSize, so 65536 MB becomes 64 GB. A manufacturer of
// exactly four zeros is left out; five are kept.
TEST(SetupInfoMemory, DeviceValueTexts) {
  struct CASE {
    UINT16 Size;
    UINT32 ExtendedSize;
    nlohmann::json Manufacturer;
    const char *Value;
  };
  const CASE Cases[] = {
      {0x2000, 0, "Samsung", "8 GB Samsung"},
      {0, 0, "Samsung", "Empty"},
      {0xFFFF, 0, "Samsung", "Empty"},
      {0x7FFF, 65536, "Samsung", "64 GB Samsung"},
      {0x2000, 0, "0000", "8 GB"},
      {0x2000, 0, "00000", "8 GB 00000"},
      {0x2000, 0, nullptr, "8 GB"}, // string number 0
      {0x2000, 0, 7, "8 GB"},       // past the record's strings
      {0x8200, 0, "Samsung", "512 KB Samsung"},
      {512, 0, "Samsung", "512 MB Samsung"},
      {1536, 0, "Samsung", "1 GB Samsung"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Value);
    nlohmann::json Third = Device(0x20, Case.Size, "DIMM C", Case.Manufacturer);
    Third["ExtendedSize"] = Case.ExtendedSize;
    // The device under test comes third, so its locator is at 52 + 3 and its value at 68 + 3. The
    // two before it show that neighbouring slots keep their own texts.
    INFO_BOOT Info({}, {Array(0x20, 4), Device(0x20, 0x1000, "DIMM A", "Kestrel"),
                        Device(0x20, 0x1000, "DIMM B", "Kestrel"), Third});
    Info.Enter();
    EXPECT_EQ(Info.Updated(55), "DIMM C");
    EXPECT_EQ(Info.Updated(71), Case.Value);
    EXPECT_EQ(Info.Updated(69), "4 GB Kestrel");
    // The array announces four devices but three records exist, so nothing is written for the
    // last.
    EXPECT_EQ(Info.Updated(72), "<none>") << "the fourth slot has no device";
  }
}

// Slots count from 1, also when the first device is sized in kilobytes. Counting from 0 would put
// its locator on index 52 and its value on 68.
TEST(SetupInfoMemory, KbSizedFirstDeviceTakesSlotOne) {
  INFO_BOOT Info(
      {}, {Array(0x20, 2), Device(0x20, 0x8200, "DIMM A", "Kestrel"), Device(0x20, 0x2000, "DIMM B", "Kestrel")});
  Info.Enter();
  EXPECT_EQ(Info.Updated(53), "DIMM A");
  EXPECT_EQ(Info.Updated(69), "512 KB Kestrel");
  EXPECT_EQ(Info.Updated(54), "DIMM B");
  EXPECT_EQ(Info.Updated(70), "8 GB Kestrel");
  EXPECT_EQ(Info.UpdateCount(52), 0u) << "slot 0 does not exist; index 52 is the memory speed";
  EXPECT_EQ(Info.UpdateCount(68), 0u);
}

// Covers both sides of the two limits: 8 lines for an array and 16 slots shown.
TEST(SetupInfoMemory, ZeroToSeventeenDevicesInOneArray) {
  for (size_t Count : {0, 1, 2, 8, 9, 16, 17}) {
    SCOPED_TRACE(Count);
    std::vector<nlohmann::json> Records = {Array(0x20, (UINT16)Count)};
    for (size_t Slot = 1; Slot <= Count; Slot++) {
      // Slot n holds n GB, so a value shown under the wrong locator is noticed.
      Records.push_back(Device(0x20, (UINT16)(Slot * 1024), "DIMM " + std::to_string(Slot), "Kestrel"));
    }
    INFO_BOOT Info({}, Records);
    Info.Enter();
    std::vector<UINT8> Flags = Info.Variable(u"DzCpuFlags");
    ASSERT_EQ(Flags.size(), 6u);
    // The count is stored in full as a 16-bit number, even for 17 devices of which one is not
    // shown.
    EXPECT_EQ(Flags[2] | (Flags[3] << 8), (int)Count);
    for (UINT32 Line = 1; Line <= 8; Line++) {
      // The last slot shown on this line: slots 9-16 reuse lines 1-8, later
      // ones are not shown.
      size_t Last = 0;
      for (size_t Slot = Line; Slot <= std::min<size_t>(Count, 16); Slot += 8) {
        Last = Slot;
      }
      SCOPED_TRACE(Line);
      if (Last == 0) {
        EXPECT_EQ(Info.Updated(52 + Line), "<none>");
        EXPECT_EQ(Info.Updated(68 + Line), "<none>");
      } else {
        EXPECT_EQ(Info.Updated(52 + Line), "DIMM " + std::to_string(Last));
        EXPECT_EQ(Info.Updated(68 + Line), std::to_string(Last) + " GB Kestrel")
            << "its own size, not slot " << Last - 8 << "'s";
      }
      // Indices 77 to 84 are the value lines of the second array.
      EXPECT_EQ(Info.Updated(76 + Line), "<none>") << "no second array";
    }
  }
}

// The first array uses locators from 53 and values from 69, the second from 61 and 77. The last
// device names array 0x30 but follows the record of array 0x50, and must become slot 4 of the
// second array: locator 64 and value 80.
TEST(SetupInfoMemory, TwoArraysShowUnderTheirProcessors) {
  INFO_BOOT Info({}, {Processor(0x40, "CPU 0", "0x0000000000000001", 1000, 1),
                      Processor(0x41, "CPU 1", "0x0000000000000001", 1000, 1), Array(0x20, 2),
                      Device(0x20, 0x2000, "CPU0 DIMM A", "Kestrel"), Device(0x20, 0x2000, "CPU0 DIMM B", "Kestrel"),
                      Array(0x30, 3), Device(0x30, 0x4000, "CPU1 DIMM A", "Kestrel"),
                      Device(0x30, 0, "CPU1 DIMM B", "Kestrel"), Device(0x30, 0x4000, "CPU1 DIMM C", nullptr),
                      Array(0x50, 9), Record(R"({"type": 17, "MemoryArrayHandle": "0x30", "Size": 1024,
                                                 "DeviceLocator": "AFTER THIRD", "Speed": 2666,
                                                 "ConfiguredMemoryClockSpeed": 2400})")});
  Info.Enter();
  EXPECT_EQ(Info.Variable(u"DzCpuFlags"), (std::vector<UINT8>{1, 1, 2, 0, 3, 0}))
      << "presence bytes kept by the second write; a third array counts "
         "nowhere";
  EXPECT_EQ(Info.Updated(53), "CPU0 DIMM A");
  EXPECT_EQ(Info.Updated(70), "8 GB Kestrel");
  EXPECT_EQ(Info.Updated(61), "CPU1 DIMM A");
  EXPECT_EQ(Info.Updated(77), "16 GB Kestrel");
  EXPECT_EQ(Info.Updated(78), "Empty");
  EXPECT_EQ(Info.Updated(79), "16 GB");
  EXPECT_EQ(Info.Updated(64), "AFTER THIRD") << "a third array does not restart the slots";
  EXPECT_EQ(Info.Updated(80), "1 GB");
  // Of that device's two speeds, the configured 2400 is shown and not the rated 2666.
  EXPECT_EQ(Info.Updated(52), "2400 MHz") << "the memory speed of the device that has one";
}

// Only reads of DzCpuFlags through the variable service fail. The processor walk has already
// written the variable, but the array's count needs a read first to keep the presence bytes, so
// the count stays 0 and no device line follows.
TEST(SetupInfoMemory, UnreadableProcessorFlagsStopTheMemoryLines) {
  INFO_BOOT Info({}, {Processor(0x40, "CPU 0", "0x0000000000000001", 1000, 1), Array(0x20, 1),
                      Device(0x20, 0x2000, "DIMM A", "Kestrel")});
  Info.Machine->Faults().FailVariable(EMU_VARIABLE_OP::Get, u"DzCpuFlags", EFI_DEVICE_ERROR);
  Info.Enter();
  EXPECT_EQ(Info.Updated(53), "<none>") << "no line without its count in DzCpuFlags";
  // Variable looks in the machine's store directly, so the injected fault does not affect this
  // check.
  EXPECT_EQ(Info.Variable(u"DzCpuFlags"), (std::vector<UINT8>{1, 0, 0, 0, 0, 0})) << "the walk's write stays";
  EXPECT_EQ(Info.Updated(44), "CPU 0");
}

// The variable exists after the constructor and is deleted here. With it present, the 120 letters
// would be divided into three lines of 40, as the next test shows.
TEST(SetupInfoIdentity, WithoutSetupMemFlagsNothingIsSplit) {
  INFO_BOOT Info({}, {Record(R"({"type": 3, "Type": 10, "AssetTag": "CHASSIS-TAG-THAT-IS-LONGER-THAN-FIFTY-CHARACTERS-X"})")});
  std::string Default11 = Info.TokenText(11);
  std::string Default16 = Info.TokenText(16);
  Info.SetVariable(u"FactoryConfig", gManufacturingVariableGuid, INFO_BOOT::Ucs2Bytes(Wide(Letters(120)), 500));
  Info.SetVariable(u"SetupMemFlags", gSetupVariableGuid, {}, 0);  // deleted
  Info.Enter();
  EXPECT_EQ(Info.Updated(15), Letters(120)) << "the whole text on the first line";
  EXPECT_EQ(Info.TokenText(16), Default16);
  EXPECT_EQ(Info.TokenText(11), Default11);
  EXPECT_EQ(Info.Find(u"SetupMemFlags"), nullptr) << "not made by setup entry";
}

// A text of more than 50 characters is divided into as many lines as it needs at 50 each, and
// their length is the total divided by that number, rounded up. For 101 characters that is 3 lines
// of 34, the last one keeping 33. Byte 1 of SetupMemFlags holds the number of lines, 1 for an
// unsplit text.
TEST(SetupInfoIdentity, FeatureByteLines) {
  struct CASE {
    size_t Length;
    bool Terminated;
    std::vector<size_t> Lines; // empty: the whole text stays on the first line
  };
  const CASE Cases[] = {
      {40, true, {}},
      {50, true, {}},
      {51, true, {26, 25}},
      {120, true, {40, 40, 40}},
      {101, true, {34, 34, 33}},
      {249, true, {50, 50, 50, 50, 49}},
      {250, false, {50, 50, 50, 50, 49}}, // no NUL in the field: its last character is dropped
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Length);
    INFO_BOOT Info({});
    std::string Defaults[5];
    for (UINT32 Line = 0; Line < 5; Line++) {
      Defaults[Line] = Info.TokenText(15 + Line);
    }
    std::string Text = Letters(Case.Length);
    // 500 bytes hold 250 characters, so the longest case loses its terminator here while 249
    // letters just keep theirs.
    std::vector<UINT8> Data = INFO_BOOT::Ucs2Bytes(Wide(Text), 500);
    Info.SetVariable(u"FactoryConfig", gManufacturingVariableGuid, Data);
    Info.Enter();
    std::string Shown = Case.Terminated ? Text : Text.substr(0, 249);
    // The service receives the whole text on the first line, whether or not it is divided
    // afterwards.
    EXPECT_EQ(Info.Updated(15), Shown);
    std::vector<UINT8> Flags = Info.Variable(u"SetupMemFlags");
    EXPECT_EQ(Flags.at(1), Case.Lines.empty() ? 1u : Case.Lines.size());
    size_t Start = 0;
    for (UINT32 Line = 0; Line < 5; Line++) {
      if (Line < Case.Lines.size()) {
        EXPECT_EQ(Info.TokenText(15 + Line), Shown.substr(Start, Case.Lines[Line])) << "line " << Line;
        // The lines must join up to the full text, so each one is compared from where the last
        // ended.
        Start += Case.Lines[Line];
      } else if (Line > 0) {
        EXPECT_EQ(Info.TokenText(15 + Line), Defaults[Line]) << "line " << Line;
      }
    }
  }
}

// When the service refuses index 15 the division is not reached, and the line count keeps the 0 it
// had before, not 3.
TEST(SetupInfoIdentity, FailedFeatureUpdateLeavesTheLineCountAlone) {
  INFO_BOOT Info({});
  Info.SetVariable(u"FactoryConfig", gManufacturingVariableGuid, INFO_BOOT::Ucs2Bytes(Wide(Letters(120)), 500));
  Info.InstallRecordingService();
  gFailingIndices = {15};
  ASSERT_EQ(EmuEnterSetup(*Info.Boot), EFI_SUCCESS);
  EXPECT_EQ(Info.Variable(u"SetupMemFlags").at(1), 0);
}

// The machine UUID at index 8 comes from DZ_MUD, the one at 121 from its own variable. An all-0xFF
// value there means unassigned and is not shown. Byte 4 of SetupMemFlags is 1 for an assigned
// UUID, or for an unassigned one in factory mode; with no variable at all it is 0.
TEST(SetupInfoIdentity, UuidsAndBuildId) {
  const EFI_GUID Machine = {0x4d2b0b66, 0x3c1e, 0x4115, {0xb8, 0x10, 0x30, 0xef, 0x86, 0x69, 0xeb, 0x08}};
  struct CASE {
    std::vector<UINT8> SmbiosUuid; // empty: no variable
    bool FactoryMode;
    const char *Shown; // index 121
    UINT8 Flag;
  };
  std::vector<UINT8> Set(16);
  for (size_t Index = 0; Index < 16; Index++) {
    // The bytes 10 to 1f make the order visible: the first three GUID fields are little-endian, so
    // 10 11 12 13 prints as 13121110, while the last eight bytes print as stored.
    Set[Index] = (UINT8)(0x10 + Index);
  }
  const CASE Cases[] = {
      {std::vector<UINT8>(16, 0xFF), false, "<none>", 0},
      {std::vector<UINT8>(16, 0xFF), true, "<none>", 1},
      {Set, false, "13121110-1514-1716-1819-1a1b1c1d1e1f", 1},
      {{}, false, "<none>", 0},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Shown + std::string(Case.FactoryMode ? " factory" : ""));
    nlohmann::json Profile = {{"factoryMode", Case.FactoryMode}};
    INFO_BOOT Info(Profile);
    ASSERT_EQ(Info.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
    std::vector<UINT8> Mud(sizeof(MACHINE_UNIQUE_DATA), 0);
    // The UUID sits 374 bytes into the record; the rest stays zero.
    std::memcpy(&Mud[374], &Machine, 16);
    Info.SetVariable(u"DZ_MUD", gManufacturingVariableGuid, Mud);
    if (!Case.SmbiosUuid.empty()) {
      Info.SetVariable(u"E83D2AA9", gManufacturingVariableGuid, Case.SmbiosUuid);
    }
    Info.SetVariable(u"BuildId", gManufacturingVariableGuid, INFO_BOOT::Ucs2Bytes(u"DEMO-BUILD-0001", 112));
    Info.Enter();
    EXPECT_EQ(Info.Updated(8), "4d2b0b66-3c1e-4115-b810-30ef8669eb08");
    EXPECT_EQ(Info.Updated(121), Case.Shown);
    EXPECT_EQ(Info.Updated(20), "DEMO-BUILD-0001");
    EXPECT_EQ(Info.Variable(u"SetupMemFlags").at(4), Case.Flag);
  }
}

// Unlike the UUID at index 121, an all-0xFF machine UUID is printed and not hidden.
TEST(SetupInfoIdentity, UnassignedMachineUuidShowsAsItIs) {
  INFO_BOOT Info({});
  Info.SetVariable(u"DZ_MUD", gManufacturingVariableGuid, std::vector<UINT8>(sizeof(MACHINE_UNIQUE_DATA), 0xFF));
  // 112 bytes are 56 characters without a NUL. The last place is given to the terminator, which
  // leaves 55.
  Info.SetVariable(u"BuildId", gManufacturingVariableGuid, std::vector<UINT8>(112, 0x41));
  Info.Enter();
  EXPECT_EQ(Info.Updated(8), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  EXPECT_EQ(Info.Updated(20).size(), 55u * 3) << "a build id without terminator ends at its field";
}

// The first eight characters must all be digits, read as year, month and day. A ninth is ignored;
// seven digits, or eight characters with dashes among them, give the zero date, as does a missing
// variable.
TEST(SetupInfoDates, BornOnDate) {
  struct CASE {
    const char *Stored; // nullptr: no variable
    const char *Shown;
  };
  const CASE Cases[] = {
      {"20190715", "07/15/2019"}, {"201907151", "07/15/2019"}, {nullptr, "00/00/0000"},
      {"2019071", "00/00/0000"},  {"2019-7-1", "00/00/0000"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Stored ? Case.Stored : "none");
    INFO_BOOT Info({});
    if (Case.Stored != nullptr) {
      // Stored as plain bytes without a terminator, so the length comes from the variable's size.
      Info.SetVariable(u"BornOnDate", gBornOnDateVariableGuid,
                       std::vector<UINT8>(Case.Stored, Case.Stored + std::strlen(Case.Stored)));
    }
    Info.Enter();
    EXPECT_EQ(Info.Updated(38), Case.Shown);
  }
}

// The first setup entry stores the clock's date in a variable that survives a reset. Each part
// builds its own machine, so no stored date carries over from one to the next.
TEST(SetupInfoDates, BiosInstallDateRecordedOnceThenShown) {
  nlohmann::json Profile = {{"clock", "2024-05-01T08:30:00"}};
  {
    INFO_BOOT Info(Profile);
    ASSERT_EQ(Info.Find(u"BiosInstallDate"), nullptr);
    Info.Enter();
    const EMU_VARIABLE *Date = Info.Find(u"BiosInstallDate");
    ASSERT_NE(Date, nullptr);
    EXPECT_EQ(Date->Attributes, kNvBsRt);
    // The size of an EFI_TIME, which is stored in binary form and not as text.
    ASSERT_EQ(Date->Data.size(), 16u);
    EXPECT_EQ(Info.Updated(39), "05/01/2024");
  }
  {
    // A stored date is shown and kept.
    INFO_BOOT Stored(Profile);
    EFI_TIME Then{};
    Then.Year = 2021;
    Then.Month = 3;
    Then.Day = 9;
    std::vector<UINT8> Bytes(sizeof(Then));
    std::memcpy(Bytes.data(), &Then, sizeof(Then));
    Stored.SetVariable(u"BiosInstallDate", gSetupVariableGuid, Bytes);
    Stored.Enter();
    EXPECT_EQ(Stored.Updated(39), "03/09/2021");
    // Compared byte for byte: the clock says 2024, so a rewrite would show.
    EXPECT_EQ(Stored.Variable(u"BiosInstallDate"), Bytes);
  }

  // The store refusing the new variable: the form keeps its text.
  INFO_BOOT Refused(Profile);
  // The date is shown only once it is stored: if the write fails, the line is not updated, even
  // though the clock was readable.
  Refused.Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, u"BiosInstallDate", EFI_WRITE_PROTECTED);
  Refused.Enter();
  EXPECT_EQ(Refused.Updated(39), "<none>");
  EXPECT_EQ(Refused.Find(u"BiosInstallDate"), nullptr);
}

// The second entry must not walk the tables again, so the joined BIOS line is still handed over
// just once.
TEST(SetupInfoEntry, RunsOncePerBoot) {
  INFO_BOOT Info({}, {Record(R"({"type": 0, "BiosVersion": "F.10"})")});
  Info.Enter();
  ASSERT_EQ(EmuEnterSetup(*Info.Boot), EFI_SUCCESS);
  EXPECT_EQ(Info.UpdateCount(1), 1u);
}

// Without the service the handler ends before it touches any variable, so neither the processor
// flags nor an install date is left behind.
TEST(SetupInfoEntry, WithoutTheStringServiceNothingIsFilledAndTheEventCloses) {
  INFO_BOOT Info({}, {Record(R"({"type": 0, "BiosVersion": "F.10"})")});
  ASSERT_EQ(EmuEnterSetup(*Info.Boot), EFI_SUCCESS);
  EXPECT_EQ(Info.Find(u"DzCpuFlags"), nullptr);
  EXPECT_EQ(Info.Find(u"BiosInstallDate"), nullptr);
  Info.Enter(); // the service comes too late: the handler already ran
  EXPECT_TRUE(gUpdateCalls.empty());
}

} // namespace
