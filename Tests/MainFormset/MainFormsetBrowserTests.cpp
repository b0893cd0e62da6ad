// The "Main" formset as SetupPages publishes it, in the emulator's form browser: what its
// conditions show, gray and hide for the flag bytes other components write, and what the
// standard defaults load.
#include <gtest/gtest.h>

#include "Emulator.h"
#include "BrowserTestSupport.h"
#include "FormBrowser.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Forms of the formset by their form ids.
enum : EFI_FORM_ID {
  kSystemInformation = 2,
  kAdvancedSystemInformation = 3,
  kUpdateSystemBios = 10,
};

class MainFormsetBrowser : public ::testing::Test {
protected:
  void SetUp() override {
    mMachine = EMU_MACHINE::Create();
    mBoot = mMachine->StartBoot();
    ASSERT_EQ(mBoot->RunImage("SetupPages"), EFI_SUCCESS);
    // Loaded and saved through the driver's ConfigAccess, as a platform's browser does.
    mBrowser = BrowserTest::RoutedBrowser(*mMachine, *mBoot, "Main");
    ASSERT_NE(mBrowser, nullptr);
    mFormset = mBrowser->FindFormset("Main");
    ASSERT_NE(mFormset, nullptr) << mBrowser->LastError();
  }

  void Set(const std::string &Varstore, UINT16 Offset, UINT64 Value, UINT8 Width = 1) {
    ASSERT_EQ(mBrowser->SetVariableBytes(*mFormset, Varstore, Offset, Value, Width), EFI_SUCCESS)
        << Varstore << "[" << Offset << "]";
  }

  // A statement by a short key: "subtitle 989", "text 983/984" (prompt/value),
  // "q 0x000C" (a question).
  static std::string Key(const EMU_BROWSER_STATEMENT &Statement) {
    char Buffer[32];
    if (Statement.IsQuestion) {
      std::snprintf(Buffer, sizeof(Buffer), "q 0x%04X", Statement.QuestionId);
    } else if (Statement.Kind == EMU_STATEMENT_KIND::Text) {
      std::snprintf(Buffer, sizeof(Buffer), "text %u/%u", Statement.Prompt, Statement.TextTwo);
    } else {
      std::snprintf(Buffer, sizeof(Buffer), "%s %u", EmuStatementKindName(Statement.Kind), Statement.Prompt);
    }
    return Buffer;
  }

  EMU_FORM_VIEW View(EFI_FORM_ID FormId) {
    std::optional<EMU_FORM_VIEW> View = mBrowser->ViewForm(*mFormset, FormId);
    EXPECT_TRUE(View.has_value()) << "form " << FormId;
    if (View) {
      EXPECT_TRUE(View->Errors.empty()) << View->Errors.front();
    }
    return View ? *View : EMU_FORM_VIEW{};
  }

  // The statements a user sees (shown or grayed), in form order.
  std::vector<std::string> Visible(EFI_FORM_ID FormId) {
    std::vector<std::string> Keys;
    for (const EMU_STATEMENT_VIEW &Statement : View(FormId).Statements) {
      if (Statement.State != EMU_STATEMENT_STATE::Hidden) {
        Keys.push_back(Key(*Statement.Statement));
      }
    }
    return Keys;
  }

  bool Has(EFI_FORM_ID FormId, const std::string &StatementKey) {
    std::vector<std::string> Keys = Visible(FormId);
    return std::find(Keys.begin(), Keys.end(), StatementKey) != Keys.end();
  }

  // The visible statements of Keys, in the order given.
  std::vector<std::string> VisibleOf(EFI_FORM_ID FormId, const std::vector<std::string> &Keys) {
    std::vector<std::string> All = Visible(FormId), Out;
    for (const std::string &K : Keys) {
      if (std::find(All.begin(), All.end(), K) != All.end()) {
        Out.push_back(K);
      }
    }
    return Out;
  }

  EMU_STATEMENT_STATE StateOf(EFI_FORM_ID FormId, EFI_QUESTION_ID QuestionId) {
    std::optional<EMU_STATEMENT_STATE> State = BrowserTest::StatementState(*mBrowser, "Main", FormId, QuestionId);
    EXPECT_TRUE(State.has_value()) << "question 0x" << std::hex << QuestionId;
    return State.value_or(EMU_STATEMENT_STATE::Hidden);
  }

  std::unique_ptr<EMU_MACHINE> mMachine;
  std::unique_ptr<EMU_BOOT> mBoot;
  EMU_FORM_BROWSER *mBrowser = nullptr;
  const EMU_BROWSER_FORMSET *mFormset = nullptr;
};

// --- Form 2: the basic and the full view --------------------------------------------------

const std::vector<std::string> kViewSwitched = {
    "subtitle 871",  // "System Information" heading (full view)
    "subtitle 989",  // "BASIC SYSTEM INFORMATION" (basic view)
    "q 0x000C",      // "Show Advanced System Information"
    "text 983/984",  // "Feature Byte"
    "text 669/985", "text 669/986", "text 669/987", "text 669/988",
    "text 878/879",  // "System Board ID"
    "text 880/881",  // "System Board CT Number"
};

TEST_F(MainFormsetBrowser, SystemInformationBasicView) {
  Set("SetupMemFlags", 2, 0);
  EXPECT_EQ(VisibleOf(kSystemInformation, kViewSwitched), (std::vector<std::string>{"subtitle 989", "q 0x000C"}));
  std::string Text = BrowserTest::RenderForm(*mBrowser, "Main", kSystemInformation);
  EXPECT_NE(Text.find("BASIC SYSTEM INFORMATION"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Show Advanced System Information"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("Feature Byte"), std::string::npos) << Text;
}

TEST_F(MainFormsetBrowser, SystemInformationFullView) {
  Set("SetupMemFlags", 2, 1);
  EXPECT_EQ(VisibleOf(kSystemInformation, kViewSwitched),
            (std::vector<std::string>{"subtitle 871", "text 983/984", "text 669/985", "text 669/986", "text 669/987",
                                      "text 669/988", "text 878/879", "text 880/881"}));
  std::string Text = BrowserTest::RenderForm(*mBrowser, "Main", kSystemInformation);
  EXPECT_EQ(Text.find("BASIC SYSTEM INFORMATION"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("Show Advanced System Information"), std::string::npos) << Text;
}

TEST_F(MainFormsetBrowser, SystemInformationAlwaysShowsTheServiceLines) {
  for (UINT64 View : {0, 1}) {
    Set("SetupMemFlags", 2, View);
    for (const char *Key : {"text 923/873", "text 931/900", "text 919/901", "subtitle 872", "text 890/891",
                            "text 932/902", "text 882/883", "text 933/903", "text 1027/906", "subtitle 934"}) {
      EXPECT_TRUE(Has(kSystemInformation, Key)) << Key << " with SetupMemFlags[2] = " << View;
    }
  }
}

// --- Processors and memory lines ---------------------------------------------------------

const std::vector<std::string> kProcessor1 = {"subtitle 1017", "text 928/892",   "text 994/995",  "text 894/895",
                                              "text 897/898",  "text 997/998",   "text 1000/1001"};
const std::vector<std::string> kProcessor2 = {"subtitle 1018", "text 928/893",  "text 894/896",  "text 897/899",
                                              "text 994/996",  "text 997/999",  "text 1000/1002"};
const std::vector<std::string> kMemory1 = {"text 1003/1004", "text 952/951", "text 954/953", "text 956/955",
                                           "text 958/957",   "text 960/959", "text 962/961", "text 964/963",
                                           "text 966/965"};
const std::vector<std::string> kMemory2 = {"text 968/967", "text 970/969", "text 972/971", "text 974/973",
                                           "text 976/975", "text 978/977", "text 980/979", "text 982/981"};

std::vector<std::string> Prefix(const std::vector<std::string> &Keys, size_t Count) {
  return std::vector<std::string>(Keys.begin(), Keys.begin() + std::min(Count, Keys.size()));
}

TEST_F(MainFormsetBrowser, ProcessorOneWithThreeMemoryLinesAndNoProcessorTwo) {
  // DzCpuFlags = 01 00 03 00 00 00
  Set("DzCpuFlags", 0, 1);
  Set("DzCpuFlags", 2, 3, 2);
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kProcessor1), kProcessor1);
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kMemory1), Prefix(kMemory1, 4));  // speed + 3 lines
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kProcessor2), std::vector<std::string>{});
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kMemory2), std::vector<std::string>{});
  EXPECT_TRUE(Has(kSystemInformation, "text 929/892"));
  EXPECT_FALSE(Has(kSystemInformation, "text 930/893"));
}

TEST_F(MainFormsetBrowser, MemoryLineCounts) {
  struct CASE {
    UINT64 Count;
    size_t Processor1Lines;  // memory speed included
    size_t Processor2Lines;
  } const Cases[] = {{0, 0, 0}, {1, 2, 1}, {7, 8, 7}, {8, 9, 8}, {9, 9, 8}, {0x0100, 9, 8}};
  Set("DzCpuFlags", 0, 1);
  Set("DzCpuFlags", 1, 1);
  for (const CASE &Case : Cases) {
    Set("DzCpuFlags", 2, Case.Count, 2);
    Set("DzCpuFlags", 4, Case.Count, 2);
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kMemory1), Prefix(kMemory1, Case.Processor1Lines))
        << "count " << Case.Count;
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kMemory2), Prefix(kMemory2, Case.Processor2Lines))
        << "count " << Case.Count;
  }
}

TEST_F(MainFormsetBrowser, AnAbsentProcessorHidesItsLinesWhateverTheirCount) {
  Set("DzCpuFlags", 2, 8, 2);
  Set("DzCpuFlags", 4, 8, 2);
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kMemory1), std::vector<std::string>{});
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kMemory2), std::vector<std::string>{});
  Set("DzCpuFlags", 1, 1);
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kProcessor2), kProcessor2);
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kMemory2), kMemory2);
  EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kProcessor1), std::vector<std::string>{});
}

// --- Feature byte continuation lines -----------------------------------------------------

const std::vector<std::string> kFeatureLines = {"text 983/984", "text 669/985", "text 669/986", "text 669/987",
                                                "text 669/988"};

TEST_F(MainFormsetBrowser, FeatureByteContinuationLines) {
  struct CASE {
    UINT64 Lines;
    size_t Shown;  // the "Feature Byte" line included
  } const Cases[] = {{0, 5}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 5}};
  Set("SetupMemFlags", 2, 1);  // the full view of form 2 shows them too
  for (const CASE &Case : Cases) {
    Set("SetupMemFlags", 1, Case.Lines);
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kFeatureLines), Prefix(kFeatureLines, Case.Shown))
        << "SetupMemFlags[1] = " << Case.Lines;
    EXPECT_EQ(VisibleOf(kSystemInformation, kFeatureLines), Prefix(kFeatureLines, Case.Shown))
        << "SetupMemFlags[1] = " << Case.Lines;
  }
}

// --- Firmware lines ----------------------------------------------------------------------

const std::vector<std::string> kUsbTypeC = {"text 856/0",   "text 857/858", "text 857/859", "text 857/860",
                                            "text 857/861", "text 857/862", "text 857/863"};

TEST_F(MainFormsetBrowser, UsbTypeCControllerLines) {
  for (UINT64 Count = 0; Count <= 7; Count++) {
    Set("DZ_UsbTypeCCount", 0, Count);
    size_t Expected = Count == 0 ? 0 : 1 + std::min<size_t>(Count, 6);
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, kUsbTypeC), Prefix(kUsbTypeC, Expected)) << "count " << Count;
  }
}

TEST_F(MainFormsetBrowser, EmbeddedControllerAndSuperIoLines) {
  struct CASE {
    UINT64 Value;
    std::vector<std::string> Shown;
  } const Cases[] = {
      {0, {"text 922/910"}},
      {1, {"text 921/909"}},
      {2, {"text 921/909", "text 922/910"}},
  };
  for (const CASE &Case : Cases) {
    Set("PlatformSupport", 16, Case.Value);
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, {"text 921/909", "text 922/910"}), Case.Shown)
        << "PlatformSupport[16] = " << Case.Value;
  }
}

TEST_F(MainFormsetBrowser, PlatformSupportBytesHideTheirLines) {
  struct CASE {
    UINT16 Offset;
    std::vector<std::string> Lines;
  } const Cases[] = {
      {7, {"text 1005/1006", "text 1007/1008"}},  // ME firmware
      {0, {"text 911/912"}},                      // primary battery
      {1, {"text 913/914"}},                      // secondary battery
      {38, {"text 924/925", "text 926/927"}},     // panel
  };
  for (const CASE &Case : Cases) {
    Set("PlatformSupport", Case.Offset, 0);
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, Case.Lines), std::vector<std::string>{}) << Case.Offset;
    Set("PlatformSupport", Case.Offset, 1);
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, Case.Lines), Case.Lines) << Case.Offset;
  }
}

TEST_F(MainFormsetBrowser, CommunicationBlockFollowsTheMacAddresses) {
  const std::vector<std::string> Block = {"subtitle 1011", "text 1012/1013", "text 1014/1015"};
  struct CASE {
    UINT64 Mac1;  // PlatformSupport[31]
    UINT64 Mac2;  // PlatformSupport[26]
    std::vector<std::string> Shown;
  } const Cases[] = {
      {0, 0, {}},
      {1, 0, {"subtitle 1011", "text 1012/1013"}},
      {0, 1, {"subtitle 1011", "text 1014/1015"}},
      {1, 1, Block},
  };
  for (const CASE &Case : Cases) {
    Set("PlatformSupport", 31, Case.Mac1);
    Set("PlatformSupport", 26, Case.Mac2);
    EXPECT_EQ(VisibleOf(kAdvancedSystemInformation, Block), Case.Shown) << Case.Mac1 << "/" << Case.Mac2;
  }
}

// --- Form 10: network update entries -----------------------------------------------------

TEST_F(MainFormsetBrowser, FactoryConfigFlagHidesTheNetworkUpdateEntries) {
  Set("DzNetUpdateBiosViaNetwork", 0, 1);
  Set("DzNetBiosUpdateServerBaseSourceType", 0, 0);
  const std::vector<EFI_QUESTION_ID> Network = {0x7002, 0x0015, 0x0016, 0x0017};
  const std::vector<EFI_QUESTION_ID> Kept = {0x0012, 0x0013, 0x0014, 0x3017, 0x1002};
  for (EFI_QUESTION_ID Question : Network) {
    EXPECT_NE(StateOf(kUpdateSystemBios, Question), EMU_STATEMENT_STATE::Hidden) << std::hex << Question;
  }
  Set("FactoryConfigFlags", 14, 1);
  for (EFI_QUESTION_ID Question : Network) {
    EXPECT_EQ(StateOf(kUpdateSystemBios, Question), EMU_STATEMENT_STATE::Hidden) << std::hex << Question;
  }
  EXPECT_EQ(StateOf(kUpdateSystemBios, 0x7006), EMU_STATEMENT_STATE::Hidden);
  for (EFI_QUESTION_ID Question : Kept) {
    EXPECT_NE(StateOf(kUpdateSystemBios, Question), EMU_STATEMENT_STATE::Hidden) << std::hex << Question;
  }
}

// Exactly one of the two check actions is there, grayed or not.
TEST_F(MainFormsetBrowser, BiosSourceChoosesTheCheckAction) {
  for (UINT64 Locked : {0, 1}) {
    Set("DZ_KeelStartSetup", 2, Locked);
    for (UINT64 Network : {0, 1}) {
      Set("DzNetUpdateBiosViaNetwork", 0, Network);
      SCOPED_TRACE(testing::Message() << "network " << Network << " locked " << Locked);
      Set("DzNetBiosUpdateServerBaseSourceType", 0, 0);
      EXPECT_EQ(VisibleOf(kUpdateSystemBios, {"q 0x7002", "q 0x7006"}), std::vector<std::string>{"q 0x7002"});
      EXPECT_EQ(StateOf(kUpdateSystemBios, 0x7006), EMU_STATEMENT_STATE::Hidden);
      Set("DzNetBiosUpdateServerBaseSourceType", 0, 1);
      EXPECT_EQ(VisibleOf(kUpdateSystemBios, {"q 0x7002", "q 0x7006"}), std::vector<std::string>{"q 0x7006"});
      EXPECT_EQ(StateOf(kUpdateSystemBios, 0x7002), EMU_STATEMENT_STATE::Hidden);
    }
  }
}

// The network entries are grayed while network updates are off or the BIOS version is locked.
TEST_F(MainFormsetBrowser, LockBiosVersionGraysTheNetworkEntries) {
  struct CASE {
    UINT64 Network;  // 0x0015
    UINT64 Locked;   // 0x0012
    EMU_STATEMENT_STATE Entries;
    EMU_STATEMENT_STATE AllowNetwork;
  } const Cases[] = {
      {1, 0, EMU_STATEMENT_STATE::Shown, EMU_STATEMENT_STATE::Shown},
      {1, 1, EMU_STATEMENT_STATE::Grayed, EMU_STATEMENT_STATE::Grayed},
      {0, 0, EMU_STATEMENT_STATE::Grayed, EMU_STATEMENT_STATE::Shown},
      {0, 1, EMU_STATEMENT_STATE::Grayed, EMU_STATEMENT_STATE::Grayed},
  };
  for (UINT64 Source : {0, 1}) {
    Set("DzNetBiosUpdateServerBaseSourceType", 0, Source);
    EFI_QUESTION_ID Check = Source == 0 ? 0x7002 : 0x7006;
    for (const CASE &Case : Cases) {
      Set("DzNetUpdateBiosViaNetwork", 0, Case.Network);
      Set("DZ_KeelStartSetup", 2, Case.Locked);
      SCOPED_TRACE(testing::Message() << "network " << Case.Network << " locked " << Case.Locked << " source "
                                      << Source);
      EXPECT_EQ(StateOf(kUpdateSystemBios, Check), Case.Entries);
      EXPECT_EQ(StateOf(kUpdateSystemBios, 0x0016), Case.Entries);
      EXPECT_EQ(StateOf(kUpdateSystemBios, 0x0017), Case.Entries);
      EXPECT_EQ(StateOf(kUpdateSystemBios, 0x0015), Case.AllowNetwork);
      // The lock itself and the local update stay usable.
      EXPECT_EQ(StateOf(kUpdateSystemBios, 0x0012), EMU_STATEMENT_STATE::Shown);
      EXPECT_EQ(StateOf(kUpdateSystemBios, 0x1002), EMU_STATEMENT_STATE::Shown);
    }
  }
}

// --- Standard defaults --------------------------------------------------------------------

TEST_F(MainFormsetBrowser, StandardDefaults) {
  struct CASE {
    EFI_QUESTION_ID Question;
    const char *Varstore;
    UINT16 Offset;
    UINT8 Width;
    UINT64 Before;
    UINT64 Default;
  } const Cases[] = {
      {0x001D, "DzNetworkTransferOptDataTransferTimeout", 0, 2, 99, 30},  // seconds
      {0x001A, "DzNetBiosUpdateFrequencyType", 0, 1, 0, 2},             // "Monthly"
      {0x0019, "DzNetBiosUpdateServerBaseSourceType", 0, 1, 1, 0},      // the maker's site
      {0x7001, "DzNetBiosUpdateAutomaticSetting", 0, 1, 5, 0},          // "Do not update"
      {0x0014, "BiosRollback", 0, 1, 1, 0},                             // unrestricted
      {0x7106, "DzNetworkTransferOptIpConfigMethods", 0, 1, 1, 0},      // "Automatic"
      {0x001C, "DzNetworkTransferOptDnsOptions", 0, 1, 1, 0},           // "Automatic"
      {0x0015, "DzNetUpdateBiosViaNetwork", 0, 1, 0, 1},
      {0x0013, "DZ_FwUpdate", 0, 1, 0, 1},
      {0x0012, "DZ_KeelStartSetup", 2, 1, 1, 0},
      {0x0018, "DzNetBiosUpdateForceCheckOnNextReboot", 0, 1, 1, 0},
      {0x001B, "DzNetworkTransferOptUseProxy", 0, 1, 1, 0},
      {0x001E, "DzNetworkTransferOptForceHttpNoCache", 0, 1, 1, 0},
      {0x0022, "DzBiosAuditLogOptions", 0, 1, 1, 0},
  };
  for (const CASE &Case : Cases) {
    Set(Case.Varstore, Case.Offset, Case.Before, Case.Width);
  }
  // Flag bytes have no defaults and keep what their writers stored.
  Set("SetupMemFlags", 2, 1);
  Set("FactoryConfigFlags", 14, 1);
  ASSERT_EQ(mBrowser->LoadDefaults(*mFormset, EFI_HII_DEFAULT_CLASS_STANDARD, true), EFI_SUCCESS);
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "question 0x" << std::hex << Case.Question);
    EXPECT_EQ(mBrowser->QuestionValue(*mFormset, Case.Question), std::optional<UINT64>(Case.Default));
    const EMU_BROWSER_VARSTORE *Store = mFormset->FindVarstore(Case.Varstore);
    ASSERT_NE(Store, nullptr);
    std::vector<UINT8> Bytes = mBrowser->VarstoreBytes(*mFormset, Store->VarStoreId);
    ASSERT_GE(Bytes.size(), (size_t)Case.Offset + Case.Width);
    UINT64 Stored = 0;
    for (UINT8 Index = 0; Index < Case.Width; Index++) {
      Stored |= (UINT64)Bytes[Case.Offset + Index] << (8 * Index);
    }
    EXPECT_EQ(Stored, Case.Default);
  }
  EXPECT_EQ(mBrowser->QuestionValue(*mFormset, 0x0035), std::optional<UINT64>(1));
  EXPECT_EQ(mBrowser->QuestionValue(*mFormset, 0x0025), std::optional<UINT64>(1));

  // Written back: a fresh look at the variables sees the defaults.
  ASSERT_EQ(mBrowser->Reload(*mFormset), EFI_SUCCESS);
  EXPECT_EQ(mBrowser->QuestionValue(*mFormset, 0x001D), std::optional<UINT64>(30));
  EXPECT_EQ(mBrowser->QuestionValue(*mFormset, 0x001A), std::optional<UINT64>(2));
}

// The rendered line of the statement whose prompt is Prompt.
std::string LineOf(const std::string &Text, const std::string &Prompt) {
  size_t At = Text.find(Prompt);
  if (At == std::string::npos) {
    return "";
  }
  size_t Start = Text.rfind('\n', At);
  Start = Start == std::string::npos ? 0 : Start + 1;
  size_t End = Text.find('\n', At);
  return Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

TEST_F(MainFormsetBrowser, DefaultsShowInTheRenderedForms) {
  Set("DzNetUpdateBiosViaNetwork", 0, 0);
  ASSERT_EQ(mBrowser->LoadDefaults(*mFormset), EFI_SUCCESS);
  std::string Preferences = BrowserTest::RenderForm(*mBrowser, "Main", 0x8011);
  EXPECT_NE(LineOf(Preferences, "BIOS Update Frequency").find("Monthly"), std::string::npos) << Preferences;
  EXPECT_NE(LineOf(Preferences, "Automatic BIOS Update Setting").find("Do not update"), std::string::npos)
      << Preferences;
  EXPECT_NE(LineOf(Preferences, "BIOS Source").find("Manufacturer Web Site"), std::string::npos) << Preferences;
  std::string Network = BrowserTest::RenderForm(*mBrowser, "Main", 0x8013);
  EXPECT_NE(LineOf(Network, "Data transfer timeout").find("30"), std::string::npos) << Network;
}

}  // namespace
