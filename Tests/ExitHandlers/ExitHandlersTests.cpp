// The setup driver's defaults, save and exit actions on the emulated machine: what each asks of
// the platform's services and in which order, whether it restarts the machine, the request
// records, and the custom-defaults snapshots taken from the browser's copies.
#include "ExitFakes.h"
#include "FormBrowser.h"
#include "BrowserTestSupport.h"

#include <Guid/SetupFormset.h>
#include <Guid/SetupVariable.h>
#include <Protocol/SetupCallbackRegistry.h>
#include <Uefi/Protocol/HiiConfigAccess.h>

#include <algorithm>

using namespace ExitFakes;

namespace {

// Start runs these in list order, before the extra images and SetupPages, and stops at the first
// one that does not return EFI_SUCCESS.
const std::vector<std::string> kPlatform = {"FirstBoot", "PlatformServices", "PlatformFeatures", "SmmHandlers"};

// Returns a copy, so a test can keep the bytes and compare them after later writes. A missing
// variable and an empty one both give an empty vector; check the size before indexing.
std::vector<UINT8> VariableBytes(EMU_MACHINE &Machine, const std::u16string &Name, const EFI_GUID &Guid) {
  const EMU_VARIABLE *V = Machine.Variables().Find(Name, Guid);
  return V ? V->Data : std::vector<UINT8>{};
}

// One emulated machine with a single boot, plus the three fake services. The fakes are only
// members here: a service exists for the driver once a test passes its fake to Install, which the
// tests do before Start. A test that needs a second restart needs a second ExitBoot.
class ExitBoot {
public:
  // The event list is shared by the whole test program, so it is emptied here; otherwise a case
  // would compare its calls with those of an earlier test as well.
  ExitBoot() { gEvents.clear(); }
  // The Current pointers are static and outlive this object, while the fakes are its members.
  // Clearing them keeps a later test from reaching a destroyed fake.
  ~ExitBoot() {
    DEFAULTS_FAKE::Current = nullptr;
    BROWSER_CONTROL_FAKE::Current = nullptr;
    CREDENTIAL_FAKE::Current = nullptr;
  }

  // The ASSERT macros leave only this function, not the calling test. After a failed start the
  // caller goes on with Access still null.
  void Start(const std::vector<std::string> &Extra = {}) {
    for (const std::string &Image : kPlatform) {
      ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    for (const std::string &Image : Extra) {
      ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    ASSERT_EQ(Boot->RunImage("SetupPages"), EFI_SUCCESS);
    VOID *Interface = nullptr;
    // LocateProtocol hands back the first instance it finds, so this relies on the setup driver's
    // configuration access being that one. An image that published its own earlier could be picked
    // instead.
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gEfiHiiConfigAccessProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
  }

  // The user's selection of an action question; FALSE when it restarted the machine.
  bool Select(EFI_QUESTION_ID QuestionId, EFI_STATUS *Status) {
    // When the handler restarts the machine, Callback does not return. The assignment and the
    // check after it are then skipped, and the caller's Status keeps the value it had before.
    return Boot->Call([&] {
      EFI_IFR_TYPE_VALUE Value{};
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      // Question 0x1003 is sent as a reference with CHANGING, the other exits as an action with
      // CHANGED.
      UINT8 Type = QuestionId == 0x1003 ? EFI_IFR_TYPE_REF : EFI_IFR_TYPE_ACTION;
      EFI_BROWSER_ACTION Action = QuestionId == 0x1003 ? EFI_BROWSER_ACTION_CHANGING : EFI_BROWSER_ACTION_CHANGED;
      *Status = Access->Callback(Access, Action, QuestionId, Type, &Value, &Request);
      EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE) << "no action request is handed back";
    });
  }

  // Boot is created from Machine in its initializer, so Machine must stay declared first. Members
  // are destroyed in reverse order, which also ends the boot before its machine.
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  DEFAULTS_FAKE Defaults;
  BROWSER_CONTROL_FAKE Control;
  CREDENTIAL_FAKE Credentials;
};

// ---------------------------------------------------------------------------------------------
// Each exit: the calls it makes, in order, and whether the machine restarts (a cold reset).

struct EXIT_CASE {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters that GoogleTest accepts in a name.
  const char *Name;
  EFI_QUESTION_ID QuestionId;
  // Whether the defaults service is installed. When it is false, DefaultsAnswer has no effect,
  // because the driver has no service to ask.
  bool DefaultsService;
  EFI_STATUS DefaultsAnswer;
  bool BrowserControl;
  // What the browser control fake answers to SubmitChanges; without BrowserControl it plays no
  // part.
  BOOLEAN SubmitAnswer;
  bool CredentialStore;
  bool AdminPassword;
  // The complete list of calls: an extra, missing or reordered one fails the case.
  std::vector<std::string> Events;
  bool Resets;
};

// Holds no state of its own. The test body builds an ExitBoot for each case, so no variable,
// service or reset carries over from one case to the next.
class ExitOrderTest : public ::testing::TestWithParam<EXIT_CASE> {};

TEST_P(ExitOrderTest, CallsInOrderThenResetsOrStays) {
  const EXIT_CASE &Case = GetParam();
  ExitBoot Exit;
  Exit.Defaults.Answer = Case.DefaultsAnswer;
  Exit.Control.Answer = Case.SubmitAnswer;
  if (Case.AdminPassword) {
    Exit.Credentials.Passwords["AdminPW"] = {7, "secret"};
  }
  if (Case.DefaultsService) {
    Install(*Exit.Boot, gSetupDefaultsProtocolGuid, Exit.Defaults);
  }
  if (Case.BrowserControl) {
    Install(*Exit.Boot, gSetupBrowserControlProtocolGuid, Exit.Control);
  }
  if (Case.CredentialStore) {
    Install(*Exit.Boot, gCredentialStoreProtocolGuid, Exit.Credentials);
  }
  Exit.Start();
  // A start value the cases do not expect. If the handler restarts, Status stays at this value; if
  // it returns, EFI_SUCCESS can only have come from the handler.
  EFI_STATUS Status = EFI_NOT_STARTED;
  bool Returned = Exit.Select(Case.QuestionId, &Status);
  // The list lives outside the emulated machine, so the calls made before a restart can still be
  // compared here.
  EXPECT_EQ(gEvents, Case.Events);
  if (Case.Resets) {
    EXPECT_FALSE(Returned) << "the handler returned instead of restarting: " << Status;
    // Must be an ASSERT, since the next lines dereference the reset record.
    ASSERT_TRUE(Exit.Boot->Reset());
    EXPECT_EQ(Exit.Boot->Reset()->Type, EfiResetCold);
    EXPECT_EQ(Exit.Boot->Reset()->Status, EFI_SUCCESS);
    EXPECT_TRUE(Exit.Boot->Reset()->Data.empty());
  } else {
    EXPECT_TRUE(Returned) << "restarted";
    // The handler reports success even when the service failed or was missing.
    // SaveCustomDefaultsServiceFails, for example, has the service answer EFI_DEVICE_ERROR and
    // still expects EFI_SUCCESS here.
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_TRUE(Exit.Boot->Running());
  }
}

const std::vector<std::string> kNoEvents;
// The administrator check looks for the local user's credential first, then the password.
const std::vector<std::string> kAskAdmin = {"Find PlinthLocalUser1", "Find AdminPW"};
// The transaction ends after the administrator check and before the service is called. The same
// calls are expected whether the service succeeds or refuses; only the restart differs.
const std::vector<std::string> kRestore = {"Find PlinthLocalUser1", "Find AdminPW", "EndTransaction 0",
                                           "RestoreSecurityDefaults"};

// The rows differ in what decides the restart. Applying custom or factory defaults restarts even
// if the service fails or is absent, and ignoring changes restarts without a credential store too.
// Saving changes restarts only when SubmitChanges answers TRUE. Restoring security restarts only
// when the check passed and the service succeeded: with EFI_ACCESS_DENIED the events equal
// kRestore but Resets is false.
INSTANTIATE_TEST_SUITE_P(
    Exits, ExitOrderTest,
    ::testing::Values(
        EXIT_CASE{"SaveCustomDefaults", 0x1003, true, EFI_SUCCESS, false, FALSE, false, false, {"SaveCustomDefaults"}, false},
        EXIT_CASE{"SaveCustomDefaultsServiceFails", 0x1003, true, EFI_DEVICE_ERROR, false, FALSE, false, false, {"SaveCustomDefaults"}, false},
        EXIT_CASE{"SaveCustomDefaultsWithoutService", 0x1003, false, EFI_SUCCESS, false, FALSE, false, false, kNoEvents, false},
        EXIT_CASE{"ApplyCustomDefaults", 0x1004, true, EFI_SUCCESS, false, FALSE, false, false, {"LoadCustomDefaults"}, true},
        EXIT_CASE{"ApplyCustomDefaultsServiceFails", 0x1004, true, EFI_NOT_FOUND, false, FALSE, false, false, {"LoadCustomDefaults"}, true},
        EXIT_CASE{"ApplyCustomDefaultsWithoutService", 0x1004, false, EFI_SUCCESS, false, FALSE, false, false, kNoEvents, true},
        EXIT_CASE{"ApplyFactoryDefaults", 0x1005, true, EFI_SUCCESS, false, FALSE, false, false, {"LoadFactoryDefaults"}, true},
        EXIT_CASE{"ApplyFactoryDefaultsServiceFails", 0x1005, true, EFI_DEVICE_ERROR, false, FALSE, false, false, {"LoadFactoryDefaults"}, true},
        EXIT_CASE{"ApplyFactoryDefaultsWithoutService", 0x1005, false, EFI_SUCCESS, false, FALSE, false, false, kNoEvents, true},
        EXIT_CASE{"IgnoreChanges", 0x1006, true, EFI_SUCCESS, true, TRUE, true, false, {"EndTransaction 0"}, true},
        EXIT_CASE{"IgnoreChangesWithoutCredentialStore", 0x1006, false, EFI_SUCCESS, false, FALSE, false, false, kNoEvents, true},
        EXIT_CASE{"SaveChangesSubmitted", 0x1007, true, EFI_SUCCESS, true, TRUE, true, false, {"SubmitChanges"}, true},
        EXIT_CASE{"SaveChangesNotSubmitted", 0x1007, true, EFI_SUCCESS, true, FALSE, true, false, {"SubmitChanges"}, false},
        EXIT_CASE{"SaveChangesWithoutBrowserControl", 0x1007, true, EFI_SUCCESS, false, TRUE, true, false, kNoEvents, false},
        EXIT_CASE{"RestoreSecurity", 0x201c, true, EFI_SUCCESS, false, FALSE, true, false, kRestore, true},
        EXIT_CASE{"RestoreSecurityYes", 0x201d, true, EFI_SUCCESS, false, FALSE, true, false, kRestore, true},
        EXIT_CASE{"RestoreSecurityServiceFails", 0x201d, true, EFI_ACCESS_DENIED, false, FALSE, true, false, kRestore, false},
        EXIT_CASE{"RestoreSecurityWithoutService", 0x201c, false, EFI_SUCCESS, false, FALSE, true, false,
                  {"Find PlinthLocalUser1", "Find AdminPW", "EndTransaction 0"}, false},
        // No password dialog: an administrator password cannot be verified.
        EXIT_CASE{"RestoreSecurityAdminNotVerified", 0x201c, true, EFI_SUCCESS, false, FALSE, true, true, kAskAdmin, false},
        EXIT_CASE{"RestoreSecurityWithoutCredentialStore", 0x201d, true, EFI_SUCCESS, false, FALSE, false, false, kNoEvents, false}),
    [](const ::testing::TestParamInfo<EXIT_CASE> &Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// The request records: one per operation for the driver's lifetime, one shared authentication
// record filled anew for each call.

void ExpectRequestBytes(const SEEN_REQUEST &Seen) {
  // The first eight bytes of the request must be 1 followed by seven zeros. They are compared
  // singly so that a failure names the index of the stray byte.
  EXPECT_EQ(Seen.Bytes[0], 1);
  for (int Index = 1; Index < 8; Index++) {
    EXPECT_EQ(Seen.Bytes[Index], 0) << Index;
  }
  // Leaves only this helper when the pointer is null; the calling test continues with its next
  // check.
  ASSERT_NE(Seen.Auth, nullptr);
  UINT32 Kind;
  // Copied out because a byte array need not be aligned for a UINT32. These are bytes 0 to 3; the
  // loop below covers bytes 4 to 7.
  std::memcpy(&Kind, Seen.AuthBytes, sizeof(Kind));
  EXPECT_EQ(Kind, 4u);
  for (int Index = 4; Index < 8; Index++) {
    EXPECT_EQ(Seen.AuthBytes[Index], 0) << Index;
  }
  EXPECT_FALSE(Seen.Password) << "no password goes to the service without one typed";
}

TEST(ExitRequests, OneRecordPerOperationAndOneSharedAuthentication) {
  ExitBoot Exit;
  Exit.Defaults.Answer = EFI_ACCESS_DENIED;  // the security restore then does not reset
  Install(*Exit.Boot, gSetupDefaultsProtocolGuid, Exit.Defaults);
  Install(*Exit.Boot, gCredentialStoreProtocolGuid, Exit.Credentials);
  Exit.Start();
  EFI_STATUS Status;
  // Four calls fit in one boot because none of them restarts: saving custom defaults does not, and
  // the restore is denied. Saves land in Seen[0] and Seen[2], restores in Seen[1] and Seen[3].
  ASSERT_TRUE(Exit.Select(0x1003, &Status));
  ASSERT_TRUE(Exit.Select(0x201c, &Status));
  ASSERT_TRUE(Exit.Select(0x1003, &Status));
  ASSERT_TRUE(Exit.Select(0x201d, &Status));
  ASSERT_EQ(Exit.Defaults.Seen.size(), 4u);
  for (const SEEN_REQUEST &Seen : Exit.Defaults.Seen) {
    ExpectRequestBytes(Seen);
    // Compares addresses, not contents: both operations must pass the same authentication record.
    EXPECT_EQ(Seen.Auth, Exit.Defaults.Seen[0].Auth);
  }
  EXPECT_EQ(Exit.Defaults.Seen[0].Request, Exit.Defaults.Seen[2].Request);
  // The questions 0x201c and 0x201d must share one request record, as they are the same operation.
  EXPECT_EQ(Exit.Defaults.Seen[1].Request, Exit.Defaults.Seen[3].Request);
  EXPECT_NE(Exit.Defaults.Seen[0].Request, Exit.Defaults.Seen[1].Request);
  // Reads the record itself through the saved pointer, after the calls, and not the bytes seen
  // during them. This works only while the boot that owns the record still exists.
  EXPECT_EQ(Exit.Defaults.Seen[0].Auth->Password, nullptr) << "the record's password is cleared after the restore";
}

TEST(ExitRequests, ApplyRequestsAreDistinctRecordsWithoutPassword) {
  // Each question gets a fresh machine, because the first apply restarts it and a second could not
  // follow in the same boot.
  for (EFI_QUESTION_ID Id : {0x1004, 0x1005}) {
    ExitBoot Exit;
    Install(*Exit.Boot, gSetupDefaultsProtocolGuid, Exit.Defaults);
    Exit.Start();
    EFI_STATUS Status;
    EXPECT_FALSE(Exit.Select(Id, &Status));
    ASSERT_EQ(Exit.Defaults.Seen.size(), 1u);
    ExpectRequestBytes(Exit.Defaults.Seen[0]);
  }
}

// ---------------------------------------------------------------------------------------------
// "Save Custom Defaults": a volatile, boot-service-only snapshot of the browser's copy of each
// store it knows, then the service.

class SnapshotTest : public ::testing::Test {
protected:
  // No fake is installed, so the driver finds no defaults service in these tests. The snapshots
  // must appear all the same.
  void SetUp() override {
    Exit.Start();
    Browser = EmuFormBrowser(*Exit.Boot);
    ASSERT_NE(Browser, nullptr);
    for (const char *Title : {"Main", "Security", "Advanced"}) {
      const EMU_BROWSER_FORMSET *Formset = Browser->FindFormset(Title);
      // The tests dereference the map's entries unchecked. A fatal failure in SetUp keeps
      // GoogleTest from running the test body, so a null never reaches them.
      ASSERT_NE(Formset, nullptr) << Title;
      Formsets[Title] = Formset;
    }
  }

  // A session on Main with the formsets of Handles; the user changes "Lock BIOS Version"
  // (DZ_KeelStartSetup[2]) without saving, then says "Yes" to "Save Custom Defaults".
  void SaveCustomDefaults(const std::vector<EFI_HII_HANDLE> &Handles) {
    // The session opens on Main's GUID, so Handles must include Main's handle. It ends with this
    // function, so a second call starts a new session and makes the change again.
    EMU_BROWSER_SESSION Session(*Browser, Handles, &Formsets["Main"]->Guid, 0);
    ASSERT_EQ(Session.Status(), EFI_SUCCESS);
    ASSERT_EQ(Session.Change(0x0012, 1), EFI_SUCCESS);
    ASSERT_TRUE(Exit.Boot->Call([&] { EXPECT_EQ(Session.Select(0x1003), EFI_SUCCESS); }));
  }

  const EMU_VARIABLE *Find(const std::u16string &Name, const EFI_GUID &Guid = gSetupVariableGuid) {
    return Exit.Machine->Variables().Find(Name, Guid);
  }

  // Counts the log lines that begin with the given name in quotes, over the whole boot. The
  // closing quote is part of the prefix, so "PlatformSupport" would not count writes of
  // "PlatformSupport_CUSTOM_BS".
  size_t SetsOf(const std::string &Name) {
    std::vector<std::string> Lines = Exit.Boot->Log().Lines(EMU_LOG_KIND::Variable);
    return std::count_if(Lines.begin(), Lines.end(),
                         [&](const std::string &Line) { return Line.rfind("set '" + Name + "'", 0) == 0; });
  }

  // Browser and Formsets point into this boot, so they are valid only as long as Exit is.
  ExitBoot Exit;
  EMU_FORM_BROWSER *Browser = nullptr;
  std::map<std::string, const EMU_BROWSER_FORMSET *> Formsets;
};

TEST_F(SnapshotTest, HoldsTheBrowsersCopyWithThePendingChange) {
  std::vector<UINT8> Stored = VariableBytes(*Exit.Machine, u"DZ_KeelStartSetup", gSetupVariableGuid);
  // Guards the index below: a missing variable would give an empty vector.
  ASSERT_GT(Stored.size(), 2u);
  // The byte must start at 0, or changing it to 1 would prove nothing.
  ASSERT_EQ(Stored[2], 0);
  SaveCustomDefaults({Formsets["Main"]->HiiHandle});
  const EMU_VARIABLE *Snapshot = Find(u"DZ_KeelStartSetup_CUSTOM_BS");
  ASSERT_NE(Snapshot, nullptr);
  // Compares the whole attribute mask, so a non-volatile or runtime bit would fail as well.
  EXPECT_EQ(Snapshot->Attributes, (UINT32)EFI_VARIABLE_BOOTSERVICE_ACCESS);
  std::vector<UINT8> Expected = Stored;
  Expected[2] = 1;
  EXPECT_EQ(Snapshot->Data, Expected);
  EXPECT_EQ(VariableBytes(*Exit.Machine, u"DZ_KeelStartSetup", gSetupVariableGuid), Stored) << "nothing is saved";

  const EMU_VARIABLE *Support = Find(u"PlatformSupport_CUSTOM_BS");
  ASSERT_NE(Support, nullptr);
  EXPECT_EQ(Support->Data.size(), 39u);
  EXPECT_EQ(Support->Attributes, (UINT32)EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // The pending change is in another store, so this snapshot must equal the saved variable byte
  // for byte.
  EXPECT_EQ(Support->Data, VariableBytes(*Exit.Machine, u"PlatformSupport", gSetupVariableGuid));
}

// PlatformSupport is declared by Main, Security and Advanced: one snapshot, written once.
TEST_F(SnapshotTest, AStoreOfSeveralFormsetsIsSnapshotOnce) {
  SaveCustomDefaults({Formsets["Main"]->HiiHandle, Formsets["Security"]->HiiHandle, Formsets["Advanced"]->HiiHandle});
  // Counts writes in the log instead of looking at the variable, because a second write of the
  // same bytes would leave the same result.
  EXPECT_EQ(SetsOf("PlatformSupport_CUSTOM_BS"), 1u);
  EXPECT_EQ(SetsOf("DZ_KeelStartSetup_CUSTOM_BS"), 1u) << "Main and Security both declare it";
  EXPECT_EQ(SetsOf("DZ_SecurityOptions_CUSTOM_BS"), 1u);
  EXPECT_EQ(SetsOf("ConfigChangePrompt_CUSTOM_BS"), 1u);
}

// The browser answers only for the stores of the formsets it was given.
TEST_F(SnapshotTest, AStoreTheBrowserDoesNotKnowHasNoSnapshot) {
  SaveCustomDefaults({Formsets["Main"]->HiiHandle});
  // Shows that a snapshot was taken at all; without it the two null checks below would also pass
  // if nothing had run.
  EXPECT_NE(Find(u"DZ_KeelStartSetup_CUSTOM_BS"), nullptr);
  EXPECT_EQ(Find(u"DZ_SecurityOptions_CUSTOM_BS"), nullptr) << "a Security-only store";
  EXPECT_EQ(Find(u"ConfigChangePrompt_CUSTOM_BS"), nullptr) << "an Advanced-only store";
}

TEST_F(SnapshotTest, AStoreOnlyAnotherDriversFormsetDeclaresIsIncludedWhenTheBrowserKnowsIt) {
  std::vector<UINT8> Forms = BrowserTest::CompileForms(BrowserTest::FormsetSource(BrowserTest::FormOne("")));
  std::vector<UINT8> List = BrowserTest::PackageList(
      BrowserTest::kTestVendorGuid, {BrowserTest::StringPackage("en-US", BrowserTest::EnglishStrings()), Forms});
  VOID *Interface = nullptr;
  ASSERT_EQ(Exit.Boot->BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  auto *Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  // Another driver's handle with a device path of its own (vendor node, end node).
  static UINT8 Path[24] = {1, 4, 20, 0};
  // A vendor node is a 4-byte header and a 16-byte GUID, 20 bytes in all, which is the length set
  // above. The end node therefore starts at byte 20 and has length 4, giving 24.
  std::memcpy(Path + 4, &BrowserTest::kTestVendorGuid, sizeof(EFI_GUID));
  Path[20] = 0x7f;
  Path[21] = 0xff;
  Path[22] = 4;
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Exit.Boot->BootServices()->InstallMultipleProtocolInterfaces(&Driver, &gEfiDevicePathProtocolGuid, Path,
                                                                          nullptr),
            EFI_SUCCESS);
  EFI_HII_HANDLE Other = nullptr;
  ASSERT_EQ(Database->NewPackageList(Database, (const EFI_HII_PACKAGE_LIST_HEADER *)List.data(), Driver, &Other),
            EFI_SUCCESS);
  // The other list has no driver: the browser reads its stores as variables.
  Browser->UseVariables();
  // Eight different values, so shifted or reordered bytes would show in the comparison.
  std::vector<UINT8> Bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  Exit.Machine->Variables().Put({u"Store", BrowserTest::kTestVendorGuid,
                                 EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes});
  Exit.Machine->Variables().Put({u"Other", BrowserTest::kTestVendorGuid,
                                 EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(16, 9)});

  // At this point the package list and both variables exist, but the session is not given the
  // list's handle. That alone must keep the store out of the snapshots.
  SaveCustomDefaults({Formsets["Main"]->HiiHandle});
  EXPECT_EQ(Find(u"Store_CUSTOM_BS", BrowserTest::kTestVendorGuid), nullptr);

  SaveCustomDefaults({Formsets["Main"]->HiiHandle, Other});
  const EMU_VARIABLE *Snapshot = Find(u"Store_CUSTOM_BS", BrowserTest::kTestVendorGuid);
  ASSERT_NE(Snapshot, nullptr);
  EXPECT_EQ(Snapshot->Data, Bytes);
  EXPECT_EQ(Snapshot->Attributes, (UINT32)EFI_VARIABLE_BOOTSERVICE_ACCESS);
  const EMU_VARIABLE *Sized = Find(u"Other_CUSTOM_BS", BrowserTest::kTestVendorGuid);
  ASSERT_NE(Sized, nullptr);
  EXPECT_EQ(Sized->Data.size(), 16u) << "the size of the VARSTORE opcode";
}

TEST_F(SnapshotTest, AFailedWriteSkipsOnlyThatStore) {
  // The fault is tied to the snapshot's name, so writes to the live variable and to the other
  // snapshots still work.
  Exit.Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, u"DZ_KeelStartSetup_CUSTOM_BS", EFI_OUT_OF_RESOURCES);
  SaveCustomDefaults({Formsets["Main"]->HiiHandle});
  EXPECT_EQ(Find(u"DZ_KeelStartSetup_CUSTOM_BS"), nullptr);
  // The two stores checked here must be written although one write failed, so the failure must not
  // end the pass over the stores.
  EXPECT_NE(Find(u"PlatformSupport_CUSTOM_BS"), nullptr);
  EXPECT_NE(Find(u"DZ_BootOptions_CUSTOM_BS"), nullptr);
}

}  // namespace
