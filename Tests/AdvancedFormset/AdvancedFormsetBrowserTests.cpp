// The "Advanced" formset as SetupPages publishes it, in the emulator's form browser: what its
// conditions show, gray and hide for the platform and flag bytes other components write.
// Each case is a table row: the variable bytes it writes, then the state of each statement.
#include <gtest/gtest.h>

#include "Emulator.h"
#include "BrowserTestSupport.h"
#include "FormBrowser.h"

#include <string>
#include <vector>

namespace {

using STATE = EMU_STATEMENT_STATE;
// STATE has three outcomes in these tables. Static text counts too: a note that is on display with
// no way to change it is expected as Grayed in several tests, so Grayed does not mean that a text
// is missing.
constexpr STATE Shown = STATE::Shown, Grayed = STATE::Grayed, Hidden = STATE::Hidden;

// Forms by their form ids.
enum : EFI_FORM_ID {
  kAdvanced = 1,
  kBootOptions = 2,
  kSystemOptions = 5,
  kBuiltInDevices = 6,
  kPorts = 7,
  kOptionRom = 8,
  kSecureBoot = 11,
  kRecovery = 15,
  kNetwork = 18,
  kPowerManagement = 0x9F00,
  kRemoteManagement = 0x9613,
  kElectronicLabels = 0x9514,
  kMacPassThrough = 0x950D,
};

// One variable byte (or UINT16) as another component writes it.
struct BYTES {
  // Name of the variable store as the formset knows it; Set passes it to the browser together with
  // the formset.
  const char *Store;
  UINT16 Offset;
  UINT64 Value;
  // Counted in bytes. The default suits the flag bytes; 2 is needed for the charging threshold,
  // which is a UINT16 at ExUsbPortConfig + 0x46.
  UINT8 Width = 1;
};

// A statement of a form: a question by id, or the Occurrence-th statement with this prompt.
struct WHAT {
  EFI_FORM_ID Form;
  EFI_QUESTION_ID Question;
  // A non-null prompt takes precedence over Question in both Find and Describe. It has to equal
  // the whole published text, leading spaces included.
  const char *Prompt = nullptr;
  // Zero-based and counted among statements of the form with the same prompt only: 1 with "
  // URL: " means the second URL line, however many other statements lie between the two.
  unsigned Occurrence = 0;
};
WHAT Q(EFI_FORM_ID Form, EFI_QUESTION_ID Question) { return {Form, Question}; }
WHAT P(EFI_FORM_ID Form, const char *Prompt, unsigned Occurrence = 0) { return {Form, 0, Prompt, Occurrence}; }

// One statement and the state it must have once all bytes of its case are written.
struct EXPECTATION {
  WHAT What;
  STATE State;
};

// Bytes are written first, in order, and Expect is checked afterwards. A byte that a case doesn't
// name keeps the value it had, so a short list describes a change from the previous row.
struct CASE {
  const char *Name;
  std::vector<BYTES> Bytes;
  std::vector<EXPECTATION> Expect;
};

// Text for failure messages. snprintf cuts a prompt that does not fit in the buffer and still
// terminates it, so long notes may appear shortened here while Find compares them in full.
std::string Describe(const WHAT &What) {
  char Buffer[160];
  if (What.Prompt != nullptr) {
    std::snprintf(Buffer, sizeof(Buffer), "form 0x%X \"%s\" #%u", What.Form, What.Prompt, What.Occurrence);
  } else {
    std::snprintf(Buffer, sizeof(Buffer), "form 0x%X question 0x%X", What.Form, What.Question);
  }
  return Buffer;
}

// Googletest builds a new fixture object for each test, so each one starts with its own machine
// and boot, and bytes written in one test do not reach another. Within a test they stay until they
// are overwritten.
class AdvancedFormsetBrowser : public ::testing::Test {
protected:
  // The order matters: the image publishes the formset, then the routed browser is set up, then
  // the formset is looked up, and only then can Set write, because it dereferences mFormset. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(mBoot->RunImage("SetupPages"), EFI_SUCCESS);
    // Loaded and saved through the driver's ConfigAccess, as a platform's browser does.
    ASSERT_NE(BrowserTest::RoutedBrowser(*mMachine, *mBoot, "Advanced"), nullptr);
    mFormset = Browser().FindFormset("Advanced");
    ASSERT_NE(mFormset, nullptr) << Browser().LastError();
    // SetupMiscMemFlags[0] (0xBD) at 0 locks almost everything; unlocked unless a case says.
    Set({"SetupMiscMemFlags", 0, 1});
  }

  EMU_FORM_BROWSER &Browser() { return *EmuFormBrowser(*mBoot); }

  // ASSERT_EQ returns from this helper only. The calling test records the failure and goes on, so
  // later state mismatches in the same test may just be consequences of a write that failed here.
  void Set(const BYTES &Bytes) {
    ASSERT_EQ(Browser().SetVariableBytes(*mFormset, Bytes.Store, Bytes.Offset, Bytes.Value, Bytes.Width), EFI_SUCCESS)
        << Bytes.Store << "[" << Bytes.Offset << "]";
  }

  // Asks the browser for the form anew on each call, so the states reflect the bytes written so
  // far. A view fetched before a Set must not be reused after it.
  EMU_FORM_VIEW View(EFI_FORM_ID Form) {
    std::optional<EMU_FORM_VIEW> View = Browser().ViewForm(*mFormset, Form);
    EXPECT_TRUE(View.has_value()) << "form 0x" << std::hex << Form;
    if (View) {
      // The streamed part is evaluated only when the expectation fails, so front() is not reached
      // with an empty error list.
      EXPECT_TRUE(View->Errors.empty()) << View->Errors.front();
    }
    // An empty view lets the caller continue after the failure above; Find then adds its own
    // failure because the view has no statements.
    return View ? *View : EMU_FORM_VIEW{};
  }

  // The view of one statement; nullptr (and a failure) when the form has no such statement.
  const EMU_STATEMENT_VIEW *Find(const EMU_FORM_VIEW &View, const WHAT &What) {
    unsigned Seen = 0;
    for (const EMU_STATEMENT_VIEW &Statement : View.Statements) {
      // Seen++ stands after the prompt comparison, so only equal prompts are counted. With
      // Occurrence 1, the first match compares 0 with 1 and moves on, and the second compares 1
      // with 1 and is returned. Putting the count first would number all statements instead.
      bool Match = What.Prompt != nullptr
                       ? Statement.Prompt == EmuUcs2FromUtf8(What.Prompt) && Seen++ == What.Occurrence
                       : Statement.Statement->IsQuestion && Statement.Statement->QuestionId == What.Question;
      if (Match) {
        // The pointer refers to an element of the caller's view and is valid only as long as that
        // view lives.
        return &Statement;
      }
    }
    // Reported as a failure and not just as a null result: StateOf turns null into Hidden, and
    // without this a mistyped id or prompt would pass wherever Hidden is expected.
    ADD_FAILURE() << "no statement " << Describe(What);
    return nullptr;
  }

  STATE StateOf(const WHAT &What) {
    // Held in a local because Find returns a pointer into it; passing the temporary straight to
    // Find would leave Statement dangling on the next line.
    EMU_FORM_VIEW FormView = View(What.Form);
    const EMU_STATEMENT_VIEW *Statement = Find(FormView, What);
    return Statement != nullptr ? Statement->State : Hidden;
  }

  // The rendered value as text, which depends on the question's options and not just on the stored
  // number. The result is empty, with a failure from Find, when the statement is missing.
  std::string ValueOf(const WHAT &What) {
    EMU_FORM_VIEW FormView = View(What.Form);
    const EMU_STATEMENT_VIEW *Statement = Find(FormView, What);
    return Statement != nullptr ? Statement->Value : "";
  }

  // State of the form itself, as opposed to that of its statements, for conditions that wrap a
  // whole form.
  STATE FormState(EFI_FORM_ID Form) { return View(Form).State; }

  // Runs the rows in order; a row writes its bytes over what the rows before it left.
  void Run(const std::vector<CASE> &Cases) {
    // The trace adds the case name to failures inside the loop, including those raised in Set and
    // Find.
    for (const CASE &Case : Cases) {
      SCOPED_TRACE(Case.Name);
      // All bytes go in before the first check, so a case never observes a half-written
      // combination. Since earlier rows' bytes persist, moving, inserting or removing a row can
      // change what the rows after it test.
      for (const BYTES &Bytes : Case.Bytes) {
        Set(Bytes);
      }
      for (const EXPECTATION &Expectation : Case.Expect) {
        // A non-fatal check, so one wrong state does not hide the others. Each one fetches the
        // form again through StateOf.
        EXPECT_EQ(StateOf(Expectation.What), Expectation.State) << Describe(Expectation.What);
      }
    }
  }

  // Declared before mBoot because members are initialized in declaration order and mBoot's
  // initializer uses it. Destruction runs in reverse, so the boot goes before its machine.
  std::unique_ptr<EMU_MACHINE> mMachine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> mBoot = mMachine->StartBoot();
  // Not owned here. It is null until SetUp finds the formset, and the tests use it without a
  // further check.
  const EMU_BROWSER_FORMSET *mFormset = nullptr;
};

// --- The lock: question 0xBD at 0 ---------------------------------------------------------

TEST_F(AdvancedFormsetBrowser, LockGraysOrHidesTheSettingsAndKeepsTheMenuReachable) {
  // Values that make the settings and menu entries present on this platform, so that the lock byte
  // alone decides between the two cases below. The lock is not in the list; it is added to the
  // first case separately.
  const std::vector<BYTES> Platform = {
      {"PlatformSupport", 0x1F, 1},     {"PlatformSupport", 7, 1},  {"MeOptions", 0, 1},
      {"ElectronicLabel", 0, 1},        {"DZ_GraphicsConfiguration", 0, 2},
      {"DzOsRecoveryOptionsName", 0, 0}, {"DZ_BootOptions", 0, 1},  {"DZ_SecurityOptions", 7, 1},
      {"SecurityMemFlags", 9, 1},       {"UefiCaAllowDisable", 0, 1}, {"DptfOptions", 2, 1},
      {"WirelessDevsSupport", 2, 1},    {"PlatformSupport", 0x20, 0},
  };
  // Shared by both cases: the same entries must be Shown with the lock on and off. There are 17 of
  // them, ids 0x1 to 0xF plus the two added after the loop.
  std::vector<EXPECTATION> MenuEntries;
  for (EFI_QUESTION_ID Entry = 0x1; Entry <= 0xF; Entry++) {
    MenuEntries.push_back({Q(kAdvanced, Entry), Shown});
  }
  MenuEntries.push_back({Q(kAdvanced, 0x950E), Shown});
  MenuEntries.push_back({Q(kAdvanced, 0x7008), Shown});

  CASE Locked{"locked", Platform, MenuEntries};
  // SetUp left this byte at 1, so the locked case has to write 0 itself.
  Locked.Bytes.push_back({"SetupMiscMemFlags", 0, 0});
  // The lock has no uniform effect: some questions are grayed, some vanish and some ignore it.
  // Each expectation has to be taken from the question's own condition, not from its neighbours on
  // the form.
  Locked.Expect.insert(Locked.Expect.end(), {
      {Q(kBuiltInDevices, 0x2C), Grayed},   // Embedded LAN Controller
      {Q(kBuiltInDevices, 0x3B), Hidden},   // Lock Wireless Button
      {Q(kBootOptions, 0x11), Shown},       // Startup Delay (sec.)
      {Q(kBootOptions, 0x3002), Grayed},    // Fast Boot
      {Q(kBootOptions, 0x15), Shown},       // IPv6 during UEFI Boot
      {Q(kBootOptions, 0x16), Hidden},      // Power On When AC Detected: hidden, not grayed
      {Q(kBootOptions, 0x17), Hidden},
      {Q(kBootOptions, 0x18), Hidden},
      {Q(kBootOptions, 0x1C), Grayed},
      {Q(kSecureBoot, 0x2019), Grayed},
      {Q(kSecureBoot, 0x10), Shown},        // Enable MS UEFI CA key
      {Q(kNetwork, 0x9E), Shown},           // Extended DHCP Timeout
      {Q(kOptionRom, 0x3001), Grayed},
      {Q(kSystemOptions, 0x9D01), Shown},   // High Performance: its only condition is 0x112
      {Q(kSystemOptions, 0x23), Hidden},    // Fast Charge
      {Q(kSystemOptions, 0x27), Hidden},
      {Q(kPowerManagement, 0x9F), Grayed},
      {Q(kPowerManagement, 0xA4), Hidden},
      {Q(kRemoteManagement, 0xA5), Shown},  // no question of this form tests 0xBD
      {Q(kPorts, 0x59), Hidden},
      {Q(kPorts, 0x9C), Shown},             // Restrict USB Devices
  });
  // Writes the lock byte and nothing else. The platform bytes are still in place from the locked
  // case, so each state that differs between the two lists is due to the lock alone.
  CASE Unlocked{"unlocked", {{"SetupMiscMemFlags", 0, 1}}, MenuEntries};
  Unlocked.Expect.insert(Unlocked.Expect.end(), {
      {Q(kBuiltInDevices, 0x2C), Shown},
      {Q(kBuiltInDevices, 0x3B), Shown},
      {Q(kBootOptions, 0x3002), Shown},
      {Q(kBootOptions, 0x16), Shown},
      {Q(kSecureBoot, 0x2019), Shown},
      {Q(kOptionRom, 0x3001), Shown},
      {Q(kSystemOptions, 0x23), Shown},
      {Q(kPowerManagement, 0x9F), Shown},
      {Q(kPowerManagement, 0xA4), Shown},
  });
  // Locked must run first, since Unlocked relies on the platform bytes it wrote.
  Run({Locked, Unlocked});
}

TEST_F(AdvancedFormsetBrowser, DeviceGuardGrayedWhileLockedUnlessBothFactoryBytesAreSet) {
  // G: ((not (0xF2=1 or 0xF3=1) or 0xBD=0) and 0x122=0) or 0x121=0; its note shows exactly then.
  const struct {
    // In order, these feed questions 0xBD, 0xF2, 0xF3, 0x122 and 0x121 of the condition above.
    UINT64 Unlocked, Plinth, MiscFlag, FactoryAnswer, Credentials;
    // Worked through the condition: row {1, 0, 0, 0, 1} has neither factory byte set and 0x122 at
    // 0, so the first half holds and the question is grayed. With 0x122 at 1, as in {1, 0, 0, 1,
    // 1}, that half fails and it is shown. Credentials at 0 gray it whatever the rest says, as in
    // {1, 1, 1, 1, 0}.
    STATE Question;
  } Rows[] = {
      {0, 1, 1, 0, 1, Grayed}, {0, 1, 1, 1, 1, Shown},  {0, 0, 0, 1, 0, Grayed}, {1, 1, 0, 0, 1, Shown},
      {1, 0, 1, 0, 1, Shown},  {1, 0, 0, 0, 1, Grayed}, {1, 0, 0, 1, 1, Shown},  {1, 1, 1, 1, 0, Grayed},
  };
  // Each row writes all five bytes, so unlike the Run tables these rows do not depend on their
  // order.
  for (const auto &Row : Rows) {
    Set({"SetupMiscMemFlags", 0, Row.Unlocked});
    Set({"PlinthConfiguration", 1, Row.Plinth});
    Set({"SetupMiscMemFlags", 1, Row.MiscFlag});
    Set({"SecurityMemFlags", 7, Row.FactoryAnswer});
    Set({"SecurityMemFlags", 8, Row.Credentials});
    SCOPED_TRACE(testing::Message() << "0xBD " << Row.Unlocked << " 0xF2 " << Row.Plinth << " 0xF3 " << Row.MiscFlag
                                    << " 0x122 " << Row.FactoryAnswer << " 0x121 " << Row.Credentials);
    EXPECT_EQ(StateOf(Q(kSecureBoot, 0x301A)), Row.Question);
    EXPECT_EQ(StateOf(P(kSecureBoot, "    Requires BIOS Administrator credentials to be configured and Secure Boot "
                                     "to be enabled.")),
              Row.Question == Grayed ? Shown : Hidden);
  }
}

// --- Port Options: the USB side groups ----------------------------------------------------

TEST_F(AdvancedFormsetBrowser, UsbSideGroupFollowsItsPresentAndCountBytes) {
  // Front: present ExUsbPortImplementation[1] (0xE8), count [2] (0xE9), switch 0x5A, ports 0x5B-0x62.
  auto Ports = [](unsigned Count, STATE Below, STATE Above) {
    std::vector<EXPECTATION> Expect;
    // The loop covers the side's eight ports whatever Count is, so ports past the count are
    // checked as well. K = 3 gives 0x5D, which takes Below when Count is 3, while K = 4 gives 0x5E
    // and takes Above.
    for (unsigned K = 1; K <= 8; K++) {
      Expect.push_back({Q(kPorts, EFI_QUESTION_ID(0x5A + K)), K <= Count ? Below : Above});
    }
    return Expect;
  };
  // Shown_ is stated by hand and kept apart from Count because the two can differ: a count of 1
  // with present 1 expects no port question, and a count of 12 expects the eight that exist.
  // PortState applies to those first Shown_ ports; the others are Hidden.
  auto Row = [&](const char *Name, UINT64 Present, UINT64 Count, UINT64 Switch, STATE Group, unsigned Shown_,
                 STATE PortState) {
    // Writes the present, count and switch bytes in each row, which makes these rows independent
    // of one another.
    CASE Case{Name,
              {{"ExUsbPortImplementation", 1, Present}, {"ExUsbPortImplementation", 2, Count}, {"ExUsbPortConfig", 1, Switch}},
              Ports(Shown_, PortState, Hidden)};
    Case.Expect.push_back({Q(kPorts, 0x5A), Group});
    return Case;
  };
  // Present 1 and 2 differ at a count of 1: only 2 lists the port next to the group switch. The
  // last row separates the two mechanisms: with count 3 and the switch off, 0x5B to 0x5D are
  // grayed while 0x5E to 0x62 stay hidden.
  Run({
      Row("absent", 0, 8, 1, Hidden, 0, Hidden),
      Row("present 1, count 1: the group switch alone", 1, 1, 1, Shown, 0, Shown),
      Row("present 2, count 1: the switch and port 1", 2, 1, 1, Shown, 1, Shown),
      Row("count 3: ports 1 to 3", 1, 3, 1, Shown, 3, Shown),
      Row("count 8: every front port", 1, 8, 1, Shown, 8, Shown),
      Row("count beyond the ports the side has", 1, 12, 1, Shown, 8, Shown),
      Row("group switch off: ports grayed, not hidden", 1, 3, 0, Shown, 3, Grayed),
  });
}

TEST_F(AdvancedFormsetBrowser, RearGroupHasTenPortsAndTheOptionPort) {
  // 0x63 is the group switch, so port K is 0x63 + K and the tenth is 0x6D; a count of 9 hides just
  // that one and leaves 0x6C. The option port 0x6E has its own present byte but still follows the
  // rear switch, and it vanishes with the group even though its byte is 1 in the last row.
  Run({
      {"rear, ten ports, option port",
       {{"ExUsbPortImplementation", 3, 1}, {"ExUsbPortImplementation", 4, 10}, {"ExUsbPortImplementation", 0xE, 1},
        {"ExUsbPortConfig", 0x0C, 1}},
       {{Q(kPorts, 0x63), Shown}, {Q(kPorts, 0x6C), Shown}, {Q(kPorts, 0x6D), Shown}, {Q(kPorts, 0x6E), Shown}}},
      {"nine ports", {{"ExUsbPortImplementation", 4, 9}}, {{Q(kPorts, 0x6C), Shown}, {Q(kPorts, 0x6D), Hidden}}},
      {"no option port", {{"ExUsbPortImplementation", 0xE, 0}}, {{Q(kPorts, 0x6E), Hidden}}},
      {"rear switch off grays the option port",
       {{"ExUsbPortImplementation", 0xE, 1}, {"ExUsbPortConfig", 0x0C, 0}},
       {{Q(kPorts, 0x6E), Grayed}, {Q(kPorts, 0x64), Grayed}}},
      {"rear absent", {{"ExUsbPortImplementation", 3, 0}}, {{Q(kPorts, 0x63), Hidden}, {Q(kPorts, 0x6E), Hidden}}},
  });
}

TEST_F(AdvancedFormsetBrowser, GlobalUsbSwitchAndTheLockOverTheWholeBlock) {
  // Of the three layouts tried, only 2 shows 0x59. The last row goes back to layout 2 before
  // locking, so that 0x59 is hidden by the lock and not by the layout. The group questions are
  // grayed by the same lock, and 0x52 does not react to it.
  Run({
      {"layout 2 shows USB Ports", {{"ExUsbPortImplementation", 0, 2}}, {{Q(kPorts, 0x59), Shown}}},
      {"layout 1", {{"ExUsbPortImplementation", 0, 1}}, {{Q(kPorts, 0x59), Hidden}}},
      {"layout 0", {{"ExUsbPortImplementation", 0, 0}}, {{Q(kPorts, 0x59), Hidden}}},
      {"locked: the block is grayed",
       {{"ExUsbPortImplementation", 0, 2}, {"ExUsbPortImplementation", 5, 1}, {"ExUsbPortImplementation", 6, 2},
        {"ExUsbPortConfig", 0x17, 1}, {"PlatformSupport", 0x12, 1}, {"SetupMiscMemFlags", 0, 0}},
       {{Q(kPorts, 0x59), Hidden}, {Q(kPorts, 0x6F), Grayed}, {Q(kPorts, 0x71), Grayed}, {Q(kPorts, 0x52), Shown}}},
  });
}

TEST_F(AdvancedFormsetBrowser, DockingEntriesByTheDockingByte) {
  // Both side groups are present with their switches on, so the docking byte at
  // ExUsbPortImplementation + 0xD is the one thing the next rows change.
  const std::vector<BYTES> Sides = {{"ExUsbPortImplementation", 5, 1}, {"ExUsbPortImplementation", 7, 1},
                                    {"ExUsbPortConfig", 0x17, 1}, {"ExUsbPortConfig", 0x22, 1},
                                    {"ExUsbPortImplementation", 0xD, 0}};
  // The value is a selector and not a count: 1 gives both entries, 2 the left and 3 the right. The
  // row with 1 comes after the others so that the final row starts with both entries visible and
  // can show that the left switch affects only the left one.
  Run({
      {"no docking ports", Sides, {{Q(kPorts, 0x76), Hidden}, {Q(kPorts, 0x7E), Hidden}}},
      {"2: left group only", {{"ExUsbPortImplementation", 0xD, 2}}, {{Q(kPorts, 0x76), Shown}, {Q(kPorts, 0x7E), Hidden}}},
      {"3: right group only", {{"ExUsbPortImplementation", 0xD, 3}}, {{Q(kPorts, 0x76), Hidden}, {Q(kPorts, 0x7E), Shown}}},
      {"1: both", {{"ExUsbPortImplementation", 0xD, 1}}, {{Q(kPorts, 0x76), Shown}, {Q(kPorts, 0x7E), Shown}}},
      {"left switch off grays the left entry",
       {{"ExUsbPortConfig", 0x17, 0}},
       {{Q(kPorts, 0x76), Grayed}, {Q(kPorts, 0x7E), Shown}}},
  });
  // Both entries store ExUsbPortConfig[0x43].
  Set({"ExUsbPortConfig", 0x43, 1});
  // One write is read back through both questions. The left switch is still off from the last row,
  // so this also shows that a grayed question reports its stored value.
  EXPECT_EQ(Browser().QuestionValue(*mFormset, 0x76), 1u);
  EXPECT_EQ(Browser().QuestionValue(*mFormset, 0x7E), 1u);
}

TEST_F(AdvancedFormsetBrowser, LegacyPortChargingAndItsThreshold) {
  // Written once, before the rows, and not touched by them.
  Set({"ExUsbPortConfig", 0x46, 30, 2});
  // The row with byte 2 sets the switch back to 1. Without that, the missing note and threshold
  // could be blamed on the switch left off by the row before, and not on the byte.
  Run({
      {"byte 1, switch on: note and threshold follow",
       {{"ExUsbPortImplementation", 0xF, 1}, {"ExUsbPortConfig", 0x45, 1}},
       {{Q(kPorts, 0x8D), Shown}, {P(kPorts, "Disable Charging Port"), Shown}, {Q(kPorts, 0x8E), Shown}}},
      {"switch off", {{"ExUsbPortConfig", 0x45, 0}}, {{P(kPorts, "Disable Charging Port"), Hidden}, {Q(kPorts, 0x8E), Hidden}}},
      {"byte 2: the switch alone",
       {{"ExUsbPortImplementation", 0xF, 2}, {"ExUsbPortConfig", 0x45, 1}},
       {{Q(kPorts, 0x8D), Shown}, {P(kPorts, "Disable Charging Port"), Hidden}, {Q(kPorts, 0x8E), Hidden}}},
      {"byte 0: nothing", {{"ExUsbPortImplementation", 0xF, 0}}, {{Q(kPorts, 0x8D), Hidden}, {Q(kPorts, 0x8E), Hidden}}},
  });
  // The last row has hidden this question, so the check also shows that hiding it leaves the
  // stored number readable. Both bytes of the value are covered by the width of 2 given to Set.
  EXPECT_EQ(Browser().QuestionValue(*mFormset, 0x8E), 30u);  // UINT16 at +0x46
}

TEST_F(AdvancedFormsetBrowser, TypeCChargingWordingAndSides) {
  // Byte 0x16 picks between two questions for the same setting: 0x91 at 0 and 0x92 at 1. The other
  // one must be hidden, or the form would offer the setting twice. The lock then grays the wording
  // that is on display.
  Run({
      {"side-named wording",
       {{"ExUsbPortImplementation", 0x10, 1}, {"ExUsbPortImplementation", 0x11, 0}, {"ExUsbPortImplementation", 0x16, 0}},
       {{Q(kPorts, 0x91), Shown}, {Q(kPorts, 0x92), Hidden}, {Q(kPorts, 0x8F), Hidden}, {Q(kPorts, 0x90), Hidden}}},
      {"plain wording",
       {{"ExUsbPortImplementation", 0x16, 1}},
       {{Q(kPorts, 0x91), Hidden}, {Q(kPorts, 0x92), Shown}, {Q(kPorts, 0x90), Hidden}}},
      {"locked", {{"SetupMiscMemFlags", 0, 0}}, {{Q(kPorts, 0x92), Grayed}}},
  });
}

// --- Built-In Device Options: alternatives on one byte ------------------------------------

TEST_F(AdvancedFormsetBrowser, VideoMemoryAlternativeBySelector) {
  // The order matters, because the rows refer to these questions by index: index 5 is 0x34 and
  // goes with selector 240, index 6 is 0x35 and goes with selector 129.
  const EFI_QUESTION_ID Alternatives[] = {0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35};
  const struct {
    UINT64 Present, Selector;
    int Shown_;  // index into Alternatives, -1: none
  } Rows[] = {{1, 1, 0}, {1, 2, 1}, {1, 3, 2}, {1, 4, 3}, {1, 5, 4}, {1, 240, 5}, {1, 129, 6}, {1, 6, -1},
              {1, 0, -1}, {0, 1, -1}};
  // Selectors 0 and 6 match no alternative and show none. A present byte of 0 hides them too, even
  // with selector 1, which otherwise shows index 0.
  for (const auto &Row : Rows) {
    Set({"UmaVideoMemory", 1, Row.Present});
    Set({"UmaVideoMemory", 2, Row.Selector});
    SCOPED_TRACE(testing::Message() << "UmaVideoMemory[1] " << Row.Present << " [2] " << Row.Selector);
    // All seven are checked for each row, which proves that the selected one appears and that no
    // second one appears beside it.
    for (int I = 0; I < 7; I++) {
      EXPECT_EQ(StateOf(Q(kBuiltInDevices, Alternatives[I])), I == Row.Shown_ ? Shown : Hidden) << I;
    }
  }
  // The stored value is the option value: 1 is "128 MB" under selector 129, "64 MB" elsewhere.
  Set({"UmaVideoMemory", 1, 1});
  // UmaVideoMemory[0] holds the choice itself, while [1] and [2] only decide which question
  // displays it.
  Set({"UmaVideoMemory", 0, 1});
  Set({"UmaVideoMemory", 2, 129});
  EXPECT_EQ(ValueOf(Q(kBuiltInDevices, 0x35)), "\"128 MB\"");  // rendered with its quotes
  Set({"UmaVideoMemory", 0, 0});
  EXPECT_EQ(ValueOf(Q(kBuiltInDevices, 0x35)), "\"Auto\"");
  Set({"UmaVideoMemory", 0, 1});
  // The stored byte is still 1; changing the selector from 129 to 3 moves the display to question
  // 0x31, whose option 1 has a different text.
  Set({"UmaVideoMemory", 2, 3});
  EXPECT_EQ(ValueOf(Q(kBuiltInDevices, 0x31)), "\"64 MB\"");
  // Locked: none at all.
  Set({"SetupMiscMemFlags", 0, 0});
  // 0x31 was on display just before, so the lock is the only cause here. It hides these
  // alternatives, where other questions of this form are merely grayed.
  EXPECT_EQ(StateOf(Q(kBuiltInDevices, 0x31)), Hidden);
}

TEST_F(AdvancedFormsetBrowser, GraphicsAlternativeBySelector) {
  // The selector matches the low digit of the id: 2 goes with 0x9302 at index 0, and 5 with 0x9305
  // at index 3.
  const EFI_QUESTION_ID Alternatives[] = {0x9302, 0x9303, 0x9304, 0x9305};
  const struct {
    UINT64 Hide128, HideByte, Selector;
    int Shown_;
  } Rows[] = {{0, 0, 2, 0}, {0, 0, 3, 1}, {0, 0, 4, 2}, {0, 0, 5, 3}, {0, 0, 1, -1}, {128, 0, 2, -1}, {0, 1, 3, -1}};
  for (const auto &Row : Rows) {
    Set({"HybridGraphicsSetup", 1, Row.Hide128});
    Set({"HybridGraphicsSetup", 0xB, Row.HideByte});
    Set({"HybridGraphicsSetup", 2, Row.Selector});
    SCOPED_TRACE(testing::Message() << "HybridGraphicsSetup[1] " << Row.Hide128 << " [0xB] " << Row.HideByte << " [2] "
                                    << Row.Selector);
    for (int I = 0; I < 4; I++) {
      EXPECT_EQ(StateOf(Q(kBuiltInDevices, Alternatives[I])), I == Row.Shown_ ? Shown : Hidden) << I;
    }
  }
}

TEST_F(AdvancedFormsetBrowser, DisableBatteryListsNextShutDownFirst) {
  const EMU_BROWSER_STATEMENT *Question = mFormset->FindQuestion(0x940B);
  ASSERT_NE(Question, nullptr);
  // Must be fatal: the lines below index both options.
  ASSERT_EQ(Question->Options.size(), 2u);
  EXPECT_EQ(Question->Options[0].Value, 1u);
  EXPECT_EQ(Question->Options[1].Value, 0u);
  // Masked so that other option flags do not matter. The default sits on the second option, value
  // 0, although value 1 is listed first; position and default are separate properties.
  EXPECT_EQ(Question->Options[1].Flags & EFI_IFR_OPTION_DEFAULT, EFI_IFR_OPTION_DEFAULT);
  // One factory byte at 1 is enough. The first row uses the second byte for that, with
  // PlinthConfiguration[1] at 0, and the next row clears it so that neither is set.
  Run({
      {"either factory byte set", {{"PlinthConfiguration", 1, 0}, {"SetupMiscMemFlags", 1, 1}}, {{Q(kBuiltInDevices, 0x940B), Shown}}},
      {"both at 0", {{"SetupMiscMemFlags", 1, 0}}, {{Q(kBuiltInDevices, 0x940B), Grayed}}},
  });
}

// --- Boot Options: the two boot orders ----------------------------------------------------

TEST_F(AdvancedFormsetBrowser, BootOrderPairKeepsOneOn) {
  // The same rule line occurs twice on the form. Occurrence 0 follows the UEFI switch and
  // occurrence 1 the Legacy switch, as the two middle rows show.
  const char *kRule = "         ---------------------------";
  // Turning one boot order off grays the switch of the other, 0x1E for UEFI off and 0x1D for
  // Legacy off, so the last one still on can't be turned off. Each row first restores what the
  // previous one changed; the last has both orders on again, so its graying comes from
  // DZ_SecurityOptions[7].
  Run({
      {"both on",
       {{"DZ_SecurityOptions", 7, 1}, {"DZ_UefiBootOrder", 0x4D, 1}, {"DZ_LegacyBootOrder", 0x4D, 1}},
       {{Q(kBootOptions, 0x1D), Shown}, {Q(kBootOptions, 0x1E), Shown}, {P(kBootOptions, kRule, 0), Shown},
        {P(kBootOptions, kRule, 1), Shown}}},
      {"UEFI off: Legacy and the UEFI list grayed",
       {{"DZ_UefiBootOrder", 0x4D, 0}},
       {{Q(kBootOptions, 0x1D), Shown}, {Q(kBootOptions, 0x1E), Grayed}, {P(kBootOptions, kRule, 0), Grayed},
        {P(kBootOptions, kRule, 1), Shown}}},
      {"Legacy off",
       {{"DZ_UefiBootOrder", 0x4D, 1}, {"DZ_LegacyBootOrder", 0x4D, 0}},
       {{Q(kBootOptions, 0x1D), Grayed}, {Q(kBootOptions, 0x1E), Shown}, {P(kBootOptions, kRule, 0), Shown},
        {P(kBootOptions, kRule, 1), Grayed}}},
      {"DZ_SecurityOptions[7] at 0 grays both and the option-ROM policy",
       {{"DZ_LegacyBootOrder", 0x4D, 1}, {"DZ_SecurityOptions", 7, 0}},
       {{Q(kBootOptions, 0x1D), Grayed}, {Q(kBootOptions, 0x1E), Grayed}, {Q(kOptionRom, 0x3001), Grayed}}},
  });
}

TEST_F(AdvancedFormsetBrowser, PowerOnWhenAcAndPowerControlLockEachOther) {
  // Needed for 0x9404 to appear at all; the last row clears it and the question disappears.
  Set({"PlatformSupport", 0xD, 1});
  // A setting that is on grays the other one but stays live itself. If it grayed itself as well,
  // neither could be turned off again from the form.
  Run({
      {"both off", {{"MiscMobileKBCBootOptionConfig", 0, 0}, {"PowerControl", 0, 0}},
       {{Q(kBootOptions, 0x16), Shown}, {Q(kPowerManagement, 0x9404), Shown}}},
      {"power on when AC detected on", {{"MiscMobileKBCBootOptionConfig", 0, 1}},
       {{Q(kBootOptions, 0x16), Shown}, {Q(kPowerManagement, 0x9404), Grayed}}},
      {"power control on", {{"MiscMobileKBCBootOptionConfig", 0, 0}, {"PowerControl", 0, 1}},
       {{Q(kBootOptions, 0x16), Grayed}, {Q(kPowerManagement, 0x9404), Shown}}},
      {"no power control", {{"PlatformSupport", 0xD, 0}}, {{Q(kPowerManagement, 0x9404), Hidden}}},
  });
}

// --- Secure Boot Configuration: the key switches ------------------------------------------

TEST_F(AdvancedFormsetBrowser, SecureBootKeySwitchesExcludeEachOther) {
  const char *kWarning = "    This selection will disable secure boot";
  const char *kProtection =
      "   Access to the above settings requires Keel Start Secure Boot Keys Protection to be disabled";
  // SecurityMemFlags[3], [4] and [5] hold clear (0x201A), import (0x3019) and reset (0x201B). The
  // switch that is on stays live and grays the other two. Rows clear the previous switch before
  // setting the next, so only one is on at a time. The protection row has all three off, which
  // leaves byte 9 as the reason for the graying, and the last row restores byte 9 so that
  // UefiCaAllowDisable alone grays 0x10.
  Run({
      {"all off",
       {{"SecurityMemFlags", 9, 1}, {"SecurityMemFlags", 6, 0}, {"SecurityMemFlags", 3, 0}, {"SecurityMemFlags", 4, 0},
        {"SecurityMemFlags", 5, 0}, {"UefiCaAllowDisable", 0, 1}},
       {{Q(kSecureBoot, 0x3019), Shown}, {Q(kSecureBoot, 0x201A), Shown}, {Q(kSecureBoot, 0x201B), Shown},
        {P(kSecureBoot, kWarning), Hidden}, {Q(kSecureBoot, 0x10), Shown}, {P(kSecureBoot, kProtection), Hidden}}},
      {"clear on: the other two grayed, the warning shown",
       {{"SecurityMemFlags", 3, 1}},
       {{Q(kSecureBoot, 0x3019), Grayed}, {Q(kSecureBoot, 0x201A), Shown}, {Q(kSecureBoot, 0x201B), Grayed},
        {P(kSecureBoot, kWarning), Shown}}},
      {"clear on with 0x126 at 1: clear grayed, no warning",
       {{"SecurityMemFlags", 6, 1}},
       {{Q(kSecureBoot, 0x201A), Grayed}, {P(kSecureBoot, kWarning), Hidden}}},
      {"import on",
       {{"SecurityMemFlags", 6, 0}, {"SecurityMemFlags", 3, 0}, {"SecurityMemFlags", 4, 1}},
       {{Q(kSecureBoot, 0x3019), Shown}, {Q(kSecureBoot, 0x201A), Grayed}, {Q(kSecureBoot, 0x201B), Grayed},
        {P(kSecureBoot, kWarning), Shown}}},
      {"reset on: no warning",
       {{"SecurityMemFlags", 4, 0}, {"SecurityMemFlags", 5, 1}},
       {{Q(kSecureBoot, 0x3019), Grayed}, {Q(kSecureBoot, 0x201A), Grayed}, {Q(kSecureBoot, 0x201B), Shown},
        {P(kSecureBoot, kWarning), Hidden}}},
      {"protection on (byte 9 at 0): all grayed, the note shown grayed",
       {{"SecurityMemFlags", 5, 0}, {"SecurityMemFlags", 9, 0}},
       {{Q(kSecureBoot, 0x3019), Grayed}, {Q(kSecureBoot, 0x201A), Grayed}, {Q(kSecureBoot, 0x201B), Grayed},
        {Q(kSecureBoot, 0x10), Grayed}, {P(kSecureBoot, kProtection), Grayed}}},
      {"CA key not ready to disable",
       {{"SecurityMemFlags", 9, 1}, {"UefiCaAllowDisable", 0, 0}},
       {{Q(kSecureBoot, 0x10), Grayed}, {P(kSecureBoot, "Not ready to disable MS UEFI CA Key."), Shown}}},
  });
}

// --- System and power notes ---------------------------------------------------------------

TEST_F(AdvancedFormsetBrowser, DeepSleepNoteAndWakeOnUsbWarning) {
  // Adjacent literals join into one prompt, which must match the published text character for
  // character; the break in the source adds nothing to it.
  const char *kNote = "    Hyperthreading and Multi-processor has been enabled and grayed out because Deep sleep is set "
                      "to On.";
  // The form carries this sentence as two statements, so the tests need two prompts and check them
  // separately.
  const char *kWarning1 = "    Warning!! Due to Deep Sleep is Enabled, if you remove AC power from the computer, Wake "
                          "on USB function";
  const char *kWarning2 = "    will be automatically disabled.";
  // Held at 1 through all rows, so changes of 0x20 and 0x21 can only come from the deep sleep
  // bytes.
  Set({"IntelTechnologiesOptions", 7, 1});
  Set({"IntelTechnologiesOptions", 0xB, 1});
  // Deep sleep counts only with both DeepS3Support and DeepS3 at 1; the third row has DeepS3 on
  // without support, and 0x20 stays live. The wake warning needs more: WakeOnUSB[1] at 1 and
  // PlatformSupport[0x20] at 0 too. The last two rows break one of these at a time while deep
  // sleep stays on.
  Run({
      {"deep sleep supported and on",
       {{"DeepS3Support", 0, 1}, {"DeepS3", 0, 1}, {"WakeOnUSB", 1, 1}, {"PlatformSupport", 0x20, 0}},
       {{Q(kSystemOptions, 0x20), Grayed}, {Q(kSystemOptions, 0x21), Grayed}, {P(kSystemOptions, kNote), Grayed},
        {Q(kPowerManagement, 0x9600), Shown}, {Q(kPowerManagement, 0xA3), Shown},
        {P(kPowerManagement, kWarning1), Grayed}, {P(kPowerManagement, kWarning2), Grayed}}},
      {"deep sleep off",
       {{"DeepS3", 0, 0}},
       {{Q(kSystemOptions, 0x20), Shown}, {Q(kSystemOptions, 0x21), Shown}, {P(kSystemOptions, kNote), Hidden},
        {P(kPowerManagement, kWarning1), Hidden}, {P(kPowerManagement, kWarning2), Hidden}}},
      {"not supported",
       {{"DeepS3", 0, 1}, {"DeepS3Support", 0, 0}},
       {{Q(kSystemOptions, 0x20), Shown}, {P(kSystemOptions, kNote), Hidden}, {Q(kPowerManagement, 0x9600), Hidden},
        {P(kPowerManagement, kWarning1), Hidden}}},
      {"wake on USB not supported",
       {{"DeepS3Support", 0, 1}, {"WakeOnUSB", 1, 0}},
       {{Q(kPowerManagement, 0xA3), Hidden}, {P(kPowerManagement, kWarning1), Hidden}, {P(kPowerManagement, kWarning2), Hidden}}},
      {"0xCD at 1",
       {{"WakeOnUSB", 1, 1}, {"PlatformSupport", 0x20, 1}},
       {{Q(kPowerManagement, 0xA3), Hidden}, {P(kPowerManagement, kWarning1), Hidden}}},
  });
}

TEST_F(AdvancedFormsetBrowser, TurboBoostOnDcNoteAndVirtualizationLock) {
  const char *kTurboNote =
      "Turbo Boost on DC feature is not available, because battery does not meet minimum system requirements.";
  const char *kTxtNote = "    VTx and VTd cannot be disabled while TXT is enabled.";
  // Byte 9 brings up the turbo boost questions; the third row clears it and both 0x1F and 0x9400
  // disappear. The other two stay at 1 through all rows.
  Set({"IntelTechnologiesOptions", 9, 1});
  Set({"IntelTechnologiesOptions", 3, 1});
  Set({"IntelTechnologiesOptions", 4, 1});
  // Turning TXT off clears only byte 2 and leaves byte 5 at 1, so byte 2 is what grays 0x22 and
  // 0xA0A0 and brings up the note. The TXT rows run with turbo boost still absent, which is why
  // they check none of its questions.
  Run({
      {"battery below the requirements",
       {{"TurboBoostOnDCConfig", 0, 0}},
       {{Q(kSystemOptions, 0x9400), Grayed}, {P(kSystemOptions, kTurboNote), Grayed}}},
      {"battery fit", {{"TurboBoostOnDCConfig", 0, 1}},
       {{Q(kSystemOptions, 0x9400), Shown}, {P(kSystemOptions, kTurboNote), Hidden}}},
      {"no turbo boost", {{"IntelTechnologiesOptions", 9, 0}},
       {{Q(kSystemOptions, 0x1F), Hidden}, {Q(kSystemOptions, 0x9400), Hidden}}},
      {"TXT on", {{"IntelTechnologiesOptions", 2, 1}, {"IntelTechnologiesOptions", 5, 1}},
       {{Q(kSystemOptions, 0x22), Grayed}, {Q(kSystemOptions, 0xA0A0), Grayed}, {P(kSystemOptions, kTxtNote), Grayed}}},
      {"TXT off", {{"IntelTechnologiesOptions", 2, 0}},
       {{Q(kSystemOptions, 0x22), Shown}, {Q(kSystemOptions, 0xA0A0), Shown}, {P(kSystemOptions, kTxtNote), Hidden}}},
  });
}

TEST_F(AdvancedFormsetBrowser, BatteryHealthTextsFollowTheMode) {
  // Four separate statements that appear and disappear together, so one expected state covers them
  // all.
  const char *kHealth[] = {
      "This setting maximizes your battery health by lowering your available Full Charge Capacity.",
      "Under this mode, your battery run-time per full charge will decrease.",
      "Maximum available Full Charge Capacity and battery run-time can be enabled by choosing Let DZ Manage My "
      "Battery Health.",
      "As with all batteries, the maximum Full Charge Capacity of the battery will naturally decrease with time and "
      "usage."};
  const char *kBalance = "DZ will balance your battery health and battery duration";
  const char *kDuration = "Your battery will always charge to 100% to maximize your battery duration. This may "
                          "shorten your battery lifespan";
  // Each row states what happens to all three groups of text, so a mode that showed its own lines
  // without removing those of another mode would fail.
  auto Row = [&](const char *Name, UINT64 Mode, STATE Health, STATE Balance, STATE Duration) {
    CASE Case{Name, {{"MiscMobileKBCBatteryMgmt", 0, Mode}}, {}};
    for (const char *Text : kHealth) {
      Case.Expect.push_back({P(kPowerManagement, Text), Health});
    }
    Case.Expect.push_back({P(kPowerManagement, kBalance), Balance});
    Case.Expect.push_back({P(kPowerManagement, kDuration), Duration});
    return Case;
  };
  // The text of the active mode is expected as Grayed, its state when on display. Modes 0, 1 and 2
  // each bring up exactly one of the three groups.
  Run({Row("0: four lines", 0, Grayed, Hidden, Hidden), Row("1: one line", 1, Hidden, Grayed, Hidden),
       Row("2: one line", 2, Hidden, Hidden, Grayed)});
  Set({"SetupMiscMemFlags", 0, 0});
  EXPECT_EQ(StateOf(P(kPowerManagement, kHealth[0])), Hidden);
}

// --- Remote management, labels, MAC address, recovery -------------------------------------

TEST_F(AdvancedFormsetBrowser, RemoteManagementGraying) {
  // Questions that share the same state in the first two cases. 0xA5 and 0x9616 are left out
  // because they behave differently with ME off.
  const EFI_QUESTION_ID kAll[] = {0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  // The other three MeOptions bytes already have the values that enable the questions, so
  // MeOptions[9] is the only thing that separates this case from the next.
  CASE MeOff{"ME off: AMT hidden, the rest grayed",
             {{"MeOptions", 9, 0}, {"MeOptions", 6, 1}, {"MeOptions", 0xB, 1}, {"MeOptions", 3, 0}},
             {{Q(kRemoteManagement, 0xA5), Shown}, {Q(kRemoteManagement, 0x9616), Hidden}}};
  for (EFI_QUESTION_ID Id : kAll) {
    MeOff.Expect.push_back({Q(kRemoteManagement, Id), Grayed});
  }
  CASE On{"ME and AMT on", {{"MeOptions", 9, 1}}, {{Q(kRemoteManagement, 0x9616), Shown}}};
  for (EFI_QUESTION_ID Id : kAll) {
    On.Expect.push_back({Q(kRemoteManagement, Id), Shown});
  }
  // Later rows undo the previous change before making their own: the watchdog row puts byte 6 back
  // to 1, and the provisioning row puts byte 0xB back. The last row writes only
  // PlatformSupport[7], because MeOptions[0] is still 1 from the row before; the menu entry needs
  // both.
  Run({MeOff, On,
       {"AMT off", {{"MeOptions", 6, 0}}, {{Q(kRemoteManagement, 0xA6), Grayed}, {Q(kRemoteManagement, 0xAF), Grayed}}},
       {"watchdog off: both time-outs grayed, CIRA live",
        {{"MeOptions", 6, 1}, {"MeOptions", 0xB, 0}},
        {{Q(kRemoteManagement, 0xAD), Grayed}, {Q(kRemoteManagement, 0xAE), Grayed}, {Q(kRemoteManagement, 0xAF), Shown},
         {Q(kRemoteManagement, 0xAC), Shown}}},
       {"provisioning locked by 0xCB",
        {{"MeOptions", 0xB, 1}, {"MeOptions", 3, 1}},
        {{Q(kRemoteManagement, 0xA6), Grayed}, {Q(kRemoteManagement, 0xA7), Grayed}, {Q(kRemoteManagement, 0xA8), Grayed},
         {Q(kRemoteManagement, 0xA9), Shown}}},
       {"menu entry: ME byte 0 at 0", {{"PlatformSupport", 7, 1}, {"MeOptions", 0, 0}}, {{Q(kAdvanced, 0xD), Hidden}}},
       {"menu entry: platform byte 7 at 0", {{"PlatformSupport", 7, 0}, {"MeOptions", 0, 1}}, {{Q(kAdvanced, 0xD), Hidden}}},
       {"menu entry: both set", {{"PlatformSupport", 7, 1}}, {{Q(kAdvanced, 0xD), Shown}}}});
}

TEST_F(AdvancedFormsetBrowser, ElectronicLabelsByTheirBytes) {
  for (UINT16 Byte = 1; Byte <= 9; Byte++) {
    Set({"ElectronicLabel", Byte, 1});
  }
  // Byte 0 governs the form and its menu entry as a whole, while bytes 1 to 9 each govern one
  // label.
  Set({"ElectronicLabel", 0, 1});
  EXPECT_EQ(FormState(kElectronicLabels), Shown);
  EXPECT_EQ(StateOf(Q(kAdvanced, 0xE)), Shown);
  for (UINT16 Byte = 1; Byte <= 9; Byte++) {
    SCOPED_TRACE(testing::Message() << "ElectronicLabel[" << Byte << "] at 0");
    Set({"ElectronicLabel", Byte, 0});
    for (UINT16 Other = 1; Other <= 9; Other++) {
      // Byte N belongs to question 0x9500 + N - 1, so byte 1 is 0x9500 and byte 9 is 0x9508.
      // Checking all nine for each cleared byte shows that a byte affects its own label and no
      // other.
      EXPECT_EQ(StateOf(Q(kElectronicLabels, EFI_QUESTION_ID(0x9500 + Other - 1))), Other == Byte ? Hidden : Shown);
    }
    // Put back so that the next pass again has a single byte at 0; it also leaves all nine at 1
    // for the checks after the loop.
    Set({"ElectronicLabel", Byte, 1});
  }
  // Byte 0 at 0, or the lock: neither the menu entry nor the form, whatever bytes 1 to 9 hold.
  Set({"ElectronicLabel", 0, 0});
  EXPECT_EQ(FormState(kElectronicLabels), Hidden);
  EXPECT_EQ(StateOf(Q(kAdvanced, 0xE)), Hidden);
  // Restored first, so that the lock is the only reason left for the form to be hidden.
  Set({"ElectronicLabel", 0, 1});
  Set({"SetupMiscMemFlags", 0, 0});
  EXPECT_EQ(FormState(kElectronicLabels), Hidden);
  EXPECT_EQ(StateOf(Q(kAdvanced, 0xE)), Shown);  // the entry tests byte 0 only
}

TEST_F(AdvancedFormsetBrowser, MacAddressPassThrough) {
  // The host address byte is 0 for disabled and 1 for the system address. The third row uses 2, so
  // that 0x9516 is hidden by the missing LAN and not grayed by the disabled setting. The lock row
  // brings the LAN back and keeps the 2, and only 0x9516 reacts to the lock.
  Run({
      {"system address", {{"DzHostBaseMacAddress", 0, 1}, {"PlatformSupport", 0x1F, 1}},
       {{Q(kMacPassThrough, 0x950C), Shown}, {Q(kMacPassThrough, 0x9516), Shown}, {Q(kAdvanced, 0x950E), Shown}}},
      {"disabled: reuse grayed, the one-of live", {{"DzHostBaseMacAddress", 0, 0}},
       {{Q(kMacPassThrough, 0x950C), Shown}, {Q(kMacPassThrough, 0x9516), Grayed}}},
      {"no embedded LAN", {{"DzHostBaseMacAddress", 0, 2}, {"PlatformSupport", 0x1F, 0}},
       {{Q(kMacPassThrough, 0x9516), Hidden}}},
      {"locked", {{"PlatformSupport", 0x1F, 1}, {"SetupMiscMemFlags", 0, 0}},
       {{Q(kMacPassThrough, 0x950C), Shown}, {Q(kMacPassThrough, 0x9516), Grayed}}},
  });
  // The "Host Based MAC Address" default is "System Address".
  const EMU_BROWSER_STATEMENT *Question = mFormset->FindQuestion(0x950C);
  ASSERT_NE(Question, nullptr);
  // Fatal because the next line reads the second option.
  ASSERT_EQ(Question->Options.size(), 3u);
  EXPECT_EQ(Question->Options[1].Flags & EFI_IFR_OPTION_DEFAULT, EFI_IFR_OPTION_DEFAULT);
}

TEST_F(AdvancedFormsetBrowser, RecoveryBlock) {
  // The agent and the image sections use the same three prompts, hence occurrence 0 for the first
  // and 1 for the second. All eight statements are expected to share one state in each row.
  const std::vector<WHAT> Block = {
      P(kRecovery, "Recovery Agent"), P(kRecovery, "     URL: ", 0), P(kRecovery, "     Username: ", 0),
      P(kRecovery, "     Provisioning Version: ", 0), P(kRecovery, "Recovery Image"), P(kRecovery, "     URL: ", 1),
      P(kRecovery, "     Username: ", 1), P(kRecovery, "     Provisioning Version: ", 1)};
  // Takes the vectors by value because it appends the block's expectations to its own copy before
  // moving both into the case.
  auto Row = [&](const char *Name, std::vector<BYTES> Bytes, std::vector<EXPECTATION> Expect, STATE BlockState) {
    for (const WHAT &What : Block) {
      Expect.push_back({What, BlockState});
    }
    return CASE{Name, std::move(Bytes), std::move(Expect)};
  };
  // DzCpr[0] at 0 grays the block, while [1] at 0 removes it; 0xBA stays live in that row, so the
  // choice can be reversed. The last row turns [1] on again and clears [2], which hides only the
  // prompt question 0xBC and leaves the block alone.
  Run({
      Row("all on", {{"DzCpr", 0, 1}, {"DzCpr", 1, 1}, {"DzCpr", 2, 1}, {"DzCpr", 3, 1}},
          {{Q(kRecovery, 0xB9), Shown}, {Q(kRecovery, 0xBA), Shown}, {Q(kRecovery, 0xBB), Shown}, {Q(kRecovery, 0xBC), Shown}},
          Shown),
      Row("recover off: the rest grayed", {{"DzCpr", 0, 0}},
          {{Q(kRecovery, 0xB9), Shown}, {Q(kRecovery, 0xBA), Grayed}, {Q(kRecovery, 0xBB), Grayed}, {Q(kRecovery, 0xBC), Grayed}},
          Grayed),
      Row("not from the network: the block suppressed", {{"DzCpr", 0, 1}, {"DzCpr", 1, 0}}, {{Q(kRecovery, 0xBA), Shown}},
          Hidden),
      Row("not after boot failure: no prompt", {{"DzCpr", 1, 1}, {"DzCpr", 2, 0}}, {{Q(kRecovery, 0xBC), Hidden}}, Shown),
  });
  // The menu entry is there while DzOsRecoveryOptionsName[0] is not 1.
  Run({{"recovery allowed", {{"DzOsRecoveryOptionsName", 0, 0}}, {{Q(kAdvanced, 0x4), Shown}}},
       {"recovery off", {{"DzOsRecoveryOptionsName", 0, 1}}, {{Q(kAdvanced, 0x4), Hidden}}},
       {"other values", {{"DzOsRecoveryOptionsName", 0, 2}}, {{Q(kAdvanced, 0x4), Shown}}}});
}

TEST_F(AdvancedFormsetBrowser, GraphicsConfigurationEntryFromTwoUp) {
  // 1 and 2 lie on either side of the limit, and 255 shows that there is no upper bound within the
  // byte.
  for (UINT64 Value : {0, 1, 2, 3, 255}) {
    Set({"DZ_GraphicsConfiguration", 0, Value});
    EXPECT_EQ(StateOf(Q(kAdvanced, 0xB)), Value >= 2 ? Shown : Hidden) << Value;
  }
}

TEST_F(AdvancedFormsetBrowser, FlagQuestionsAreNeverShown) {
  std::optional<EMU_FORM_VIEW> FormView = Browser().ViewForm(*mFormset, kRecovery);
  ASSERT_TRUE(FormView.has_value());
  // Counted because the loop checks only the flags it meets: a form without any of them would
  // otherwise pass.
  size_t Flags = 0;
  for (const EMU_STATEMENT_VIEW &Statement : FormView->Statements) {
    if (Statement.Statement->IsQuestion && Statement.Statement->QuestionId >= 0xBD &&
        Statement.Statement->QuestionId <= 0x12A) {
      Flags++;
      EXPECT_EQ(Statement.State, Hidden) << Statement.Statement->QuestionId;
    }
  }
  // Ids 0xBD to 0x12A inclusive, which is 298 - 189 + 1 = 110. A flag question added to or removed
  // from this range changes the number.
  EXPECT_EQ(Flags, 110u);
  // They read the stored bytes: PlatformSupport[0x1F] through both 0xBF and 0xFC.
  Set({"PlatformSupport", 0x1F, 7});
  // Two questions over the same byte must agree, so a single write has to be visible through both.
  // They can be read although they are never displayed, which is what lets conditions test them.
  EXPECT_EQ(Browser().QuestionValue(*mFormset, 0xBF), 7u);
  EXPECT_EQ(Browser().QuestionValue(*mFormset, 0xFC), 7u);
}

}  // namespace
