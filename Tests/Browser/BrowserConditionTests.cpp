// Conditions: suppress-if, gray-out-if and disable-if scopes from compiled formsets, their
// nesting and precedence, formset-level conditions, the postfix evaluator on raw opcodes, and
// conditions naming a question the formset lacks.
#include "BrowserTestSupport.h"

using namespace BrowserTest;

namespace {

// Checks how conditions turn into the state of a statement or form. Most tests compile a short
// form source, publish it through the shared fixture, set bytes of the varstore that the
// conditions read, and ask the browser for the resulting state. Others look into the published
// model to see how conditions are stored, or patch the compiled bytes to get a condition that the
// compiler would refuse. The last group needs no formset: it builds opcode records by hand and
// passes them to the evaluator with a fixed table of question values.
constexpr EMU_STATEMENT_STATE kShown = EMU_STATEMENT_STATE::Shown;
constexpr EMU_STATEMENT_STATE kGrayed = EMU_STATEMENT_STATE::Grayed;
constexpr EMU_STATEMENT_STATE kHidden = EMU_STATEMENT_STATE::Hidden;

// A row is one source with one set of bytes, so the same source recurs with other bytes to cover
// both outcomes.
struct CONDITION_CASE {
  const char *Name;
  const char *Body;           // form 1; the statement under test has prompt [10]
  UINT8 Flags[3];             // Store[0..2], read by the hidden questions 0x90..0x92
  EMU_STATEMENT_STATE Expected;
};

void PrintTo(const CONDITION_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// The precedence rows are easiest to check by hand. With bytes 1,0,0, "0x90=1 or 0x91=1 and
// 0x92=1" is true or (false and false), so the text is hidden; grouping the "or" first gives true
// and false, and it is shown. In NestedAndOrNot, bytes 1,0,1 give not (true and (false or not
// true)), which is true and hides. Where two conditions hold at once, hiding beats graying,
// whichever of them is the outer one.
const CONDITION_CASE kConditionCases[] = {
    {"NoCondition", "text [10]\n", {1, 1, 1}, kShown},
    {"SuppressTrue", "text [10] if S: 0x90=1\n", {1, 0, 0}, kHidden},
    {"SuppressFalse", "text [10] if S: 0x90=1\n", {2, 0, 0}, kShown},
    {"GrayTrue", "text [10] if G: 0x90=1\n", {1, 0, 0}, kGrayed},
    {"GrayFalse", "text [10] if G: 0x90=1\n", {0, 0, 0}, kShown},
    {"DisableHidesLikeSuppress", "text [10] if D: 0x90=0\n", {0, 0, 0}, kHidden},
    {"DisableFalse", "text [10] if D: 0x90=0\n", {5, 0, 0}, kShown},
    {"AndBothTrue", "text [10] if S: 0x90=1 and 0x91=2\n", {1, 2, 0}, kHidden},
    {"AndOneFalse", "text [10] if S: 0x90=1 and 0x91=2\n", {1, 3, 0}, kShown},
    {"OrOneTrue", "text [10] if S: 0x90=1 or 0x91=2\n", {0, 2, 0}, kHidden},
    {"OrNoneTrue", "text [10] if S: 0x90=1 or 0x91=2\n", {0, 0, 0}, kShown},
    {"NotTerm", "text [10] if S: not 0x90=1\n", {0, 0, 0}, kHidden},
    {"NotTermFalse", "text [10] if S: not 0x90=1\n", {1, 0, 0}, kShown},
    {"NotOfOr", "text [10] if G: not (0x90=1 or 0x91=1)\n", {0, 0, 0}, kGrayed},
    {"NotOfOrFalse", "text [10] if G: not (0x90=1 or 0x91=1)\n", {0, 1, 0}, kShown},
    {"AndBindsTighter", "text [10] if S: 0x90=1 or 0x91=1 and 0x92=1\n", {0, 1, 0}, kShown},
    {"AndBindsTighterLeftTrue", "text [10] if S: 0x90=1 or 0x91=1 and 0x92=1\n", {1, 0, 0}, kHidden},
    {"ParenthesesGroup", "text [10] if S: (0x90=1 or 0x91=1) and 0x92=1\n", {1, 0, 0}, kShown},
    {"NestedAndOrNot", "text [10] if S: not (0x90=1 and (0x91=1 or not 0x92=1))\n", {1, 0, 1}, kHidden},
    {"NestedAndOrNotTrue", "text [10] if S: not (0x90=1 and (0x91=1 or not 0x92=1))\n", {1, 0, 0}, kShown},
    {"NestedAndOrNotHides", "text [10] if S: not (0x90=1 and (0x91=1 or not 0x92=1))\n", {0, 0, 0}, kHidden},
    {"SuppressWinsOverGrayInside", "text [10] if G: 0x90=1; S: 0x91=1\n", {1, 1, 0}, kHidden},
    {"SuppressWinsOverGrayOutside", "text [10] if S: 0x91=1; G: 0x90=1\n", {1, 1, 0}, kHidden},
    {"GrayAloneOfTheTwo", "text [10] if S: 0x91=1; G: 0x90=1\n", {1, 0, 0}, kGrayed},
    {"DisableWinsOverGray", "text [10] if G: 0x90=1; D: 0x91=1\n", {1, 1, 0}, kHidden},
    {"TrueSuppresses", "text [10] if S: true\n", {0, 0, 0}, kHidden},
    {"FalseDoesNot", "text [10] if S: false\n", {0, 0, 0}, kShown},
    {"TrueEqualTrue", "text [10] if D: true = true\n", {0, 0, 0}, kHidden},
    {"SharedBlockGrays", "if G: 0x90=1\n  text [11]\n  text [10]\nend\n", {1, 0, 0}, kGrayed},
    {"SharedBlockWithInnerSuppress", "if G: 0x90=1\n  text [11]\n  text [10] if S: 0x91=1\nend\n", {1, 1, 0}, kHidden},
    {"SharedBlockInnerFalse", "if G: 0x90=1\n  text [11]\n  text [10] if S: 0x91=1\nend\n", {1, 0, 0}, kGrayed},
    {"NestedBlocks", "suppressif 0x92=1\n  grayoutif 0x90=1\n    text [10]\n  end\nend\n", {1, 0, 0}, kGrayed},
    {"NestedBlocksOuterHides", "suppressif 0x92=1\n  grayoutif 0x90=1\n    text [10]\n  end\nend\n", {1, 0, 1}, kHidden},
    {"ConditionOnVisibleQuestion", "checkbox 0x20 [11] store Other[0]\ntext [10] if G: 0x20=0\n", {0, 0, 0}, kGrayed},
    {"StorageTermNamesHiddenQuestion", "text [10] if S: Store[2]=7\n", {0, 0, 7}, kHidden},
};

// Serves the tests that take no table row, keeping them in a suite apart from the parameterized
// one.
class BrowserConditionScopeTest : public Fixture {};

// Fixture already brings the GoogleTest base class, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class BrowserConditionTest : public Fixture, public ::testing::WithParamInterface<CONDITION_CASE> {};

TEST_P(BrowserConditionTest, StatementState) {
  const CONDITION_CASE &Case = GetParam();
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne(Case.Body)));
  ASSERT_NE(Formset, nullptr);
  // The formset must be published first, because the varstore is looked up through it. The three
  // bytes are written one at a time, and the state is asked for only when all of them are in
  // place.
  for (UINT16 Offset = 0; Offset < 3; Offset++) {
    ASSERT_EQ(Browser.SetVariableBytes(*Formset, "Store", Offset, Case.Flags[Offset]), EFI_SUCCESS);
  }
  // The statement is found by its rendered prompt: string [10] of the source appears as "en 10".
  EXPECT_EQ(StatementState(Browser, "Test Formset", 1, "en 10"), Case.Expected);
  std::optional<EMU_FORM_VIEW> View = Browser.ViewForm(*Formset, 1);
  ASSERT_TRUE(View);
  // A condition that fails to evaluate counts as false, so a row expecting kShown could pass
  // because of an error. The message operand is evaluated only when the check fails, which is why
  // front() is never called on an empty list here.
  EXPECT_TRUE(View->Errors.empty()) << View->Errors.front();
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserConditionTest, ::testing::ValuesIn(kConditionCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BrowserConditionScopeTest, ConditionsAreRecordedOutermostFirst) {
  // The suppress block encloses the text, and the two inline conditions follow in the order
  // written. The expected order is therefore S, G, D, with questions 0x90, 0x91 and 0x92 telling
  // them apart.
  const EMU_BROWSER_FORMSET *Formset =
      Publish(FormsetSource(FormOne("if S: 0x90=1\n  text [10] if G: 0x91=1; D: 0x92=1\nend\n")));
  ASSERT_NE(Formset, nullptr);
  const EMU_BROWSER_FORM *Form = Formset->FindForm(1);
  ASSERT_NE(Form, nullptr);
  ASSERT_EQ(Form->Statements.size(), 1u);
  // A form stores indices into the formset's statement list, and a statement stores indices into
  // its condition list. Neither index means anything without the formset it came from.
  const EMU_BROWSER_STATEMENT &Text = Formset->Statements[Form->Statements[0]];
  ASSERT_EQ(Text.Conditions.size(), 3u);
  std::vector<EMU_CONDITION_KIND> Kinds;
  std::vector<UINT16> Questions;
  for (size_t Index : Text.Conditions) {
    const EMU_BROWSER_CONDITION &Condition = Formset->Conditions[Index];
    Kinds.push_back(Condition.Kind);
    // A single comparison compiles to one opcode. The size must be checked before element 0 is
    // read as an EQ_ID_VAL record.
    ASSERT_EQ(Condition.Expression.size(), 1u);
    Questions.push_back(Condition.Expression[0].As<EFI_IFR_EQ_ID_VAL>().QuestionId);
  }
  EXPECT_EQ(Kinds, (std::vector<EMU_CONDITION_KIND>{EMU_CONDITION_KIND::SuppressIf, EMU_CONDITION_KIND::GrayOutIf,
                                                    EMU_CONDITION_KIND::DisableIf}));
  EXPECT_EQ(Questions, (std::vector<UINT16>{0x90, 0x91, 0x92}));
}

TEST_F(BrowserConditionScopeTest, MultiOpcodeExpressionLeavesOutItsEnd) {
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne("text [10] if S: 0x90=1 or not 0x91=2\n")));
  ASSERT_NE(Formset, nullptr);
  const EMU_BROWSER_STATEMENT &Text = Formset->Statements[Formset->FindForm(1)->Statements[0]];
  ASSERT_EQ(Text.Conditions.size(), 1u);
  std::vector<UINT8> OpCodes;
  for (const IfrLib::IFR_OPCODE &Op : Formset->Conditions[Text.Conditions[0]].Expression) {
    OpCodes.push_back(Op.OpCode);
  }
  // The infix source comes out in postfix order: both comparisons are pushed, NOT applies to the
  // second, and OR joins the two. Comparing the complete list means that a closing END opcode in
  // it would fail the test.
  EXPECT_EQ(OpCodes, (std::vector<UINT8>{EFI_IFR_EQ_ID_VAL_OP, EFI_IFR_EQ_ID_VAL_OP, EFI_IFR_NOT_OP, EFI_IFR_OR_OP}));
}

TEST_F(BrowserConditionScopeTest, FormsetLevelSuppressHidesTheForm) {
  // The suppressif block is appended outside form 1, at formset level, so it encloses form 2 as a
  // whole and none of the statements individually.
  const EMU_BROWSER_FORMSET *Formset =
      Publish(FormsetSource(FormOne("text [10]\n") + "  suppressif 0x90=1\n    form 2 [5]\n      text [11]\n    end\n  end\n"));
  ASSERT_NE(Formset, nullptr);
  // No variable has been written yet and question 0x90 does not read as 1, so both forms start out
  // shown.
  EXPECT_EQ(Browser.ViewForm(*Formset, 2)->State, kShown);
  EXPECT_EQ(Browser.ViewForm(*Formset, 1)->State, kShown);
  ASSERT_EQ(Browser.SetVariableBytes(*Formset, "Store", 0, 1), EFI_SUCCESS);
  std::optional<EMU_FORM_VIEW> View = Browser.ViewForm(*Formset, 2);
  EXPECT_EQ(View->State, kHidden);
  EXPECT_EQ(View->Statements.at(0).State, kShown);  // the statement's own scopes are empty
  EXPECT_EQ(Browser.ViewForm(*Formset, 1)->State, kShown);
  // A hidden form can still be rendered. The marker stands on the heading alone, and the text line
  // carries none, in line with the separate states checked above.
  EXPECT_EQ(Browser.RenderForm(*Formset, 2), "(hidden) \"Test Formset\" form 0x0002 \"en 5\"\n  text \"en 11\"\n");
}

// Replaces the question id of every EQ_ID_VAL naming From (the compiler refuses unknown ids).
void RetargetTerms(std::vector<UINT8> &Package, UINT16 From, UINT16 To) {
  IfrLib::IFR_PACKAGE Parsed;
  std::string Error;
  // A fatal assertion returns only from this helper, not from the test that called it, and it
  // needs a function returning void.
  ASSERT_TRUE(IfrLib::ParseFormPackage(Package.data(), Package.size(), Parsed, Error)) << Error;
  for (const IfrLib::IFR_OPCODE &Op : Parsed.Opcodes) {
    // The opcode is tested first, since the record may be read as EQ_ID_VAL only when it is one.
    if (Op.OpCode == EFI_IFR_EQ_ID_VAL_OP && Op.As<EFI_IFR_EQ_ID_VAL>().QuestionId == From) {
      // The opcode header takes two bytes, so the question id lies in bytes 2 and 3 of the record,
      // low byte first. Overwriting it in place keeps every record's length and offset, so the
      // loop can go on using the parsed offsets.
      Package[Op.Offset + 2] = (UINT8)To;
      Package[Op.Offset + 3] = (UINT8)(To >> 8);
    }
  }
}

TEST_F(BrowserConditionScopeTest, ConditionOnAMissingQuestionIsReportedNotFatal) {
  std::vector<UINT8> Forms = CompileForms(FormsetSource(FormOne("text [10] if S: 0x92=1\ntext [11] if G: 0x90=0\n")));
  // Only the first text's condition uses 0x92, so the second text keeps a valid condition and
  // serves as the control.
  RetargetTerms(Forms, 0x92, 0x4444);
  const EMU_BROWSER_FORMSET *Formset = PublishPackage(Forms);
  ASSERT_NE(Formset, nullptr);
  std::optional<EMU_FORM_VIEW> View = Browser.ViewForm(*Formset, 1);
  ASSERT_TRUE(View);
  ASSERT_EQ(View->Errors.size(), 1u);
  EXPECT_EQ(View->Errors[0], "EQ_ID_VAL: question 0x4444 is not in the formset");
  // The failed condition counts as false; the other statement is unaffected.
  EXPECT_EQ(View->Statements[0].State, kShown);
  EXPECT_EQ(View->Statements[1].State, kGrayed);
  // The error is printed on the line of the statement it belongs to, and the rest of the form
  // still renders.
  EXPECT_EQ(Browser.RenderForm(*Formset, 1),
            "\"Test Formset\" form 0x0001 \"en 3\"\n"
            "  text \"en 10\" !error: EQ_ID_VAL: question 0x4444 is not in the formset\n"
            "  (grayed) text \"en 11\"\n");
}

// ---------------------------------------------------------------------------------------------
// The evaluator on raw opcodes.

IfrLib::IFR_OPCODE Op(std::vector<UINT8> Bytes) {
  IfrLib::IFR_OPCODE Op;
  Op.OpCode = Bytes[0];
  // The second byte of a record holds its length, so callers pass 0 there and it is filled in from
  // the actual size; an EQ_ID_VAL record gets 6. Input needs at least two bytes. Both this and the
  // reads of Bytes must come before the move, which gives the vector's contents away.
  Bytes[1] = (UINT8)Bytes.size();
  Op.Length = Bytes[1];
  Op.Bytes = std::move(Bytes);
  return Op;
}

IfrLib::IFR_OPCODE EqIdVal(UINT16 Question, UINT16 Value) {
  // Both 16-bit operands are split low byte first, so 0x1234 is stored as 0x34, 0x12.
  return Op({EFI_IFR_EQ_ID_VAL_OP, 0, (UINT8)Question, (UINT8)(Question >> 8), (UINT8)Value, (UINT8)(Value >> 8)});
}
// For opcodes without operands: the record is the two-byte header alone.
IfrLib::IFR_OPCODE Simple(UINT8 OpCode) { return Op({OpCode, 0}); }

// Error is compared for equality, so rows that yield a result carry an empty string and the others
// the complete message.
struct EXPRESSION_CASE {
  const char *Name;
  std::vector<IfrLib::IFR_OPCODE> Expression;
  std::optional<bool> Expected;  // nullopt: an error
  const char *Error;
};

void PrintTo(const EXPRESSION_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// Question 1 holds 5, question 2 holds 5, question 3 holds 0x1234; others do not exist.
std::optional<UINT64> Values(EFI_QUESTION_ID Id) {
  // Questions 1 and 2 are equal so that comparing two ids can succeed. Question 3 needs more than
  // one byte, which exposes a comparison of low bytes only: 0x34 must not equal 0x1234.
  switch (Id) {
  case 1: return 5;
  case 2: return 5;
  case 3: return 0x1234;
  default: return std::nullopt;
  }
}

// The rows read as a stack machine. AndOrNot pushes true for 5 = 5 and false for 5 = 6, NOT turns
// the false into true, and AND leaves a single true. A list record holds the question id, a count
// and then that many 16-bit values, so the hit row looks for 5 among 1, 9 and 5. The error rows
// cover a stack ending with no value or with two, operands of the wrong type, and a UINT16 record
// with one of its two data bytes.
const EXPRESSION_CASE kExpressionCases[] = {
    {"EqIdValWide", {EqIdVal(3, 0x1234)}, true, ""},
    {"EqIdValDiffers", {EqIdVal(3, 0x34)}, false, ""},
    {"AndOrNot", {EqIdVal(1, 5), EqIdVal(2, 6), Simple(EFI_IFR_NOT_OP), Simple(EFI_IFR_AND_OP)}, true, ""},
    {"OrOfFalse", {EqIdVal(1, 4), Simple(EFI_IFR_FALSE_OP), Simple(EFI_IFR_OR_OP)}, false, ""},
    {"TrueEqualTrue", {Simple(EFI_IFR_TRUE_OP), Simple(EFI_IFR_TRUE_OP), Simple(EFI_IFR_EQUAL_OP)}, true, ""},
    {"TrueEqualFalse", {Simple(EFI_IFR_TRUE_OP), Simple(EFI_IFR_FALSE_OP), Simple(EFI_IFR_EQUAL_OP)}, false, ""},
    {"EqIdId", {Op({EFI_IFR_EQ_ID_ID_OP, 0, 1, 0, 2, 0})}, true, ""},
    {"EqIdIdDiffers", {Op({EFI_IFR_EQ_ID_ID_OP, 0, 1, 0, 3, 0})}, false, ""},
    {"EqIdValListHit", {Op({EFI_IFR_EQ_ID_VAL_LIST_OP, 0, 1, 0, 3, 0, 1, 0, 9, 0, 5, 0})}, true, ""},
    {"EqIdValListMiss", {Op({EFI_IFR_EQ_ID_VAL_LIST_OP, 0, 1, 0, 2, 0, 1, 0, 9, 0})}, false, ""},
    {"QuestionRefEqualUint16", {Op({EFI_IFR_QUESTION_REF1_OP, 0, 3, 0}), Op({EFI_IFR_UINT16_OP, 0, 0x34, 0x12}),
                                Simple(EFI_IFR_EQUAL_OP)}, true, ""},
    {"NotEqualUint8", {Op({EFI_IFR_QUESTION_REF1_OP, 0, 1, 0}), Op({EFI_IFR_UINT8_OP, 0, 5}),
                       Simple(EFI_IFR_NOT_EQUAL_OP)}, false, ""},
    {"OneEqualOne", {Simple(EFI_IFR_ONE_OP), Op({EFI_IFR_UINT64_OP, 0, 1, 0, 0, 0, 0, 0, 0, 0}), Simple(EFI_IFR_EQUAL_OP)},
     true, ""},
    {"UnknownQuestion", {EqIdVal(7, 0)}, std::nullopt, "EQ_ID_VAL: question 0x0007 is not in the formset"},
    {"UnknownSecondQuestion", {Op({EFI_IFR_EQ_ID_ID_OP, 0, 1, 0, 8, 0})}, std::nullopt,
     "EQ_ID_ID: question 0x0008 is not in the formset"},
    {"Empty", {}, std::nullopt, "expression leaves no value"},
    {"TwoValuesLeft", {Simple(EFI_IFR_TRUE_OP), Simple(EFI_IFR_TRUE_OP)}, std::nullopt, "expression leaves 2 values"},
    {"NumberIsNotACondition", {Op({EFI_IFR_UINT8_OP, 0, 1})}, std::nullopt, "expression yields a number, not a boolean"},
    {"AndWithoutOperands", {Simple(EFI_IFR_TRUE_OP), Simple(EFI_IFR_AND_OP)}, std::nullopt, "AND: needs two boolean operands"},
    {"NotOfNumber", {Simple(EFI_IFR_ZERO_OP), Simple(EFI_IFR_NOT_OP)}, std::nullopt, "NOT: needs a boolean operand"},
    {"BooleanEqualNumber", {Simple(EFI_IFR_TRUE_OP), Simple(EFI_IFR_ONE_OP), Simple(EFI_IFR_EQUAL_OP)}, std::nullopt,
     "EQUAL: compares a boolean with a number"},
    {"UnsupportedOpcode", {Simple(EFI_IFR_ONE_OP), Simple(EFI_IFR_ONE_OP), Simple(EFI_IFR_GREATER_THAN_OP)}, std::nullopt,
     "OPCODE: not supported in conditions"},
    {"ShortRecord", {Op({EFI_IFR_UINT16_OP, 0, 1})}, std::nullopt, "UINT16: record too short"},
};

class BrowserExpressionTest : public ::testing::TestWithParam<EXPRESSION_CASE> {};

TEST_P(BrowserExpressionTest, Evaluates) {
  const EXPRESSION_CASE &Case = GetParam();
  std::string Error;
  // Error starts out empty, so a successful evaluation must leave it untouched to match its row.
  std::optional<bool> Result = EmuBrowserEvaluate(Case.Expression, Values, Error);
  EXPECT_EQ(Result, Case.Expected);
  EXPECT_EQ(Error, Case.Error);
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserExpressionTest, ::testing::ValuesIn(kExpressionCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
