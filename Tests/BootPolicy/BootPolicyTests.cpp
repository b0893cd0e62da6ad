// The boot-policy actions: the extended CMOS writes and their checksum (the functions linked
// into the test, on the emulated machine's ports), "Fast Boot" through a browser session on the
// Advanced formset, and "3rd Party Option ROM Management" with and without the platform's
// restart confirmation, up to the cold reset and the next boot.
#include "ActionTestSupport.h"

#include "BootPolicy.h"
#include "ImageLibraries.h"

#include <Guid/SetupVariable.h>
#include <Library/HostMachineBridge.h>
#include <Protocol/SetupBrowserControl.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace {

using CMOS = std::array<UINT8, 256>;

// A machine with a started boot; the test's own copy of IoLib reaches the machine's ports.
class CmosTest : public ::testing::Test {
protected:
  void SetUp() override {
    HostSetMachineBridge(Machine->Bridge());
    InitImageLibraries(Boot->CoreImageHandle(), Boot->SystemTable());
  }
  void TearDown() override { HostSetMachineBridge(nullptr); }

  // Every byte a pattern of its index, so that a stray write shows.
  void FillPattern() {
    for (size_t Index = 0; Index < 256; Index++) {
      Machine->ExtendedCmos()[Index] = (UINT8)(Index * 7 + 3);
    }
  }
  static UINT16 AreaSum(const CMOS &Bank) {
    UINT16 Sum = 0;
    for (size_t Index = 0x10; Index <= 0x5D; Index++) {
      Sum = (UINT16)(Sum + Bank[Index]);
    }
    return Sum;
  }

  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
};

TEST_F(CmosTest, ReadsAndWritesGoThroughTheIndexAndDataPorts) {
  Machine->ExtendedCmos()[0x6B] = 0x5A;
  EXPECT_EQ(ReadExtendedCmos(0x6B), 0x5A);
  UINT8 Value = 0xC3;
  WriteExtendedCmos(0x6C, &Value);
  EXPECT_EQ(Machine->ExtendedCmos()[0x6C], 0xC3);
  EXPECT_EQ(Machine->PortRead(0x72), 0x6C);  // the index port keeps the last index written
}

struct WRITE_CASE {
  const char *Name;
  UINT8 Index;
  bool Checksummed;
};
void PrintTo(const WRITE_CASE &Case, std::ostream *Os) { *Os << Case.Name; }

class CmosWriteTest : public CmosTest, public ::testing::WithParamInterface<WRITE_CASE> {};

// Exactly the byte written changes, plus the two checksum bytes when the byte is in the area.
TEST_P(CmosWriteTest, TouchesOnlyTheByteAndForTheAreaTheChecksum) {
  const WRITE_CASE &Case = GetParam();
  FillPattern();
  CMOS Before = Machine->ExtendedCmos();
  UINT8 Value = (UINT8)~Before[Case.Index];
  WriteExtendedCmos(Case.Index, &Value);
  CMOS After = Machine->ExtendedCmos();
  CMOS Expected = Before;
  Expected[Case.Index] = Value;
  if (Case.Checksummed) {
    UINT16 Sum = AreaSum(Expected);
    Expected[0x5E] = (UINT8)(Sum >> 8);
    Expected[0x5F] = (UINT8)Sum;
    ASSERT_NE(Sum, (UINT16)(Before[0x5E] << 8 | Before[0x5F])) << "the case must move the checksum";
  }
  for (size_t Index = 0; Index < 256; Index++) {
    EXPECT_EQ(After[Index], Expected[Index]) << "CMOS byte 0x" << std::hex << Index;
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, CmosWriteTest,
                         ::testing::Values(WRITE_CASE{"BelowTheArea", 0x0F, false},
                                           WRITE_CASE{"FirstOfTheArea", 0x10, true},
                                           WRITE_CASE{"InsideTheArea", 0x33, true},
                                           WRITE_CASE{"LastOfTheArea", 0x5D, true},
                                           WRITE_CASE{"ChecksumHigh", 0x5E, false},
                                           WRITE_CASE{"ChecksumLow", 0x5F, false},
                                           WRITE_CASE{"BootFlags", 0x6B, false},
                                           WRITE_CASE{"LastByte", 0xFF, false}),
                         [](const ::testing::TestParamInfo<WRITE_CASE> &Info) { return Info.param.Name; });

struct CHECKSUM_CASE {
  const char *Name;
  UINT8 Fill;      // every byte of the area
  UINT16 Expected;
};
void PrintTo(const CHECKSUM_CASE &Case, std::ostream *Os) { *Os << Case.Name; }

class CmosChecksumTest : public CmosTest, public ::testing::WithParamInterface<CHECKSUM_CASE> {};

TEST_P(CmosChecksumTest, SumOfTheAreaHighByteFirst) {
  const CHECKSUM_CASE &Case = GetParam();
  FillPattern();
  CMOS Before = Machine->ExtendedCmos();
  for (size_t Index = 0x10; Index <= 0x5D; Index++) {
    Machine->ExtendedCmos()[Index] = Case.Fill;
  }
  UpdateExtendedCmosChecksum();
  EXPECT_EQ(Machine->ExtendedCmos()[0x5E], (UINT8)(Case.Expected >> 8));
  EXPECT_EQ(Machine->ExtendedCmos()[0x5F], (UINT8)Case.Expected);
  EXPECT_EQ(Machine->ExtendedCmos()[0x0F], Before[0x0F]);
  EXPECT_EQ(Machine->ExtendedCmos()[0x60], Before[0x60]);
}

// 78 bytes: 78 * 0x01 = 0x004E, 78 * 0xFF = 0x4DB2.
INSTANTIATE_TEST_SUITE_P(Fills, CmosChecksumTest,
                         ::testing::Values(CHECKSUM_CASE{"Zeros", 0x00, 0x0000}, CHECKSUM_CASE{"Ones", 0x01, 0x004E},
                                           CHECKSUM_CASE{"AllFF", 0xFF, 0x4DB2}),
                         [](const ::testing::TestParamInfo<CHECKSUM_CASE> &Info) { return Info.param.Name; });

TEST_F(CmosTest, OptionRomPolicyClearsOnlyTheFastBootBit) {
  for (UINT8 Flags : {0x00, 0x01, 0xA5, 0xFE, 0xFF}) {
    FillPattern();
    Machine->ExtendedCmos()[0x6B] = Flags;
    CMOS Before = Machine->ExtendedCmos();
    EXPECT_EQ(ClearFastBootFlag(), EFI_SUCCESS);
    CMOS Expected = Before;
    Expected[0x6B] = (UINT8)(Flags & 0xFE);
    EXPECT_EQ(Machine->ExtendedCmos(), Expected) << "flags " << (int)Flags;
  }
}

TEST_F(CmosTest, FastBootOutsideABrowserSessionIsNotFoundAndChangesNothing) {
  FillPattern();
  CMOS Before = Machine->ExtendedCmos();
  EXPECT_EQ(SetFastBootFlagFromBrowser(), EFI_NOT_FOUND);
  EXPECT_EQ(Machine->ExtendedCmos(), Before);
}

// ---------------------------------------------------------------------------------------------
// The handlers as the form browser reaches them: the platform and the setup driver booted, a
// session on a formset.

class BootPolicyHandlerTest : public PLATFORM_BOOT_TEST {
protected:
  std::optional<std::vector<UINT8>> BootOptions() {
    std::vector<UINT8> Bytes(16);
    UINTN Size = Bytes.size();
    UINT32 Attributes = 0;
    if (Boot->RuntimeServices()->GetVariable((CHAR16 *)u"DZ_BootOptions", &gSetupVariableGuid, &Attributes, &Size,
                                             Bytes.data()) != EFI_SUCCESS) {
      return std::nullopt;
    }
    Bytes.resize(Size);
    return Bytes;
  }
};

// The bit follows the browser's copy at once; leaving without saving keeps it and the store.
TEST_F(BootPolicyHandlerTest, FastBootFollowsTheUnsavedBrowserValueAndKeepsTheOtherBits) {
  StartPlatform();
  Machine->ExtendedCmos()[0x6B] = 0xA4;
  auto Saved = BootOptions();
  ASSERT_TRUE(Saved.has_value());
  const EMU_BROWSER_FORMSET *Advanced = Browser->FindFormset("Advanced");
  ASSERT_NE(Advanced, nullptr);
  {
    EMU_BROWSER_SESSION Session(*Browser, {Advanced->HiiHandle}, &Advanced->Guid, 0);
    ASSERT_EQ(Session.Status(), EFI_SUCCESS);
    ASSERT_TRUE(Boot->Call([&] { EXPECT_EQ(Session.Change(0x3002, 1), EFI_SUCCESS); }));
    EXPECT_EQ(Machine->ExtendedCmos()[0x6B], 0xA5);
    ASSERT_TRUE(Boot->Call([&] { EXPECT_EQ(Session.Change(0x3002, 0), EFI_SUCCESS); }));
    EXPECT_EQ(Machine->ExtendedCmos()[0x6B], 0xA4);
    ASSERT_TRUE(Boot->Call([&] { EXPECT_EQ(Session.Change(0x3002, 1), EFI_SUCCESS); }));
    ASSERT_TRUE(Boot->Call([&] { Session.Discard(); Session.Leave(); }));
  }
  EXPECT_EQ(Machine->ExtendedCmos()[0x6B], 0xA5);
  EXPECT_EQ(BootOptions(), Saved);
}

// Only the value 1 turns fast boot on.
TEST_F(BootPolicyHandlerTest, FastBootByteOfTwoClearsTheBit) {
  StartPlatform();
  std::vector<UINT8> Options = *BootOptions();
  Options[2] = 2;
  ASSERT_EQ(Boot->RuntimeServices()->SetVariable(
                (CHAR16 *)u"DZ_BootOptions", &gSetupVariableGuid,
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                Options.size(), Options.data()),
            EFI_SUCCESS);
  Machine->ExtendedCmos()[0x6B] = 0xFF;
  const EMU_BROWSER_FORMSET *Advanced = Browser->FindFormset("Advanced");
  ASSERT_NE(Advanced, nullptr);
  EMU_BROWSER_SESSION Session(*Browser, {Advanced->HiiHandle}, &Advanced->Guid, 0);
  ASSERT_EQ(Session.Status(), EFI_SUCCESS);
  // The handler reads byte 2 of the browser's copy, which the session loaded from the store,
  // not the value the callback brings.
  EXPECT_EQ(Select(0x3002, EFI_IFR_TYPE_BOOLEAN), EFI_SUCCESS);
  EXPECT_EQ(Machine->ExtendedCmos()[0x6B], 0xFE);
}

struct RESTART_CASE {
  const char *Name;
  bool WithSetupUi;
  std::vector<EFI_INPUT_KEY> Keys;  // typed at the confirmation
  bool Restarts;
};
void PrintTo(const RESTART_CASE &Case, std::ostream *Os) { *Os << Case.Name; }

class OptionRomManagementTest : public BootPolicyHandlerTest, public ::testing::WithParamInterface<RESTART_CASE> {};

// Selecting the entry on the UEFI Drivers form: a restart only when the user agrees, with the
// start-up key request in CMOS and the checksum left alone; otherwise nothing written and the
// browser stays on the form.
TEST_P(OptionRomManagementTest, RestartsIntoTheApplicationOnlyWhenConfirmed) {
  const RESTART_CASE &Case = GetParam();
  if (!Case.WithSetupUi) {
    Machine->Faults().HideProtocol(gSetupBrowserControlProtocolGuid);
  }
  StartPlatform();
  for (size_t Index = 0; Index < 256; Index++) {
    Machine->ExtendedCmos()[Index] = (UINT8)(Index ^ 0x5A);
  }
  CMOS Before = Machine->ExtendedCmos();
  const EMU_BROWSER_FORMSET *Drivers = Browser->FindFormset("UEFI Drivers");
  ASSERT_NE(Drivers, nullptr);
  for (const EFI_INPUT_KEY &Key : Case.Keys) {
    Boot->Console().QueueKey(Key.ScanCode, Key.UnicodeChar);
  }
  CMOS Expected = Before;
  if (Case.Restarts) {
    // The callback as the browser sends it for the ref; the reset ends the boot inside it.
    bool Returned = true;
    (VOID)Select(0xf001, EFI_IFR_TYPE_REF, &Returned);
    EXPECT_FALSE(Returned);
    ASSERT_TRUE(Boot->Reset().has_value());
    EXPECT_EQ(Boot->Reset()->Type, EfiResetCold);
    EXPECT_EQ(Boot->Reset()->Status, EFI_SUCCESS);
    EXPECT_FALSE(Boot->Running());
    Expected[0x6C] = 0x00;
    Expected[0x6D] = 0x0D;
    Expected[0x6E] = 0x00;
  } else {
    EMU_BROWSER_SESSION Session(*Browser, {Drivers->HiiHandle}, &Drivers->Guid, 0);
    ASSERT_EQ(Session.Status(), EFI_SUCCESS);
    ASSERT_TRUE(Boot->Call([&] { EXPECT_EQ(Session.Select(0xf001), EFI_SUCCESS); }));
    EXPECT_FALSE(Boot->Reset().has_value());
    EXPECT_EQ(Session.FormId(), 1);
    EXPECT_FALSE(Session.Done());
  }
  EXPECT_EQ(Machine->ExtendedCmos(), Expected);
  if (Case.WithSetupUi) {
    EXPECT_NE(Boot->ConsoleText().find("The system will restart now."), std::string::npos);
  }
  if (Case.Restarts) {
    // The request is there for the firmware of the next start of the same machine.
    Boot.reset();
    Boot = Machine->StartBoot();
    ASSERT_TRUE(Machine->LastReset().has_value());
    EXPECT_EQ(Machine->LastReset()->Type, EfiResetCold);
    EXPECT_EQ(Machine->ExtendedCmos()[0x6D], 0x0D);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRomManagementTest,
    ::testing::Values(RESTART_CASE{"NoBrowserControl", false, {}, false},
                      RESTART_CASE{"Declined", true, {{SCAN_NULL, u'n'}}, false},
                      RESTART_CASE{"DeclinedUpperCase", true, {{SCAN_NULL, u'N'}}, false},
                      RESTART_CASE{"Escaped", true, {{SCAN_ESC, 0}}, false},
                      RESTART_CASE{"NoKeyCanCome", true, {}, false},
                      RESTART_CASE{"Confirmed", true, {{SCAN_NULL, u'y'}}, true},
                      RESTART_CASE{"ConfirmedUpperCase", true, {{SCAN_NULL, u'Y'}}, true},
                      RESTART_CASE{"ConfirmedWithEnter", true, {{SCAN_NULL, CHAR_CARRIAGE_RETURN}}, true},
                      RESTART_CASE{"OtherKeysAreIgnored", true, {{SCAN_NULL, u'x'}, {SCAN_F3, 0}, {SCAN_NULL, u'y'}}, true}),
    [](const ::testing::TestParamInfo<RESTART_CASE> &Info) { return Info.param.Name; });

}  // namespace
