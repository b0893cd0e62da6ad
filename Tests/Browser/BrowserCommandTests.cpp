// `setup-emu form` on the machine booted with the project's images: the "UEFI Drivers" form,
// --set/--defaults/--all on "Main", and the command's usage errors.
#include <gtest/gtest.h>

#include "Emulator.h"
#include "FormBrowser.h"
#include "HiiDatabase.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs the form command in-process and judges it by what a shell user would see: exit status,
// stdout and stderr. Form wraps each call and returns a RUN, and the tests compare its text
// exactly, by whole line or by fragment. The language and store tests also boot a machine of their
// own, to learn the expected tags or to fill a store file, and release it before calling Form. The
// store test is a sequence in which each call reads the file the previous one left. The cache test
// at the end skips the command and works on the browser object directly.
struct RUN {
  int Status;
  std::string Out;
  std::string Err;
};

// Both streams are captured around the one call and fetched straight after it. GoogleTest allows a
// single active capture per stream, so calls may follow one another but must not nest, and nothing
// may return between the capture and the fetch.
RUN Form(const std::vector<std::string> &Args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int Status = EmuFormCommand(Args);
  std::string Out = testing::internal::GetCapturedStdout();
  std::string Err = testing::internal::GetCapturedStderr();
  return {Status, Out, Err};
}

// The newline on both sides makes this a whole-line match, indentation and markers included: a
// line starting with "  (grayed) checkbox" does not satisfy a search for "  checkbox". The first
// line of the output can't be found this way, because no newline precedes it.
bool HasLine(const std::string &Text, const std::string &Line) { return Text.find("\n" + Line + "\n") != std::string::npos; }

TEST(BrowserCommandTest, UefiDriversFormShowsItsFourStatements) {
  RUN Run = Form({"UEFI Drivers", "1"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  // Comparing the whole output also pins the statement order, the empty subtitle and the final
  // newline, which searches for fragments would miss.
  EXPECT_EQ(Run.Out,
            "\"UEFI Drivers\" form 0x0001 \"UEFI Drivers\"\n"
            "  subtitle \"This will restart the system into the 3rd Party Option ROM Management application.\"\n"
            "  subtitle \"You can get to this application directly by pressing F3 during startup.\"\n"
            "  subtitle \"\"\n"
            "  ref 0xF001 \"3rd Party Option ROM Management\" -> form 0x0001\n");
}

TEST(BrowserCommandTest, UefiDriversFormWithHelp) {
  // "001" must reach the same form as "1". The ref has no help text, and the option still prints
  // it, as an empty pair of quotes.
  RUN Run = Form({"UEFI Drivers", "001", "--help-text"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(HasLine(Run.Out, "  ref 0xF001 \"3rd Party Option ROM Management\" -> form 0x0001 help \"\"")) << Run.Out;
}

// "Main" form 10 "Update System BIOS": FactoryConfigFlags[14] hides the network entries,
// "Lock BIOS Version" grays them, load-defaults turns the update service on.
class BrowserMainCommandTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below can take it
  // that form 10 renders.
  void SetUp() override {
    ASSERT_EQ(Form({"Main", "10"}).Status, 0) << "the Main formset is not published";
  }
};

// Holds neither indentation, state marker nor value, so a search finds the entry whether it is
// shown, grayed or hidden. Tests that care about the state add the prefix themselves.
const char *kAllowNetwork = "checkbox 0x0015 \"Allow BIOS Updates Using a Network\"";

TEST_F(BrowserMainCommandTest, SetHidesTheNetworkEntries) {
  RUN Plain = Form({"Main", "10"});
  // Establishes that the entry is there without the flag. Otherwise the absence checked next would
  // also hold if the prompt or id had changed.
  EXPECT_NE(Plain.Out.find(kAllowNetwork), std::string::npos) << Plain.Out;
  RUN Set = Form({"Main", "10", "--set", "FactoryConfigFlags[14]=1"});
  EXPECT_EQ(Set.Status, 0) << Set.Err;
  EXPECT_EQ(Set.Out.find(kAllowNetwork), std::string::npos) << Set.Out;
  // An entry that the flag does not touch must remain, which rules out a form that merely came out
  // empty.
  EXPECT_NE(Set.Out.find("\"Lock BIOS Version\""), std::string::npos) << Set.Out;
  RUN All = Form({"Main", "10", "--all", "--set", "FactoryConfigFlags[14]=1"});
  EXPECT_NE(All.Out.find(std::string("  (hidden) ") + kAllowNetwork), std::string::npos) << All.Out;
}

TEST_F(BrowserMainCommandTest, LeadingZeroIsDecimal) {
  RUN Run = Form({"Main", "010"});
  // Cuts out the heading, which HasLine can't match. Read as decimal, "010" is form 10, printed as
  // 0x000A; read as octal it would be form 8.
  EXPECT_EQ(Run.Out.substr(0, Run.Out.find('\n')), "\"Main\" form 0x000A \"Update System BIOS\"");
}

TEST_F(BrowserMainCommandTest, SeveralSetsAfterOneOption) {
  // One --set takes both specs. The first checks the lock, which grays the network entry, and the
  // second sets that entry's own byte, so its [X] must print although it is grayed.
  RUN Run = Form({"Main", "10", "--set", "DZ_KeelStartSetup[2]=1", "DzNetUpdateBiosViaNetwork[0]=1"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(HasLine(Run.Out, "  checkbox 0x0012 \"Lock BIOS Version\" [X]")) << Run.Out;
  EXPECT_TRUE(HasLine(Run.Out, std::string("  (grayed) ") + kAllowNetwork + " [X]")) << Run.Out;
}

TEST_F(BrowserMainCommandTest, WordSetAndDefaults) {
  // The value 300 is 0x12C and does not fit one byte, so the spec names the two bytes 0..1. This
  // call also gives the form id in hexadecimal and repeats --set instead of listing two specs
  // after it.
  RUN Word = Form({"Main", "0x8013", "--set", "DzNetUpdateBiosViaNetwork[0]=1",
                   "--set", "DzNetworkTransferOptDataTransferTimeout[0..1]=300"});
  EXPECT_EQ(Word.Status, 0) << Word.Err;
  EXPECT_TRUE(HasLine(Word.Out, "  numeric 0x001D \"Data transfer timeout\" 300")) << Word.Out;
  RUN Defaults = Form({"Main", "10", "--defaults"});
  EXPECT_EQ(Defaults.Status, 0) << Defaults.Err;
  EXPECT_TRUE(HasLine(Defaults.Out, "  checkbox 0x0013 \"Native OS Firmware Update Service\" [X]")) << Defaults.Out;
}

// Every form of every setup formset renders without a condition error.
TEST(BrowserCommandTest, EveryFormOfEverySetupFormsetRenders) {
  for (const std::string Title : {"Main", "Security", "Advanced", "UEFI Drivers"}) {
    RUN List = Form({Title});
    ASSERT_EQ(List.Status, 0) << Title << ": " << List.Err;
    size_t Forms = 0;
    // Each match is at the two spaces before "form". Those seven characters, "  form ", are
    // skipped to reach the id, and six are taken, as in "0x0001". The id then goes back to the
    // command unchanged, so the listing must print ids in a form that the command accepts.
    for (size_t At = List.Out.find("  form 0x"); At != std::string::npos; At = List.Out.find("  form 0x", At + 1)) {
      std::string Id = List.Out.substr(At + 7, 6);
      RUN One = Form({Title, Id});
      EXPECT_EQ(One.Status, 0) << Title << " " << Id << ": " << One.Err;
      // A form a formset-level condition hides is marked so.
      std::string Head = "\"" + Title + "\" form " + Id + " ";
      // Calling rfind with position 0 can match only at the start, so this is a starts-with test
      // for either heading.
      EXPECT_TRUE(One.Out.rfind(Head, 0) == 0 || One.Out.rfind("(hidden) " + Head, 0) == 0) << One.Out.substr(0, 80);
      Forms++;
    }
    // A listing in which no form line is found would skip the inner loop and pass without checking
    // anything.
    EXPECT_GT(Forms, 0u) << Title;
  }
}

TEST(BrowserCommandTest, WithoutFormIdListsTheForms) {
  RUN Run = Form({"UEFI Drivers"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "\"UEFI Drivers\" forms:\n  form 0x0001 \"UEFI Drivers\"\n");
}

// The languages an unknown tag is told about are those of the formset's string packages.
TEST(BrowserCommandTest, UnknownLanguageListsTheLanguagesOfThePackage) {
  std::string Expected;
  {
    // This machine only supplies the expected tags. The block ends its life before Form is called.
    auto Machine = EMU_MACHINE::Create();
    auto Boot = Machine->StartBoot();
    for (const std::string &Image : EmuDefaultImages()) {
      Boot->RunImage(Image);
    }
    EMU_FORM_BROWSER *Browser = EmuFormBrowser(*Boot);
    ASSERT_NE(Browser, nullptr);
    const EMU_BROWSER_FORMSET *Formset = Browser->FindFormset("UEFI Drivers");
    ASSERT_NE(Formset, nullptr);
    EMU_HII_PACKAGE_LIST *List = EmuHiiDatabase(*Boot)->Find(Formset->HiiHandle);
    ASSERT_NE(List, nullptr);
    // A package list can hold packages without strings, and these are skipped. Each string package
    // adds a space and its tag, so counting spaces counts languages.
    for (const EMU_HII_PACKAGE &Package : List->Packages) {
      if (Package.Strings) {
        Expected += " " + Package.Strings->PrimaryLanguage();
      }
    }
  }
  EXPECT_EQ(std::count(Expected.begin(), Expected.end(), ' '), 15) << Expected;
  RUN Run = Form({"UEFI Drivers", "1", "--lang", "ja-JP"});
  EXPECT_EQ(Run.Status, 1);
  // The closing newline ties the end of the list down, so an additional language in the message
  // would fail the test as surely as a lost one.
  EXPECT_NE(Run.Err.find("it has:" + Expected + "\n"), std::string::npos) << Run.Err;
  RUN Japanese = Form({"UEFI Drivers", "1", "--lang", "ja-JA"});
  EXPECT_EQ(Japanese.Status, 0) << Japanese.Err;
}

// A file that can't be opened gives an empty vector, not an error, so a caller must check for
// emptiness before using the result as a baseline.
std::vector<char> FileBytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// --set changes the browser's copy; only --write puts it into the store.
TEST_F(BrowserMainCommandTest, SetWritesTheStoreOnlyWithWrite) {
  // The process id keeps parallel test runs off each other's file, and the remove clears a
  // leftover from an interrupted run.
  const std::string Store = ::testing::TempDir() + "form-write-" + std::to_string(getpid()) + ".bin";
  std::remove(Store.c_str());
  {
    // The store is made as `setup-emu boot --create` makes it; form never creates one.
    EMU_MACHINE_CONFIG Config;
    Config.NvramPath = Store;
    Config.CreateStore = true;
    auto Machine = EMU_MACHINE::Create(Config);
    Machine->StartBoot()->End();
  }
  const std::string Locked = "  checkbox 0x0012 \"Lock BIOS Version\" [X]";
  {
    // A store the default drivers' boot filled.
    EMU_MACHINE_CONFIG Config;
    Config.NvramPath = Store;
    Config.CreateStore = true;
    auto Machine = EMU_MACHINE::Create(Config);
    auto Boot = Machine->StartBoot();
    for (const std::string &Image : EmuDefaultImages()) {
      ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    Boot->End();
  }
  ASSERT_EQ(Form({"Main", "10", "--nvram", Store}).Status, 0);
  // The baseline is taken after form has already opened the store once, so the later comparison
  // isolates the effect of --set.
  std::vector<char> Before = FileBytes(Store);
  ASSERT_FALSE(Before.empty());
  RUN Copy = Form({"Main", "10", "--nvram", Store, "--set", "DZ_KeelStartSetup[2]=1"});
  EXPECT_EQ(Copy.Status, 0) << Copy.Err;
  EXPECT_TRUE(HasLine(Copy.Out, Locked)) << Copy.Out;
  EXPECT_EQ(FileBytes(Store), Before);
  // A separate call reads the file afresh, so the edit printed by the previous call must be gone.
  EXPECT_FALSE(HasLine(Form({"Main", "10", "--nvram", Store}).Out, Locked));
  RUN Written = Form({"Main", "10", "--nvram=" + Store, "--write", "--set", "DZ_KeelStartSetup[2]=1"});
  EXPECT_EQ(Written.Status, 0) << Written.Err;
  EXPECT_NE(FileBytes(Store), Before);
  EXPECT_TRUE(HasLine(Form({"Main", "10", "--nvram", Store}).Out, Locked));
  // The save goes through the setup driver, as a browser's does: it never writes the factory
  // flags, so the network entries that flag hides stay shown.
  std::vector<char> Saved = FileBytes(Store);
  // The command still reports success, so only the byte comparison and the rendering after it show
  // that the flag was not stored.
  RUN Refused = Form({"Main", "10", "--nvram", Store, "--write", "--set", "FactoryConfigFlags[14]=1"});
  EXPECT_EQ(Refused.Status, 0) << Refused.Err;
  EXPECT_EQ(FileBytes(Store), Saved);
  EXPECT_NE(Form({"Main", "10", "--nvram", Store}).Out.find(kAllowNetwork), std::string::npos);
  std::remove(Store.c_str());
}

// Status 2 goes with arguments that can't be understood, and status 1 with well-formed ones that
// name a formset, form, language or varstore that isn't there.
struct USAGE_CASE {
  const char *Name;
  std::vector<std::string> Args;
  int Status;
  const char *Message;  // part of stderr
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be shown as raw bytes.
void PrintTo(const USAGE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// Several rows sit just past a limit: 0x10000 is one more than a 16-bit form id can hold, and
// [0..2] spans three bytes. The "did you mean" rows differ from an existing tag in region, in case
// or by a lacking region. The suggestion is only printed, never applied, so they still exit with
// 1.
const USAGE_CASE kUsageCases[] = {
    {"NoArguments", {}, 2, "needs FORMSET-TITLE and at most one FORM-ID"},
    {"TwoFormIds", {"UEFI Drivers", "1", "2"}, 2, "needs FORMSET-TITLE and at most one FORM-ID"},
    {"SetWithoutFormId", {"UEFI Drivers", "--set", "X[0]=1"}, 2, "--set, --defaults and --write need a FORM-ID"},
    {"LangEmpty", {"UEFI Drivers", "1", "--lang="}, 2, "--lang needs a language tag"},
    {"BadFormId", {"UEFI Drivers", "one"}, 2, "bad form id one"},
    {"FormIdTooLarge", {"UEFI Drivers", "0x10000"}, 2, "bad form id 0x10000"},
    {"FormIdNegative", {"UEFI Drivers", "-1"}, 2, "bad form id -1"},
    {"FormIdHexWithoutDigits", {"UEFI Drivers", "0x"}, 2, "bad form id 0x"},
    {"UnknownOption", {"UEFI Drivers", "1", "--bogus"}, 2, "unknown option --bogus"},
    {"LangWithoutTag", {"UEFI Drivers", "1", "--lang"}, 2, "--lang needs a language tag"},
    {"SetWithoutSpec", {"UEFI Drivers", "1", "--set"}, 2, "--set needs NAME[OFFSET]=VALUE"},
    {"SetBadValue", {"UEFI Drivers", "1", "--set", "X[1]=nine"}, 2, "bad --set X[1]=nine"},
    {"SetBadWidth", {"UEFI Drivers", "1", "--set", "X[0..2]=1"}, 2, "bad --set X[0..2]=1"},
    {"UnknownFormset", {"No Such Formset", "1"}, 1, "no formset titled \"No Such Formset\"; the HII database holds:"},
    {"UnknownForm", {"UEFI Drivers", "2"}, 1, "the formset has no form 2; its forms:\n  form 0x0001 \"UEFI Drivers\"\n"},
    {"UnknownLanguage", {"UEFI Drivers", "1", "--lang", "xx-YY"}, 1, "no strings in language xx-YY; it has: en-US "},
    {"OtherRegion", {"UEFI Drivers", "1", "--lang", "ja-JP"}, 1, "language ja-JP (did you mean ja-JA?); it has:"},
    {"OtherCase", {"UEFI Drivers", "1", "--lang=EN-us"}, 1, "language EN-us (did you mean en-US?); it has:"},
    {"PrimarySubtagOnly", {"UEFI Drivers", "1", "--lang", "pt"}, 1, "language pt (did you mean pt-PT?); it has:"},
    {"UnknownVarstore", {"UEFI Drivers", "1", "--set", "Setup[0]=1"}, 1, "the formset declares no varstore Setup"},
};

class BrowserUsageTest : public ::testing::TestWithParam<USAGE_CASE> {};

TEST_P(BrowserUsageTest, Fails) {
  RUN Run = Form(GetParam().Args);
  EXPECT_EQ(Run.Status, GetParam().Status);
  EXPECT_NE(Run.Err.find(GetParam().Message), std::string::npos) << Run.Err;
  // A failing command must keep stdout empty, including the rows whose error text lists forms or
  // languages.
  EXPECT_EQ(Run.Out, "");
}

// The row name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BrowserUsageTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace

namespace {

// An edit in the browser's copy outlives a string change of the same package list, and the
// model held across it stays valid (a string change rebuilds nothing).
TEST(BrowserCacheTest, StringChangeKeepsTheEditAndTheModel) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  ASSERT_EQ(Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EMU_FORM_BROWSER &Browser = *EmuFormBrowser(*Boot);
  Browser.UseVariables();
  const EMU_BROWSER_FORMSET *Main = Browser.FindFormset("Main");
  ASSERT_NE(Main, nullptr) << Browser.LastError();
  ASSERT_EQ(Browser.SetQuestionValue(*Main, 0x0012, 1), EFI_SUCCESS);
  EMU_HII_DATABASE *Database = EmuHiiDatabase(*Boot);
  ASSERT_NE(Database, nullptr);
  const EMU_BROWSER_STATEMENT *Lock = Main->FindQuestion(0x0012);
  ASSERT_NE(Lock, nullptr);
  // Changes the text behind the prompt's string id while the edit made above is still unsaved.
  ASSERT_EQ(Database->SetString(Main->HiiHandle, Lock->Prompt, "en-US", u"Lock It"), EFI_SUCCESS);
  // Compares addresses: the same pointer means that the formset model was not built again, so Main
  // and Lock may still be used.
  EXPECT_EQ(Browser.FindFormset("Main"), Main);
  EXPECT_EQ(Browser.QuestionValue(*Main, 0x0012), 1u);
  // One rendering must show both changes together, the new prompt from the database and the
  // unsaved value from the browser's copy.
  std::string Text = Browser.RenderForm(*Main, 10);
  EXPECT_NE(Text.find("  checkbox 0x0012 \"Lock It\" [X]\n"), std::string::npos) << Text;
}

}  // namespace
