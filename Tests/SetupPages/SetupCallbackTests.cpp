// The driver's question callbacks, called through the configuration access it installed, with a
// scripted callback registry (the test's own) or the platform's registry image.
#include "SetupPagesTestSupport.h"

#include <Guid/SetupVariable.h>
#include <Protocol/SetupCallbackRegistry.h>
#include <Uefi/Protocol/HiiConfigAccess.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

// The registry the test installs: records registrations and lookups, answers GetHandler from a
// script of (status, handler) pairs, then EFI_NOT_FOUND.
struct SCRIPTED_REGISTRY {
  // Get hands out Handler along with whatever Status says, so a pair with an error status still
  // fills the driver's pointer. That lets a test show that the driver goes by the status and not
  // by the pointer.
  struct ANSWER {
    EFI_STATUS Status;
    QUESTION_HANDLER Handler;
  };
  // Kept in call order with repeats, so a second round of registration would show as extra
  // entries.
  std::vector<std::pair<UINT64, QUESTION_HANDLER>> Registrations;
  std::vector<UINT64> Lookups;
  std::deque<ANSWER> Answers;
  // Filled by position: the three functions must stand in the order of the protocol's members.
  SETUP_CALLBACK_REGISTRY_PROTOCOL Interface{Register, Unregister, Get};

  // The protocol functions take no instance argument, so they reach the test's registry through
  // this pointer. The fixture sets it in SetUp and clears it in TearDown; Register and Get
  // dereference it unchecked, so they must not be called outside that span.
  static SCRIPTED_REGISTRY *Current;

  static EFI_STATUS EFIAPI Register(IN UINT64 QuestionId, IN QUESTION_HANDLER Handler) {
    Current->Registrations.push_back({QuestionId, Handler});
    return EFI_OUT_OF_RESOURCES;  // the driver ignores the result
  }
  static EFI_STATUS EFIAPI Unregister(IN UINT64, IN QUESTION_HANDLER) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Get(IN UINT64 QuestionId, OUT QUESTION_HANDLER *Handler) {
    // Recorded before the script is consulted, so a lookup that ends in EFI_NOT_FOUND counts too.
    Current->Lookups.push_back(QuestionId);
    // With the script used up, *Handler is left unwritten and only the status tells the driver
    // that nothing was delivered.
    if (Current->Answers.empty()) {
      return EFI_NOT_FOUND;
    }
    ANSWER Answer = Current->Answers.front();
    Current->Answers.pop_front();
    *Handler = Answer.Handler;
    return Answer.Status;
  }
};
SCRIPTED_REGISTRY *SCRIPTED_REGISTRY::Current = nullptr;

// What a handler was given, byte for byte, and the statuses the test handlers answer in turn.
struct HANDLER_RUN {
  // Kept as raw bytes so that a test can check fields at fixed offsets, without relying on the
  // struct's own member layout.
  UINT8 Bytes[sizeof(CALLBACK_PARAMETERS)];
  CALLBACK_PARAMETERS Record() const {
    CALLBACK_PARAMETERS Parameters;
    std::memcpy(&Parameters, Bytes, sizeof(Parameters));
    return Parameters;
  }
};
// Global because a registered handler is a bare function pointer with no context of its own. Both
// fixtures clear it in SetUp, and tests that loop over cases clear it again for each case.
std::vector<HANDLER_RUN> gRuns;
// Used from the front, one status per handler run; once empty, handlers answer EFI_SUCCESS.
std::deque<EFI_STATUS> gHandlerStatuses;

// Copies the whole record while the call is in progress, so tests can examine it after the
// driver's callback has returned.
EFI_STATUS EFIAPI RecordingHandler(IN CALLBACK_PARAMETERS *Parameters) {
  HANDLER_RUN Run;
  std::memcpy(Run.Bytes, Parameters, sizeof(Run.Bytes));
  gRuns.push_back(Run);
  if (gHandlerStatuses.empty()) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gHandlerStatuses.front();
  gHandlerStatuses.pop_front();
  return Status;
}

// The 26 question ids in the order the driver must register them. The order is not numeric (0x201c
// and 0x201d come between 0x1005 and 0x1006), and the first test compares the whole sequence, so a
// moved row fails it.
const std::vector<UINT64> kRegistrationOrder = {
    0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x201c, 0x201d, 0x1006, 0x1007, 0x2000, 0x2005, 0x2027, 0x2028,
    0x2015, 0x2014, 0x3001, 0xf001, 0x3002, 0x1008, 0x1009, 0x100a, 0x100b, 0x100c, 0x100d, 0x100e, 0x302d};

// Fixture with the scripted registry. Installing the registry, setting the gate variable and
// starting the driver are separate steps, because the tests vary their order or leave one out.
// Callback needs StartDriver first, since Access is null until then.
class SetupCallbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    gRuns.clear();
    gHandlerStatuses.clear();
    SCRIPTED_REGISTRY::Current = &Registry;
  }
  void TearDown() override { SCRIPTED_REGISTRY::Current = nullptr; }

  // The null handle makes the boot services create a new one. The installed interface lies inside
  // the fixture's Registry member, so it is valid only as long as the fixture. An ASSERT here
  // leaves this helper, not the calling test.
  void InstallRegistry() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Setup.Boot->BootServices()->InstallMultipleProtocolInterfaces(
                  &Handle, &gSetupCallbackRegistryProtocolGuid, &Registry.Interface, nullptr),
              EFI_SUCCESS);
  }

  void StartDriver() {
    ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    Access = Setup.Locate<EFI_HII_CONFIG_ACCESS_PROTOCOL>(gEfiHiiConfigAccessProtocolGuid);
    ASSERT_NE(Access, nullptr);
  }

  // The length of Bytes becomes the size of the variable, which the gate cases depend on: {1} and
  // {1, 1} are treated differently.
  void SetGate(std::vector<UINT8> Bytes) {
    ASSERT_EQ(Setup.Boot->RuntimeServices()->SetVariable(
                  (CHAR16 *)u"DZ_IsTextModeUefiDriver", &gSetupVariableGuid,
                  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes.size(), Bytes.data()),
              EFI_SUCCESS);
  }

  // Calls the driver as a browser would, with a zeroed value and no action request. Both are
  // locals that are dropped on return, so a test that has to look at them afterwards calls
  // Access->Callback directly.
  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type = EFI_IFR_TYPE_ACTION) {
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Access->Callback(Access, Action, QuestionId, Type, &Value, &Request);
  }

  SETUP_BOOT Setup;
  SCRIPTED_REGISTRY Registry;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
};

TEST_F(SetupCallbackTest, FirstCallRegistersTheRowsInTableOrderAndNoLaterCallDoes) {
  InstallRegistry();
  StartDriver();
  EXPECT_TRUE(Registry.Registrations.empty()) << "registration waits for the first callback";

  // The script is empty, so the lookup finds no handler, yet the callback succeeds: a question
  // without handlers is not an error.
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x1001), EFI_SUCCESS);
  std::vector<UINT64> Ids;
  for (auto &[Id, Handler] : Registry.Registrations) {
    Ids.push_back(Id);
    EXPECT_NE(Handler, nullptr);
  }
  EXPECT_EQ(Ids, kRegistrationOrder);
  // Registering 26 rows causes no lookups; the single one is for the question that was called.
  EXPECT_EQ(Registry.Lookups, (std::vector<UINT64>{0x1001}));

  // A second call, for another row, adds one lookup and leaves the registration count at 26.
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x100a), EFI_SUCCESS);
  EXPECT_EQ(Registry.Registrations.size(), kRegistrationOrder.size());
  EXPECT_EQ(Registry.Lookups, (std::vector<UINT64>{0x1001, 0x100a}));
}

// A call that finds no registry must not count as the first registration. Two failing calls come
// first, then one with the registry present, which must register the full table and also deliver
// its own question.
TEST_F(SetupCallbackTest, WithoutRegistryTheCallFailsAndRegistrationWaitsForTheNextCall) {
  StartDriver();
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x1007), EFI_NOT_FOUND);
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x1007), EFI_NOT_FOUND);

  // Installed after the driver has started, so the driver has to look for the registry at callback
  // time and cannot rely on a search made at start.
  InstallRegistry();
  Registry.Answers = {{EFI_SUCCESS, RecordingHandler}};
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x1007), EFI_SUCCESS);
  EXPECT_EQ(Registry.Registrations.size(), kRegistrationOrder.size());
  EXPECT_EQ(gRuns.size(), 1u);
}

// The registry's answers for one question, the statuses its handlers return, and what the
// callback makes of them.
struct DELIVERY_CASE {
  const char *Name;
  // The test pairs each status with RecordingHandler, error statuses included.
  std::vector<EFI_STATUS> Answers;
  // May be shorter than the number of runs; the remaining runs answer EFI_SUCCESS.
  std::vector<EFI_STATUS> HandlerStatuses;
  size_t Runs;
  // Can exceed Runs, because the lookup that ends the loop may deliver no handler.
  size_t Lookups;
  EFI_STATUS Result;
};

// EFI_VOLUME_FULL delivers a handler and announces another, EFI_SUCCESS delivers the last one, and
// the other statuses tried here end the loop without a handler. In LaterHandlerOverridesFailure
// the first handler returns EFI_DEVICE_ERROR, the second still runs and returns EFI_SUCCESS, and
// the callback reports EFI_SUCCESS.
TEST_F(SetupCallbackTest, EveryDeliveredHandlerRunsAndTheLastStatusWins) {
  const DELIVERY_CASE Cases[] = {
      {"ThreeHandlers", {EFI_VOLUME_FULL, EFI_VOLUME_FULL, EFI_SUCCESS}, {}, 3, 3, EFI_SUCCESS},
      {"NoHandler", {EFI_NOT_FOUND}, {}, 0, 1, EFI_SUCCESS},
      {"OtherErrorDeliversNothing", {EFI_INVALID_PARAMETER, EFI_SUCCESS}, {}, 0, 1, EFI_SUCCESS},
      {"MoreAnnouncedButNoneCame", {EFI_VOLUME_FULL, EFI_NOT_FOUND}, {EFI_ACCESS_DENIED}, 1, 2, EFI_ACCESS_DENIED},
      {"LaterHandlerOverridesFailure", {EFI_VOLUME_FULL, EFI_SUCCESS}, {EFI_DEVICE_ERROR, EFI_SUCCESS}, 2, 2,
       EFI_SUCCESS},
      {"LastHandlerFails", {EFI_VOLUME_FULL, EFI_SUCCESS}, {EFI_SUCCESS, EFI_DEVICE_ERROR}, 2, 2, EFI_DEVICE_ERROR},
      {"SuccessEndsTheLoop", {EFI_SUCCESS, EFI_SUCCESS}, {}, 1, 1, EFI_SUCCESS},
  };
  // One driver serves all the cases. Its table is registered during the first case's callback,
  // which does not disturb the checks, as they look at lookups and runs only.
  InstallRegistry();
  StartDriver();
  for (const DELIVERY_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gRuns.clear();
    Registry.Lookups.clear();
    // Some cases leave answers behind on purpose: SuccessEndsTheLoop uses one of its two. Without
    // this reset the leftover would be the next case's first answer.
    Registry.Answers.clear();
    for (EFI_STATUS Status : Case.Answers) {
      Registry.Answers.push_back({Status, RecordingHandler});
    }
    gHandlerStatuses.assign(Case.HandlerStatuses.begin(), Case.HandlerStatuses.end());
    EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x2027), Case.Result);
    EXPECT_EQ(gRuns.size(), Case.Runs);
    // The driver must repeat the same question id on every pass of its loop, so three lookups are
    // expected as {0x2027, 0x2027, 0x2027}.
    EXPECT_EQ(Registry.Lookups, std::vector<UINT64>(Case.Lookups, 0x2027));
  }
}

TEST_F(SetupCallbackTest, HandlersGetTheBrowsersArgumentsAtTheRecordsOffsets) {
  InstallRegistry();
  StartDriver();
  // Two handlers, so the loop below also shows that the second one gets the same record as the
  // first.
  Registry.Answers = {{EFI_VOLUME_FULL, RecordingHandler}, {EFI_SUCCESS, RecordingHandler}};
  EFI_IFR_TYPE_VALUE Value{};
  // Eight different bytes, so a truncated or reordered value would not compare equal after the
  // call.
  Value.u64 = 0x0123456789abcdefULL;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  ASSERT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 0x302d, EFI_IFR_TYPE_NUM_SIZE_64, &Value, &Request),
            EFI_SUCCESS);
  ASSERT_EQ(gRuns.size(), 2u);
  for (const HANDLER_RUN &Run : gRuns) {
    // Reads Size bytes at Offset into the low end of a zeroed 64-bit integer, which relies on
    // little-endian byte order. The record has no padding: the one-byte type at 18 is followed
    // directly by the value pointer at 19 and the request pointer at 27, so it covers at least 35
    // bytes.
    auto At = [&](size_t Offset, size_t Size) {
      UINT64 Field = 0;
      std::memcpy(&Field, Run.Bytes + Offset, Size);
      return Field;
    };
    EXPECT_EQ(At(0, 8), (UINT64)(UINTN)Access);
    EXPECT_EQ(At(8, 8), (UINT64)EFI_BROWSER_ACTION_CHANGED);
    EXPECT_EQ(At(16, 2), 0x302du);
    EXPECT_EQ(At(18, 1), (UINT64)EFI_IFR_TYPE_NUM_SIZE_64);
    // The handler must receive the browser's own pointer, not the address of a copy, or anything
    // it wrote would not reach the browser. The same holds for the request pointer.
    EXPECT_EQ(At(19, 8), (UINT64)(UINTN)&Value);
    EXPECT_EQ(At(27, 8), (UINT64)(UINTN)&Request);
  }
  EXPECT_EQ(Value.u64, 0x0123456789abcdefULL) << "the value is passed through untouched";
  EXPECT_EQ(Request, (EFI_BROWSER_ACTION_REQUEST)EFI_BROWSER_ACTION_REQUEST_NONE);
}

// The gate variable's contents (none: absent) and whether the callback reaches the registry.
struct GATE_CASE {
  const char *Name;
  // An empty optional skips SetGate altogether, which is how the absent variable is tested.
  std::optional<std::vector<UINT8>> Bytes;
  bool Dispatched;
};
// GoogleTest finds this overload through the type's namespace and prints the case name in messages
// instead of a byte dump.
void PrintTo(const GATE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class TextModeGateTest : public SetupCallbackTest, public ::testing::WithParamInterface<GATE_CASE> {};

// A closed gate answers EFI_UNSUPPORTED and runs no handler, yet the table must still be
// registered in full. 0x4242 has no row in that table, so the gate is also checked for a question
// the driver does not know.
TEST_P(TextModeGateTest, StopsEveryCallbackButNotTheRegistration) {
  const GATE_CASE &Case = GetParam();
  InstallRegistry();
  // The variable is written before the driver starts, so the outcome does not depend on when the
  // driver first reads it.
  if (Case.Bytes) {
    SetGate(*Case.Bytes);
  }
  StartDriver();
  for (EFI_QUESTION_ID QuestionId : {0x1001, 0x3002, 0xf001, 0x4242}) {
    // Assigned afresh for each question, because a stopped callback leaves its answer and its
    // handler status unused.
    Registry.Answers = {{EFI_SUCCESS, RecordingHandler}};
    gRuns.clear();
    // EFI_ABORTED differs from the gate's EFI_UNSUPPORTED and from plain success, so seeing it
    // proves that the handler's own status came back.
    gHandlerStatuses = {EFI_ABORTED};
    EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, QuestionId), Case.Dispatched ? EFI_ABORTED : EFI_UNSUPPORTED)
        << std::hex << QuestionId;
    EXPECT_EQ(gRuns.size(), Case.Dispatched ? 1u : 0u);
  }
  EXPECT_EQ(Registry.Registrations.size(), kRegistrationOrder.size());
}

// The gate closes only for a one-byte nonzero variable: 0x80 stops the callbacks, while the two
// bytes {1, 1} let them through just as 0 or no variable does. GoogleTest uses the case names in
// the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TextModeGateTest,
                         ::testing::Values(GATE_CASE{"Set", std::vector<UINT8>{1}, false},
                                           GATE_CASE{"AnyNonzeroByte", std::vector<UINT8>{0x80}, false},
                                           GATE_CASE{"Clear", std::vector<UINT8>{0}, true},
                                           GATE_CASE{"LongerThanAByte", std::vector<UINT8>{1, 1}, true},
                                           GATE_CASE{"Absent", std::nullopt, true}),
                         [](const ::testing::TestParamInfo<GATE_CASE> &Info) { return Info.param.Name; });

// Each row's wrapper, by the row's question id: rows that share a wrapper are one group.
TEST_F(SetupCallbackTest, EachWrapperTakesOnlyItsOwnQuestions) {
  // The group numbers are the test's own labels and only their equality matters. The 26 rows fall
  // into 20 groups: 0x201c and 0x201d share one, 0x2000 and 0x2005 another, and 0x100a to 0x100e a
  // third. A new row needs an entry here, since Group.at throws for an unknown id.
  const std::map<UINT64, int> Group = {
      {0x1001, 0},  {0x1002, 1},  {0x1003, 2},  {0x1004, 3},  {0x1005, 4},  {0x201c, 5},  {0x201d, 5},
      {0x1006, 6},  {0x1007, 7},  {0x2000, 8},  {0x2005, 8},  {0x2027, 9},  {0x2028, 10}, {0x2015, 11},
      {0x2014, 12}, {0x3001, 13}, {0xf001, 14}, {0x3002, 15}, {0x1008, 16}, {0x1009, 17}, {0x100a, 18},
      {0x100b, 18}, {0x100c, 18}, {0x100d, 18}, {0x100e, 18}, {0x302d, 19}};
  const std::set<UINT64> kIdentityEditors = {0x1008, 0x1009, 0x100a, 0x100b, 0x100c, 0x100d, 0x100e, 0x2000, 0x2005, 0x302d};
  // The diagnostics application runs and returns at once (no key can come).
  const std::map<UINT64, EFI_STATUS> kActionResults = {
      {0x1001, EFI_SUCCESS}, {0x1002, EFI_NOT_FOUND}, {0x3001, EFI_SUCCESS}, {0xf001, EFI_SUCCESS}, {0x3002, EFI_NOT_FOUND}};
  const std::set<UINT64> kPasswordCreates = {0x2027, 0x2028};
  const std::set<UINT64> kPasswordChanges = {0x2015, 0x2014};
  InstallRegistry();
  StartDriver();
  // Needed only to make the driver register its table; with no scripted answer, no handler runs.
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x1001), EFI_SUCCESS);
  ASSERT_EQ(Registry.Registrations.size(), Group.size());

  std::map<int, QUESTION_HANDLER> WrapperOfGroup;
  for (auto &[RowId, Handler] : Registry.Registrations) {
    // emplace keeps the first wrapper seen for a group and returns that entry for later rows, so
    // each later row is compared with the first.
    auto [Slot, New] = WrapperOfGroup.emplace(Group.at(RowId), Handler);
    EXPECT_EQ(Slot->second, Handler) << "rows of one group share a wrapper: " << std::hex << RowId;
  }
  // The loop above shows that a group shares one wrapper; counting distinct pointers shows that no
  // two groups do.
  std::set<QUESTION_HANDLER> Distinct;
  for (auto &[GroupId, Handler] : WrapperOfGroup) {
    Distinct.insert(Handler);
  }
  EXPECT_EQ(Distinct.size(), 20u);

  const std::set<UINT64> kExitBodies = {0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x201c, 0x201d};
  // Every wrapper is tried with every row's id and with four ids that have no row, among them
  // 0x100f, just past the run that ends at 0x100e.
  std::vector<UINT64> Probes = kRegistrationOrder;
  Probes.insert(Probes.end(), {0x2001, 0x0000, 0x100f, 0xffff});
  for (auto &[RowId, Handler] : Registry.Registrations) {
    // The null check must come before the question id is read from the record.
    EXPECT_EQ(Handler(nullptr), EFI_INVALID_PARAMETER) << std::hex << RowId;
    for (UINT64 Probe : Probes) {
      CALLBACK_PARAMETERS Parameters{};
      Parameters.Action = EFI_BROWSER_ACTION_CHANGED;
      Parameters.QuestionId = (EFI_QUESTION_ID)Probe;
      // Ownership goes by group, not by row: the handler registered for 0x100a must accept 0x100e
      // as well. The count test comes first because at would throw for the four ids without a row.
      bool Own = Group.count(Probe) != 0 && Group.at(Probe) == Group.at(RowId);
      // Own questions pass the check. The exit and defaults bodies restart the machine or call
      // services and are tested with them (Tests/ExitHandlers). Outside a browser session the
      // machine-identity editors find no store, the password creates cannot read the security
      // options, the password changes find no credential store, and the boot-policy and
      // diagnostics bodies find no browser session, browser control or update service.
      if (Own && kExitBodies.count(RowId) != 0) {
        continue;
      }
      EFI_STATUS Status = Handler(&Parameters);
      if (Own) {
        // A status by kind of row; the entries of kActionResults, looked up next, take precedence
        // over it.
        EFI_STATUS Expected = kIdentityEditors.count(RowId) != 0 || kPasswordChanges.count(RowId) != 0 ? EFI_NOT_FOUND
                              : kPasswordCreates.count(RowId) != 0                                    ? EFI_INVALID_PARAMETER
                                                                                                      : EFI_UNSUPPORTED;
        if (kActionResults.count(RowId) != 0) {
          Expected = kActionResults.at(RowId);
        }
        EXPECT_EQ(Status, Expected) << "row " << std::hex << RowId << " question " << Probe;
      } else {
        EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << "row " << std::hex << RowId << " question " << Probe;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Which browser callbacks reach the handlers: one per user selection.

EFI_BROWSER_ACTION ActionNamed(const std::string &Name) {
  static const std::map<std::string, EFI_BROWSER_ACTION> Names = {
      {"CHANGING", EFI_BROWSER_ACTION_CHANGING},
      {"CHANGED", EFI_BROWSER_ACTION_CHANGED},
      {"RETRIEVE", EFI_BROWSER_ACTION_RETRIEVE},
      {"FORM_OPEN", EFI_BROWSER_ACTION_FORM_OPEN},
      {"FORM_CLOSE", EFI_BROWSER_ACTION_FORM_CLOSE},
      {"SUBMITTED", EFI_BROWSER_ACTION_SUBMITTED},
      {"DEFAULT_STANDARD", EFI_BROWSER_ACTION_DEFAULT_STANDARD},
      {"DEFAULT_MANUFACTURING", EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING}};
  // A name outside the table is read as a hexadecimal action number. Text that does not start with
  // such a number makes stoull throw, which fails the test.
  auto Found = Names.find(Name);
  return Found != Names.end() ? Found->second : (EFI_BROWSER_ACTION)std::stoull(Name, nullptr, 16);
}

struct RECORDED_CALL {
  std::string Key;  // the key press that caused it ("open" before the first)
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID QuestionId;
  // The question's type; the driver uses it to tell refs, which act on CHANGING, from the other
  // kinds, which act on CHANGED.
  UINT8 Type;
  UINT64 Value;
};

// The Callback lines of a recorded browser sequence (Tests/Firmware/README.md), with their keys.
std::vector<RECORDED_CALL> ReadRecordedCallbacks(std::istream &File) {
  std::vector<RECORDED_CALL> Calls;
  // The key stays in force until the next key line, so several callbacks can belong to one press.
  std::string Line, Key = "open";
  while (std::getline(File, Line)) {
    std::istringstream Words(Line);
    std::string First;
    Words >> First;
    if (First == "key") {
      // Takes everything after "key ", so a key name containing spaces stays whole.
      Key = Line.substr(4);
    } else if (First == "Callback") {
      std::map<std::string, std::string> Fields;
      std::string Word;
      // Reading stops at the arrow: the recorded answer is not kept, because the driver under test
      // gives its own.
      while (Words >> Word && Word != "->") {
        size_t Equal = Word.find('=');
        Fields[Word.substr(0, Equal)] = Word.substr(Equal + 1);
      }
      // The id and value are hexadecimal but the type is decimal, so type=10 means ten. A value of
      // "-" becomes 0. A missing field makes at throw rather than pass as a default.
      Calls.push_back({Key, ActionNamed(Fields.at("action")), (EFI_QUESTION_ID)std::stoul(Fields.at("qid"), nullptr, 16),
                       (UINT8)std::stoul(Fields.at("type")), Fields.at("value") == "-" ? 0 : std::stoull(Fields.at("value"), nullptr, 16)});
    }
  }
  return Calls;
}

// Uses the platform's registry image instead of the scripted one, so registration, lookup and
// delivery run together and handlers are added through the registry's own interface.
class SelectionCallbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    gRuns.clear();
    gHandlerStatuses.clear();
    ASSERT_EQ(Setup.Boot->RunImage("PlatformServices"), EFI_SUCCESS);
    ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    Access = Setup.Locate<EFI_HII_CONFIG_ACCESS_PROTOCOL>(gEfiHiiConfigAccessProtocolGuid);
    Registry = Setup.Locate<SETUP_CALLBACK_REGISTRY_PROTOCOL>(gSetupCallbackRegistryProtocolGuid);
    ASSERT_NE(Access, nullptr);
    ASSERT_NE(Registry, nullptr);
    // The driver registers its own handlers (some for the probe's ids) at its first callback;
    // the test's recording handlers come after them, so theirs is the status that counts.
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    (VOID)Access->Callback(Access, EFI_BROWSER_ACTION_FORM_OPEN, 0x4242, EFI_IFR_TYPE_ACTION, &Value, &Request);
  }

  // Plays the calls through the driver; returns the key and question of each handler run.
  std::vector<std::pair<std::string, EFI_QUESTION_ID>> Play(const std::vector<RECORDED_CALL> &Calls) {
    std::vector<std::pair<std::string, EFI_QUESTION_ID>> Runs;
    for (const RECORDED_CALL &Call : Calls) {
      EFI_IFR_TYPE_VALUE Value{};
      Value.u64 = Call.Value;
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      // Marks where this call's runs begin, so each run is credited to the key behind the call. A
      // handler that ran twice for one call would give two entries and break the comparison.
      size_t Before = gRuns.size();
      EFI_STATUS Status = Access->Callback(Access, Call.Action, Call.QuestionId, Call.Type, &Value, &Request);
      for (size_t Index = Before; Index < gRuns.size(); Index++) {
        Runs.push_back({Call.Key, gRuns[Index].Record().QuestionId});
      }
      // A standard browser goes on after EFI_SUCCESS and EFI_UNSUPPORTED alike; anything else
      // would refuse the change.
      EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED) << Status;
    }
    return Runs;
  }

  SETUP_BOOT Setup;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  SETUP_CALLBACK_REGISTRY_PROTOCOL *Registry = nullptr;
};

TEST_F(SelectionCallbackTest, TheRecordedBrowserSessionRunsEachSelectionOnce) {
  std::ifstream File(BROWSER_PROBE_SEQUENCE);
  ASSERT_TRUE(File.good()) << BROWSER_PROBE_SEQUENCE;
  std::vector<RECORDED_CALL> Calls = ReadRecordedCallbacks(File);
  // Guards against a recording that opens but yields few or no callbacks.
  ASSERT_GT(Calls.size(), 20u);
  for (UINT64 QuestionId : {0x1001, 0x1002, 0x2001}) {
    ASSERT_EQ(Registry->RegisterHandler(QuestionId, RecordingHandler), EFI_SUCCESS);
  }
  // The session toggles 0x1001 (Space), selects the action 0x1002 (Enter) and toggles 0x2001
  // on the second form (Space); every other call opens, closes, retrieves or submits.
  std::vector<std::pair<std::string, EFI_QUESTION_ID>> Expected = {
      {"Space", 0x1001}, {"Enter", 0x1002}, {"Space", 0x2001}};
  // Compares order, keys and ids together, so a missing run, a double run or a run under the wrong
  // key fails.
  EXPECT_EQ(Play(Calls), Expected);
  for (const HANDLER_RUN &Run : gRuns) {
    EXPECT_EQ(Run.Record().Action, (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_CHANGED);
  }
}

// OVMF with the probe's ref 0x1004 given the callback flag and every callback answered
// EFI_UNSUPPORTED: CHANGED still follows an unsupported CHANGING, but a ref gets CHANGING alone.
// The probe's ref 0x1004 is played as 0x4004, an id none of the driver's handlers takes (0x1004
// is "Apply Custom Defaults and Exit", which restarts the machine).
const char kRecordedRefSelection[] = R"(
Callback action=FORM_OPEN qid=0x1002 type=10 value=0x0 request=0 -> Unsupported
Callback action=FORM_OPEN qid=0x4004 type=12 value=- request=0 -> Unsupported
Callback action=RETRIEVE qid=0x1002 type=10 value=0x0 request=0 -> Unsupported
Callback action=RETRIEVE qid=0x4004 type=12 value=- request=0 -> Unsupported
key Enter
Callback action=CHANGING qid=0x1002 type=10 value=0x0 request=0 -> Unsupported
Callback action=CHANGED qid=0x1002 type=10 value=0x0 request=0 -> Unsupported
key Down
key Enter
Callback action=CHANGING qid=0x4004 type=12 value=- request=0 -> Unsupported
Callback action=FORM_CLOSE qid=0x1002 type=10 value=0x0 request=0 -> Unsupported
Callback action=FORM_CLOSE qid=0x4004 type=12 value=- request=0 -> Unsupported
key Esc
Callback action=FORM_OPEN qid=0x4004 type=12 value=- request=0 -> Unsupported
Callback action=RETRIEVE qid=0x4004 type=12 value=- request=0 -> Unsupported
)";

TEST_F(SelectionCallbackTest, ARefSelectionRunsOnceThoughNoChangedFollows) {
  std::istringstream Text(kRecordedRefSelection);
  std::vector<RECORDED_CALL> Calls = ReadRecordedCallbacks(Text);
  // Counts the Callback lines alone; the key lines add no entries.
  ASSERT_EQ(Calls.size(), 11u);
  for (UINT64 QuestionId : {0x1002, 0x4004}) {
    ASSERT_EQ(Registry->RegisterHandler(QuestionId, RecordingHandler), EFI_SUCCESS);
  }
  // The action question runs on the CHANGED of the first Enter, and the ref on the lone CHANGING
  // of the second. The FORM_CLOSE calls under that same Enter, and the calls after Esc, must add
  // nothing.
  std::vector<std::pair<std::string, EFI_QUESTION_ID>> Expected = {{"Enter", 0x1002}, {"Enter", 0x4004}};
  EXPECT_EQ(Play(Calls), Expected);
  ASSERT_EQ(gRuns.size(), 2u);
  EXPECT_EQ(gRuns[0].Record().Action, (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(gRuns[1].Record().Action, (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_CHANGING);
}

// Calls of one selection of a question of each kind, and how often its handler runs.
struct SELECTION_CASE {
  const char *Name;
  UINT8 Type;
  // In the order the browser sends them; one list stands for one selection, or for calls that
  // select nothing.
  std::vector<EFI_BROWSER_ACTION> Actions;
  size_t Runs;
};

// Refs run on CHANGING and other kinds on CHANGED, each ignoring the other action, so a pair gives
// one run in both cases. In RefChangingThenChanged the run comes from the first call; in
// ActionChangingThenChanged it comes from the second. ChangingRefused is a number whose CHANGED
// never arrives, so nothing runs.
TEST_F(SelectionCallbackTest, OneRunPerSelectionForEveryKindOfQuestion) {
  const SELECTION_CASE Cases[] = {
      {"ActionChangingThenChanged", EFI_IFR_TYPE_ACTION, {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_CHANGED}, 1},
      {"CheckboxChangingThenChanged", EFI_IFR_TYPE_BOOLEAN,
       {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_CHANGED}, 1},
      {"RefChangingOnly", EFI_IFR_TYPE_REF, {EFI_BROWSER_ACTION_CHANGING}, 1},
      {"RefChangingThenChanged", EFI_IFR_TYPE_REF, {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_CHANGED}, 1},
      {"ChangingRefused", EFI_IFR_TYPE_NUM_SIZE_8, {EFI_BROWSER_ACTION_CHANGING}, 0},
      {"FormOpenAndRetrieve", EFI_IFR_TYPE_ACTION, {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE}, 0},
      {"RefOpenRetrieveClose", EFI_IFR_TYPE_REF,
       {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_FORM_CLOSE}, 0},
      {"SubmitAndDefaults", EFI_IFR_TYPE_BOOLEAN,
       {EFI_BROWSER_ACTION_SUBMITTED, EFI_BROWSER_ACTION_DEFAULT_STANDARD, EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING},
       0},
  };
  // 0x4001 is not in the driver's table, so none of its own handlers is registered for this
  // question. One registration serves all the cases.
  ASSERT_EQ(Registry->RegisterHandler(0x4001, RecordingHandler), EFI_SUCCESS);
  for (const SELECTION_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gRuns.clear();
    std::vector<RECORDED_CALL> Calls;
    for (EFI_BROWSER_ACTION Action : Case.Actions) {
      // The case name fills the key field, which is not compared here; only the number of runs
      // counts.
      Calls.push_back({Case.Name, Action, 0x4001, Case.Type, 0});
    }
    EXPECT_EQ(Play(Calls).size(), Case.Runs);
  }
}

}  // namespace
