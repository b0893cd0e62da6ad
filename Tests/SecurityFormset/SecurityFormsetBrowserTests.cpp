// The "Security" formset as SetupPages publishes it, in the emulator's form browser: what its
// conditions show, gray and hide for the flag bytes other components write, and what the
// standard defaults load.
#include <gtest/gtest.h>

#include "Emulator.h"
#include "BrowserTestSupport.h"
#include "FormBrowser.h"

#include <string>
#include <vector>

namespace {

using STATE = EMU_STATEMENT_STATE;
constexpr STATE Shown = STATE::Shown, Grayed = STATE::Grayed, Hidden = STATE::Hidden;

// Forms by their form ids.
enum : EFI_FORM_ID {
  kPasswordSettings = 1,
  kTpmEmbeddedSecurity = 3,
  kHardDriveUtilities = 12,
  kSecurePlatformManagement = 13,
};

class SecurityFormsetBrowser : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(mBoot->RunImage("SetupPages"), EFI_SUCCESS);
    // Loaded and saved through the driver's ConfigAccess, as a platform's browser does.
    ASSERT_NE(BrowserTest::RoutedBrowser(*mMachine, *mBoot, "Security"), nullptr);
    mFormset = Browser().FindFormset("Security");
    ASSERT_NE(mFormset, nullptr) << Browser().LastError();
    // Most settings are locked while SetupMiscMemFlags[0] = 0; these tests unlock them unless
    // they test the lock.
    Set("SetupMiscMemFlags", 0, 1);
  }

  EMU_FORM_BROWSER &Browser() { return *EmuFormBrowser(*mBoot); }

  void Set(const std::string &Varstore, UINT16 Offset, UINT64 Value, UINT8 Width = 1) {
    ASSERT_EQ(Browser().SetVariableBytes(*mFormset, Varstore, Offset, Value, Width), EFI_SUCCESS)
        << Varstore << "[" << Offset << "]";
  }

  STATE Question(EFI_FORM_ID FormId, EFI_QUESTION_ID QuestionId) {
    std::optional<STATE> State = BrowserTest::StatementState(Browser(), "Security", FormId, QuestionId);
    EXPECT_TRUE(State.has_value()) << "question 0x" << std::hex << QuestionId;
    return State.value_or(Hidden);
  }

  // The first statement of the form with this English prompt.
  STATE Prompt(EFI_FORM_ID FormId, const std::string &Text) {
    std::optional<STATE> State = BrowserTest::StatementState(Browser(), "Security", FormId, Text);
    EXPECT_TRUE(State.has_value()) << "\"" << Text << "\"";
    return State.value_or(Hidden);
  }

  std::vector<STATE> Prompts(EFI_FORM_ID FormId, const std::vector<std::string> &Texts) {
    std::vector<STATE> States;
    for (const std::string &Text : Texts) {
      States.push_back(Prompt(FormId, Text));
    }
    return States;
  }

  std::unique_ptr<EMU_MACHINE> mMachine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> mBoot = mMachine->StartBoot();
  const EMU_BROWSER_FORMSET *mFormset = nullptr;
};

// --- Form 1: passwords --------------------------------------------------------------------

TEST_F(SecurityFormsetBrowser, AdministratorPasswordSetSelectsCreateOrChange) {
  Set("SetupMiscMemFlags", 1, 0);
  EXPECT_EQ(Question(kPasswordSettings, 0x2027), Shown);   // Create BIOS Administrator Password
  EXPECT_EQ(Question(kPasswordSettings, 0x2015), Hidden);  // Change BIOS Administrator Password
  Set("SetupMiscMemFlags", 1, 1);
  EXPECT_EQ(Question(kPasswordSettings, 0x2027), Hidden);
  EXPECT_EQ(Question(kPasswordSettings, 0x2015), Shown);
  // The power-on password does not follow the administrator's.
  EXPECT_EQ(Question(kPasswordSettings, 0x2028), Shown);
  EXPECT_EQ(Question(kPasswordSettings, 0x2014), Hidden);
}

TEST_F(SecurityFormsetBrowser, PowerOnPasswordSetSelectsCreateOrChange) {
  Set("SetupMiscMemFlags", 2, 1);
  EXPECT_EQ(Question(kPasswordSettings, 0x2028), Hidden);  // Create POST Power-On Password
  EXPECT_EQ(Question(kPasswordSettings, 0x2014), Shown);   // Change POST Power-On Password
  EXPECT_EQ(Question(kPasswordSettings, 0x2027), Shown);
  Set("SetupMiscMemFlags", 2, 0);
  EXPECT_EQ(Question(kPasswordSettings, 0x2028), Shown);
  EXPECT_EQ(Question(kPasswordSettings, 0x2014), Hidden);
}

TEST_F(SecurityFormsetBrowser, PasswordActionsGrayedByTheLockAndThePendingDisplayFlags) {
  const struct {
    UINT64 Unlocked, AdminPending, PowerOnPending;
    STATE Admin, PowerOn;
  } Cases[] = {
      {1, 0, 0, Shown, Shown},
      {0, 0, 0, Grayed, Shown},  // the lock grays the administrator password only
      {1, 1, 0, Grayed, Shown},
      {1, 0, 1, Shown, Grayed},
      {1, 1, 1, Grayed, Grayed},
  };
  for (UINT64 Set1 : {0, 1}) {
    Set("SetupMiscMemFlags", 1, Set1);
    Set("SetupMiscMemFlags", 2, Set1);
    for (const auto &Case : Cases) {
      Set("SetupMiscMemFlags", 0, Case.Unlocked);
      Set("PwDisplay", 0, Case.AdminPending);
      Set("PwDisplay", 1, Case.PowerOnPending);
      SCOPED_TRACE(testing::Message() << "passwords set " << Set1 << ", unlocked " << Case.Unlocked << ", PwDisplay "
                                      << Case.AdminPending << " " << Case.PowerOnPending);
      EXPECT_EQ(Question(kPasswordSettings, Set1 ? 0x2015 : 0x2027), Case.Admin);
      EXPECT_EQ(Question(kPasswordSettings, Set1 ? 0x2014 : 0x2028), Case.PowerOn);
    }
  }
}

TEST_F(SecurityFormsetBrowser, PasswordPoliciesGrayedWithNeitherPassword) {
  const struct {
    UINT64 Admin, PowerOn;
    STATE Policies;
  } Cases[] = {{0, 0, Grayed}, {1, 0, Shown}, {0, 1, Shown}, {1, 1, Shown}};
  for (const auto &Case : Cases) {
    Set("SetupMiscMemFlags", 1, Case.Admin);
    Set("SetupMiscMemFlags", 2, Case.PowerOn);
    EXPECT_EQ(Question(kPasswordSettings, 0x0001), Case.Policies) << Case.Admin << " " << Case.PowerOn;
  }
}

// "Administrator Authentication Policies" needs an administrator password or a local access key.
TEST_F(SecurityFormsetBrowser, AdministratorPoliciesNeedAPasswordOrALocalAccessKey) {
  const struct {
    UINT64 Admin, LocalKey;
    STATE Policies;
  } Cases[] = {{0, 0, Grayed}, {1, 0, Shown}, {0, 1, Shown}, {1, 1, Shown}};
  for (const auto &Case : Cases) {
    Set("SetupMiscMemFlags", 1, Case.Admin);
    Set("PlinthConfiguration", 1, Case.LocalKey);
    EXPECT_EQ(Question(kPasswordSettings, 0x0002), Case.Policies) << Case.Admin << " " << Case.LocalKey;
  }
}

// Without administrator password and local access key the entry leads to confirmation form 7;
// otherwise the same prompt is the action that restores at once. Exactly one shows.
TEST_F(SecurityFormsetBrowser, RestoreSecurityDefaultsIsEitherTheFormOrTheAction) {
  const struct {
    UINT64 Admin, LocalKey;
    STATE Ref, Action;
  } Cases[] = {{0, 0, Shown, Hidden}, {1, 0, Hidden, Shown}, {0, 1, Hidden, Shown}, {1, 1, Hidden, Shown}};
  for (const auto &Case : Cases) {
    Set("SetupMiscMemFlags", 1, Case.Admin);
    Set("PlinthConfiguration", 1, Case.LocalKey);
    SCOPED_TRACE(testing::Message() << "admin " << Case.Admin << ", local key " << Case.LocalKey);
    EXPECT_EQ(Question(kPasswordSettings, 0x000A), Case.Ref);
    EXPECT_EQ(Question(kPasswordSettings, 0x201C), Case.Action);
  }
  std::string Text = BrowserTest::RenderForm(Browser(), "Security", kPasswordSettings);
  size_t First = Text.find("Restore Security Settings to Factory Defaults");
  ASSERT_NE(First, std::string::npos) << Text;
  EXPECT_EQ(Text.find("Restore Security Settings to Factory Defaults", First + 1), std::string::npos) << Text;
}

// --- Form 1: TXT and its explanation -------------------------------------------------------

const std::string kTxt = "Trusted Execution Technology (TXT)";
const std::string kTxtLine = "    TXT cannot be enabled unless VTx, VTd and TPM are enabled first.";

TEST_F(SecurityFormsetBrowser, TxtGrayedUntilItsRequirementsAndExplainedMeanwhile) {
  Set("IntelTechnologiesOptions", 5, 1);  // the platform has TXT
  const struct {
    UINT64 Vtx, Vtd, TpmDevice, TpmState;
    STATE Txt, Line;
  } Cases[] = {
      {1, 1, 1, 1, Shown, Hidden},   // everything enabled: no explanation
      {1, 1, 0, 1, Grayed, Grayed},  // "TPM Device" hidden
      {1, 1, 1, 0, Grayed, Grayed},  // "TPM State" off
      {0, 1, 1, 1, Grayed, Grayed},
      {1, 0, 1, 1, Grayed, Grayed},
      {0, 0, 0, 0, Grayed, Grayed},
  };
  for (const auto &Case : Cases) {
    Set("IntelTechnologiesOptions", 0, Case.Vtx);
    Set("IntelTechnologiesOptions", 1, Case.Vtd);
    Set("TpmOptions", 0, Case.TpmDevice);
    Set("TpmOptions", 1, Case.TpmState);
    SCOPED_TRACE(testing::Message() << Case.Vtx << Case.Vtd << Case.TpmDevice << Case.TpmState);
    EXPECT_EQ(Question(kPasswordSettings, 0x3011), Case.Txt);
    EXPECT_EQ(Prompt(kPasswordSettings, kTxtLine), Case.Line);
  }
}

TEST_F(SecurityFormsetBrowser, TxtAndItsLineHiddenWithoutPlatformSupportAndGrayedByTheLock) {
  Set("IntelTechnologiesOptions", 5, 1);
  EXPECT_EQ(Prompts(kPasswordSettings, {kTxt, kTxtLine}), (std::vector<STATE>{Grayed, Grayed}));
  Set("SetupMiscMemFlags", 0, 0);  // the explanation hides with the lock, TXT grays
  EXPECT_EQ(Prompts(kPasswordSettings, {kTxt, kTxtLine}), (std::vector<STATE>{Grayed, Hidden}));
  Set("SetupMiscMemFlags", 0, 1);
  Set("FactoryConfigFlags", 4, 1);
  EXPECT_EQ(Prompts(kPasswordSettings, {kTxt, kTxtLine}), (std::vector<STATE>{Hidden, Hidden}));
  Set("FactoryConfigFlags", 4, 0);
  Set("IntelTechnologiesOptions", 5, 0);
  EXPECT_EQ(Prompts(kPasswordSettings, {kTxt, kTxtLine}), (std::vector<STATE>{Hidden, Hidden}));
}

// --- Form 3: TPM ---------------------------------------------------------------------------

TEST_F(SecurityFormsetBrowser, WithoutPlatformSupportTheTpmCanBeTurnedOffButNotOnAgain) {
  Set("SecurityMemFlags", 0, 1);
  const struct {
    UINT64 Support, Device, State;
    STATE DeviceState, StateState;
  } Cases[] = {
      {0, 1, 1, Grayed, Grayed},  // "Available" and on: both locked
      {0, 0, 0, Shown, Shown},
      {0, 1, 0, Grayed, Shown},
      {0, 0, 1, Shown, Grayed},
      {1, 1, 1, Shown, Shown},  // with support both stay changeable
      {1, 0, 0, Shown, Shown},
  };
  for (const auto &Case : Cases) {
    Set("PlatformSupport", 25, Case.Support);
    Set("TpmOptions", 0, Case.Device);
    Set("TpmOptions", 1, Case.State);
    SCOPED_TRACE(testing::Message() << "support " << Case.Support << ", device " << Case.Device << ", state "
                                    << Case.State);
    EXPECT_EQ(Question(kTpmEmbeddedSecurity, 0x2016), Case.DeviceState);
    EXPECT_EQ(Question(kTpmEmbeddedSecurity, 0x2017), Case.StateState);
  }
}

TEST_F(SecurityFormsetBrowser, TpmStateAndClearGrayedWithoutTheTpmFlag) {
  Set("PlatformSupport", 25, 1);
  Set("SecurityMemFlags", 0, 0);
  EXPECT_EQ(Question(kTpmEmbeddedSecurity, 0x2016), Shown);
  EXPECT_EQ(Question(kTpmEmbeddedSecurity, 0x2017), Grayed);
  EXPECT_EQ(Question(kTpmEmbeddedSecurity, 0x2018), Grayed);
  EXPECT_EQ(Question(kTpmEmbeddedSecurity, 0x0019), Shown);
  Set("SecurityMemFlags", 0, 1);
  Set("SetupMiscMemFlags", 0, 0);  // the lock grays all four
  for (EFI_QUESTION_ID Id : {0x2016, 0x2017, 0x2018, 0x0019}) {
    EXPECT_EQ(Question(kTpmEmbeddedSecurity, Id), Grayed) << std::hex << Id;
  }
}

// --- Form 13: state lines ------------------------------------------------------------------

TEST_F(SecurityFormsetBrowser, SpmStateShowsItsLineAndAnUnknownValueShowsAll) {
  const std::vector<std::string> Lines = {"   SPM Current State: Not provisioned", "   SPM Current State: Provisioned",
                                          "   SPM Current State: Provisioning in progress"};
  const struct {
    UINT64 Value;
    std::vector<STATE> States;
  } Cases[] = {{0, {Shown, Hidden, Hidden}},
               {1, {Hidden, Shown, Hidden}},
               {2, {Hidden, Hidden, Shown}},
               {3, {Shown, Shown, Shown}}};
  for (const auto &Case : Cases) {
    Set("P21Configuration", 0, Case.Value);
    EXPECT_EQ(Prompts(kSecurePlatformManagement, Lines), Case.States) << "P21Configuration[0] = " << Case.Value;
  }
}

TEST_F(SecurityFormsetBrowser, KeelRunStateShowsItsLineAndPermanentlyDisabledHidesDeactivate) {
  const std::vector<std::string> Lines = {
      "   DZ Keel Run Current State: Inactive", "   DZ Keel Run Current State: Active",
      "   DZ Keel Run Current State: Permanently Disabled", "   DZ Keel Run Current State: Suspended"};
  const struct {
    UINT64 Value;
    std::vector<STATE> States;
    STATE Deactivate;
  } Cases[] = {{0, {Shown, Hidden, Hidden, Hidden}, Grayed},
               {1, {Hidden, Shown, Hidden, Hidden}, Shown},
               {2, {Hidden, Hidden, Shown, Hidden}, Hidden},
               {3, {Hidden, Hidden, Hidden, Shown}, Shown},
               {4, {Shown, Shown, Shown, Shown}, Shown}};
  for (const auto &Case : Cases) {
    Set("VexConfiguration", 0, Case.Value);
    SCOPED_TRACE(testing::Message() << "VexConfiguration[0] = " << Case.Value);
    EXPECT_EQ(Prompts(kSecurePlatformManagement, Lines), Case.States);
    EXPECT_EQ(Question(kSecurePlatformManagement, 0x2029), Case.Deactivate);
  }
}

TEST_F(SecurityFormsetBrowser, EbamAndLocalAccessKeyLinesAndTheirActions) {
  const struct {
    UINT64 Ebam, LocalKey;
    std::vector<STATE> Lines;  // EBAM disabled, enabled, key not present, key present
    STATE Disable, Clear;
  } Cases[] = {
      {0, 0, {Shown, Hidden, Shown, Hidden}, Grayed, Grayed},
      {1, 0, {Hidden, Shown, Shown, Hidden}, Shown, Grayed},
      {0, 1, {Shown, Hidden, Hidden, Shown}, Grayed, Shown},
      {1, 1, {Hidden, Shown, Hidden, Shown}, Shown, Shown},
      {2, 2, {Shown, Shown, Shown, Shown}, Shown, Shown},  // values matching no exclusion
  };
  for (const auto &Case : Cases) {
    Set("PlinthConfiguration", 0, Case.Ebam);
    Set("PlinthConfiguration", 1, Case.LocalKey);
    SCOPED_TRACE(testing::Message() << "EBAM " << Case.Ebam << ", local key " << Case.LocalKey);
    EXPECT_EQ(Prompts(kSecurePlatformManagement,
                      {"    EBAM Current State: Disabled", "    EBAM Current State: Enabled",
                       "    Local Access Key: Not Present", "    Local Access Key: Present"}),
              Case.Lines);
    EXPECT_EQ(Question(kSecurePlatformManagement, 0x310A), Case.Disable);
    EXPECT_EQ(Question(kSecurePlatformManagement, 0x310B), Case.Clear);
  }
}

// A pending password change (SetupMiscMemFlags[5] = 1) shows the note and grays every action.
TEST_F(SecurityFormsetBrowser, PendingPasswordChangeGraysThePlatformManagementActions) {
  Set("P21Configuration", 0, 1);
  Set("VexConfiguration", 0, 1);
  Set("PlinthConfiguration", 0, 1);
  Set("PlinthConfiguration", 1, 1);
  const std::string Note = "NOTE:  Some actions may not be selectable due to a pending password change.";
  const std::vector<EFI_QUESTION_ID> Actions = {0x202A, 0x2029, 0x310A, 0x310B};
  EXPECT_EQ(Prompt(kSecurePlatformManagement, Note), Hidden);
  for (EFI_QUESTION_ID Id : Actions) {
    EXPECT_EQ(Question(kSecurePlatformManagement, Id), Shown) << std::hex << Id;
  }
  Set("SetupMiscMemFlags", 5, 1);
  EXPECT_EQ(Prompt(kSecurePlatformManagement, Note), Shown);
  for (EFI_QUESTION_ID Id : Actions) {
    EXPECT_EQ(Question(kSecurePlatformManagement, Id), Grayed) << std::hex << Id;
  }
  // With EBAM enabled, the display flags gray their own actions.
  Set("SetupMiscMemFlags", 5, 0);
  Set("SecurePlatformManagementDisplay", 2, 1);
  Set("SecurePlatformManagementDisplay", 0, 1);
  Set("SecurePlatformManagementDisplay", 1, 1);
  for (EFI_QUESTION_ID Id : {0x202A, 0x310A, 0x310B}) {
    EXPECT_EQ(Question(kSecurePlatformManagement, Id), Grayed) << std::hex << Id;
  }
  EXPECT_EQ(Question(kSecurePlatformManagement, 0x2029), Shown);
}

// --- Form 12: MBR and GPT ------------------------------------------------------------------

TEST_F(SecurityFormsetBrowser, DrivesWithoutMbrOrGptShowGrayedExplanationsInsteadOfTheCheckboxes) {
  const std::string MbrText =
      "Save/Restore MBR of the system hard drive is only available with drives that have a Master Boot Record.";
  const std::string GptText =
      "Save/Restore GPT of the system hard drive is only available with drives that have a GUID Partition Table.";
  const struct {
    UINT64 Mbr, Gpt;
    std::vector<STATE> States;  // MBR checkbox, its explanation, GPT checkbox, its explanation
    STATE Policy;
  } Cases[] = {
      {0, 0, {Hidden, Grayed, Hidden, Grayed}, Grayed},
      {1, 0, {Shown, Hidden, Hidden, Grayed}, Grayed},
      {0, 1, {Hidden, Grayed, Shown, Hidden}, Grayed},
      {1, 1, {Shown, Hidden, Shown, Hidden}, Grayed},  // both checkboxes still off
  };
  for (const auto &Case : Cases) {
    Set("DZ_MbrSaveRestore", 1, Case.Mbr);
    Set("DZ_GptSaveRestore", 1, Case.Gpt);
    SCOPED_TRACE(testing::Message() << "MBR " << Case.Mbr << ", GPT " << Case.Gpt);
    EXPECT_EQ((std::vector<STATE>{Question(kHardDriveUtilities, 0x001A), Prompt(kHardDriveUtilities, MbrText),
                                  Question(kHardDriveUtilities, 0x001B), Prompt(kHardDriveUtilities, GptText)}),
              Case.States);
    EXPECT_EQ(Question(kHardDriveUtilities, 0x001C), Case.Policy);
  }
  // Either save/restore checkbox on enables the recovery policy.
  Set("DZ_GptSaveRestore", 0, 1);
  EXPECT_EQ(Question(kHardDriveUtilities, 0x001C), Shown);
  Set("DZ_GptSaveRestore", 0, 0);
  Set("DZ_MbrSaveRestore", 0, 1);
  EXPECT_EQ(Question(kHardDriveUtilities, 0x001C), Shown);
}

TEST_F(SecurityFormsetBrowser, OpalExplanationIsAlwaysGrayed) {
  const std::string Text =
      "Disable DiskWard on NVMe drives before using applications for hardware-based encryption.";
  EXPECT_EQ(Prompt(kHardDriveUtilities, Text), Grayed);
  Set("SetupMiscMemFlags", 0, 0);
  EXPECT_EQ(Prompt(kHardDriveUtilities, Text), Grayed);
}

// --- Defaults ------------------------------------------------------------------------------

// The standard defaults: "Password Minimum Length " 8, "TPM Device" "Available", "BIOS Data
// Recovery Policy" "Automatic", "Boot Sector (MBR/GPT) Recovery Policy" "Local user control",
// every checkbox off; the other one-ofs keep their values.
TEST_F(SecurityFormsetBrowser, StandardDefaults) {
  const struct {
    EFI_QUESTION_ID QuestionId;
    UINT64 Before, After;
  } Cases[] = {
      {0x000B, 20, 8},  // Password Minimum Length
      {0x2016, 0, 1},   // TPM Device: Available
      {0x2023, 1, 0},   // BIOS Data Recovery Policy: Automatic
      {0x001C, 1, 0},   // Boot Sector (MBR/GPT) Recovery Policy: Local user control
      // checkboxes
      {0x0003, 1, 0}, {0x0007, 1, 0}, {0x3011, 1, 0}, {0x0009, 1, 0}, {0x000C, 1, 0}, {0x000D, 1, 0},
      {0x000E, 1, 0}, {0x000F, 1, 0}, {0x0010, 1, 0}, {0x0014, 1, 0}, {0x0015, 1, 0}, {0x0016, 1, 0},
      {0x0017, 1, 0}, {0x0018, 1, 0}, {0x2017, 1, 0}, {0x001A, 1, 0}, {0x001B, 1, 0}, {0x001F, 1, 0},
      {0x2026, 1, 0}, {0x0023, 1, 0}, {0x0024, 1, 0}, {0x0025, 1, 0}, {0x2025, 1, 0}, {0x0026, 1, 0},
      {0x0027, 1, 0},
      // one-ofs without a default
      {0x3012, 2, 2}, {0x0011, 2, 2}, {0x0012, 1, 1}, {0x0013, 1, 1}, {0x2018, 1, 1}, {0x0019, 2, 2},
      {0x0029, 2, 2}, {0x002A, 1, 1},
  };
  for (const auto &Case : Cases) {
    ASSERT_EQ(Browser().SetQuestionValue(*mFormset, Case.QuestionId, Case.Before), EFI_SUCCESS)
        << std::hex << Case.QuestionId;
  }
  ASSERT_EQ(Browser().LoadDefaults(*mFormset), EFI_SUCCESS);
  for (const auto &Case : Cases) {
    EXPECT_EQ(Browser().QuestionValue(*mFormset, Case.QuestionId), std::optional<UINT64>(Case.After))
        << "question 0x" << std::hex << Case.QuestionId;
  }
}

}  // namespace
