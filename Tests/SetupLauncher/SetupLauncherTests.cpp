// The setup launcher on the emulated machine, after the platform and the setup driver: the
// edit right it grants, the setup entry it announces (the setup driver's notification runs
// and closes its event), and its front page in the emulator's form browser, driven by queued
// keys.
#include "SetupPagesTestSupport.h"

#include <Guid/CredentialStoreVariable.h>
#include <Guid/SetupVariable.h>
#include <Protocol/SetupEnter.h>

#include "RecordingCredentialStore.h"

#include <string>
#include <vector>

namespace {

constexpr CHAR16 kFlagsName[] = u"SetupMiscMemFlags";
constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const char kHint[] = "Select a menu and press Enter. Esc leaves setup.";

enum KEY { Down, Enter, Esc };

class LAUNCHER_BOOT : public SETUP_BOOT {
public:
  void RunDrivers(bool WithSetupPages = true) {
    for (const std::string &Image : EmuDefaultImages()) {
      if (WithSetupPages || Image != "SetupPages") {
        ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
      }
    }
  }

  EFI_STATUS Launch(const std::vector<KEY> &Keys) {
    for (KEY Key : Keys) {
      switch (Key) {
        case Down: Boot->Console().QueueScan(SCAN_DOWN); break;
        case Enter: Boot->Console().QueueEnter(); break;
        case Esc: Boot->Console().QueueEsc(); break;
      }
    }
    return Boot->RunImage("SetupLauncher");
  }

  const EMU_VARIABLE *Flags() { return Machine->Variables().Find(kFlagsName, gSetupVariableGuid); }

  void PutFlags(std::vector<UINT8> Data, UINT32 Attributes = kVolatileAttributes) {
    Machine->Variables().Put({kFlagsName, gSetupVariableGuid, Attributes, std::move(Data)});
  }

  // Everything the browser drew, in order.
  std::string Drawn() { return Boot->ConsoleText(); }
};

// What a setup-enter notification of the test saw.
struct ENTRY_WATCH {
  LAUNCHER_BOOT *Setup;
  int Calls = 0;
  std::vector<UINT8> FlagsSeen;
};

VOID EFIAPI WatchSetupEnter(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID)Event;
  ENTRY_WATCH *Watch = static_cast<ENTRY_WATCH *>(Context);
  Watch->Calls++;
  if (const EMU_VARIABLE *Flags = Watch->Setup->Flags()) {
    Watch->FlagsSeen = Flags->Data;
  }
}

TEST(SetupLauncher, GrantsTheEditRightAndAnnouncesSetupEntryBeforeTheFrontPage) {
  LAUNCHER_BOOT Setup;
  Setup.RunDrivers();
  ASSERT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 1u);
  ENTRY_WATCH Watch{&Setup, 0, {}};
  ASSERT_TRUE(Setup.Boot->Call([&] {
    EFI_EVENT Event = nullptr;
    VOID *Registration = nullptr;
    ASSERT_EQ(Setup.Boot->BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WatchSetupEnter, &Watch, &Event),
              EFI_SUCCESS);
    ASSERT_EQ(Setup.Boot->BootServices()->RegisterProtocolNotify(&gSetupEnterProtocolGuid, Event, &Registration),
              EFI_SUCCESS);
  }));

  ASSERT_EQ(Setup.Launch({Esc}), EFI_SUCCESS);

  const EMU_VARIABLE *Flags = Setup.Flags();
  ASSERT_NE(Flags, nullptr);
  EXPECT_EQ(Flags->Data, (std::vector<UINT8>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Flags->Attributes, kVolatileAttributes);
  // The protocol was installed once, after the edit right was written.
  EXPECT_EQ(Watch.Calls, 1);
  EXPECT_EQ(Watch.FlagsSeen, (std::vector<UINT8>{1, 0, 0, 0, 0, 0}));
  // The setup driver's notification ran: it closes its event.
  EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 1u);  // the test's own
  EXPECT_EQ(Setup.Locate<VOID>(gSetupEnterProtocolGuid), nullptr);       // withdrawn on return
  EXPECT_NE(Setup.Drawn().find(kHint), std::string::npos);
}

TEST(SetupLauncher, SetsOnlyTheEditRightBytesAndKeepsTheAttributes) {
  struct CASE {
    std::vector<UINT8> Before;
    UINT32 Attributes;
    std::vector<UINT8> After;
  } Cases[] = {
      {{0, 1, 1, 7, 8, 9}, kVolatileAttributes, {1, 0, 0, 7, 8, 9}},
      {{0, 0, 0, 0, 0, 1}, kVolatileAttributes | EFI_VARIABLE_NON_VOLATILE, {1, 0, 0, 0, 0, 1}},
      // A store of the wrong size is not the layout the forms read: left as it is.
      {{0, 1, 1, 0, 0, 0, 0}, kVolatileAttributes, {0, 1, 1, 0, 0, 0, 0}},
      {{0, 1}, kVolatileAttributes, {0, 1}},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Before));
    LAUNCHER_BOOT Setup;
    Setup.RunDrivers();
    Setup.PutFlags(Case.Before, Case.Attributes);
    ASSERT_EQ(Setup.Launch({Esc}), EFI_SUCCESS);
    ASSERT_NE(Setup.Flags(), nullptr);
    EXPECT_EQ(Setup.Flags()->Data, Case.After);
    EXPECT_EQ(Setup.Flags()->Attributes, Case.Attributes);
  }
}

TEST(SetupLauncher, EachEntryShowsItsFormsetAndEscComesBack) {
  struct CASE {
    std::vector<KEY> Keys;
    const char *Prompt;  // only on that formset's first page
  } Cases[] = {
      {{Enter}, "BIOS Event Log"},
      {{Down, Enter}, "Administrator Tools"},
      {{Down, Down, Enter}, "Scheduled Power-On"},
      {{Down, Down, Down, Enter}, "3rd Party Option ROM Management"},
  };
  const char *Prompts[] = {"BIOS Event Log", "Administrator Tools", "Scheduled Power-On",
                           "3rd Party Option ROM Management"};
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Prompt);
    LAUNCHER_BOOT Setup;
    Setup.RunDrivers();
    std::vector<KEY> Keys = Case.Keys;
    Keys.insert(Keys.end(), {Esc, Esc});
    ASSERT_EQ(Setup.Launch(Keys), EFI_SUCCESS);
    EXPECT_EQ(Setup.Boot->Console().QueuedKeys(), 0u);
    std::string Drawn = Setup.Drawn();
    size_t Front = Drawn.find(kHint);
    size_t Page = Drawn.find(Case.Prompt);
    ASSERT_NE(Front, std::string::npos);
    ASSERT_NE(Page, std::string::npos) << Drawn;
    EXPECT_LT(Front, Page);
    EXPECT_NE(Drawn.find(kHint, Page), std::string::npos) << "the front page did not come back";
    for (const char *Other : Prompts) {
      if (std::string(Other) != Case.Prompt) {
        EXPECT_EQ(Drawn.find(Other), std::string::npos) << Other;
      }
    }
  }
}

TEST(SetupLauncher, WithoutTheSetupDriverTheEntriesStayOnTheFrontPage) {
  LAUNCHER_BOOT Setup;
  Setup.RunDrivers(/*WithSetupPages=*/false);
  // Enter on "Main" must not leave the page: the one Esc then ends the launcher.
  ASSERT_EQ(Setup.Launch({Enter, Esc}), EFI_SUCCESS);
  EXPECT_EQ(Setup.Boot->Console().QueuedKeys(), 0u);
  std::string Drawn = Setup.Drawn();
  EXPECT_NE(Drawn.find(kHint), std::string::npos);
  EXPECT_EQ(Drawn.find("BIOS Event Log"), std::string::npos);
  // The launcher makes the flag variable as the setup driver would.
  ASSERT_NE(Setup.Flags(), nullptr);
  EXPECT_EQ(Setup.Flags()->Data, (std::vector<UINT8>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Setup.Flags()->Attributes, kVolatileAttributes);
}

}  // namespace

namespace {

// A platform whose credential store did not start verifies nothing: the records it left in
// the store's variable keep setup read-only; without them no password can exist.
TEST(SetupLauncher, WithoutTheCredentialStoreItsRecordsKeepSetupReadOnly) {
  for (bool Records : {false, true}) {
    SCOPED_TRACE(Records ? "records left" : "no records");
    LAUNCHER_BOOT Setup;
    if (Records) {
      Setup.Machine->Variables().Put(
          {CREDENTIAL_STORE_VARIABLE_NAME, gCredentialStoreVariableGuid, CREDENTIAL_STORE_VARIABLE_ATTRIBUTES, {1, 2, 3}});
    }
    for (const std::string &Image : EmuDefaultImages()) {
      if (Image != "SecurityServices") {
        ASSERT_EQ(Setup.Boot->RunImage(Image), EFI_SUCCESS) << Image;
      }
    }
    EXPECT_EQ(Setup.Launch({Esc}), EFI_SUCCESS);
    const EMU_VARIABLE *Flags = Setup.Flags();
    ASSERT_NE(Flags, nullptr);
    EXPECT_EQ(Flags->Data, Records ? (std::vector<UINT8>{0, 1, 0, 0, 0, 0}) : (std::vector<UINT8>{1, 0, 0, 0, 0, 0}));
  }
}

// Setup entry with passwords: the store is installed before the drivers, the entries typed
// ("<esc>" is Esc; each wrong entry's "Invalid Password" box is dismissed with Enter).
TEST(SetupLauncher, PasswordsDecideTheRightsOfTheSetupVisit) {
  struct CASE {
    const char *Label;
    bool Admin;
    bool PowerOn;
    std::vector<std::string> Entries;
    EFI_STATUS Status;
    std::vector<UINT8> Flags;  // empty: setup was not entered
  } Cases[] = {
      {"no passwords", false, false, {}, EFI_SUCCESS, {1, 0, 0, 0, 0, 0}},
      {"administrator password given", true, false, {"Adm1n!pw"}, EFI_SUCCESS, {1, 1, 0, 0, 0, 0}},
      {"given on the third try", true, false, {"wrong1", "wrong2", "Adm1n!pw"}, EFI_SUCCESS, {1, 1, 0, 0, 0, 0}},
      {"three wrong entries: read-only", true, false, {"wrong1", "wrong2", "wrong3"}, EFI_SUCCESS,
       {0, 1, 0, 0, 0, 0}},
      {"Esc: read-only", true, false, {"<esc>"}, EFI_SUCCESS, {0, 1, 0, 0, 0, 0}},
      {"power-on password given", false, true, {"P0wer!on"}, EFI_SUCCESS, {1, 0, 1, 0, 0, 0}},
      {"power-on password not given", false, true, {"wrong1", "wrong2", "wrong3"}, EFI_SECURITY_VIOLATION, {}},
      {"both given", true, true, {"P0wer!on", "Adm1n!pw"}, EFI_SUCCESS, {1, 1, 1, 0, 0, 0}},
      {"power-on given, administrator not", true, true, {"P0wer!on", "<esc>"}, EFI_SUCCESS, {0, 1, 1, 0, 0, 0}},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    LAUNCHER_BOOT Setup;
    RECORDING_CREDENTIAL_STORE Store;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Setup.Boot->BootServices()->InstallProtocolInterface(&Handle, &gCredentialStoreProtocolGuid,
                                                                   EFI_NATIVE_INTERFACE, &Store.Protocol),
              EFI_SUCCESS);
    if (Case.Admin) {
      Store.Plant(u"AdminPW", u"Adm1n!pw");
    }
    if (Case.PowerOn) {
      Store.Plant(u"PowerOnPW", u"P0wer!on");
    }
    Setup.RunDrivers();
    for (const std::string &Entry : Case.Entries) {
      if (Entry == "<esc>") {
        Setup.Boot->Console().QueueEsc();
        continue;
      }
      Setup.Boot->Console().QueueText(Entry);
      Setup.Boot->Console().QueueEnter();
      if (Entry.rfind("wrong", 0) == 0) {
        Setup.Boot->Console().QueueEnter();  // the "Invalid Password" box
      }
    }
    EXPECT_EQ(Setup.Launch({Esc}), Case.Status);
    const EMU_VARIABLE *Flags = Setup.Flags();
    ASSERT_NE(Flags, nullptr);
    if (Case.Flags.empty()) {
      EXPECT_EQ(Flags->Data, (std::vector<UINT8>{0, 0, 0, 0, 0, 0}));  // as the setup driver left it
      EXPECT_EQ(Setup.Drawn().find(kHint), std::string::npos);
    } else {
      EXPECT_EQ(Flags->Data, Case.Flags);
      EXPECT_NE(Setup.Drawn().find(kHint), std::string::npos);
    }
    for (const char *Password : {"Adm1n!pw", "P0wer!on", "wrong1"}) {
      EXPECT_EQ(Setup.Drawn().find(Password), std::string::npos) << Password;
    }
  }
}

}  // namespace
