// The password actions of the Security formset on the emulated machine: the default images with
// the security services (the real password dialog, driven by queued keys), selected in a browser
// session of the Security formset. A recording credential store and setup dialog stand in for
// the platform's, so each case sees what the handlers handed over and which boxes they showed.
// After every path, the pool the drivers freed and the whole NV store are searched for the typed
// characters.
#include "SetupPagesTestSupport.h"

#include "FormBrowser.h"
#include "RecordingCredentialStore.h"

#include <Guid/CredentialStoreVariable.h>
#include <Guid/SetupVariable.h>
#include <Protocol/PasswordStateNotify.h>
#include <Protocol/SetupDialog.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using RecordingCredentialStoreDetail::Narrow;

constexpr EFI_QUESTION_ID kCreateAdmin = 0x2027;
constexpr EFI_QUESTION_ID kCreatePowerOn = 0x2028;
constexpr EFI_QUESTION_ID kChangeAdmin = 0x2015;
constexpr EFI_QUESTION_ID kChangePowerOn = 0x2014;
// Attributes of the DZ_SecurityOptions variable that the policy and jumper tests put into the
// store before the Security formset is opened.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// ---------------------------------------------------------------------------------------------
// The recording setup dialog: each message box as its title and lines.

struct BOX {
  std::string Title;
  std::vector<std::string> Lines;
  std::string Button;
  // Compares title, lines and button together, so one EXPECT_EQ on two vectors checks the text,
  // the number and the order of the boxes.
  bool operator==(const BOX &) const = default;
};
// The dialog protocol calls a plain function with no context argument, so the recorder reaches the
// running case's list through this pointer. PASSWORD_BOOT sets it and clears it again, which means
// two such objects must not be alive at once and no box may be shown outside the lifetime of one.
std::vector<BOX> *mBoxes = nullptr;

// Records the box and returns at once without reading a key, so a case queues no key to dismiss a
// box recorded here. The output argument is left unwritten. Of the buttons, just the first one's
// text is kept.
EFI_STATUS EFIAPI RecordMessageBox(IN CONST CHAR16 *Title, IN UINT64, IN DIALOG_LINE **Lines, IN DIALOG_BUTTON **Buttons,
                                   IN UINT64, IN UINT8, IN UINT8, IN UINT16, OUT UINT64 *, IN UINT8, IN UINT8, IN UINT8) {
  BOX Box{Narrow(Title), {}, Buttons != nullptr && Buttons[0] != nullptr ? Narrow(Buttons[0]->Text) : ""};
  // The line array ends at its first null pointer. A null array gives a box without lines.
  for (UINTN Index = 0; Lines != nullptr && Lines[Index] != nullptr; Index++) {
    Box.Lines.push_back(Narrow(Lines[Index]->Text));
  }
  mBoxes->push_back(Box);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------

std::vector<UINT8> Ucs2Bytes(const std::string &Text) {
  // Each character becomes its byte followed by a zero byte, the little-endian UCS-2 form of ASCII
  // text: "ab" gives 61 00 62 00. No terminator is added, so the pattern also matches where other
  // data follows the password.
  std::vector<UINT8> Bytes;
  for (char C : Text) {
    Bytes.push_back((UINT8)C);
    Bytes.push_back(0);
  }
  return Bytes;
}

// An empty needle has to be turned away first, because std::search reports it as found at the
// start of the data. The size check also keeps an empty block from being searched.
bool Contains(const UINT8 *Data, size_t Size, const std::vector<UINT8> &Needle) {
  if (Needle.empty() || Size < Needle.size()) {
    return false;
  }
  return std::search(Data, Data + Size, Needle.begin(), Needle.end()) != Data + Size;
}

// One emulated boot with the recorders in place. A test makes a new one for each table row, so the
// credentials, boxes, change counts and freed blocks it checks come from that row alone. The usual
// order is to plant variables, run Select, check the results, save, and scan for leftovers last.
class PASSWORD_BOOT : public SETUP_BOOT {
public:
  // PlatformStore: the credential store of SecurityServices instead of the recording one.
  explicit PASSWORD_BOOT(bool PlatformStore = false) {
    // The recorder must have its target before the first image runs, since from then on a driver
    // can call the installed dialog.
    mBoxes = &Boxes;
    Dialog.MessageBox = RecordMessageBox;
    Boot->KeepFreedMemory(true);  // for the scan of what the drivers gave back
    if (!PlatformStore) {
      Install(gCredentialStoreProtocolGuid, &Store.Protocol);
    }
    Install(gSetupDialogProtocolGuid, &Dialog);
    // The recording setup dialog takes the place of the platform's (SetupUi).
    for (const std::string &Image : EmuDefaultImages()) {
      if (Image != "SetupUi") {
        EXPECT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
      }
    }
    // The notification protocol comes from one of the images, so it can be looked up only after
    // the loop. ADD_FAILURE is used because the fatal ASSERT macros of the test framework return a
    // value and do not compile in a constructor.
    if (Boot->BootServices()->LocateProtocol(&gPasswordStateNotifyProtocolGuid, nullptr, (VOID **)&Notify) !=
        EFI_SUCCESS) {
      ADD_FAILURE() << "no password-state notification (SecurityServices not in the default images?)";
    }
  }
  ~PASSWORD_BOOT() {
    // The session is closed while the boot, the dialog and mBoxes are still valid, so a box shown
    // during closing would still have a place to go.
    Session.reset();
    mBoxes = nullptr;
  }

  // The null handle makes the firmware create a new one for each protocol. The interfaces passed
  // by the constructor are members of this object, so they stay valid as long as it lives. A
  // failed ASSERT leaves this function but not the constructor that called it.
  void Install(EFI_GUID &Guid, VOID *Interface) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Boot->BootServices()->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
  }

  // A browser session on the Security formset, opened on first use.
  EMU_BROWSER_SESSION &Browser() {
    // Opening is put off so that a test can first plant passwords, option variables or a port
    // handler. The same session is then kept, so a Save after Select acts on the state that the
    // action left behind.
    if (!Session) {
      EMU_FORM_BROWSER *Engine = EmuFormBrowser(*Boot);
      const EMU_BROWSER_FORMSET *Security = Engine->FindFormset(gSetupSecurityFormsetGuid);
      EXPECT_NE(Security, nullptr);
      Session = std::make_unique<EMU_BROWSER_SESSION>(*Engine, std::vector<EFI_HII_HANDLE>{Security->HiiHandle},
                                                      &gSetupSecurityFormsetGuid, 0);
      EXPECT_EQ(Session->Status(), EFI_SUCCESS);
    }
    return *Session;
  }

  // Each entry typed and confirmed with Enter; "<esc>" is Esc.
  void Type(const std::vector<std::string> &Entries) {
    // The keys are only queued here; the password dialog reads them later, while the action runs.
    // An empty entry queues Enter alone, which is how a case enters an empty password. Esc is not
    // recorded in Typed because there is no text to search for.
    for (const std::string &Entry : Entries) {
      if (Entry == "<esc>") {
        Boot->Console().QueueEsc();
        continue;
      }
      Boot->Console().QueueText(Entry);
      Boot->Console().QueueEnter();
      Typed.push_back(Entry);
    }
  }

  EFI_STATUS Select(EFI_QUESTION_ID Question, const std::vector<std::string> &Entries) {
    // The keys must be waiting before the action starts, because the dialog runs inside the
    // browser's Select call.
    Type(Entries);
    // The logs are cleared before Browser() can open the session, so store calls made by opening
    // the formset would show up in the case's log. A Save afterwards adds to the same log, which
    // is what the commit checks rely on.
    Store.Calls.clear();
    Boxes.clear();
    return Browser().Select(Question);
  }

  // A stored password, with the "password set" byte the launcher sets at setup entry.
  void Plant(const std::u16string &Name, const std::u16string &Password) {
    // The planted password is not added to Typed; a test that wants it searched for has to add it
    // itself.
    Store.Plant(Name, Password);
    const EMU_VARIABLE *Flags = Machine->Variables().Find(u"SetupMiscMemFlags", gSetupVariableGuid);
    ASSERT_NE(Flags, nullptr);
    // Working on a copy keeps the attributes and the other flag bytes as the drivers left them.
    // The variable must already exist, which is why planting comes after the images have run.
    EMU_VARIABLE Updated = *Flags;
    // Byte 1 belongs to AdminPW; any other name sets byte 2, so a third password name would need
    // its own case here.
    Updated.Data[Name == u"AdminPW" ? 1 : 2] = 1;
    Machine->Variables().Put(Updated);
  }

  // The count adds up over the whole boot: creating, changing and removing a password gives 3.
  UINTN Changes(const CHAR16 *Name) { return Notify->GetChangeCount(Name); }

  // No typed password (of at least two characters) in any freed block or any variable.
  void ExpectNoPasswordLeft() {
    // Looks at the state at the moment of the call, so it belongs after the last action and save
    // of a case. Blocks that are still allocated are not searched.
    for (const std::string &Text : Typed) {
      // A single character would turn up by chance in almost any block, and an empty entry has
      // nothing to find.
      if (Text.size() < 2) {
        continue;
      }
      // Both encodings are searched, since a copy converted to single bytes would escape a search
      // for the wide form: "ab1" is 61 62 31 in one and 61 00 62 00 31 00 in the other.
      std::vector<UINT8> Ascii(Text.begin(), Text.end());
      std::vector<UINT8> Wide = Ucs2Bytes(Text);
      for (const auto &Block : Boot->FreedMemory()) {
        EXPECT_FALSE(Contains(Block.data(), Block.size(), Wide)) << Text << " in freed pool (UCS-2)";
        EXPECT_FALSE(Contains(Block.data(), Block.size(), Ascii)) << Text << " in freed pool (ASCII)";
      }
      for (const EMU_VARIABLE &V : Machine->Variables().All()) {
        EXPECT_FALSE(Contains(V.Data.data(), V.Data.size(), Wide)) << Text << " in " << EmuUtf8FromUcs2(V.Name);
        EXPECT_FALSE(Contains(V.Data.data(), V.Data.size(), Ascii)) << Text << " in " << EmuUtf8FromUcs2(V.Name);
      }
      // The typed text must not be echoed on the screen either.
      EXPECT_EQ(Boot->ConsoleText().find(Text), std::string::npos) << Text << " shown on the console";
    }
  }

  RECORDING_CREDENTIAL_STORE Store;
  // Zero-initialised, so the members other than MessageBox stay null.
  SETUP_DIALOG_PROTOCOL Dialog{};
  PASSWORD_STATE_NOTIFY_PROTOCOL *Notify = nullptr;
  std::vector<BOX> Boxes;
  // Grows over all actions of the boot and is never cleared, so the final scan also covers
  // passwords that were replaced or refused.
  std::vector<std::string> Typed;
  std::unique_ptr<EMU_BROWSER_SESSION> Session;
};

// The texts are compared character by character, so the two spaces after the period count.
const BOX kEmptyBox(const char *Title) { return {Title, {"Passwords must contain characters.  Please try again."}, "OK"}; }
const BOX kDifferBox(const char *Title) { return {Title, {"Passwords are not the same, Please try again"}, "OK"}; }
const BOX kInvalidBox(const char *Title) { return {Title, {"Invalid Password"}, "OK"}; }

// What differs between the two passwords: the variable name, the two question IDs and the titles
// expected on the boxes. The tests that loop over kNames hold both passwords to the same rules.
struct NAME_ROW {
  const char *Label;
  const CHAR16 *Name;
  EFI_QUESTION_ID Create;
  EFI_QUESTION_ID Change;
  const char *CreateTitle;
  const char *ChangeTitle;
};
const NAME_ROW kNames[] = {
    {"admin", u"AdminPW", kCreateAdmin, kChangeAdmin, "BIOS Administrator Password",
     "Change BIOS Administrator Password"},
    {"power-on", u"PowerOnPW", kCreatePowerOn, kChangePowerOn, "POST Power-On Password",
     "Change POST Power-On Password"},
};

TEST(PasswordHandlers, CreateOfBothNames) {
  struct CASE {
    const char *Label;
    std::vector<std::string> Entries;
    // The status alone does not tell whether a password was stored: empty and differing entries
    // also return EFI_SUCCESS and are reported by a box. Esc returns EFI_ABORTED without a box.
    // The pair "Qx7!pass" and "Qx7!pasS" differs in the case of one letter, so the comparison must
    // respect case.
    EFI_STATUS Status;
    bool Stored;
    bool BoxEmpty;
    bool BoxDiffer;
  } Cases[] = {
      {"two equal entries", {"Qx7!pass", "Qx7!pass"}, EFI_SUCCESS, true, false, false},
      {"empty first entry", {"", "Qx7!pass"}, EFI_SUCCESS, false, true, false},
      {"empty confirmation", {"Qx7!pass", ""}, EFI_SUCCESS, false, true, false},
      {"entries differ", {"Qx7!pass", "Qx7!pasS"}, EFI_SUCCESS, false, false, true},
      {"Esc at the first entry", {"<esc>"}, EFI_ABORTED, false, false, false},
      {"Esc at the confirmation", {"Qx7!pass", "<esc>"}, EFI_ABORTED, false, false, false},
  };
  for (const NAME_ROW &Row : kNames) {
    for (const CASE &Case : Cases) {
      SCOPED_TRACE(std::string(Row.Label) + ": " + Case.Label);
      PASSWORD_BOOT Setup;
      EXPECT_EQ(Setup.Select(Row.Create, Case.Entries), Case.Status);
      EXPECT_EQ(Setup.Store.Credentials.count(Row.Name), Case.Stored ? 1u : 0u);
      // Checked only for stored rows, because operator[] would add an empty credential for a name
      // that is absent.
      if (Case.Stored) {
        EXPECT_EQ(Setup.Store.Credentials[Row.Name].Password, u"Qx7!pass");
      }
      std::vector<BOX> Expected;
      if (Case.BoxEmpty) {
        Expected.push_back(kEmptyBox(Row.CreateTitle));
      }
      if (Case.BoxDiffer) {
        Expected.push_back(kDifferBox(Row.CreateTitle));
      }
      EXPECT_EQ(Setup.Boxes, Expected);
      EXPECT_EQ(Setup.Changes(Row.Name), Case.Stored ? 1u : 0u);
      // Only a stored password is committed by the next save.
      EXPECT_EQ(Setup.Browser().Save(), EFI_SUCCESS);
      // The log still holds the calls of the action as well as those of the save, so this finds a
      // commit made by either.
      bool Committed = std::find(Setup.Store.Calls.begin(), Setup.Store.Calls.end(), "End 1") != Setup.Store.Calls.end();
      EXPECT_EQ(Committed, Case.Stored);
      Setup.ExpectNoPasswordLeft();
    }
  }
}

TEST(PasswordHandlers, CreateOfAnExistingPasswordAsksNothing) {
  for (const NAME_ROW &Row : kNames) {
    SCOPED_TRACE(Row.Label);
    PASSWORD_BOOT Setup;
    Setup.Plant(Row.Name, u"Old1!old");
    // No keys are queued, so the action has to end before it asks for a password. The log holding
    // nothing but "Begin" shows that no create call reached the store.
    EXPECT_EQ(Setup.Select(Row.Create, {}), EFI_ALREADY_STARTED);
    EXPECT_EQ(Setup.Store.Calls, std::vector<std::string>{"Begin"});
    EXPECT_TRUE(Setup.Boxes.empty());
    EXPECT_EQ(Setup.Boot->Console().QueuedKeys(), 0u);
  }
}

TEST(PasswordHandlers, ARefusedTransactionIsWriteProtected) {
  PASSWORD_BOOT Setup;
  // The store's EFI_ACCESS_DENIED for opening a transaction must come back as EFI_WRITE_PROTECTED
  // from both kinds of action.
  Setup.Store.BeginStatus = EFI_ACCESS_DENIED;
  EXPECT_EQ(Setup.Select(kCreateAdmin, {}), EFI_WRITE_PROTECTED);
  Setup.Store.Calls.clear();
  // No power-on password is planted, and a missing one would give EFI_SUCCESS with an "Invalid
  // Password" box. The different status shows that the refused transaction is noticed first.
  EXPECT_EQ(Setup.Select(kChangePowerOn, {}), EFI_WRITE_PROTECTED);
}

TEST(PasswordHandlers, ChangeAndRemoveOfBothNames) {
  struct CASE {
    const char *Label;
    std::vector<std::string> Entries;
    EFI_STATUS ForcedChange;  // the store's answer to ChangeCredential, EFI_SUCCESS: its own
    // A wrong old password gives the same box in two ways with different results: found by the
    // handler's check of the first entry it returns EFI_SUCCESS, but reported by the store's
    // ChangeCredential it returns EFI_ACCESS_DENIED.
    EFI_STATUS Status;
    // Two empty new entries remove the password. One empty entry does not: "New2@new" followed by
    // an empty confirmation counts as a mismatch and leaves the old password in place.
    std::optional<std::u16string> Left;  // the stored password afterwards, nullopt: removed
    std::vector<std::string> BoxLines;
    // Also serves as the expected commit: the rows with 1 must be committed, and the rows with 0
    // must not be.
    UINTN Notified;
  } Cases[] = {
      {"changed", {"Old1!old", "New2@new", "New2@new"}, EFI_SUCCESS, EFI_SUCCESS, u"New2@new", {}, 1},
      {"removed with two empty entries", {"Old1!old", "", ""}, EFI_SUCCESS, EFI_SUCCESS, std::nullopt, {}, 1},
      {"old password wrong", {"Wrong!01"}, EFI_SUCCESS, EFI_SUCCESS, u"Old1!old", {"Invalid Password"}, 0},
      {"empty confirmation", {"Old1!old", "New2@new", ""}, EFI_SUCCESS, EFI_SUCCESS, u"Old1!old",
       {"Passwords are not the same, Please try again"}, 0},
      {"new entries differ", {"Old1!old", "New2@new", "New2@neW"}, EFI_SUCCESS, EFI_SUCCESS, u"Old1!old",
       {"Passwords are not the same, Please try again"}, 0},
      {"store says old wrong", {"Old1!old", "New2@new", "New2@new"}, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED,
       u"Old1!old", {"Invalid Password"}, 0},
      // Another failure of the store is returned and neither marked nor announced.
      {"store fails", {"Old1!old", "New2@new", "New2@new"}, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, u"Old1!old", {}, 0},
      {"Esc at the old password", {"<esc>"}, EFI_SUCCESS, EFI_ABORTED, u"Old1!old", {}, 0},
      {"old password too long", {std::string(33, 'o')}, EFI_SUCCESS, EFI_SUCCESS, u"Old1!old", {"Invalid Password"}, 0},
  };
  for (const NAME_ROW &Row : kNames) {
    for (const CASE &Case : Cases) {
      SCOPED_TRACE(std::string(Row.Label) + ": " + Case.Label);
      PASSWORD_BOOT Setup;
      Setup.Plant(Row.Name, u"Old1!old");
      // Added by hand so that the scan covers the stored password in rows that never type it, such
      // as the one with the wrong old password.
      Setup.Typed.push_back("Old1!old");
      Setup.Store.ChangeStatus = Case.ForcedChange;
      EXPECT_EQ(Setup.Select(Row.Change, Case.Entries), Case.Status);
      auto It = Setup.Store.Credentials.find(Row.Name);
      if (Case.Left) {
        ASSERT_NE(It, Setup.Store.Credentials.end());
        EXPECT_EQ(It->second.Password, *Case.Left);
      } else {
        EXPECT_EQ(It, Setup.Store.Credentials.end());
      }
      std::vector<BOX> Expected;
      // A row expects at most one box, and its lines all belong to that box.
      if (!Case.BoxLines.empty()) {
        Expected.push_back({Row.ChangeTitle, Case.BoxLines, "OK"});
      }
      EXPECT_EQ(Setup.Boxes, Expected);
      EXPECT_EQ(Setup.Changes(Row.Name), Case.Notified);
      EXPECT_EQ(Setup.Browser().Save(), EFI_SUCCESS);
      bool Committed = std::find(Setup.Store.Calls.begin(), Setup.Store.Calls.end(), "End 1") != Setup.Store.Calls.end();
      EXPECT_EQ(Committed, Case.Notified == 1);
      Setup.ExpectNoPasswordLeft();
    }
  }
}

TEST(PasswordHandlers, ChangeOfAMissingPasswordIsAnInvalidPassword) {
  for (const NAME_ROW &Row : kNames) {
    SCOPED_TRACE(Row.Label);
    PASSWORD_BOOT Setup;
    // The old password is still asked for, and the answer is the box shown for a wrong one, so the
    // user is not told that no password exists.
    EXPECT_EQ(Setup.Select(Row.Change, {"Any1!pwd"}), EFI_SUCCESS);
    EXPECT_EQ(Setup.Boxes, std::vector<BOX>{kInvalidBox(Row.ChangeTitle)});
    EXPECT_EQ(std::count(Setup.Store.Calls.begin(), Setup.Store.Calls.end(), "Verify"), 0);
    Setup.ExpectNoPasswordLeft();
  }
}

// The policy box is the password dialog's own window: its lines are read from the screen.
TEST(PasswordHandlers, PolicyRefusalsShowThePolicy) {
  struct CASE {
    const char *Label;
    std::string Entry;
    // Tells which side refuses. "ab1" passes the checks made before the store and is refused by
    // its create call. The 33 characters are one over the limit and stop earlier. The accented
    // entry is far shorter than 32, so its characters and not its length keep it from the store.
    bool ReachesStore;
  } Cases[] = {
      {"too short for the store", "ab1", true},
      {"longer than 32 characters", std::string(33, 'k'), false},
      {"a character outside the set", "caf\xc3\xa9\xc3\xa9x1", false},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    PASSWORD_BOOT Setup;
    // Minimum length 8, a number and upper case asked for, spaces not allowed.
    Setup.Machine->Variables().Put({u"DZ_SecurityOptions", gSetupVariableGuid, kNvBsRt,
                                    {8, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}});
    // The Select helper is not used because it queues the entries and runs the action in one step.
    // Here one more Enter has to stand in the queue behind the entries before the action starts.
    Setup.Type({Case.Entry, Case.Entry});
    Setup.Boot->Console().QueueEnter();  // dismisses the policy window
    Setup.Store.Calls.clear();
    EXPECT_EQ(Setup.Browser().Select(kCreateAdmin), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Setup.Store.Credentials.count(u"AdminPW"), 0u);
    // The recorded call shows that the store was asked even though no credential resulted.
    bool Created = std::find(Setup.Store.Calls.begin(), Setup.Store.Calls.end(), "Create AdminPW") !=
                   Setup.Store.Calls.end();
    EXPECT_EQ(Created, Case.ReachesStore);
    std::string Screen = Setup.Boot->ConsoleText();
    for (const char *Line : {"Password Policies", "Error : Doesn't meet the Password Policy requirements",
                             "Please select another password that meets all of the following criteria",
                             "Password Minimum Length  : 8 characters",
                             "At least one number is required in Administrator and User passwords",
                             "At least one upper case character is required",
                             "Spaces are NOT allowed."}) {
      EXPECT_NE(Screen.find(Line), std::string::npos) << Line;
    }
    // Requirements that are switched off in the option variable must not be listed in the window.
    EXPECT_EQ(Screen.find("At least one symbol"), std::string::npos);
    EXPECT_EQ(Screen.find("lower case"), std::string::npos);
    EXPECT_EQ(Setup.Changes(u"AdminPW"), 0u);
    Setup.ExpectNoPasswordLeft();
  }
}

// The clear-password jumper: board straps on port 0x6A0 (bit 0 header present, bit 1 removed)
// and the policy byte 11 of the browser's security options (1 honour, 0 ignore).
TEST(PasswordHandlers, TheClearPasswordJumperRule) {
  struct CASE {
    const char *Label;
    // 0x01 has bit 0 set and bit 1 clear, a header with its jumper in place; 0x03 has both set, a
    // header whose jumper was removed. With 0x03 the policy byte alone decides whether setting a
    // password is refused.
    UINT8 Straps;
    UINT8 Policy;
    bool Refused;
  } Cases[] = {
      {"jumper in place, honoured", 0x01, 1, false},
      {"jumper removed, honoured", 0x03, 1, true},
      {"jumper removed, ignored", 0x03, 0, false},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    PASSWORD_BOOT Setup;
    UINT8 Straps = Case.Straps;
    // The handler keeps its own copy of the strap value. It is installed before Select, which
    // opens the session and runs the action.
    Setup.Machine->SetPortHandler(0x6A0, {[Straps]() { return Straps; }, nullptr});
    Setup.Machine->Variables().Put({u"DZ_SecurityOptions", gSetupVariableGuid, kNvBsRt,
                                    {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Case.Policy, 0, 0, 0, 0}});
    // The refused row queues no keys, because the refusal has to come before the first password
    // prompt.
    EFI_STATUS Status = Setup.Select(kCreatePowerOn, Case.Refused ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{"Pow3r!on", "Pow3r!on"});
    if (Case.Refused) {
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
      // The leading spaces and the empty third line are part of the expected box, and its button
      // reads "Confirm" where the password boxes have "OK".
      EXPECT_EQ(Setup.Boxes, (std::vector<BOX>{{"Clear Password Jumper Error",
                                                {"  Clear Password Jumper has been removed.",
                                                 "     Replace jumper to set a password.", ""},
                                                "Confirm"}}));
      // Not even "Begin" is logged, so the jumper is checked before a transaction is opened.
      EXPECT_TRUE(Setup.Store.Calls.empty());
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Setup.Store.Credentials.count(u"PowerOnPW"), 1u);
    }
  }
}

// The whole path with the platform's own store: created and committed by the save, changed,
// removed; the store's record variable and every freed block hold none of the typed passwords.
TEST(PasswordHandlers, WithThePlatformCredentialStore) {
  // With true the recording store is not installed, so its Credentials and Calls say nothing here.
  // The test asks the store found through the protocol database instead.
  PASSWORD_BOOT Setup(true);
  CREDENTIAL_STORE_PROTOCOL *Store = nullptr;
  ASSERT_EQ(Setup.Boot->BootServices()->LocateProtocol(&gCredentialStoreProtocolGuid, nullptr, (VOID **)&Store),
            EFI_SUCCESS);
  // True only when the lookup succeeds and reports exactly one credential. Info starts zeroed, so
  // a lookup that fills in nothing yields handle 0.
  auto Find = [&](const CHAR16 *Name, UINT64 *Handle) {
    CREDENTIAL_INFO Info{};
    UINTN Size = sizeof(Info);
    UINT64 Count = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    EXPECT_TRUE(Setup.Boot->Call([&] { Status = Store->FindCredential(Name, u"", &Size, &Info, &Count); }));
    *Handle = Info.Handle;
    return Status == EFI_SUCCESS && Count == 1;
  };
  // The length is passed in bytes without the terminator: the eight characters of "Qx7!Pass" give
  // 16. The result is false for a missing credential as well as for a wrong password, so the
  // removal at the end is checked with Find.
  auto Verify = [&](const std::u16string &Password) {
    UINT64 Handle = 0;
    BOOLEAN Match = FALSE;
    if (Find(u"AdminPW", &Handle)) {
      EXPECT_TRUE(Setup.Boot->Call([&] {
        Match = Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, Password.c_str(),
                                        Password.size() * sizeof(CHAR16));
      }));
    }
    return Match == TRUE;
  };
  UINT64 Handle = 0;
  EXPECT_EQ(Setup.Select(kCreateAdmin, {"Qx7!Pass", "Qx7!Pass"}), EFI_SUCCESS);
  // Committed with the action: the record is in the NV store before any save.
  EXPECT_NE(Setup.Machine->Variables().Find(u"DzCredentials", gCredentialStoreVariableGuid), nullptr);
  EXPECT_EQ(Setup.Browser().Save(), EFI_SUCCESS);
  EXPECT_TRUE(Verify(u"Qx7!Pass"));
  EXPECT_EQ(Setup.Select(kChangeAdmin, {"Qx7!Pass", "Nw8@Pass", "Nw8@Pass"}), EFI_SUCCESS);
  EXPECT_EQ(Setup.Browser().Save(), EFI_SUCCESS);
  EXPECT_TRUE(Verify(u"Nw8@Pass"));
  // The change must replace the old password, not add a second valid one.
  EXPECT_FALSE(Verify(u"Qx7!Pass"));
  // The store's policy (from DZ_SecurityOptions: eight characters by default) refuses a short one.
  Setup.Type({"Nw8@Pass", "Sh0rt!", "Sh0rt!"});
  Setup.Boot->Console().QueueEnter();  // the policy window
  EXPECT_EQ(Setup.Browser().Select(kChangeAdmin), EFI_SECURITY_VIOLATION);
  // An empty queue shows that the three entries and the extra Enter were all read, so no key is
  // left over to disturb the next action.
  EXPECT_EQ(Setup.Boot->Console().QueuedKeys(), 0u);
  // The refused change must leave the earlier password in force; the removal that follows also
  // depends on it as the old password.
  EXPECT_TRUE(Verify(u"Nw8@Pass"));
  EXPECT_EQ(Setup.Select(kChangeAdmin, {"Nw8@Pass", "", ""}), EFI_SUCCESS);
  EXPECT_EQ(Setup.Browser().Save(), EFI_SUCCESS);
  EXPECT_FALSE(Find(u"AdminPW", &Handle));
  // The creation, the accepted change and the removal are counted; the change refused by the
  // policy is not.
  EXPECT_EQ(Setup.Changes(u"AdminPW"), 3u);
  Setup.ExpectNoPasswordLeft();
}

}  // namespace
