// Rendering: the value of every statement kind, numeric display formats, storage-less date and
// time from the clock, missing and short variables, hidden statements and help on request,
// languages with per-string fallback, the model itself and the value-source seam.
#include "BrowserTestSupport.h"

using namespace BrowserTest;

namespace {

// Each test compiles a small form source, publishes it with string packages and compares what the
// browser renders or models with fixed text or values. Stored bytes are put in place before the
// first render, because question values are read from the variables, or from a value source set in
// their stead. RenderForm gives the whole form as text, while ViewForm, QuestionValue and
// VarstoreBytes give the parts where one line or one value matters. The later tests go below the
// text: they check the parsed formset itself, and then replace the variable store with a fake that
// logs its reads and writes.
class BrowserRenderTest : public Fixture {};

// Store bytes 3 and 4 and Other bytes 0 to 7 each belong to one question here, so a test can set
// one value without disturbing another. Date 0x27 and time 0x28 name no store, which makes the
// clock their source. The option values 0, 1 and 7 have a gap on purpose of the lookup: a value
// must be matched, not used as an index.
const char *kEveryKind = R"(    subtitle [10]
    text [11] value [12]
    text [13]
    ref 0x10 [14] form 2
    action 0x11 [15] callback
    checkbox 0x20 [16] store Store[3]
    oneof 0x21 [17] store Store[4]
      option 0 [40]
      option 1 [41]
      option 7 [42]
    end
    numeric 0x22 [18] store Other[0..1] min 0 max 65535 step 1
    numeric 0x23 [19] store Other[2] min 0 max 255 step 1 display uint-hex
    numeric 0x24 [20] store Other[3] min 0 max 255 step 1 display int-dec
    date 0x25 [21] store Other[4..7]
    time 0x26 [22] store Other.Clock
    date 0x27 [23] flags 0x10
    time 0x28 [24] flags 0x14
)";

std::string EveryKindSource() {
  // Form 2 is added empty so that ref 0x10 has a form to point to.
  return FormsetSource(FormOne(kEveryKind) + "  form 2 [5]\n  end\n");
}

TEST_F(BrowserRenderTest, EveryKindWithItsValue) {
  // Store[3] = 1 ticks checkbox 0x20, and Store[4] = 7 selects the third option, whose text is
  // string 42.
  PutVariable(u"Store", {0, 0, 0, 1, 7, 0, 0, 0});
  // 300, 0xAB, -2, date 2023-12-31, time 23:59:58
  PutVariable(u"Other", {0x2C, 0x01, 0xAB, 0xFE, 0xE7, 0x07, 12, 31, 23, 59, 58, 0, 0, 0, 0, 0});
  // Multi-byte values are little-endian: 0x2C, 0x01 is 0x012C = 300, and 0xE7, 0x07 is 0x07E7 =
  // 2023. The byte 0xFE shows as -2 because 0x24 is displayed as a signed decimal of one byte: 254
  // - 256.
  const EMU_BROWSER_FORMSET *Formset = Publish(EveryKindSource());
  ASSERT_NE(Formset, nullptr);
  EXPECT_EQ(Browser.RenderForm(*Formset, 1),
            "\"Test Formset\" form 0x0001 \"en 3\"\n"
            "  subtitle \"en 10\"\n"
            "  text \"en 11\" \"en 12\"\n"
            "  text \"en 13\"\n"
            "  ref 0x0010 \"en 14\" -> form 0x0002\n"
            "  action 0x0011 \"en 15\"\n"
            "  checkbox 0x0020 \"en 16\" [X]\n"
            "  oneof 0x0021 \"en 17\" \"en 42\"\n"
            "  numeric 0x0022 \"en 18\" 300\n"
            "  numeric 0x0023 \"en 19\" 0xAB\n"
            "  numeric 0x0024 \"en 20\" -2\n"
            "  date 0x0025 \"en 21\" 12/31/2023\n"
            "  time 0x0026 \"en 22\" 23:59:58\n"
            "  date 0x0027 \"en 23\" 05/01/2024\n"   // the clock; no storage
            "  time 0x0028 \"en 24\" 08:30\n");      // seconds suppressed (0x04)
}

TEST_F(BrowserRenderTest, MissingVariablesReadAsZeros) {
  // No variable is put first, so both stores are absent when the form is viewed.
  const EMU_BROWSER_FORMSET *Formset = Publish(EveryKindSource());
  ASSERT_NE(Formset, nullptr);
  std::optional<EMU_FORM_VIEW> View = Browser.ViewForm(*Formset, 1);
  // A missing view has to end the test here, since the loop below dereferences it.
  ASSERT_TRUE(View);
  std::map<EFI_QUESTION_ID, std::string> Values;
  for (const EMU_STATEMENT_VIEW &Line : View->Statements) {
    // Values are keyed by question id, so the subtitle and the plain texts are left out.
    if (Line.Statement->IsQuestion) {
      Values[Line.Statement->QuestionId] = Line.Value;
    }
  }
  EXPECT_EQ(Values[0x20], "[ ]");
  // Zero is an ordinary value for the one-of: it matches option 0 and shows that option's text,
  // string 40.
  EXPECT_EQ(Values[0x21], "\"en 40\"");
  EXPECT_EQ(Values[0x22], "0");
  EXPECT_EQ(Values[0x23], "0x0");
  EXPECT_EQ(Values[0x25], "00/00/0000");
  // Store is varstore 5. Absence is reported separately from the bytes, which still come back at
  // the full declared size of 8.
  EXPECT_FALSE(Browser.VarstorePresent(*Formset, 5));
  EXPECT_EQ(Browser.VarstoreBytes(*Formset, 5), std::vector<UINT8>(8, 0));
  EXPECT_FALSE(Variable(u"Store"));  // reading creates nothing
}

TEST_F(BrowserRenderTest, ShortVariableReadsZerosPastItsEnd) {
  PutVariable(u"Store", {9, 9, 9, 1});  // 4 of the 8 bytes
  const EMU_BROWSER_FORMSET *Formset = Publish(EveryKindSource());
  ASSERT_NE(Formset, nullptr);
  EXPECT_TRUE(Browser.VarstorePresent(*Formset, 5));
  EXPECT_EQ(Browser.VarstoreBytes(*Formset, 5), (std::vector<UINT8>{9, 9, 9, 1, 0, 0, 0, 0}));
  // 0x20 lies on Store[3], the last byte the variable holds, and 0x21 on Store[4], the first one
  // past its end. Together they pin the boundary between stored data and zero fill.
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x20), 1u);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x21), 0u);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x92), 9u);
  // An unknown question id gives no value at all, which keeps it apart from a question whose value
  // is 0.
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x7777), std::nullopt);
}

TEST_F(BrowserRenderTest, OneOfValueWithoutAnOption) {
  // The options are 0, 1 and 7, so 5 matches none. The line then shows the raw number instead of
  // choosing a nearby option.
  PutVariable(u"Store", {0, 0, 0, 0, 5, 0, 0, 0});
  const EMU_BROWSER_FORMSET *Formset = Publish(EveryKindSource());
  ASSERT_NE(Formset, nullptr);
  std::string Text = Browser.RenderForm(*Formset, 1);
  EXPECT_NE(Text.find("  oneof 0x0021 \"en 17\" <no option for 5>\n"), std::string::npos) << Text;
}

TEST_F(BrowserRenderTest, HiddenStatementsOnlyWithShowHidden) {
  // With no variable stored, 0x90 and 0x91 both read 0. Text 10 is suppressed because 0x90=0
  // holds; text 11 is grayed by the same test but stays visible, because its suppress condition
  // 0x91=1 is false.
  const EMU_BROWSER_FORMSET *Formset =
      Publish(FormsetSource(FormOne("text [10] if S: 0x90=0\ntext [11] if G: 0x90=0; S: 0x91=1\ntext [12]\n")));
  ASSERT_NE(Formset, nullptr);
  EXPECT_EQ(Browser.RenderForm(*Formset, 1),
            "\"Test Formset\" form 0x0001 \"en 3\"\n"
            "  (grayed) text \"en 11\"\n"
            "  text \"en 12\"\n");
  // The same formset is rendered again with only this option changed, so the added lines come from
  // the option and not from other values.
  EMU_RENDER_OPTIONS All;
  All.ShowHidden = true;
  EXPECT_EQ(Browser.RenderForm(*Formset, 1, All),
            "\"Test Formset\" form 0x0001 \"en 3\"\n"
            "  (hidden) text \"en 10\"\n"
            "  (grayed) text \"en 11\"\n"
            "  text \"en 12\"\n");
  // The hidden flag questions of the DISABLE_IF TRUE block.
  EXPECT_EQ(Browser.RenderForm(*Formset, 0x64, All),
            "\"Test Formset\" form 0x0064 \"en 4\"\n"
            "  (hidden) numeric 0x0090 \"\" 0\n"
            "  (hidden) numeric 0x0091 \"\" 0\n"
            "  (hidden) numeric 0x0092 \"\" 0\n");
}

TEST_F(BrowserRenderTest, HelpOnRequest) {
  auto Strings = EnglishStrings();
  // The help text holds a line break and quotes to check the escaping: they are printed as
  // backslash sequences, which keeps each statement on one output line.
  Strings[30] = u"Line one\r\nline \"two\"";
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne("subtitle [10]\ntext [11]\ncheckbox 0x20 [12] store Store[3] help [30]\n")),
                                               {StringPackage("en-US", Strings)});
  ASSERT_NE(Formset, nullptr);
  EMU_RENDER_OPTIONS Help;
  Help.ShowHelp = true;
  EXPECT_EQ(Browser.RenderForm(*Formset, 1, Help),
            "\"Test Formset\" form 0x0001 \"en 3\"\n"
            "  subtitle \"en 10\" help \"\"\n"             // subtitles carry help 0
            "  text \"en 11\" help \"en 9\"\n"             // the formset's default help
            "  checkbox 0x0020 \"en 12\" [ ] help \"Line one\\r\\nline \\\"two\\\"\"\n");
}

// English holds every id; German omits 11 and 40, French is not in the package list.
std::vector<std::vector<UINT8>> TwoLanguages() {
  // Ids 11 and 40 are a statement text and an option text, so the fallback is tried in both
  // places.
  std::map<EFI_STRING_ID, std::u16string> German;
  for (EFI_STRING_ID Id = 1; Id < 100; Id++) {
    if (Id != 11 && Id != 40) {
      German[Id] = EmuUcs2FromUtf8("de " + std::to_string(Id));
    }
  }
  German[1] = u"Testformular";
  return {StringPackage("en-US", EnglishStrings()), StringPackage("de-DE", German)};
}

// Text is the complete rendering in Language, so a string taken from the wrong package shows up
// anywhere in the form.
struct LANGUAGE_CASE {
  const char *Name;
  const char *Language;
  const char *Text;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const LANGUAGE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// The German row mixes languages within one line: string 11 comes from English while string 12
// beside it stays German. Fallback is therefore decided per string, not per statement or form.
const LANGUAGE_CASE kLanguageCases[] = {
    {"English", "en-US",
     "\"Test Formset\" form 0x0001 \"en 3\"\n  text \"en 10\"\n  text \"en 11\" \"en 12\"\n"
     "  oneof 0x0021 \"en 17\" \"en 40\"\n"},
    {"GermanFallsBackPerString", "de-DE",
     "\"Testformular\" form 0x0001 \"de 3\"\n  text \"de 10\"\n  text \"en 11\" \"de 12\"\n"
     "  oneof 0x0021 \"de 17\" \"en 40\"\n"},
    {"UnknownLanguageIsEnglish", "fr-FR",
     "\"Test Formset\" form 0x0001 \"en 3\"\n  text \"en 10\"\n  text \"en 11\" \"en 12\"\n"
     "  oneof 0x0021 \"en 17\" \"en 40\"\n"},
};

class BrowserLanguageTest : public Fixture, public ::testing::WithParamInterface<LANGUAGE_CASE> {};

TEST_P(BrowserLanguageTest, RendersInTheLanguage) {
  const EMU_BROWSER_FORMSET *Formset = Publish(
      FormsetSource(FormOne("text [10]\ntext [11] value [12]\noneof 0x21 [17] store Store[4]\n  option 0 [40]\nend\n")),
      TwoLanguages());
  ASSERT_NE(Formset, nullptr);
  EMU_RENDER_OPTIONS Options;
  Options.Language = GetParam().Language;
  EXPECT_EQ(Browser.RenderForm(*Formset, 1, Options), GetParam().Text);
  // The statement is looked up by its text in the given language, so "de 10" is found in German
  // alone. The formset is still named "Test Formset" there, although its German title is
  // "Testformular".
  EXPECT_EQ(StatementState(Browser, "Test Formset", 1, "de 10", GetParam().Language),
            std::string(GetParam().Language) == "de-DE" ? std::optional(EMU_STATEMENT_STATE::Shown) : std::nullopt);
}

// The case names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BrowserLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BrowserRenderTest, StringMissingInEveryLanguageIsAnError) {
  auto Strings = EnglishStrings();
  // English is the sole language here, so nothing is left to fall back to. The form still renders
  // with a placeholder, and the problem is reported in the view's Errors.
  Strings.erase(10);
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne("text [10]\n")), {StringPackage("en-US", Strings)});
  ASSERT_NE(Formset, nullptr);
  std::optional<EMU_FORM_VIEW> View = Browser.ViewForm(*Formset, 1);
  ASSERT_TRUE(View);
  EXPECT_EQ(View->Errors, std::vector<std::string>{"string 10 is in no language"});
  EXPECT_EQ(Browser.RenderForm(*Formset, 1), "\"Test Formset\" form 0x0001 \"en 3\"\n  text \"<string 10 missing>\"\n");
}

TEST_F(BrowserRenderTest, ModelOfTheFormset) {
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne(R"(    label 0x0E
    label 0xFFFF
    checkbox 0x20 [16] store Store[3] default on default-mfg off reset-required
    oneof 0x21 [17] store Store[4] callback
      option 0 [40]
      option 1 [41] default
      option 7 [42] default-mfg
    end
    numeric 0x22 [18] store Other[0..1] min 10 max 600 step 5 default 30 default-mfg 60
    date 0x27 [23] flags 0x10 default 2015-01-01
    time 0x28 [24] flags 0x14 default 12:30:00
)")));
  ASSERT_NE(Formset, nullptr);
  EXPECT_EQ(EmuGuidToString(Formset->Guid), "11111111-2222-3333-4444-555555555555");
  ASSERT_EQ(Formset->ClassGuids.size(), 1u);
  EXPECT_EQ(EmuGuidToString(Formset->ClassGuids[0]), "e58809f8-fbc1-48e2-883a-a30fdc4b441e");
  EXPECT_EQ(Formset->Class, 0x00C9);
  EXPECT_EQ(Formset->SubClass, 0);
  EXPECT_EQ(Formset->DefaultStores, (std::vector<UINT16>{0, 1}));
  ASSERT_EQ(Formset->Varstores.size(), 2u);
  EXPECT_EQ(Formset->Varstores[1].Name, "Other");
  EXPECT_EQ(Formset->Varstores[1].VarStoreId, 6);
  EXPECT_EQ(Formset->Varstores[1].Size, 16);
  EXPECT_TRUE(EmuGuidEqual(Formset->Varstores[1].Guid, kTestVendorGuid));
  ASSERT_EQ(Formset->Forms.size(), 2u);
  const EMU_BROWSER_FORM &Form = Formset->Forms[0];
  ASSERT_EQ(Form.Labels.size(), 2u);
  EXPECT_EQ(Form.Labels[0].Number, 0x0E);
  EXPECT_EQ(Form.Labels[1].Number, 0xFFFF);
  // Both labels stand before the first statement. The second is still at position 0, so the first
  // label does not count towards it.
  EXPECT_EQ(Form.Labels[1].Position, 0u);

  const EMU_BROWSER_STATEMENT *Checkbox = Formset->FindQuestion(0x20);
  ASSERT_NE(Checkbox, nullptr);
  EXPECT_EQ(Checkbox->Kind, EMU_STATEMENT_KIND::Checkbox);
  EXPECT_EQ(Checkbox->VarStoreId, 5);
  EXPECT_EQ(Checkbox->VarOffset, 3);
  EXPECT_EQ(Checkbox->Width, 1);
  EXPECT_EQ(Checkbox->QuestionFlags, EFI_IFR_FLAG_RESET_REQUIRED);
  // Defaults are keyed by default store id: 0 for the standard default, 1 for the manufacturing
  // one. "on" and "off" become 1 and 0.
  EXPECT_EQ(Checkbox->Defaults, (std::map<UINT16, UINT64>{{0, 1}, {1, 0}}));

  const EMU_BROWSER_STATEMENT *OneOf = Formset->FindQuestion(0x21);
  ASSERT_NE(OneOf, nullptr);
  EXPECT_EQ(OneOf->QuestionFlags, EFI_IFR_FLAG_CALLBACK);
  ASSERT_EQ(OneOf->Options.size(), 3u);
  EXPECT_EQ(OneOf->Options[2].Value, 7u);
  EXPECT_EQ(OneOf->Options[2].Text, 42);
  // A one-of takes its defaults from the flags on its options: option 1 is marked default and
  // option 7 default-mfg, giving 1 and 7.
  EXPECT_EQ(OneOf->Defaults, (std::map<UINT16, UINT64>{{0, 1}, {1, 7}}));

  const EMU_BROWSER_STATEMENT *Numeric = Formset->FindQuestion(0x22);
  ASSERT_NE(Numeric, nullptr);
  // The width follows from the byte range in the source: Other[0..1] is two bytes.
  EXPECT_EQ(Numeric->Width, 2);
  EXPECT_EQ(Numeric->Minimum, 10u);
  EXPECT_EQ(Numeric->Maximum, 600u);
  EXPECT_EQ(Numeric->Step, 5u);
  EXPECT_EQ(Numeric->Defaults, (std::map<UINT16, UINT64>{{0, 30}, {1, 60}}));

  const EMU_BROWSER_STATEMENT *Date = Formset->FindQuestion(0x27);
  ASSERT_NE(Date, nullptr);
  EXPECT_EQ(Date->VarStoreId, 0);
  // A question without storage has varstore id 0 and offset 0xFFFF, so code must test for that
  // before it uses the offset.
  EXPECT_EQ(Date->VarOffset, 0xFFFF);
  // Dates are packed as the year in the low 16 bits, then a byte for the month and one for the
  // day. 2015-01-01 is 0x07DF + 0x10000 + 0x1000000 = 0x010107DF.
  EXPECT_EQ(Date->Defaults.at(0), 2015u | 1u << 16 | 1u << 24);
  // Times pack hour, minute and second into successive bytes from the lowest: 12 + 30 * 256 =
  // 7692, with the zero seconds adding nothing.
  EXPECT_EQ(Formset->FindQuestion(0x28)->Defaults.at(0), 12u | 30u << 8);
}

// A value source that is not the variable store: the seam for the configuration-access route.
class FAKE_SOURCE : public EMU_BROWSER_VALUE_SOURCE {
public:
  // Reports Store as present and Other as absent, but fills both buffers to the declared size.
  // Each call is logged by store name so a test can count the reads.
  EFI_STATUS Read(const EMU_BROWSER_FORMSET &, const EMU_BROWSER_VARSTORE &Store, std::vector<UINT8> &Bytes,
                  bool &Present) override {
    Reads.push_back(Store.Name);
    Bytes.assign(Store.Size, 0);
    Present = Store.Name == "Store";
    if (Present) {
      // Byte 3 is checkbox 0x20, the one value that differs from the real variable in the test
      // below.
      Bytes[3] = 1;
    }
    return EFI_SUCCESS;
  }
  // Keeps the latest bytes per store name and ignores the last argument.
  EFI_STATUS Write(const EMU_BROWSER_FORMSET &, const EMU_BROWSER_VARSTORE &Store, const std::vector<UINT8> &Bytes,
                   const std::vector<UINT8> *) override {
    Writes[Store.Name] = Bytes;
    return EFI_SUCCESS;
  }
  EFI_STATUS ReadClock(EFI_TIME &Time) override {
    Time = {};
    Time.Year = 1999;
    Time.Month = 12;
    Time.Day = 31;
    return EFI_SUCCESS;
  }
  std::vector<std::string> Reads;
  std::map<std::string, std::vector<UINT8>> Writes;
};

TEST_F(BrowserRenderTest, ValuesComeFromTheValueSource) {
  // The real variable holds an unticked checkbox, so an [X] in the rendering can only have come
  // from the fake.
  PutVariable(u"Store", {0, 0, 0, 0, 0, 0, 0, 0});
  const EMU_BROWSER_FORMSET *Formset = Publish(EveryKindSource());
  ASSERT_NE(Formset, nullptr);
  auto Source = std::make_shared<FAKE_SOURCE>();
  Browser.SetValueSource(Source);
  std::string Text = Browser.RenderForm(*Formset, 1);
  EXPECT_NE(Text.find("  checkbox 0x0020 \"en 16\" [X]\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("  date 0x0027 \"en 23\" 12/31/1999\n"), std::string::npos) << Text;
  // Several questions share each store, yet it is read a single time and the bytes are reused.
  EXPECT_EQ(Source->Reads, (std::vector<std::string>{"Store", "Other"}));  // once, in declaration order
  ASSERT_EQ(Browser.SetQuestionValue(*Formset, 0x22, 0x1234), EFI_SUCCESS);
  ASSERT_EQ(Browser.Submit(*Formset), EFI_SUCCESS);
  // 0x1234 reaches the source with its low byte first, at the offsets of question 0x22.
  EXPECT_EQ(Source->Writes.at("Other")[0], 0x34);
  EXPECT_EQ(Source->Writes.at("Other")[1], 0x12);
  EXPECT_EQ(Variable(u"Store"), std::vector<UINT8>(8, 0));  // the variables were not touched
}

}  // namespace
