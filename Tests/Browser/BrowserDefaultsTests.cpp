// Load-defaults (standard and manufacturing stores, in the copy and written back) and the
// variable writes of the test API.
#include "BrowserTestSupport.h"

using namespace BrowserTest;

namespace {

// Follows question values between the browser's editable copy and the variables behind it. The
// defaults tests start from known variable bytes, load one class of defaults, and check the
// rendered form, the question values and the stored bytes. The later tests write varstore bytes
// directly or make a variable read or write fail on purpose. Throughout, an edit touches the copy
// alone until it is written back, and a reload replaces the copy with what the variables hold.
class BrowserDefaultsTest : public Fixture {
protected:
  const EMU_BROWSER_FORMSET *PublishDefaults() {
    // The starting bytes differ from most defaults, so a load is visible. Bytes 0 to 2 belong to
    // the hidden questions, bytes 3 to 6 to the questions below, and the last byte, 0xEE, to no
    // question, which makes it a marker that has to survive every write.
    PutVariable(u"Store", {1, 2, 3, 0, 2, 1, 4, 0xEE});
    // 20 bytes: 4 more than the varstore declares.
    PutVariable(u"Other", {5, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4});
    // The questions differ in which defaults they declare: standard only, both classes, or none.
    // The date and time have no store clause, so their values live outside the variables.
    return Publish(FormsetSource(FormOne(R"(    checkbox 0x20 [16] store Store[3] default on
    checkbox 0x2A [25] store Store[5]
    oneof 0x21 [17] store Store[4]
      option 0 [40]
      option 1 [41] default
      option 2 [42] default-mfg
    end
    oneof 0x2B [26] store Store[6]
      option 3 [43]
      option 4 [44]
    end
    numeric 0x22 [18] store Other[0..1] min 1 max 65535 step 1 default 30 default-mfg 45
    numeric 0x23 [19] store Other[2] min 0 max 255 step 1
    date 0x27 [23] flags 0x10 default 2015-01-01
    time 0x28 [24] flags 0x10 default 12:30:00
)")));
  }
};

// Traced from the starting bytes: Store[3] goes from 0 to checked, the first oneof from option 2
// to 1, and the first numeric from 5 to 30. Checkbox 0x2A names no default yet goes from 1 to
// unchecked, because a checkbox without the flag defaults to off.
const char *kAfterStandardDefaults =
    "\"Test Formset\" form 0x0001 \"en 3\"\n"
    "  checkbox 0x0020 \"en 16\" [X]\n"
    "  checkbox 0x002A \"en 25\" [ ]\n"
    "  oneof 0x0021 \"en 17\" \"en 41\"\n"
    "  oneof 0x002B \"en 26\" \"en 44\"\n"   // no default: unchanged
    "  numeric 0x0022 \"en 18\" 30\n"
    "  numeric 0x0023 \"en 19\" 9\n"         // no default: unchanged
    "  date 0x0027 \"en 23\" 01/01/2015\n"
    "  time 0x0028 \"en 24\" 12:30:00\n";

TEST_F(BrowserDefaultsTest, StandardDefaultsInTheCopyOnly) {
  const EMU_BROWSER_FORMSET *Formset = PublishDefaults();
  ASSERT_NE(Formset, nullptr);
  std::string Before = Browser.RenderForm(*Formset, 1);
  // Shows 0x2A checked beforehand, so the blank box afterwards is the work of the load.
  EXPECT_NE(Before.find("  checkbox 0x002A \"en 25\" [X]\n"), std::string::npos) << Before;
  // With the remaining arguments left out, this loads the standard class and writes nothing, as
  // the unchanged Store bytes below confirm.
  ASSERT_EQ(Browser.LoadDefaults(*Formset), EFI_SUCCESS);
  EXPECT_EQ(Browser.RenderForm(*Formset, 1), kAfterStandardDefaults);
  // Questions without defaults (the hidden flag questions too) keep their values.
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x90), 1u);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x92), 3u);
  EXPECT_EQ(Variable(u"Store"), (std::vector<UINT8>{1, 2, 3, 0, 2, 1, 4, 0xEE}));
  // Reloading drops the copy's changes.
  ASSERT_EQ(Browser.Reload(*Formset), EFI_SUCCESS);
  EXPECT_EQ(Browser.RenderForm(*Formset, 1), Before);
}

TEST_F(BrowserDefaultsTest, StandardDefaultsWrittenBack) {
  const EMU_BROWSER_FORMSET *Formset = PublishDefaults();
  ASSERT_NE(Formset, nullptr);
  ASSERT_EQ(Browser.LoadDefaults(*Formset, EFI_HII_DEFAULT_CLASS_STANDARD, true), EFI_SUCCESS);
  // Offsets 3, 4 and 5 take the defaults 1, 1 and 0. Offset 6 keeps its 4, since that oneof has no
  // default, and the marker byte is intact.
  EXPECT_EQ(Variable(u"Store"), (std::vector<UINT8>{1, 2, 3, 1, 1, 0, 4, 0xEE}));
  // A variable longer than its varstore keeps the bytes past the varstore.
  EXPECT_EQ(Variable(u"Other"),
            (std::vector<UINT8>{30, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4}));
  // Read back from the variables; date and time without storage show the clock again.
  ASSERT_EQ(Browser.Reload(*Formset), EFI_SUCCESS);
  // Only the date and time differ from the text expected after the load. They have no variable to
  // be saved in, so the reload loses their defaults.
  std::string Expected = kAfterStandardDefaults;
  Expected.replace(Expected.find("01/01/2015"), 10, "05/01/2024");
  Expected.replace(Expected.find("12:30:00"), 8, "08:30:15");
  EXPECT_EQ(Browser.RenderForm(*Formset, 1), Expected);
}

TEST_F(BrowserDefaultsTest, ManufacturingDefaults) {
  const EMU_BROWSER_FORMSET *Formset = PublishDefaults();
  ASSERT_NE(Formset, nullptr);
  ASSERT_EQ(Browser.LoadDefaults(*Formset, EFI_HII_DEFAULT_CLASS_MANUFACTURING), EFI_SUCCESS);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x20), 0u);  // no manufacturing flag: off
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x21), 2u);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x2B), 4u);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x22), 45u);
  // A date packs the year into the low 16 bits, the month from bit 16 and the day from bit 24, so
  // 1 May 2024 is 0x010507E8.
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x27), 2024u | 5u << 16 | 1u << 24);  // no default: the clock
}

TEST_F(BrowserDefaultsTest, DefaultsCreateAbsentVariables) {
  // No variable is put first, so the write has to create Store at its full declared size of eight
  // bytes, with zeros around the one default.
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne("checkbox 0x20 [16] store Store[3] default on\n")));
  ASSERT_NE(Formset, nullptr);
  ASSERT_EQ(Browser.LoadDefaults(*Formset, EFI_HII_DEFAULT_CLASS_STANDARD, true), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"Store"), (std::vector<UINT8>{0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(Variable(u"Other"));  // no question of it has a default
  EXPECT_EQ(Machine->Variables().Find(u"Store", kTestVendorGuid)->Attributes,
            (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
}

// ---------------------------------------------------------------------------------------------
// SetVariableBytes.

struct SET_CASE {
  const char *Name;
  const char *Varstore;
  UINT16 Offset;
  UINT64 Value;
  UINT8 Width;
  EFI_STATUS Status;
  std::vector<UINT8> Store;  // afterwards; empty: still absent
};

void PrintTo(const SET_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// The varstore is eight bytes long, so offset plus width may reach 8 but not pass it: 7 + 1 is
// accepted and 7 + 2 is refused. A value must also fit its width, and 256 does not fit one byte.
const SET_CASE kSetCases[] = {
    {"ByteCreatesZeroFilled", "Store", 3, 0x7F, 1, EFI_SUCCESS, {0, 0, 0, 0x7F, 0, 0, 0, 0}},
    {"LastByte", "Store", 7, 0xFF, 1, EFI_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 0xFF}},
    {"WordLittleEndian", "Store", 6, 0x1234, 2, EFI_SUCCESS, {0, 0, 0, 0, 0, 0, 0x34, 0x12}},
    {"PastTheEnd", "Store", 8, 1, 1, EFI_INVALID_PARAMETER, {}},
    {"WordPastTheEnd", "Store", 7, 1, 2, EFI_INVALID_PARAMETER, {}},
    {"ValueTooWide", "Store", 0, 256, 1, EFI_INVALID_PARAMETER, {}},
    {"BadWidth", "Store", 0, 1, 0, EFI_INVALID_PARAMETER, {}},
    {"UnknownVarstore", "Nothing", 0, 1, 1, EFI_NOT_FOUND, {}},
};

class BrowserSetVariableTest : public Fixture, public ::testing::WithParamInterface<SET_CASE> {};

TEST_P(BrowserSetVariableTest, Writes) {
  const SET_CASE &Case = GetParam();
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne("text [10]\n")));
  ASSERT_NE(Formset, nullptr);
  EXPECT_EQ(Browser.SetVariableBytes(*Formset, Case.Varstore, Case.Offset, Case.Value, Case.Width), Case.Status);
  // A refused write must leave the variable absent, not create one filled with zeros.
  if (Case.Store.empty()) {
    EXPECT_FALSE(Variable(u"Store"));
  } else {
    EXPECT_EQ(Variable(u"Store"), Case.Store);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserSetVariableTest, ::testing::ValuesIn(kSetCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BrowserDefaultsTest, SetVariableBytesKeepsAttributesAndReRenders) {
  // The variable is shorter than its varstore and lacks the non-volatile attribute, so the checks
  // below can tell a kept attribute from a newly chosen one, and a grown variable from an
  // untouched one.
  Machine->Variables().Put({u"Store", kTestVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                            {0, 0, 0, 0}});
  const EMU_BROWSER_FORMSET *Formset =
      Publish(FormsetSource(FormOne("checkbox 0x20 [16] store Store[3]\ntext [10] if G: 0x92=1\n")));
  ASSERT_NE(Formset, nullptr);
  EXPECT_EQ(StatementState(Browser, "Test Formset", 1, "en 10"), EMU_STATEMENT_STATE::Shown);
  ASSERT_EQ(Browser.SetQuestionValue(*Formset, 0x20, 1), EFI_SUCCESS);  // a change in the copy only
  // Writes the variable itself, not the copy. Byte 2 is question 0x92, so the text turns gray, and
  // the unsaved edit of 0x20 is lost.
  ASSERT_EQ(SetVariableBytes(Browser, "Test Formset", "Store", 2, 1), EFI_SUCCESS);
  EXPECT_EQ(StatementState(Browser, "Test Formset", 1, "en 10"), EMU_STATEMENT_STATE::Grayed);
  EXPECT_EQ(StatementState(Browser, "Test Formset", 1, EFI_QUESTION_ID{0x20}), EMU_STATEMENT_STATE::Shown);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x20), 0u);  // the copy was reloaded
  const EMU_VARIABLE *Store = Machine->Variables().Find(u"Store", kTestVendorGuid);
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(Store->Attributes, (UINT32)(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  EXPECT_EQ(Store->Data, (std::vector<UINT8>{0, 0, 1, 0, 0, 0, 0, 0}));  // grown to the varstore's size
}

// A load failure is kept with the storage and shown with the form, never a silent zero.
TEST_F(BrowserDefaultsTest, UnreadableVariableIsReportedAndReadsZeros) {
  // Byte 2 holds 1, so the 0 read below can come only from the failed load. The fault is set
  // before publishing, so that it meets the first read.
  PutVariable(u"Store", {0, 0, 1, 0, 0, 0, 0, 0});
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Get, u"Store", EFI_DEVICE_ERROR);
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne("text [10] if G: 0x92=1\n")));
  ASSERT_NE(Formset, nullptr);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x92), 0u);
  EXPECT_FALSE(Browser.VarstorePresent(*Formset, 5));
  EXPECT_EQ(Browser.Storage(*Formset, *Formset->FindVarstore("Store")).LoadStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(Browser.LoadErrors(*Formset), "varstore Store could not be loaded: EFI_DEVICE_ERROR\n");
  std::optional<EMU_FORM_VIEW> View = Browser.ViewForm(*Formset, 1);
  ASSERT_TRUE(View.has_value());
  EXPECT_EQ(View->Errors, std::vector<std::string>{"varstore Store could not be loaded: EFI_DEVICE_ERROR"});
  // Reading again once the fault is gone takes the real bytes.
  Machine->Faults().Clear();
  // The fault has to be cleared first; the reload then replaces both the zeros and the recorded
  // error.
  EXPECT_EQ(Browser.Reload(*Formset), EFI_SUCCESS);
  EXPECT_EQ(Browser.QuestionValue(*Formset, 0x92), 1u);
  EXPECT_EQ(Browser.LoadErrors(*Formset), "");
}

// A save that fails keeps the edit and the saved bytes apart, and says which varstore failed.
TEST_F(BrowserDefaultsTest, FailedSaveIsReportedAndKeepsTheEdit) {
  PutVariable(u"Store", std::vector<UINT8>(8, 0));
  const EMU_BROWSER_FORMSET *Formset = Publish(FormsetSource(FormOne("text [10] if G: 0x92=1\n")));
  ASSERT_NE(Formset, nullptr);
  ASSERT_EQ(Browser.SetQuestionValue(*Formset, 0x92, 1), EFI_SUCCESS);
  // Set after the edit, so that only the save runs into the fault.
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, u"Store", EFI_WRITE_PROTECTED);
  EXPECT_EQ(Browser.SubmitChanged(*Formset), EFI_WRITE_PROTECTED);
  EXPECT_NE(Browser.LastError().find("varstore Store could not be saved: EFI_WRITE_PROTECTED"), std::string::npos)
      << Browser.LastError();
  const EMU_BROWSER_STORAGE &Storage = Browser.Storage(*Formset, *Formset->FindVarstore("Store"));
  // The copy still differs from the saved bytes, so the edit at offset 2, question 0x92, is kept
  // and could be submitted again.
  EXPECT_TRUE(Storage.Dirty());
  EXPECT_EQ(Storage.Edit[2], 1);
  EXPECT_EQ(Variable(u"Store"), std::vector<UINT8>(8, 0));
}

}  // namespace
