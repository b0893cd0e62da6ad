// The form compiler: encodings of every statement kind and condition form, storage
// resolution, the varstore header, and the errors it reports.
#include <gtest/gtest.h>

#include "FormCompilerTestSupport.h"

#include <Uefi/UefiInternalFormRepresentation.h>

using namespace FormCompilerTest;

namespace {

IfrLib::IFR_PACKAGE Parse(const FormCompiler::COMPILE_RESULT &Result) {
  IfrLib::IFR_PACKAGE Package;
  std::string Error;
  EXPECT_TRUE(IfrLib::ParseFormPackage(Result.Package.data(), Result.Package.size(), Package, Error)) << Error;
  return Package;
}

std::string Errors(const FormCompiler::COMPILE_RESULT &Result) {
  std::string Out;
  for (const FormCompiler::DIAGNOSTIC &D : Result.Errors) {
    Out += D.ToString() + "\n";
  }
  return Out;
}

struct ENCODING_CASE {
  const char *Name;
  const char *Body;
  const char *Shape;     // opcodes of form 1
  const char *Contains;  // a line fragment the dump must hold ("" for none)
};

const ENCODING_CASE kEncodings[] = {
    {"Subtitle", "subtitle [669]\n", "SUBTITLE(7){ }", "SUBTITLE(7) prompt=[669] help=[0] flags=0x00 {"},
    {"Text", "text [7] value [8]\n", "TEXT(8)", "TEXT(8) prompt=[7] help=[669] value=[8]"},
    {"TextOwnHelp", "text [7] help [9]\n", "TEXT(8)", "TEXT(8) prompt=[7] help=[9] value=[0]"},
    {"Ref", "ref 0x10 [5] form 2\n", "REF(15)",
     "REF(15) qid=0x0010 prompt=[5] help=[669] varstore=0x0000 offset=0xFFFF qflags=0x00 form=0x0002"},
    {"Ref2", "ref 0x10 [5] form 2 question 0x11\n", "REF(17)", "form=0x0002 question=0x0011"},
    {"Ref3", "ref 0x10 [5] form 2 formset 11111111-2222-3333-4444-555555555555\n", "REF(33)",
     "formset=11111111-2222-3333-4444-555555555555"},
    {"Ref4", "ref 0x10 [5] form 2 formset 11111111-2222-3333-4444-555555555555 devicepath [6]\n", "REF(35)",
     "devicepath=[6]"},
    {"ActionCallback", "action 0x1001 [5] callback\n", "ACTION(15){ }",
     "ACTION(15) qid=0x1001 prompt=[5] help=[669] varstore=0x0000 offset=0xFFFF qflags=0x04(callback) config=[0] {"},
    {"CheckboxDefaultOn", "checkbox 0x10 [5] store Store[1] default on\n", "CHECKBOX(14){ }",
     "varstore=0x0005 offset=0x0001 qflags=0x00 flags=0x01(default) {"},
    {"CheckboxResetRequired", "checkbox 0x10 [5] store Store.Byte reset-required callback\n", "CHECKBOX(14){ }",
     "offset=0x0004 qflags=0x14(callback,reset-required) flags=0x00 {"},
    {"OneOfU8", "oneof 0x10 [5] store Store[0]\n  option 2 [6]\n  option 0 [7] default\nend\n",
     "ONE_OF(17){ ONE_OF_OPTION(7) ONE_OF_OPTION(7) }", "flags=0x10 size=1 min=0 max=2 step=0 {"},
    {"OneOfOptionDefault", "oneof 0x10 [5] store Store[0]\n  option 2 [6]\n  option 0 [7] default\nend\n",
     "ONE_OF(17){ ONE_OF_OPTION(7) ONE_OF_OPTION(7) }", "ONE_OF_OPTION(7) text=[7] flags=0x10(default) type=0 value=0"},
    {"OneOfU16", "oneof 0x10 [5] store Store.Word\n  option 300 [6]\nend\n", "ONE_OF(20){ ONE_OF_OPTION(8) }",
     "flags=0x11 size=2 min=300 max=300 step=0 {"},
    {"NumericU8", "numeric 0x10 [5] store Store[0] min 0 max 10 step 1\n", "NUMERIC(17){ }",
     "flags=0x10 size=1 min=0 max=10 step=1 {"},
    {"NumericU16Default", "numeric 0x0B [5] store Store[2..3] min 4 max 32 step 1 default 8\n",
     "NUMERIC(20){ DEFAULT(7) }", "DEFAULT(7) store=0 type=1 value=8"},
    {"NumericStepIsTheWholeRange", "numeric 0x10 [5] store Store[0] min 4 max 10 step 6\n", "NUMERIC(17){ }",
     "flags=0x10 size=1 min=4 max=10 step=6 {"},
    {"HiddenU8", "hidden 0x23 Store[0]\n", "NUMERIC(17){ }",
     "NUMERIC(17) qid=0x0023 prompt=[0] help=[0] varstore=0x0005 offset=0x0000 qflags=0x00 flags=0x10 size=1 min=0 "
     "max=255 step=0 {"},
    {"HiddenU16", "hidden 0x32 Store[4..5]\n", "NUMERIC(20){ }", "flags=0x11 size=2 min=0 max=65535 step=0 {"},
    {"DateDefault", "date 0x1F [5] flags 0x10 default 2015-01-01\n", "DATE(14){ DEFAULT(9) }",
     "DEFAULT(9) store=0 type=6 value=2015-01-01"},
    {"TimeDefault", "time 0x20 [5] flags 0x14 default 12:30:00\n", "TIME(14){ DEFAULT(8) }",
     "DEFAULT(8) store=0 type=5 value=12:30:00"},
    {"DateWithoutStorage", "date 0x1F [5] flags 0x10\n", "DATE(14){ }", "varstore=0x0000 offset=0xFFFF qflags=0x00 flags=0x10 {"},
    {"Labels", "label 0x000F\nlabel 0xFFFF\n", "GUID(21) GUID(21)", "GUID(21) tiano LABEL 0xFFFF"},
    {"InlineSingleTerm", "subtitle [669] if S: 0x99=0\n", "SUPPRESS_IF(2){ EQ_ID_VAL(6) SUBTITLE(7){ } }",
     "EQ_ID_VAL(6) qid=0x0099 value=0"},
    {"InlineOrIsPostfixWithScope", "subtitle [669] if S: 0x99=0 or 0x99=1 or 0x99=2\n",
     "SUPPRESS_IF(2){ EQ_ID_VAL(6){ EQ_ID_VAL(6) OR(2) EQ_ID_VAL(6) OR(2) } SUBTITLE(7){ } }", ""},
    {"AndBindsTighterThanOr", "text [7] if S: 0x99=0 or 0x99=1 and 0x99=2\n",
     "SUPPRESS_IF(2){ EQ_ID_VAL(6){ EQ_ID_VAL(6) EQ_ID_VAL(6) AND(2) OR(2) } TEXT(8) }", ""},
    {"NotAndParentheses", "text [7] if G: not (0x99=1 and 0x99=2)\n",
     "GRAY_OUT_IF(2){ EQ_ID_VAL(6){ EQ_ID_VAL(6) AND(2) NOT(2) } TEXT(8) }", ""},
    {"InlineNestsOutermostFirst", "text [7] if G: 0x99=0; S: 0x99=1\n",
     "GRAY_OUT_IF(2){ EQ_ID_VAL(6) SUPPRESS_IF(2){ EQ_ID_VAL(6) TEXT(8) } }", ""},
    {"SharedBlockOneScope", "if G: 0x99=0\n  text [7]\n  text [8]\nend\n",
     "GRAY_OUT_IF(2){ EQ_ID_VAL(6) TEXT(8) TEXT(8) }", ""},
    {"NeighboursInlineDoNotShare", "text [7] if G: 0x99=0\ntext [8] if G: 0x99=0\n",
     "GRAY_OUT_IF(2){ EQ_ID_VAL(6) TEXT(8) } GRAY_OUT_IF(2){ EQ_ID_VAL(6) TEXT(8) }", ""},
    {"DisableIfTrueBlock", "disableif true\n  hidden 0x23 Store[0]\n  hidden 0x24 Store[1]\nend\n",
     "DISABLE_IF(2){ TRUE(2) NUMERIC(17){ } NUMERIC(17){ } }", ""},
    {"TrueEqualTrue", "text [7] if G: true = true\n", "GRAY_OUT_IF(2){ TRUE(2){ TRUE(2) EQUAL(2) } TEXT(8) }", ""},
    {"StorageTermNamesTheMirrorQuestion", "text [7] if S: Store[7]=1\n", "SUPPRESS_IF(2){ EQ_ID_VAL(6) TEXT(8) }",
     "EQ_ID_VAL(6) qid=0x0099 value=1"},
    {"SingleConditionBlocks", "suppressif 0x99=1\n  grayoutif 0x99=0\n    subtitle [669]\n  end\nend\n",
     "SUPPRESS_IF(2){ EQ_ID_VAL(6) GRAY_OUT_IF(2){ EQ_ID_VAL(6) SUBTITLE(7){ } } }", ""},
};

class Encoding : public ::testing::TestWithParam<ENCODING_CASE> {};

TEST_P(Encoding, MatchesTheMeasuredRecordSizes) {
  const ENCODING_CASE &Case = GetParam();
  FormCompiler::COMPILE_RESULT Result = CompileBody(Case.Body);
  ASSERT_TRUE(Result.Ok()) << Errors(Result);
  IfrLib::IFR_PACKAGE Package = Parse(Result);
  EXPECT_EQ(FormShape(Package), Case.Shape);
  if (*Case.Contains != '\0') {
    std::string Dump = IfrLib::DumpFormPackage(Package, nullptr);
    EXPECT_NE(Dump.find(Case.Contains), std::string::npos) << Dump;
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, Encoding, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<ENCODING_CASE> &Info) { return Info.param.Name; });

TEST(FormCompiler, HeaderRecordsHaveTheMeasuredSizesAndOrder) {
  FormCompiler::COMPILE_RESULT Result = CompileBody("");
  ASSERT_TRUE(Result.Ok()) << Errors(Result);
  IfrLib::IFR_PACKAGE Package = Parse(Result);
  std::vector<std::string> Head;
  for (size_t I = 0; I < 7; I++) {
    Head.push_back(std::string(IfrLib::OpCodeName(Package.Opcodes[I].OpCode)) + "(" +
                   std::to_string(Package.Opcodes[I].Length) + ")");
  }
  // VARSTORE: 22 + the name "Store" + its NUL.
  std::vector<std::string> Want = {"FORM_SET(39)", "GUID(21)", "GUID(21)", "DEFAULTSTORE(6)", "DEFAULTSTORE(6)",
                                   "VARSTORE(28)", "FORM(6)"};
  EXPECT_EQ(Head, Want);
  // The FORM_SET's END is the package's last record, and the length prefix counts itself.
  EXPECT_EQ(Package.Opcodes.front().ScopeEnd, Package.Opcodes.size() - 1);
  ASSERT_EQ(Result.Array.size(), Result.Package.size() + 4);
  EXPECT_EQ(Result.Array[0] | Result.Array[1] << 8, (int)Result.Array.size());
  std::string Dump = IfrLib::DumpFormPackage(Package, nullptr);
  EXPECT_NE(Dump.find("VARSTORE(28) id=0x0005 guid=01020304-0506-0708-090a-0b0c0d0e0f10 size=8 name=\"Store\""),
            std::string::npos)
      << Dump;
  EXPECT_NE(Dump.find("FORM_SET(39) guid=11111111-2222-3333-4444-555555555555 title=[1] help=[2] flags=0x01 "
                      "class-guid=e58809f8-fbc1-48e2-883a-a30fdc4b441e {"),
            std::string::npos)
      << Dump;
}

struct ERROR_CASE {
  const char *Name;
  std::string Source;  // a body inside the test formset, or a whole source when it starts with "!"
  int Line;            // body-relative (1 = first body line), or absolute for whole sources
  std::string Message;
};

const ERROR_CASE kErrors[] = {
    {"UnknownStringName", "subtitle [STR_NOPE]\n", 1, "unknown string STR_NOPE"},
    {"UnknownStringId", "text [7]\ntext [1234]\n", 2, "unknown string id 1234"},
    {"DuplicateQuestionId", "action 0x10 [5]\naction 0x10 [5]\n", 2, "duplicate question id 0x0010"},
    {"QuestionIdOfAnotherForm", "hidden 0x99 Store[1]\n", 4, "duplicate question id 0x0099"},
    {"FieldBeyondVarstore", "checkbox 0x10 [5] store Store[8]\n", 1, "Store[8] lies beyond the varstore's size 8"},
    {"RangeBeyondVarstore", "numeric 0x10 [5] store Store[7..8] min 0 max 1 step 1\n", 1, "lies beyond"},
    {"RefToMissingForm", "subtitle [669]\nref 0x10 [5] form 9\n", 2, "targets form 0x0009, which does not exist"},
    {"ConditionOnMissingQuestion", "text [7] if S: 0x77=0\n", 1, "question 0x0077, which does not exist"},
    {"AmbiguousStorageTerm", "hidden 0x40 Store[6]\nhidden 0x41 Store[6]\ntext [7] if S: Store[6]=0\n", 3,
     "several questions store Store[6] (0x0040 0x0041)"},
    {"StorageTermWithoutQuestion", "text [7] if S: Store[5]=0\n", 1, "no question stores Store[5]"},
    {"VarstoreNotInFormset", "checkbox 0x10 [5] store Other[0]\n", 1, "not declared in this formset"},
    {"UnknownVarstore", "checkbox 0x10 [5] store Nowhere[0]\n", 1, "unknown varstore Nowhere"},
    {"UnknownField", "checkbox 0x10 [5] store Store.Nope\n", 1, "unknown field Store.Nope"},
    {"CheckboxWidth", "checkbox 0x10 [5] store Store.Word\n", 1, "a checkbox stores one byte"},
    {"NumericWidth", "numeric 0x10 [5] store Store[0..2] min 0 max 1 step 1\n", 1, "stores 1, 2, 4 or 8"},
    {"OptionDoesNotFit", "oneof 0x10 [5] store Store[0]\n  option 256 [6]\nend\n", 2, "does not fit in 1 byte"},
    {"DefaultOutsideRange", "numeric 0x10 [5] store Store[0] min 1 max 5 step 1 default 9\n", 1, "outside min..max"},
    {"OneOfWithoutEnd", "oneof 0x10 [5] store Store[0]\n  option 0 [6]\nsubtitle [669]\n", 1,
     "unbalanced scope: oneof 0x0010 has no 'end'"},
    {"UnknownStatement", "frobnicate [5]\n", 1, "unknown statement 'frobnicate'"},
    {"UnknownAttribute", "text [7] colour [8]\n", 1, "unknown attribute 'colour'"},
    {"MalformedNumber", "ref 0x1G [5] form 1\n", 1, "malformed number '0x1G'"},
    {"MalformedDate", "date 0x10 [5] default 2015-13-01\n", 1, "malformed date"},
    {"FormsetWithoutEnd", "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  form 1 [3]\n  end\n", 1,
     "unbalanced scope: formset T has no 'end'"},
    {"FormWithoutEnd", "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  form 1 [3]\n    subtitle [669]\n", 3,
     "unbalanced scope: form 1 has no 'end'"},
    {"EndWithoutBlock", "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  form 1 [3]\n  end\nend\nend\n", 6,
     "'end' without an open block"},
    {"DuplicateFormId",
     "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  form 1 [3]\n  end\n  form 1 [3]\n  end\nend\n", 5,
     "duplicate form id 0x0001"},
    {"MissingInclude", "!include \"nowhere.decl\"\n", 1, "cannot read included file nowhere.decl"},
    {"FieldBeyondDeclaredSize", "!varstore V guid gEfiIfrFrontPageGuid id 1 size 4\n  field F 3 2\nend\n", 2,
     "field V.F lies beyond the varstore's size 4"},
    {"QuestionIdZero", "action 0 [5]\n", 1, "question id 0 is reserved"},
    {"HiddenQuestionIdZero", "hidden 0x0 Store[1]\n", 1, "question id 0 is reserved"},
    {"TwoDefaultOptions", "oneof 0x10 [5] store Store[0]\n  option 0 [6] default\n  option 1 [7] default\nend\n", 3,
     "second default option (first at test.formset:" + std::to_string(kBodyLine + 1) + ")"},
    {"TwoDefaultMfgOptions",
     "oneof 0x10 [5] store Store[0]\n  option 0 [6] default-mfg\n  option 1 [7] default\n  option 2 [8] default-mfg\nend\n",
     4, "second default-mfg option"},
    {"DuplicateOptionValue", "oneof 0x10 [5] store Store[0]\n  option 1 [6]\n  option 0x01 [7]\nend\n", 3,
     "duplicate option value 1"},
    {"StepLargerThanRange", "numeric 0x10 [5] store Store[0] min 4 max 10 step 7\n", 1,
     "step 7 is larger than the range 4..10"},
    {"DuplicateDefaultStore",
     "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  defaultstore 0 [0]\n  defaultstore 1 [0]\n"
     "  defaultstore 0x0 [0]\n  form 1 [3]\n  end\nend\n",
     5, "duplicate default store id 0x0000 (first at test.formset:3)"},
    {"RepeatedGuid",
     "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  guid 11111111-2222-3333-4444-555555555556\n"
     "  form 1 [3]\n  end\nend\n",
     3, "repeated 'guid' (first at test.formset:2)"},
    {"RepeatedTitle",
     "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  title [1]\n  help [2]\n  title [3]\n"
     "  form 1 [3]\n  end\nend\n",
     5, "repeated 'title' (first at test.formset:3)"},
    {"TwoClassGuids",
     "!formset T\n  guid 11111111-2222-3333-4444-555555555555\n  classguid gEfiIfrFrontPageGuid\n"
     "  classguid 11111111-2222-3333-4444-555555555555\n  form 1 [3]\n  end\nend\n",
     4, "repeated 'classguid' (first at test.formset:3)"},
    // Sources are UTF-8 without a byte-order mark, as for the string compiler.
    {"ByteOrderMark", "!\xEF\xBB\xBF" "formset T\n  guid 11111111-2222-3333-4444-555555555555\n  form 1 [3]\n  end\nend\n", 1,
     "UTF-8 byte-order mark"},
    {"MalformedUtf8InText", "text [7 \"a\xC0\xAF\"]\n", 1, "quoted string: overlong UTF-8 sequence at byte 1"},
    {"SurrogateEscapeInText", "text [7 \"\\uD83D\"]\n", 1, "bad escape: \\uD83D is a surrogate, outside UCS-2"},
    {"OverlappingFields", "!varstore V guid gEfiIfrFrontPageGuid id 1 size 4\n  field A 0 2\n  field B 1 1\nend\n", 3,
     "field B overlaps field A"},
};

void PrintTo(const ERROR_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class CompileError : public ::testing::TestWithParam<ERROR_CASE> {};

TEST_P(CompileError, NamesFileAndLine) {
  const ERROR_CASE &Case = GetParam();
  FormCompiler::STRING_TABLE Strings;
  Strings.Known = true;
  for (uint16_t Id : {1, 2, 3, 5, 6, 7, 8, 9, 669}) {
    Strings.Names["STR_" + std::to_string(Id)] = Id;
  }
  bool Whole = Case.Source[0] == '!';
  FormCompiler::COMPILE_RESULT Result =
      Whole ? CompileSource(Case.Source.substr(1), &Strings) : CompileBody(Case.Source, &Strings);
  ASSERT_FALSE(Result.Ok());
  EXPECT_TRUE(Result.Package.empty());
  int Line = Whole ? Case.Line : kBodyLine + Case.Line - 1;
  const FormCompiler::DIAGNOSTIC &First = Result.Errors.front();
  EXPECT_EQ(First.File, "test.formset");
  EXPECT_EQ(First.Line, Line) << Errors(Result);
  EXPECT_NE(First.Message.find(Case.Message), std::string::npos) << Errors(Result);
  EXPECT_EQ(First.ToString().rfind("test.formset:" + std::to_string(Line) + ": error: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompileError, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ERROR_CASE> &Info) { return Info.param.Name; });

std::string Repeat(const std::string &Text, int Count) {
  std::string Out;
  for (int I = 0; I < Count; I++) {
    Out += Text;
  }
  return Out;
}

// Nesting is limited (64 condition scopes around a statement, 64 levels of parentheses and
// 'not' in one expression) so that hostile sources fail with an error instead of the stack.
struct DEPTH_CASE {
  const char *Name;
  std::string Body;
  int Line;  // body-relative line of the error; 0: compiles
  const char *Message;
};

const DEPTH_CASE kDepths[] = {
    {"BlocksAtTheLimit", Repeat("suppressif 0x99=0\n", 64) + "subtitle [669]\n" + Repeat("end\n", 64), 0, ""},
    {"BlocksBeyondTheLimit", Repeat("suppressif 0x99=0\n", 700) + "subtitle [669]\n" + Repeat("end\n", 700), 65,
     "conditions nested deeper than 64 levels"},
    {"SharedBlockClausesCountEach", Repeat("if S: 0x99=0; G: 0x99=1\n", 33) + "text [7]\n" + Repeat("end\n", 33), 33,
     "conditions nested deeper than 64 levels"},
    {"InlineClausesCount", Repeat("grayoutif 0x99=0\n", 63) + "text [7] if S: 0x99=0; G: 0x99=1\n" + Repeat("end\n", 63),
     64, "conditions nested deeper than 64 levels"},
    {"FormsetLevelBlocks", "end\n" + Repeat("suppressif 0x99=0\n", 700) + "form 3 [3]\nend\n" + Repeat("end\n", 700) +
                               "form 4 [3]\n",
     66, "conditions nested deeper than 64 levels"},
    {"NotAndParenthesesAtTheLimit", "text [7] if S: " + Repeat("not ", 63) + "(0x99=0)\n", 0, ""},
    {"NotChain", "text [7] if S: " + Repeat("not ", 2500) + "0x99=0\n", 1, "expression nested deeper than 64 levels"},
    {"Parentheses", "text [7] if S: " + Repeat("(", 2000) + "0x99=0" + Repeat(")", 2000) + "\n", 1,
     "expression nested deeper than 64 levels"},
    {"ParenthesesInABlock", "suppressif " + Repeat("(not ", 40) + "true" + Repeat(")", 40) + "\ntext [7]\nend\n", 1,
     "expression nested deeper than 64 levels"},
};

void PrintTo(const DEPTH_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class Nesting : public ::testing::TestWithParam<DEPTH_CASE> {};

TEST_P(Nesting, IsLimitedWithAnErrorAtItsLine) {
  const DEPTH_CASE &Case = GetParam();
  FormCompiler::COMPILE_RESULT Result = CompileBody(Case.Body);
  if (Case.Line == 0) {
    EXPECT_TRUE(Result.Ok()) << Errors(Result);
    EXPECT_FALSE(Result.Package.empty());
    return;
  }
  ASSERT_EQ(Result.Errors.size(), 1u) << Errors(Result);
  EXPECT_EQ(Result.Errors[0].Line, kBodyLine + Case.Line - 1) << Errors(Result);
  EXPECT_NE(Result.Errors[0].Message.find(Case.Message), std::string::npos) << Errors(Result);
  EXPECT_TRUE(Result.Package.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Nesting, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<DEPTH_CASE> &Info) { return Info.param.Name; });

// Long chains of 'or' and 'and' are flat, not nested: they compile at any length, postfix in
// source order.
TEST(FormCompiler, LongChainsCompileInSourceOrder) {
  constexpr int kTerms = 3700;
  struct CHAIN {
    const char *Separator;  // between terms i-1 and i
    std::string Postfix;    // opcodes after the first term: "E" a term, "O" OR, "A" AND
  } Chains[] = {{" or ", ""}, {" and ", ""}, {"", ""}};
  for (int I = 1; I < kTerms; I++) {
    Chains[0].Postfix += "EO";
    Chains[1].Postfix += "EA";
    // a0 and a1 or a2 and a3 or ...: each pair is ANDed, the pairs ORed left to right.
    Chains[2].Postfix += I % 2 == 1 ? "EA" : "E";
    if (I % 2 == 1 && I > 1) {
      Chains[2].Postfix += "O";
    }
  }
  for (CHAIN &Chain : Chains) {
    std::string Expression = "0x99=0";
    for (int I = 1; I < kTerms; I++) {
      const char *Separator = *Chain.Separator != '\0' ? Chain.Separator : I % 2 == 1 ? " and " : " or ";
      Expression += Separator + std::string("0x99=") + std::to_string(I);
    }
    FormCompiler::COMPILE_RESULT Result = CompileBody("text [7] if S: " + Expression + "\n");
    ASSERT_TRUE(Result.Ok()) << Errors(Result);
    IfrLib::IFR_PACKAGE Package = Parse(Result);
    std::string Postfix;
    int Next = 0;
    bool InCondition = false;
    for (const IfrLib::IFR_OPCODE &Op : Package.Opcodes) {
      if (Op.OpCode == EFI_IFR_SUPPRESS_IF_OP) {
        InCondition = true;
      } else if (Op.OpCode == EFI_IFR_TEXT_OP) {
        break;
      } else if (InCondition && Op.OpCode == EFI_IFR_EQ_ID_VAL_OP) {
        // The terms come in source order, the first one opening the expression's scope.
        EXPECT_EQ(Op.Bytes[4] | Op.Bytes[5] << 8, Next) << Chain.Separator;
        EXPECT_EQ(Op.Scope, Next == 0);
        Postfix += Next++ == 0 ? "" : "E";
      } else if (InCondition && Op.OpCode == EFI_IFR_OR_OP) {
        Postfix += "O";
      } else if (InCondition && Op.OpCode == EFI_IFR_AND_OP) {
        Postfix += "A";
      }
    }
    EXPECT_EQ(Next, kTerms);
    EXPECT_EQ(Postfix, Chain.Postfix) << Chain.Separator;
  }
}

TEST(FormCompiler, ErrorsInAnIncludedFileNameThatFile) {
  FormCompiler::COMPILE_OPTIONS Options;
  Options.Loader = [](const std::string &Path) -> std::optional<std::string> {
    if (Path == "dir/bad.decl") {
      return std::string("guid gX 01020304-0506-0708-090a-0b0c0d0e0f10\n\nvarstore V guid gX id 1 size 2\n  field F 2 1\nend\n");
    }
    return std::nullopt;
  };
  FormCompiler::COMPILE_RESULT Result = FormCompiler::CompileDeclarations("dir/top.decl", "include \"bad.decl\"\n", Options);
  ASSERT_EQ(Result.Errors.size(), 1u) << Errors(Result);
  EXPECT_EQ(Result.Errors[0].File, "dir/bad.decl");
  EXPECT_EQ(Result.Errors[0].Line, 4);
}

TEST(FormCompiler, AByteOrderMarkInAnIncludedFileNamesThatFile) {
  FormCompiler::COMPILE_OPTIONS Options;
  Options.Loader = [](const std::string &) -> std::optional<std::string> {
    return std::string("\xEF\xBB\xBF") + kTestDecls;
  };
  FormCompiler::COMPILE_RESULT Result = FormCompiler::CompileDeclarations("top.decl", "include \"test.decl\"\n", Options);
  ASSERT_EQ(Result.Errors.size(), 1u) << Errors(Result);
  EXPECT_EQ(Result.Errors[0].ToString().rfind("test.decl:1: error: UTF-8 byte-order mark", 0), 0u) << Errors(Result);
}

TEST(FormCompiler, SymbolicStringNamesResolveThroughTheStringHeader) {
  FormCompiler::STRING_TABLE Strings;
  std::string Error;
  ASSERT_TRUE(FormCompiler::ParseStringHeader("#pragma once\n#define STR_EMPTY 669\n#define STR_TITLE 0x4D9\n"
                                              "#define SOMETHING_ELSE\n",
                                              Strings, Error));
  FormCompiler::COMPILE_RESULT Result = CompileBody("subtitle [STR_TITLE] help [STR_EMPTY]\n", &Strings);
  // The head names ids 1-3 that this table lacks.
  ASSERT_FALSE(Result.Ok());
  for (const FormCompiler::DIAGNOSTIC &D : Result.Errors) {
    EXPECT_NE(D.Message.find("unknown string id"), std::string::npos) << D.ToString();
  }
  Strings.Names["STR_1"] = 1;
  Strings.Names["STR_2"] = 2;
  Strings.Names["STR_3"] = 3;
  Result = CompileBody("subtitle [STR_TITLE] help [STR_EMPTY]\n", &Strings);
  ASSERT_TRUE(Result.Ok()) << Errors(Result);
  std::string Dump = IfrLib::DumpFormPackage(Parse(Result), nullptr);
  EXPECT_NE(Dump.find("SUBTITLE(7) prompt=[1241] help=[669]"), std::string::npos) << Dump;
}

TEST(FormCompiler, QuotedTextsAreCheckedAgainstTheEnglishStrings) {
  FormCompiler::COMPILE_OPTIONS Options;
  Options.Loader = [](const std::string &) { return std::optional<std::string>(kTestDecls); };
  Options.HasTexts = true;
  Options.Texts = {{7, "Line one\r\nline \"two\""}, {8, "\xE2\x80\x98" "curly" "\xE2\x80\x99"}, {669, ""}};
  auto Compile = [&](const std::string &Body) {
    return FormCompiler::CompileFormset("test.formset", std::string(kHead) + Body + kTail, Options);
  };
  FormCompiler::COMPILE_RESULT Result =
      Compile("text [7 \"Line one\\r\\nline \\\"two\\\"\"] value [8 \"\\u2018curly\\u2019\"] help [669 \"\"]\n");
  ASSERT_TRUE(Result.Ok()) << Errors(Result);
  EXPECT_EQ(FormShape(Parse(Result)), "TEXT(8)");

  Result = Compile("text [7]\ntext [8 \"straight\"]\n");
  ASSERT_EQ(Result.Errors.size(), 1u) << Errors(Result);
  EXPECT_EQ(Result.Errors[0].Line, kBodyLine + 1);
  EXPECT_NE(Result.Errors[0].Message.find("string 8 is \"\xE2\x80\x98" "curly" "\xE2\x80\x99\" in the English strings, not \"straight\""),
            std::string::npos)
      << Errors(Result);

  Result = Compile("text [9 \"absent\"]\n");
  ASSERT_FALSE(Result.Ok());
  EXPECT_NE(Result.Errors[0].Message.find("string 9 is \"\""), std::string::npos) << Errors(Result);

  Result = Compile("text [7 \"bad \\q escape\"]\n");
  ASSERT_FALSE(Result.Ok());
  EXPECT_NE(Result.Errors[0].Message.find("unknown escape \\q"), std::string::npos) << Errors(Result);

  // Without English texts the quoted texts are documentation only.
  Options.HasTexts = false;
  EXPECT_TRUE(Compile("text [8 \"straight\"]\n").Ok());
}

TEST(FormCompiler, FormsetLevelConditionEnclosesAWholeForm) {
  std::string Source = std::string(kHead) + "  end\n  suppressif 0x99=0\n    form 3 [3]\n      text [7]\n    end\n  end\n" +
                       "  form 2 [3]\n    hidden 0x99 Store[7]\n  end\nend\n";
  FormCompiler::COMPILE_RESULT Result = CompileSource(Source);
  ASSERT_TRUE(Result.Ok()) << Errors(Result);
  std::string Dump = IfrLib::DumpFormPackage(Parse(Result), nullptr);
  EXPECT_NE(Dump.find("    SUPPRESS_IF(2) {\n      EQ_ID_VAL(6) qid=0x0099 value=0\n      FORM(6) id=0x0003 title=[3] {\n"
                      "        TEXT(8)"),
            std::string::npos)
      << Dump;
}

TEST(FormCompiler, VarstoreHeaderHasPackedStructsWithAssertsAndGaps) {
  FormCompiler::COMPILE_RESULT Result = FormCompiler::CompileDeclarations("test.decl", kTestDecls, {});
  ASSERT_TRUE(Result.Ok()) << Errors(Result);
  ASSERT_EQ(Result.Varstores.size(), 2u);
  std::string Header = FormCompiler::GenerateVarstoreHeader(Result.Varstores);
  const char *Want[] = {
      "#define STORE_VARSTORE_ID 0x0005\n",
      "#define STORE_VARSTORE_SIZE 8\n",
      "#define STORE_VARSTORE_NAME u\"Store\"\n",
      "#define STORE_VARSTORE_GUID { 0x01020304, 0x0506, 0x0708, { 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10 } }\n",
      "typedef struct {\n  UINT8 Reserved0[2];\n  UINT16 Word;\n  UINT8 Byte;\n  UINT8 Reserved5[3];\n} STORE_VARSTORE;\n",
      "static_assert(sizeof(STORE_VARSTORE) == 8, \"STORE_VARSTORE\");\n",
      "static_assert(OFFSET_OF(STORE_VARSTORE, Word) == 2, \"STORE_VARSTORE\");\n",
      "static_assert(OFFSET_OF(STORE_VARSTORE, Byte) == 4, \"STORE_VARSTORE\");\n",
      "typedef struct {\n  UINT8 Reserved0[4];\n} OTHER_VARSTORE;\n",
  };
  for (const char *Fragment : Want) {
    EXPECT_NE(Header.find(Fragment), std::string::npos) << Fragment << "\n---\n" << Header;
  }
}

TEST(FormCompiler, UpperSnakeNames) {
  const std::pair<const char *, const char *> Cases[] = {
      {"PlatformSupport", "PLATFORM_SUPPORT"}, {"DZ_BootOptions", "DZ_BOOT_OPTIONS"},
      {"E83D2AA9", "E83D2AA9"},               {"DzHBMAPriorityList", "DZ_HBMA_PRIORITY_LIST"},
      {"WirelessDev_ID", "WIRELESS_DEV_ID"},  {"UefiDrivers", "UEFI_DRIVERS"},
  };
  for (const auto &[In, Out] : Cases) {
    EXPECT_EQ(FormCompiler::UpperSnake(In), Out);
  }
}

TEST(FormCompiler, GeneratedSourceDefinesTheLengthPrefixedArray) {
  FormCompiler::COMPILE_RESULT Result = CompileBody("subtitle [669]\n");
  ASSERT_TRUE(Result.Ok()) << Errors(Result);
  std::string Header = FormCompiler::GeneratePackageHeader(Result);
  std::string Source = FormCompiler::GeneratePackageSource(Result, "TFormPackage.h");
  EXPECT_NE(Header.find("#define T_FORM_PACKAGE_SIZE " + std::to_string(Result.Array.size()) + "\n"), std::string::npos);
  EXPECT_NE(Header.find("extern CONST UINT8 gTFormPackage[T_FORM_PACKAGE_SIZE];"), std::string::npos);
  EXPECT_NE(Source.find("#include \"TFormPackage.h\""), std::string::npos);
  char First[64];
  std::snprintf(First, sizeof(First), "    0x%02X, 0x%02X, 0x00, 0x00, 0x%02X,", Result.Array[0], Result.Array[1],
                Result.Array[4]);
  EXPECT_NE(Source.find(First), std::string::npos) << Source;
  // Every byte appears once: count the 0x.. items.
  size_t Count = 0;
  for (size_t At = Source.find("= {"); (At = Source.find("0x", At)) != std::string::npos; At += 2) {
    Count++;
  }
  EXPECT_EQ(Count, Result.Array.size());
}

}  // namespace
