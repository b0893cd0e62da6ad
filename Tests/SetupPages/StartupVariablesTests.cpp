// The volatile variables the setup driver writes at every boot and refreshes at End of DXE, with
// the reference platform's feature and factory-mode services or with stand-ins the test controls.
#include "SetupPagesTestSupport.h"

#include "EmuSmm.h"

#include <Guid/SetupVariable.h>
#include <Protocol/PlatformFeature.h>

#include <array>
#include <optional>

namespace {

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | kBsRt;

using FEATURES = std::array<UINT8, 32>;

// Every feature byte different and nonzero: PF[k] = 0x40 + k.
FEATURES DistinctFeatures() {
  FEATURES Features{};
  for (size_t Index = 0; Index < Features.size(); Index++) {
    Features[Index] = (UINT8)(0x40 + Index);
  }
  return Features;
}

std::string FeaturesHex(const FEATURES &Features) { return EmuHexBytes(Features.data(), Features.size()); }

// Where each "PlatformSupport" byte comes from at entry: a feature byte, or -1 for zero.
// Byte 27 is the platform query's answer and byte 32 waits for End of DXE.
constexpr int kSupportSource[39] = {
    6,  7,  -1, -1, -1, -1, -1, 8,  0,  1,  -1, 2,  3,  -1, 4,  5,  9,  10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, -1, 20, 21, 22, 23, -1, 25, 26, 27, 29, 30, 31,
};

std::vector<UINT8> ExpectedSupport(const FEATURES &Features) {
  std::vector<UINT8> Bytes(39, 0);
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    if (kSupportSource[Index] >= 0) {
      Bytes[Index] = Features[kSupportSource[Index]];
    }
  }
  return Bytes;
}

// A feature service the test controls: the bytes it answers and how often it was asked.
struct FAKE_FEATURES {
  FEATURES Bytes{};
  EFI_STATUS Status = EFI_SUCCESS;
  unsigned Calls = 0;
};
FAKE_FEATURES *mFakeA = nullptr;
FAKE_FEATURES *mFakeB = nullptr;

EFI_STATUS EFIAPI FakeGetFeaturesA(PLATFORM_FEATURES *Features) {
  mFakeA->Calls++;
  std::memcpy(Features->Bytes, mFakeA->Bytes.data(), 32);
  return mFakeA->Status;
}
EFI_STATUS EFIAPI FakeGetFeaturesB(PLATFORM_FEATURES *Features) {
  mFakeB->Calls++;
  std::memcpy(Features->Bytes, mFakeB->Bytes.data(), 32);
  return mFakeB->Status;
}

BOOLEAN mFactoryAnswer = FALSE;
BOOLEAN EFIAPI FakeIsFactoryMode() { return mFactoryAnswer; }

EMU_MACHINE_CONFIG WithProfile(const std::string &ProfileJson) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = ProfileJson;
  return Config;
}

class StartupBoot : public SETUP_BOOT {
public:
  explicit StartupBoot(const std::string &ProfileJson = "{}") : SETUP_BOOT(WithProfile(ProfileJson)) {
    mFakeA = &FakeA;
    mFakeB = &FakeB;
  }
  ~StartupBoot() {
    Boot.reset();
    mFakeA = mFakeB = nullptr;
  }

  EFI_HANDLE Install(const EFI_GUID &Guid, VOID *Interface) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Boot->BootServices()->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Guid),
                                                              EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
    return Handle;
  }

  void SetVariable(const std::u16string &Name, UINT32 Attributes, const std::vector<UINT8> &Data) {
    ASSERT_EQ(Boot->RuntimeServices()->SetVariable((CHAR16 *)Name.c_str(), &gSetupVariableGuid, Attributes,
                                                   Data.size(), (VOID *)Data.data()),
              EFI_SUCCESS);
  }

  const EMU_VARIABLE *Variable(const std::u16string &Name) { return Machine->Variables().Find(Name, gSetupVariableGuid); }

  std::vector<UINT8> Bytes(const std::u16string &Name) {
    const EMU_VARIABLE *V = Variable(Name);
    return V != nullptr ? V->Data : std::vector<UINT8>{};
  }

  FAKE_FEATURES FakeA, FakeB;
  PLATFORM_FEATURE_PROTOCOL FeatureA{FakeGetFeaturesA};
  PLATFORM_FEATURE_PROTOCOL FeatureB{FakeGetFeaturesB};
  FACTORY_MODE_PROTOCOL FactoryMode{FakeIsFactoryMode};
};

std::string Profile(const FEATURES &Features, bool FactoryMode) {
  return std::string(R"({"platformFeatures": ")") + FeaturesHex(Features) + R"(", "factoryMode": )" +
         (FactoryMode ? "true" : "false") + "}";
}

// What a boot with the reference platform leaves, variable by variable, in the order written.
struct STARTUP_VARIABLE {
  const char16_t *Name;
  std::vector<UINT8> Bytes;
};

TEST(StartupVariables, EachVariableAfterABootInWritingOrder) {
  const FEATURES Features = DistinctFeatures();
  StartupBoot Setup(Profile(Features, true));
  Setup.SetVariable(u"HddOptions", kNvBsRt, {2, 0});
  ASSERT_EQ(Setup.Boot->RunImage("SmmHandlers"), EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);

  std::vector<UINT8> Support = ExpectedSupport(Features);
  Support[27] = 1;  // the default board has the clear-password jumper
  const std::vector<STARTUP_VARIABLE> Expected = {
      {u"PlatformSupport", Support},
      {u"SetupMiscMemFlags", {0, 0, 0, 0, 0, 0}},
      {u"SetupMemFlags", {0, 0, 0, 1, 0}},
      {u"SecurityMemFlags", {0, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
      {u"MudAndSysIdsDisplay", {0, 0}},
      {u"RestoreApplyDisplay", {0, 0, 0, 0}},
      {u"PwDisplay", {0, 0}},
      {u"SecurePlatformManagementDisplay", {0, 0, 0}},
  };
  std::vector<std::u16string> Written;
  for (const EMU_VARIABLE &V : Setup.Machine->Variables().All()) {
    if (EmuGuidEqual(V.Guid, gSetupVariableGuid) && (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      Written.push_back(V.Name);
    }
  }
  ASSERT_EQ(Written.size(), Expected.size());
  for (size_t Index = 0; Index < Expected.size(); Index++) {
    SCOPED_TRACE(EmuUtf8FromUcs2(Expected[Index].Name));
    EXPECT_EQ(Written[Index], Expected[Index].Name) << "position " << Index;
    const EMU_VARIABLE *V = Setup.Variable(Expected[Index].Name);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->Attributes, kBsRt);
    EXPECT_EQ(EmuHexBytes(V->Data.data(), V->Data.size()),
              EmuHexBytes(Expected[Index].Bytes.data(), Expected[Index].Bytes.size()));
  }
}

// Byte 27 is the platform query's answer to request 0 (the board has a clear-password jumper),
// asked only when the feature service answered.
struct QUERY_CASE {
  const char *Name;
  const char *Smm;  // the profile's "smm" section
  bool RunHandlers;
  bool Features;
  UINT8 Byte27;
  unsigned Dispatched;
};

void PrintTo(const QUERY_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

const QUERY_CASE kQueryCases[] = {
    {"JumperFitted", R"({"clearPasswordJumper": "fitted"})", true, true, 1, 1},
    {"JumperRemoved", R"({"clearPasswordJumper": "removed"})", true, true, 1, 1},
    {"NoJumper", R"({"clearPasswordJumper": "none"})", true, true, 0, 1},
    {"NoHandler", R"({"clearPasswordJumper": "fitted"})", false, true, 0, 0},
    {"NoSmmCommunication", R"({"communication": false})", false, true, 0, 0},
    {"NoRegionTable", R"({"regionTable": null})", true, true, 0, 0},
    {"NoFeatureService", R"({"clearPasswordJumper": "fitted"})", true, false, 0, 0},
};

class StartupPlatformQuery : public ::testing::TestWithParam<QUERY_CASE> {};

TEST_P(StartupPlatformQuery, AnswersByte27) {
  const QUERY_CASE &Case = GetParam();
  const FEATURES Features = DistinctFeatures();
  std::string Json = std::string(R"({"smm": )") + Case.Smm +
                     (Case.Features ? R"(, "platformFeatures": ")" + FeaturesHex(Features) + "\"}"
                                    : std::string(R"(, "platformFeatures": null})"));
  StartupBoot Setup(Json);
  if (Case.RunHandlers) {
    ASSERT_EQ(Setup.Boot->RunImage("SmmHandlers"), EFI_SUCCESS);
  }
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  std::vector<UINT8> Expected = Case.Features ? ExpectedSupport(Features) : std::vector<UINT8>(39, 0);
  Expected[27] = Case.Byte27;
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), Expected);
  EXPECT_EQ(EmuSmmDispatchCount(*Setup.Boot), Case.Dispatched);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupPlatformQuery, ::testing::ValuesIn(kQueryCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(StartupVariables, VolatileFlagsAreGoneAfterAResetAndWrittenAgain) {
  StartupBoot Setup(Profile(DistinctFeatures(), false));
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  Setup.Boot.reset();
  Setup.Boot = Setup.Machine->StartBoot();
  EXPECT_EQ(Setup.Variable(u"PlatformSupport"), nullptr);
  EXPECT_EQ(Setup.Variable(u"SecurityMemFlags"), nullptr);
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), ExpectedSupport(DistinctFeatures()));
}

TEST(StartupVariables, WithoutAFeatureServicePlatformSupportStaysZero) {
  StartupBoot Setup(R"({"platformFeatures": null})");
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  EXPECT_EQ(Setup.Machine->Variables().Find(u"PlatformSupport", gSetupVariableGuid), nullptr);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), std::vector<UINT8>(39, 0));
  Setup.Boot->SignalEndOfDxe();
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), std::vector<UINT8>(39, 0));
}

TEST(StartupVariables, AProfileWithoutFeatureBytesGetsThePlatformDefaults) {
  StartupBoot Setup;
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  // Serial port A, the embedded LAN controller and CD-ROM boot, nothing else.
  std::vector<UINT8> Expected(39, 0);
  Expected[18] = Expected[31] = Expected[37] = 1;
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), Expected);
}

TEST(StartupVariables, FailingFeatureServiceLeavesPlatformSupportZero) {
  StartupBoot Setup;
  Setup.FakeA.Bytes = DistinctFeatures();
  Setup.FakeA.Status = EFI_DEVICE_ERROR;
  Setup.Install(gPlatformFeatureProtocolGuid, &Setup.FeatureA);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), std::vector<UINT8>(39, 0)) << "the bytes it filled are not used";
  Setup.Boot->SignalEndOfDxe();
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), std::vector<UINT8>(39, 0));
}

// End of DXE refreshes bytes 32 and 37 from the service found at entry, once.
TEST(StartupVariables, EndOfDxeRefreshesUsbAndCdRomBytesOnce) {
  StartupBoot Setup;
  Setup.FakeA.Bytes = DistinctFeatures();
  Setup.FakeA.Bytes[24] = 1;
  Setup.Install(gPlatformFeatureProtocolGuid, &Setup.FeatureA);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  std::vector<UINT8> AtEntry = Setup.Bytes(u"PlatformSupport");
  EXPECT_EQ(AtEntry[32], 0);
  EXPECT_EQ(AtEntry[37], 0x40 + 30);
  EXPECT_EQ(Setup.FakeA.Calls, 1u);

  // The platform's answers change before End of DXE.
  FEATURES Later{};
  Later.fill(0x11);
  Later[24] = 1;
  Later[30] = 0x77;
  Setup.FakeA.Bytes = Later;
  EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 1u);
  Setup.Boot->SignalEndOfDxe();
  std::vector<UINT8> Refreshed = AtEntry;
  Refreshed[32] = 1;
  Refreshed[37] = 0x77;
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), Refreshed) << "only bytes 32 and 37 change";
  EXPECT_EQ(Setup.Variable(u"PlatformSupport")->Attributes, kBsRt);
  EXPECT_EQ(Setup.FakeA.Calls, 2u);

  // The handler closed its event: a second signal runs nothing.
  EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
  Setup.Boot->SignalEndOfDxe();
  EXPECT_EQ(Setup.FakeA.Calls, 2u);
}

TEST(StartupVariables, EndOfDxeUsesTheCachedFeatureInterface) {
  StartupBoot Setup;
  Setup.FakeA.Bytes = DistinctFeatures();
  Setup.FakeB.Bytes.fill(0x22);
  EFI_HANDLE Handle = Setup.Install(gPlatformFeatureProtocolGuid, &Setup.FeatureA);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  // The first interface is replaced; the driver keeps the one it found.
  ASSERT_EQ(Setup.Boot->BootServices()->ReinstallProtocolInterface(Handle, &gPlatformFeatureProtocolGuid,
                                                                    &Setup.FeatureA, &Setup.FeatureB),
            EFI_SUCCESS);
  Setup.Boot->SignalEndOfDxe();
  EXPECT_EQ(Setup.FakeA.Calls, 2u);
  EXPECT_EQ(Setup.FakeB.Calls, 0u);
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport")[37], 0x40 + 30);
}

TEST(StartupVariables, AFeatureServiceMissingAtEntryIsLookedUpAgainAtEndOfDxe) {
  StartupBoot Setup;
  Setup.FakeA.Bytes = DistinctFeatures();
  Setup.FakeA.Bytes[24] = 1;
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), std::vector<UINT8>(39, 0));
  Setup.Install(gPlatformFeatureProtocolGuid, &Setup.FeatureA);
  Setup.Boot->SignalEndOfDxe();
  std::vector<UINT8> Expected(39, 0);
  Expected[32] = 1;
  Expected[37] = 0x40 + 30;
  EXPECT_EQ(Setup.Bytes(u"PlatformSupport"), Expected);
}

// "PlatformSupport" as another component may leave it before End of DXE: the refresh happens
// only for a readable 39-byte table.
struct END_OF_DXE_CASE {
  const char *Name;
  std::optional<size_t> RewrittenSize;  // rewritten before End of DXE (attributes BS+RT)
  bool FailRead;
  bool Refreshed;
};

void PrintTo(const END_OF_DXE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

const END_OF_DXE_CASE kEndOfDxeCases[] = {
    {"Untouched", std::nullopt, false, true},
    {"Rewritten39", 39, false, true},
    {"Shorter", 38, false, false},
    {"Longer", 40, false, false},
    {"Unreadable", std::nullopt, true, false},
};

class StartupEndOfDxe : public ::testing::TestWithParam<END_OF_DXE_CASE> {};

TEST_P(StartupEndOfDxe, RefreshesOnlyAReadableTableOf39Bytes) {
  const END_OF_DXE_CASE &Case = GetParam();
  StartupBoot Setup;
  Setup.FakeA.Bytes = DistinctFeatures();
  Setup.FakeA.Bytes[24] = 1;
  Setup.Install(gPlatformFeatureProtocolGuid, &Setup.FeatureA);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  if (Case.RewrittenSize) {
    Setup.SetVariable(u"PlatformSupport", kBsRt, std::vector<UINT8>(*Case.RewrittenSize, 0x5A));
  }
  if (Case.FailRead) {
    Setup.Machine->Faults().FailVariable(EMU_VARIABLE_OP::Get, u"PlatformSupport", EFI_DEVICE_ERROR);
  }
  std::vector<UINT8> Before = Setup.Bytes(u"PlatformSupport");
  const UINTN PoolsBefore = Setup.Boot->Allocations().PoolCount;
  Setup.Boot->SignalEndOfDxe();
  std::vector<UINT8> After = Setup.Bytes(u"PlatformSupport");
  std::vector<UINT8> Expected = Before;
  if (Case.Refreshed) {
    Expected[32] = 1;
    Expected[37] = 0x40 + 30;
  }
  EXPECT_EQ(After, Expected);
  EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u) << "the event is closed either way";
  EXPECT_EQ(Setup.Boot->Allocations().PoolCount, PoolsBefore) << "the table read is freed";
}

INSTANTIATE_TEST_SUITE_P(Table, StartupEndOfDxe, ::testing::ValuesIn(kEndOfDxeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Byte 7 of "SecurityMemFlags" by the factory-mode service, byte 9 always 1.
struct FACTORY_CASE {
  const char *Name;
  const char *Profile;
  bool RunPlatform;
  std::optional<BOOLEAN> StandIn;  // a stand-in service answering this instead
  UINT8 Byte7;
};

void PrintTo(const FACTORY_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

const FACTORY_CASE kFactoryCases[] = {
    {"PlatformOn", R"({"factoryMode": true})", true, std::nullopt, 1},
    {"PlatformOff", R"({"factoryMode": false})", true, std::nullopt, 0},
    {"PlatformDefault", "{}", true, std::nullopt, 0},
    {"NoService", R"({"factoryMode": true})", false, std::nullopt, 0},
    {"AnyNonzeroAnswerIsOne", "{}", false, (BOOLEAN)2, 1},
    {"StandInOff", "{}", false, (BOOLEAN)0, 0},
};

class StartupFactoryMode : public ::testing::TestWithParam<FACTORY_CASE> {};

TEST_P(StartupFactoryMode, SetsSecurityMemFlagsByte7) {
  const FACTORY_CASE &Case = GetParam();
  StartupBoot Setup(Case.Profile);
  if (Case.RunPlatform) {
    ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  }
  if (Case.StandIn) {
    mFactoryAnswer = *Case.StandIn;
    Setup.Install(gFactoryModeProtocolGuid, &Setup.FactoryMode);
  }
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  std::vector<UINT8> Expected(10, 0);
  Expected[7] = Case.Byte7;
  Expected[9] = 1;
  EXPECT_EQ(Setup.Bytes(u"SecurityMemFlags"), Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupFactoryMode, ::testing::ValuesIn(kFactoryCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Byte 3 of "SetupMemFlags": set only when "HddOptions" reads and its first byte is 2.
TEST(StartupVariables, HddOptionsModeTwoChecksTheRaidByte) {
  struct CASE {
    std::optional<std::vector<UINT8>> HddOptions;
    bool FailRead;
    UINT8 Byte3;
  };
  const CASE Cases[] = {
      {std::vector<UINT8>{2, 0}, false, 1}, {std::vector<UINT8>{1, 0}, false, 0},
      {std::vector<UINT8>{2}, false, 1},    {std::vector<UINT8>{0, 2}, false, 0},
      {std::nullopt, false, 0},             {std::vector<UINT8>{2, 0}, true, 0},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.HddOptions ? EmuHexBytes(Case.HddOptions->data(), Case.HddOptions->size()) : "absent");
    StartupBoot Setup;
    if (Case.HddOptions) {
      Setup.SetVariable(u"HddOptions", kNvBsRt, *Case.HddOptions);
    }
    if (Case.FailRead) {
      Setup.Machine->Faults().FailVariable(EMU_VARIABLE_OP::Get, u"HddOptions", EFI_DEVICE_ERROR);
    }
    ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    EXPECT_EQ(Setup.Bytes(u"SetupMemFlags"), (std::vector<UINT8>{0, 0, 0, Case.Byte3, 0}));
  }
}

const char16_t *const kFlagVariables[] = {
    u"PlatformSupport", u"SetupMiscMemFlags",   u"SetupMemFlags", u"SecurityMemFlags",
    u"MudAndSysIdsDisplay", u"RestoreApplyDisplay", u"PwDisplay", u"SecurePlatformManagementDisplay",
};
const size_t kFlagSizes[] = {39, 6, 5, 10, 2, 4, 2, 3};

// A display variable another component filled earlier in this boot is zero again.
TEST(StartupVariables, DisplayVariablesLeftFromEarlierInTheBootAreZeroedAgain) {
  StartupBoot Setup;
  for (size_t Index = 4; Index < std::size(kFlagVariables); Index++) {
    Setup.SetVariable(kFlagVariables[Index], kBsRt, std::vector<UINT8>(kFlagSizes[Index], 1));
  }
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  for (size_t Index = 4; Index < std::size(kFlagVariables); Index++) {
    SCOPED_TRACE(EmuUtf8FromUcs2(kFlagVariables[Index]));
    EXPECT_EQ(Setup.Bytes(kFlagVariables[Index]), std::vector<UINT8>(kFlagSizes[Index], 0));
  }
}

// A non-volatile variable planted under a flag name (all ones: edit right, factory mode, ...)
// must not survive the boot's own write.
TEST(StartupVariables, PlantedNonVolatileFlagsAreReplaced) {
  StartupBoot Setup(Profile(DistinctFeatures(), false));
  for (size_t Index = 0; Index < std::size(kFlagVariables); Index++) {
    Setup.SetVariable(kFlagVariables[Index], kNvBsRt, std::vector<UINT8>(kFlagSizes[Index], 1));
  }
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  for (size_t Index = 0; Index < std::size(kFlagVariables); Index++) {
    SCOPED_TRACE(EmuUtf8FromUcs2(kFlagVariables[Index]));
    const EMU_VARIABLE *V = Setup.Variable(kFlagVariables[Index]);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->Attributes, kBsRt);
    ASSERT_EQ(V->Data.size(), kFlagSizes[Index]);
    EXPECT_EQ(V->Data[0], Index == 0 ? 0x40 + 6 : 0);
  }
  EXPECT_EQ(Setup.Bytes(u"SecurityMemFlags")[7], 0);
  EXPECT_EQ(Setup.Bytes(u"SetupMiscMemFlags"), std::vector<UINT8>(6, 0));
}

// A variable whose write fails is missing; the entry and every other variable are unaffected.
class StartupWriteFailure : public ::testing::TestWithParam<size_t> {};

TEST_P(StartupWriteFailure, IsIgnored) {
  const size_t Failing = GetParam();
  StartupBoot Setup(Profile(DistinctFeatures(), true));
  Setup.Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, kFlagVariables[Failing], EFI_OUT_OF_RESOURCES,
                                       gSetupVariableGuid);
  ASSERT_EQ(Setup.Boot->RunImage("PlatformFeatures"), EFI_SUCCESS);
  EXPECT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  for (size_t Index = 0; Index < std::size(kFlagVariables); Index++) {
    SCOPED_TRACE(EmuUtf8FromUcs2(kFlagVariables[Index]));
    const EMU_VARIABLE *V = Setup.Variable(kFlagVariables[Index]);
    if (Index == Failing) {
      EXPECT_EQ(V, nullptr);
    } else {
      ASSERT_NE(V, nullptr);
      EXPECT_EQ(V->Data.size(), kFlagSizes[Index]);
    }
  }
  Setup.Boot->SignalEndOfDxe();
  EXPECT_EQ(Setup.Variable(kFlagVariables[Failing]), nullptr);
  EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupWriteFailure, ::testing::Range<size_t>(0, std::size(kFlagVariables)),
                         [](const auto &Info) { return EmuUtf8FromUcs2(kFlagVariables[Info.param]); });

// The entry still writes every variable when publication fails part-way.
TEST(StartupVariables, AreWrittenWhenPublicationFails) {
  StartupBoot Setup;
  Setup.Machine->Faults().FailInstallMultiple(3, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_OUT_OF_RESOURCES);
  for (size_t Index = 0; Index < std::size(kFlagVariables); Index++) {
    SCOPED_TRACE(EmuUtf8FromUcs2(kFlagVariables[Index]));
    EXPECT_EQ(Setup.Bytes(kFlagVariables[Index]).size(), kFlagSizes[Index]);
  }
}

}  // namespace
