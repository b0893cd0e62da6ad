// SendForm sessions on a formset whose driver is a logging ConfigAccess of the test: the
// ExtractConfig, RouteConfig and Callback calls a key script causes, what the callback's answers
// and action requests do, and HiiGetBrowserData/HiiSetBrowserData called from a Callback.
#include "BrowserTestSupport.h"

#include "EmuConsole.h"
#include "ImageLibraries.h"

#include <Library/HiiLib.h>
#include <Uefi/Protocol/DevicePath.h>
#include <Uefi/Protocol/SimpleTextIn.h>

#include <cstdio>
#include <functional>

namespace {

using namespace BrowserTest;

// Form 1: callback checkbox 0x10 (Store[0]), callback numeric 0x11 (Store[1], default 7),
// plain checkbox 0x12 (Store[2], default on), callback action 0x13, ref 0x14 to form 2.
// Form 2: callback checkbox 0x20 (Store[3]), callback action 0x21.
const char *kSource = R"(include "test.decl"
formset T
  guid 11111111-2222-3333-4444-555555555555
  title [1]
  help [2]
  classguid gEfiIfrFrontPageGuid
  defaultstore 0 [0]
  varstore Store
  form 1 [3]
    checkbox 0x10 [10] store Store[0] callback
    numeric 0x11 [11] store Store[1] min 0 max 99 step 1 default 7 callback
    checkbox 0x12 [12] store Store[2] default on
    action 0x13 [13] callback
    ref 0x14 [14] form 2
  end
  form 2 [15]
    checkbox 0x20 [16] store Store[3] callback
    action 0x21 [17] callback
  end
end
)";

// Bytes 0 to 3 are the values of 0x10, 0x11, 0x12 and 0x20. No question covers the last four, so
// their distinct values reveal a write that strays beyond the questions.
const std::vector<UINT8> kInitial = {0, 5, 0, 1, 0xA4, 0xA5, 0xA6, 0xA7};

// Bytes become two-digit hex separated by spaces, so {0, 0x2A} gives "00 2a" and a failed
// comparison shows which byte differs.
std::string Hex(const std::vector<UINT8> &Bytes) {
  std::string Text;
  for (UINT8 Byte : Bytes) {
    // Room for a separating space, two digits and the terminating zero. The first byte gets no
    // space and uses three of the four.
    char Two[4];
    std::snprintf(Two, sizeof(Two), "%s%02x", Text.empty() ? "" : " ", Byte);
    Text += Two;
  }
  return Text;
}

const char *ActionName(EFI_BROWSER_ACTION Action) {
  switch (Action) {
  case EFI_BROWSER_ACTION_CHANGING: return "CHANGING";
  case EFI_BROWSER_ACTION_CHANGED: return "CHANGED";
  case EFI_BROWSER_ACTION_RETRIEVE: return "RETRIEVE";
  case EFI_BROWSER_ACTION_FORM_OPEN: return "FORM_OPEN";
  case EFI_BROWSER_ACTION_FORM_CLOSE: return "FORM_CLOSE";
  case EFI_BROWSER_ACTION_SUBMITTED: return "SUBMITTED";
  case EFI_BROWSER_ACTION_DEFAULT_STANDARD: return "DEFAULT_STANDARD";
  // Other actions share one name, so a log line with OTHER means the browser made a kind of call
  // that the expected logs do not name.
  default: return "OTHER";
  }
}

// What the driver's Callback answers to one (action, question): a status, an action request,
// and optionally a value it hands back, or code of its own.
struct ANSWER {
  // An answer applies when both the action and the question id match, so one question can be
  // answered differently at each stage of an edit.
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID QuestionId;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // When empty, the value passed in by the browser is left as it is.
  std::optional<UINT64> Value;
  // Runs inside Callback, while the browser waits for the answer and the session is still open.
  std::function<void()> Run;
};

ANSWER On(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, EFI_STATUS Status,
          EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE, std::optional<UINT64> Value = {},
          std::function<void()> Run = {}) {
  // The list fills ANSWER by position, so its order has to follow the order of the fields.
  return {Action, QuestionId, Status, Request, Value, std::move(Run)};
}

// The test's driver: a device path and a ConfigAccess over an 8-byte "Store" that logs every
// call: "Extract", "Route BLOCKS" (the configuration after its header), "ACTION 0xQID VALUE ->
// STATUS[ request N]". Callback answers EFI_UNSUPPORTED unless an answer says otherwise.
struct LOGGING_DRIVER {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol;  // first: This leads back here
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  // Extract reads these bytes and Route changes them. After a session they show what was really
  // saved, as opposed to what was only edited.
  std::vector<UINT8> Store = kInitial;
  std::vector<ANSWER> Answers;
  std::vector<std::string> Log;

  static LOGGING_DRIVER &Of(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
    // The cast holds only while Protocol sits at offset 0 of the struct. The const is dropped
    // because the calls append to Log and change Store.
    return *reinterpret_cast<LOGGING_DRIVER *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
  }

  static EFI_STATUS EFIAPI Extract(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                   OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
    LOGGING_DRIVER &D = Of(This);
    D.Log.push_back("Extract");
    // BlockToConfig does the work: it encodes the bytes of Store that Request asks for and sets
    // Results and Progress, so its status can be returned unchanged.
    return D.Routing->BlockToConfig(D.Routing, Request, D.Store.data(), D.Store.size(), Results, Progress);
  }

  static EFI_STATUS EFIAPI Route(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Configuration,
                                 OUT EFI_STRING *Progress) {
    LOGGING_DRIVER &D = Of(This);
    std::u16string Text(Configuration);
    // The routing header in front of the blocks is cut off to keep the expected logs short. The +
    // 1 below drops the ampersand too, leaving for example "OFFSET=0000&WIDTH=0001&VALUE=01". Text
    // without a block is logged whole.
    size_t Blocks = Text.find(u"&OFFSET=");
    D.Log.push_back("Route " + EmuUtf8FromUcs2(Blocks == std::u16string::npos ? Text : Text.substr(Blocks + 1)));
    // ConfigToBlock takes the size as an in/out argument, so it gets a local copy. It changes only
    // the bytes named by the blocks and leaves the rest of Store alone.
    UINTN Size = D.Store.size();
    return D.Routing->ConfigToBlock(D.Routing, Configuration, D.Store.data(), &Size, Progress);
  }

  static EFI_STATUS EFIAPI Callback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action,
                                    IN EFI_QUESTION_ID QuestionId, IN UINT8, IN OUT EFI_IFR_TYPE_VALUE *Value,
                                    OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
    LOGGING_DRIVER &D = Of(This);
    char Line[96];
    // The line is formatted before the answers are applied, so it shows the value the browser
    // passed in. An answer that hands back 1 for a question at 0 is still logged with 0. A null
    // Value is logged as 0 too.
    std::snprintf(Line, sizeof(Line), "%s 0x%02x %llu", ActionName(Action), QuestionId,
                  Value != nullptr ? (unsigned long long)Value->u64 : 0ull);
    // These are the results when no answer matches: the driver declines the call and asks for
    // nothing.
    EFI_STATUS Status = EFI_UNSUPPORTED;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
    // The loop does not stop at a match. If two answers fit the same call, both are run and the
    // later one decides the status and the request.
    for (const ANSWER &Answer : D.Answers) {
      if (Answer.Action == Action && Answer.QuestionId == QuestionId) {
        Status = Answer.Status;
        *ActionRequest = Answer.Request;
        if (Answer.Value && Value != nullptr) {
          Value->u64 = *Answer.Value;
        }
        // This comes before the log entry is added, so lines that Run writes to the log stand
        // above the line of the call they were made from.
        if (Answer.Run) {
          Answer.Run();
        }
      }
    }
    std::string Entry = std::string(Line) + " -> " + EmuStatusToString(Status);
    // The request is logged by its number and only when there is one, for example "request 2" for
    // SUBMIT.
    if (*ActionRequest != EFI_BROWSER_ACTION_REQUEST_NONE) {
      Entry += " request " + std::to_string(*ActionRequest);
    }
    D.Log.push_back(Entry);
    return Status;
  }
};

// Keys by name: "Down", "Enter", "Space", "Esc", "F9", "F10", or one character ("Y", "4").
EFI_KEY_DATA Key(const std::string &Name) {
  if (Name == "Up") return EmuKey(SCAN_UP);
  if (Name == "Down") return EmuKey(SCAN_DOWN);
  if (Name == "Esc") return EmuKey(SCAN_ESC);
  if (Name == "F9") return EmuKey(SCAN_F9);
  if (Name == "F10") return EmuKey(SCAN_F10);
  if (Name == "Enter") return EmuCharKey(CHAR_CARRIAGE_RETURN);
  if (Name == "Space") return EmuCharKey(u' ');
  // The function returns a value, so a fatal assertion cannot be used here. A misspelt name such
  // as "Entr" fails the test and then goes on as the key "E".
  EXPECT_EQ(Name.size(), 1u) << Name;
  return EmuCharKey((CHAR16)Name[0]);
}

// The Callback answers and keys of one case, and what must come of them.
struct CASE {
  const char *Name;
  std::vector<ANSWER> Answers;
  std::vector<std::string> Keys;
  // Null for the rows whose log is put together by FormCaseLog from the case name.
  const char *Log;  // from the first key on
  // Expected both in the driver's Store and in the browser's own copy once the session is over.
  std::vector<UINT8> Store;
  // Last and with a default, so that rows which expect no request to be returned can leave it out.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
};

// Lets GoogleTest print a failing case by its name rather than as raw bytes.
void PrintTo(const CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// Boot services the session reaches for RECONNECT, logged into *mReconnectLog.
std::vector<std::string> *mReconnectLog = nullptr;
EFI_HANDLE mLoggedDriver = nullptr;
// Logs the call and reports success without disconnecting anything, so the driver's protocols stay
// installed for the rest of the session.
EFI_STATUS EFIAPI LoggingDisconnect(EFI_HANDLE Controller, EFI_HANDLE, EFI_HANDLE) {
  mReconnectLog->push_back(Controller == mLoggedDriver ? "DisconnectController driver" : "DisconnectController other");
  return EFI_SUCCESS;
}
// The recursive flag is logged as well, because the test expects the driver to be connected again
// together with what lies below it.
EFI_STATUS EFIAPI LoggingConnect(EFI_HANDLE Controller, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN Recursive) {
  mReconnectLog->push_back(std::string(Controller == mLoggedDriver ? "ConnectController driver" : "ConnectController other") +
                           (Recursive ? " recursive" : ""));
  return EFI_SUCCESS;
}

class BrowserSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitImageLibraries(Boot->CoreImageHandle(), Boot->SystemTable());
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface),
              EFI_SUCCESS);
    // Set before the forms are registered, since Extract and Route depend on it as soon as the
    // browser calls them.
    Driver.Routing = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
    Driver.Protocol = {LOGGING_DRIVER::Extract, LOGGING_DRIVER::Route, LOGGING_DRIVER::Callback};
    // A vendor node of 20 bytes: a 4-byte header with the length stored low byte first, then 16
    // GUID bytes 0x70 to 0x7F. The 4-byte end node appended afterwards makes 24 bytes in all.
    Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
    for (UINT8 Index = 0; Index < 16; Index++) {
      Path.push_back((UINT8)(0x70 + Index));
    }
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // DriverHandle is null on entry, so a new handle is created for the two protocols. They are
    // installed by pointer, so Path must not be resized after this point.
    ASSERT_EQ(Boot->BootServices()->InstallMultipleProtocolInterfaces(&DriverHandle, &gEfiDevicePathProtocolGuid,
                                                                      Path.data(), &gEfiHiiConfigAccessProtocolGuid,
                                                                      &Driver.Protocol, nullptr),
              EFI_SUCCESS);
    List = PackageList(kListGuid, {StringPackage("en-US", EnglishStrings()), CompileForms(kSource)});
    ASSERT_TRUE(Boot->BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface) == EFI_SUCCESS);
    auto *Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
    // The package list is registered under DriverHandle, which ties the forms to the ConfigAccess
    // installed above.
    ASSERT_EQ(Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                       DriverHandle, &HiiHandle),
              EFI_SUCCESS);
  }

  // SendForm with Keys queued; the log from the first key read on (opening the formset is
  // checked once, in OpensWithExtractThenFormOpenThenRetrieve).
  EFI_STATUS Send(const std::vector<std::string> &Keys, bool FromFirstKey = true) {
    // The keys are queued beforehand because SendForm returns only when the session is over. The
    // script must therefore contain whatever ends it, unless a callback request does.
    for (const std::string &Name : Keys) {
      Boot->Console().QueueKey(Key(Name));
    }
    bool First = true;
    // The first key is read after the formset has been opened, so clearing the log at that moment
    // removes the opening calls. Later keys leave the log alone.
    Boot->Console().OnKeyRead([&](const EFI_KEY_DATA &) {
      if (First && FromFirstKey) {
        Driver.Log.clear();
      }
      First = false;
    });
    EFI_FORM_BROWSER2_PROTOCOL *Browser = EmuFormBrowser(*Boot)->Protocol();
    EFI_GUID Guid = kFormsetGuid;
    EFI_STATUS Status = Browser->SendForm(Browser, &HiiHandle, 1, &Guid, 0, nullptr, &Request);
    // The hook refers to the local variable First, so it has to be removed before this function
    // returns.
    Boot->Console().OnKeyRead(nullptr);
    // Keys left over mean that the session ended earlier than the script expected, for example
    // because an Enter landed on another line.
    EXPECT_EQ(Boot->Console().QueuedKeys(), 0u) << "keys left unread";
    return Status;
  }

  std::string Log() const {
    std::string Text;
    for (const std::string &Line : Driver.Log) {
      Text += Line + "\n";
    }
    return Text;
  }

  static constexpr EFI_GUID kListGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  // This has to equal the GUID written in kSource, because SendForm is given it to select the
  // formset.
  static constexpr EFI_GUID kFormsetGuid = kListGuid;

  // Boot is started from Machine, so Machine is declared first: it is built before Boot and
  // destroyed after it.
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  LOGGING_DRIVER Driver;
  std::vector<UINT8> Path;
  EFI_HANDLE DriverHandle = nullptr;
  std::vector<UINT8> List;
  EFI_HII_HANDLE HiiHandle = nullptr;
  // Starts at a value that no test expects, so a check for NONE, which is 0, also proves that
  // SendForm stored a result.
  EFI_BROWSER_ACTION_REQUEST Request = 0xFF;
};

TEST_F(BrowserSessionTest, OpensWithRetrieveAndDefaultsThenExtractThenFormOpenThenRetrieve) {
  // The log is kept from the very start here. 0x12 and 0x14 are absent from it because they have
  // no callback flag, and 0x11 shows 5 only because Extract ran before the form was opened. Form
  // 2's checkbox 0x20 is not called, as its form is not entered. Esc closes the form without a
  // question, since nothing was changed.
  EXPECT_EQ(Send({"Esc"}, false), EFI_SUCCESS);
  // Actions without storage first, then the storage, then form 1's callback questions.
  EXPECT_EQ(Log(),
            "RETRIEVE 0x13 0 -> EFI_UNSUPPORTED\n"
            "RETRIEVE 0x21 0 -> EFI_UNSUPPORTED\n"
            "DEFAULT_STANDARD 0x13 0 -> EFI_UNSUPPORTED\n"
            "DEFAULT_STANDARD 0x21 0 -> EFI_UNSUPPORTED\n"
            "Extract\n"
            "FORM_OPEN 0x10 0 -> EFI_UNSUPPORTED\n"
            "FORM_OPEN 0x11 5 -> EFI_UNSUPPORTED\n"
            "FORM_OPEN 0x13 0 -> EFI_UNSUPPORTED\n"
            "RETRIEVE 0x10 0 -> EFI_UNSUPPORTED\n"
            "RETRIEVE 0x11 5 -> EFI_UNSUPPORTED\n"
            "RETRIEVE 0x13 0 -> EFI_UNSUPPORTED\n"
            "FORM_CLOSE 0x10 0 -> EFI_UNSUPPORTED\n"
            "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
            "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n");
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

// A value RETRIEVE hands back is what the form shows and what F10 saves.
TEST_F(BrowserSessionTest, RetrieveValueIsTaken) {
  Driver.Answers = {On(EFI_BROWSER_ACTION_RETRIEVE, 0x11, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_NONE, 33)};
  EXPECT_EQ(Send({"F10", "Y", "Esc"}), EFI_SUCCESS);
  // 33 is 0x21 and lands in Store[1], in place of the 5 that was stored. No key edited the
  // question, so the value taken from the callback alone was enough to give F10 something to save.
  EXPECT_EQ(Hex(Driver.Store), "00 21 00 01 a4 a5 a6 a7") << Log();
}

class BrowserSessionTableTest : public BrowserSessionTest, public ::testing::WithParamInterface<CASE> {};

// The cursor starts on 0x10, so three steps down pass 0x11 and 0x12 and stop on the action. Both
// scripts count statements, so a line added to form 1 in kSource would shift them.
const std::vector<std::string> kToAction = {"Down", "Down", "Down", "Enter"};           // 0x13 on form 1
const std::vector<std::string> kSecondForm = {"Down", "Down", "Down", "Down", "Enter"};  // ref 0x14

// Joins the parts in order into one script. A part that is a single key still needs braces of its
// own.
std::vector<std::string> Keys(std::initializer_list<std::vector<std::string>> Parts) {
  std::vector<std::string> Out;
  for (const std::vector<std::string> &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// Leaving form 2 for form 1, with form 1's values after it.
std::string BackToForm1(const char *Toggle, const char *Second) {
  // Toggle is the value of 0x10 and Second that of 0x20 at the moment of leaving. Form 2 is closed
  // before form 1 is opened and retrieved again, and no new Extract comes between, so form 1's
  // unsaved edit is still there. 0x11 is fixed at 5, which suits only cases that leave it alone.
  return std::string("FORM_CLOSE 0x20 ") + Second + " -> EFI_UNSUPPORTED\n"
         "FORM_CLOSE 0x21 0 -> EFI_UNSUPPORTED\n"
         "FORM_OPEN 0x10 " + Toggle + " -> EFI_UNSUPPORTED\n"
         "FORM_OPEN 0x11 5 -> EFI_UNSUPPORTED\n"
         "FORM_OPEN 0x13 0 -> EFI_UNSUPPORTED\n"
         "RETRIEVE 0x10 " + Toggle + " -> EFI_UNSUPPORTED\n"
         "RETRIEVE 0x11 5 -> EFI_UNSUPPORTED\n"
         "RETRIEVE 0x13 0 -> EFI_UNSUPPORTED\n";
}
// Toggle is the value at closing time. Dropped changes are undone before FORM_CLOSE is sent, so it
// is "0" after answering N even though the checkbox had been set to 1.
std::string CloseForm1(const char *Toggle) {
  return std::string("FORM_CLOSE 0x10 ") + Toggle + " -> EFI_UNSUPPORTED\n"
         "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
         "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n";
}
// Space on 0x10 (0 -> 1), then to form 2 and Space on 0x20 (1 -> 0), then Enter on action 0x21.
const char *kToggleBoth =
    "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
    "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
    "FORM_CLOSE 0x10 1 -> EFI_UNSUPPORTED\n"
    "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
    "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n"
    "FORM_OPEN 0x20 1 -> EFI_UNSUPPORTED\n"
    "FORM_OPEN 0x21 0 -> EFI_UNSUPPORTED\n"
    "RETRIEVE 0x20 1 -> EFI_UNSUPPORTED\n"
    "RETRIEVE 0x21 0 -> EFI_UNSUPPORTED\n"
    "CHANGING 0x20 0 -> EFI_UNSUPPORTED\n"
    "CHANGED 0x20 0 -> EFI_UNSUPPORTED\n"
    "CHANGING 0x21 0 -> EFI_UNSUPPORTED\n";
// Space sets 0x10, four steps down and Enter open form 2, Space clears 0x20, and Down and Enter
// trigger action 0x21. The expected calls stop at CHANGING, because the CHANGED line carries the
// request number of the case. It is built from kSecondForm when the program starts, so it must
// stay below it.
const std::vector<std::string> kToggleBothKeys = Keys({{"Space"}, kSecondForm, {"Space", "Down", "Enter"}});

// The request is attached to CHANGED and comes with success; the CHANGING call before it stays
// unanswered and is logged as EFI_UNSUPPORTED.
ANSWER Requests(EFI_QUESTION_ID Qid, EFI_BROWSER_ACTION_REQUEST Request) {
  return On(EFI_BROWSER_ACTION_CHANGED, Qid, EFI_SUCCESS, Request);
}

// Each row is one complete session. A single Space on 0x10 changes one byte, so saving it routes
// just offset 0 with value 01, and Store goes from {0, 5, ...} to {1, 5, ...}. Rows whose request
// is EXIT or RESET have no closing Esc, since the request itself ends the session and an extra key
// would be left unread. F9 edits values without saving them: Route appears only after F10, and
// actions 0x13 and 0x21 are not asked for defaults.
const CASE kCases[] = {
    {"ChangingErrorKeepsTheOldValue",
     {On(EFI_BROWSER_ACTION_CHANGING, 0x10, EFI_ACCESS_DENIED)},
     {"Space", "F10", "Y", "Esc"},
     "CHANGING 0x10 1 -> EFI_ACCESS_DENIED\n"  // no CHANGED, nothing to save
     "FORM_CLOSE 0x10 0 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     kInitial},
    {"UnsupportedCountsAsSuccess",
     {},
     {"Space", "F10", "Y", "Esc"},
     "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
     "Route OFFSET=0000&WIDTH=0001&VALUE=01\n"
     "SUBMITTED 0x10 1 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x10 1 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     {1, 5, 0, 1, 0xA4, 0xA5, 0xA6, 0xA7}},
    {"SubmitSavesAndStays",
     {Requests(0x13, EFI_BROWSER_ACTION_REQUEST_SUBMIT)},
     Keys({{"Space"}, kToAction, {"Esc"}}),
     "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGING 0x13 0 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x13 0 -> EFI_SUCCESS request 2\n"
     "Route OFFSET=0000&WIDTH=0001&VALUE=01\n"
     "SUBMITTED 0x10 1 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x10 1 -> EFI_UNSUPPORTED\n"  // Esc: nothing left to ask about
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     {1, 5, 0, 1, 0xA4, 0xA5, 0xA6, 0xA7}},
    {"ExitLeavesWithoutSaving",
     {Requests(0x13, EFI_BROWSER_ACTION_REQUEST_EXIT)},
     Keys({{"Space"}, kToAction}),
     "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGING 0x13 0 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x13 0 -> EFI_SUCCESS request 3\n"
     "FORM_CLOSE 0x10 0 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     kInitial, EFI_BROWSER_ACTION_REQUEST_EXIT},
    {"ResetLeavesWithoutSavingAndIsReturned",
     {Requests(0x13, EFI_BROWSER_ACTION_REQUEST_RESET)},
     Keys({{"Space"}, kToAction}),
     "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGING 0x13 0 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x13 0 -> EFI_SUCCESS request 1\n"
     "FORM_CLOSE 0x10 0 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     kInitial, EFI_BROWSER_ACTION_REQUEST_RESET},
    // Form 2's change is saved and form 2 left; form 1's change is dropped on leaving (N).
    {"FormSubmitExitSavesTheFormAndLeavesIt",
     {Requests(0x21, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT)},
     Keys({kToggleBothKeys, {"Esc", "N"}}),
     nullptr, {0, 5, 0, 0, 0xA4, 0xA5, 0xA6, 0xA7}},
    // Form 2's change is dropped and form 2 left; form 1's change is saved on leaving (Y).
    {"FormDiscardExitDropsTheFormAndLeavesIt",
     {Requests(0x21, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT)},
     Keys({kToggleBothKeys, {"Esc", "Y"}}),
     nullptr, {1, 5, 0, 1, 0xA4, 0xA5, 0xA6, 0xA7}},
    {"FormApplySavesTheFormAndStays",
     {Requests(0x21, EFI_BROWSER_ACTION_REQUEST_FORM_APPLY)},
     Keys({kToggleBothKeys, {"Esc", "Esc", "N"}}),
     nullptr, {0, 5, 0, 0, 0xA4, 0xA5, 0xA6, 0xA7}},
    {"FormDiscardDropsTheFormAndStays",
     {Requests(0x21, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD)},
     Keys({kToggleBothKeys, {"Esc", "Esc", "N"}}),
     nullptr, kInitial},
    // F9: the callback's default for 0x10, the IFR's where it declines (0x11: 7, 0x20: off)
    // and for questions without a callback (0x12: on); then F10 saves them.
    {"F9LoadsStandardDefaults",
     {On(EFI_BROWSER_ACTION_DEFAULT_STANDARD, 0x10, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_NONE, 1)},
     {"F9", "Y", "F10", "Y", "Esc"},
     "DEFAULT_STANDARD 0x10 0 -> EFI_SUCCESS\n"
     "DEFAULT_STANDARD 0x11 5 -> EFI_UNSUPPORTED\n"
     "DEFAULT_STANDARD 0x20 1 -> EFI_UNSUPPORTED\n"
     "Route OFFSET=0000&WIDTH=0001&VALUE=01&OFFSET=0001&WIDTH=0001&VALUE=07&OFFSET=0002&WIDTH=0001&VALUE=01"
     "&OFFSET=0003&WIDTH=0001&VALUE=00\n"
     "SUBMITTED 0x10 1 -> EFI_UNSUPPORTED\n"
     "SUBMITTED 0x11 7 -> EFI_UNSUPPORTED\n"
     "SUBMITTED 0x20 0 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x10 1 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 7 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     {1, 7, 1, 0, 0xA4, 0xA5, 0xA6, 0xA7}},
    {"F9AnsweredNoChangesNothing",
     {},
     {"F9", "N", "Esc"},
     "FORM_CLOSE 0x10 0 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     kInitial},
    // Esc with changes: N drops them, Y saves them, another key stays on the form.
    {"EscAnsweredNoDiscards",
     {},
     {"Space", "Esc", "N"},
     "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x10 0 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     kInitial},
    {"EscAnsweredYesSaves",
     {},
     {"Space", "Esc", "x", "Esc", "Y"},
     "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
     "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
     "Route OFFSET=0000&WIDTH=0001&VALUE=01\n"
     "SUBMITTED 0x10 1 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x10 1 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x11 5 -> EFI_UNSUPPORTED\n"
     "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n",
     {1, 5, 0, 1, 0xA4, 0xA5, 0xA6, 0xA7}},
};

// The form-level requests of kToggleBoth's action 0x21: what follows it.
std::string FormCaseLog(const std::string &Name) {
  std::string Log = kToggleBoth;
  // Only form 2's byte at offset 3 is routed, and no SUBMITTED call follows, unlike a save of the
  // whole formset. Form 1 reopens with its edit still pending as 1, and the N after Esc brings it
  // back to 0.
  if (Name == "FormSubmitExitSavesTheFormAndLeavesIt") {
    return Log + "CHANGED 0x21 0 -> EFI_SUCCESS request 4\n"
                 "Route OFFSET=0003&WIDTH=0001&VALUE=00\n" +
           BackToForm1("1", "0") + CloseForm1("0");
  }
  // Form 2's checkbox is back at 1 before its FORM_CLOSE. The Y after Esc then saves what is left,
  // form 1's byte at offset 0, this time with SUBMITTED.
  if (Name == "FormDiscardExitDropsTheFormAndLeavesIt") {
    return Log + "CHANGED 0x21 0 -> EFI_SUCCESS request 5\n" + BackToForm1("1", "1") +
           "Route OFFSET=0000&WIDTH=0001&VALUE=01\n"
           "SUBMITTED 0x10 1 -> EFI_UNSUPPORTED\n" +
           CloseForm1("1");
  }
  // Apart from the request number, the log equals that of the submit-and-exit case. The difference
  // lies in the keys: form 2 stays open, so the script needs one more Esc to leave it. That Esc
  // asks nothing although form 1 has a pending edit; the question comes on leaving form 1.
  if (Name == "FormApplySavesTheFormAndStays") {
    return Log + "CHANGED 0x21 0 -> EFI_SUCCESS request 6\n"
                 "Route OFFSET=0003&WIDTH=0001&VALUE=00\n" +
           BackToForm1("1", "0") + CloseForm1("0");
  }
  // The remaining case, FormDiscard. A new row with a null Log and no branch above would be
  // compared with this text as well.
  return Log + "CHANGED 0x21 0 -> EFI_SUCCESS request 7\n" + BackToForm1("1", "1") + CloseForm1("0");
}

TEST_P(BrowserSessionTableTest, CallsAndOutcome) {
  const CASE &Case = GetParam();
  Driver.Answers = Case.Answers;
  // SendForm reports success in each row, even for EXIT and RESET. What the driver asked for comes
  // back through Request instead.
  EXPECT_EQ(Send(Case.Keys), EFI_SUCCESS);
  EXPECT_EQ(Log(), Case.Log ? std::string(Case.Log) : FormCaseLog(Case.Name));
  // The driver's bytes show what was routed to it. The check at the end compares the browser's
  // copy with the same bytes, so an edit that was dropped has to be gone from both.
  EXPECT_EQ(Hex(Driver.Store), Hex(Case.Store));
  EXPECT_EQ(Request, Case.Request);
  // Whatever was not saved is gone from the browser's copy when the session ends.
  const EMU_BROWSER_FORMSET *Formset = EmuFormBrowser(*Boot)->FindFormset("Test Formset");
  ASSERT_NE(Formset, nullptr);
  EXPECT_EQ(Hex(EmuFormBrowser(*Boot)->VarstoreBytes(*Formset, 5)), Hex(Case.Store));
}

// The case names become test names, so each must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Requests, BrowserSessionTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CASE> &Info) { return std::string(Info.param.Name); });

// RECONNECT: the driver handle is disconnected and connected again; the session goes on.
TEST_F(BrowserSessionTest, ReconnectRestartsTheDriverAndStays) {
  std::vector<std::string> Calls;
  mReconnectLog = &Calls;
  mLoggedDriver = DriverHandle;
  EFI_BOOT_SERVICES *Bs = Boot->BootServices();
  // The original entries are kept so that the boot services table can be put back once the session
  // is over.
  auto Connect = Bs->ConnectController;
  auto Disconnect = Bs->DisconnectController;
  Bs->ConnectController = LoggingConnect;
  Bs->DisconnectController = LoggingDisconnect;
  // The callback adds its own entry to the same list, which shows that the driver is disconnected
  // after its Callback has run.
  Driver.Answers = {On(EFI_BROWSER_ACTION_CHANGED, 0x13, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_RECONNECT,
                       std::nullopt, [&] { Calls.push_back("callback"); })};
  // The Esc after the action matters: it is read only if the session goes on after the reconnect,
  // and Send fails on keys left unread.
  EXPECT_EQ(Send(Keys({kToAction, {"Esc"}})), EFI_SUCCESS);
  Bs->ConnectController = Connect;
  Bs->DisconnectController = Disconnect;
  mReconnectLog = nullptr;
  EXPECT_EQ(Calls, (std::vector<std::string>{"callback", "DisconnectController driver",
                                             "ConnectController driver recursive"}));
  EXPECT_EQ(Log(),
            "CHANGING 0x13 0 -> EFI_UNSUPPORTED\n"
            "CHANGED 0x13 0 -> EFI_SUCCESS request 8\n" +
                CloseForm1("0"));
  // RECONNECT is handled within the session and is not passed back to the caller, unlike EXIT and
  // RESET.
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

// A Callback that reads the browser's copy with HiiGetBrowserData sees the unsaved edit; what
// it writes with HiiSetBrowserData is the edit buffer, saved by F10.
TEST_F(BrowserSessionTest, BrowserDataFromACallbackIsTheEditBuffer) {
  EFI_GUID StoreGuid = kTestVendorGuid;
  Driver.Answers = {On(EFI_BROWSER_ACTION_CHANGED, 0x13, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_NONE, std::nullopt,
                       [&] {
                       // The buffer is filled with 0xEE, so a call that returns no data is visible
                       // in the log instead of looking like zeros.
                       std::vector<UINT8> Bytes(8, 0xEE);
                       // Byte 0 comes back as 1 although the driver's own Store still holds 0: the
                       // edit has not been routed yet.
                       BOOLEAN Got = HiiGetBrowserData(&StoreGuid, u"Store", Bytes.size(), Bytes.data());
                       Driver.Log.push_back(std::string(Got ? "get " : "get failed ") + Hex(Bytes));
                       Bytes[1] = 42;
                       // A null request element means the whole buffer is handed over, so all
                       // eight bytes go back although only byte 1 was changed.
                       BOOLEAN Set = HiiSetBrowserData(&StoreGuid, u"Store", Bytes.size(), Bytes.data(), nullptr);
                       Driver.Log.push_back(Set ? "set" : "set failed");
                     })};
  // Space leaves an unsaved edit, the action runs the callback that reads and changes the data,
  // and F10 with Y saves both changes together.
  EXPECT_EQ(Send(Keys({{"Space"}, kToAction, {"F10", "Y", "Esc"}})), EFI_SUCCESS);
  // The get and set lines stand before the CHANGED line because they are logged while that call is
  // still running. Route carries only offsets 0 and 1, the bytes that differ from what was
  // extracted, with 42 written as 2a. Question 0x11 gets SUBMITTED with its new value, but no
  // CHANGING or CHANGED, as no key edited it.
  EXPECT_EQ(Log(),
            "CHANGING 0x10 1 -> EFI_UNSUPPORTED\n"
            "CHANGED 0x10 1 -> EFI_UNSUPPORTED\n"
            "CHANGING 0x13 0 -> EFI_UNSUPPORTED\n"
            "get 01 05 00 01 a4 a5 a6 a7\n"
            "set\n"
            "CHANGED 0x13 0 -> EFI_SUCCESS\n"
            "Route OFFSET=0000&WIDTH=0001&VALUE=01&OFFSET=0001&WIDTH=0001&VALUE=2a\n"
            "SUBMITTED 0x10 1 -> EFI_UNSUPPORTED\n"
            "SUBMITTED 0x11 42 -> EFI_UNSUPPORTED\n"
            "FORM_CLOSE 0x10 1 -> EFI_UNSUPPORTED\n"
            "FORM_CLOSE 0x11 42 -> EFI_UNSUPPORTED\n"
            "FORM_CLOSE 0x13 0 -> EFI_UNSUPPORTED\n");
  EXPECT_EQ(Hex(Driver.Store), "01 2a 00 01 a4 a5 a6 a7");
}

// Outside a session there is no browser data.
TEST_F(BrowserSessionTest, BrowserDataWithoutASessionIsNotFound) {
  // Send is not called in this test, so the forms are registered but no session is open.
  EFI_GUID StoreGuid = kTestVendorGuid;
  std::vector<UINT8> Bytes(8, 0xEE);
  EXPECT_FALSE(HiiGetBrowserData(&StoreGuid, u"Store", Bytes.size(), Bytes.data()));
  EFI_FORM_BROWSER2_PROTOCOL *Browser = EmuFormBrowser(*Boot)->Protocol();
  UINTN Size = 0;
  // A zero size with a null buffer is the usual way to ask for the size needed. Without a session
  // the answer is EFI_NOT_FOUND, not a request for a larger buffer.
  EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, &StoreGuid, u"Store"), EFI_NOT_FOUND);
}

}  // namespace
