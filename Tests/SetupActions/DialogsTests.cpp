// The action handlers' dialog layer (SetupPages/Actions/Dialogs.cpp), linked into the test and
// run against a boot where the setup driver published its strings, with a dialog service of the
// test's own that records what it was given and answers from a script.
#include "SetupPagesTestSupport.h"

#include "Dialogs.h"
#include "ImageLibraries.h"
#include "SetupPages.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Uefi/Guid/GlobalVariable.h>

#include <array>
#include <optional>
#include <utility>

namespace {

// Holds a copy of one dialog line, not a pointer to it. The dialog layer frees its records before
// it returns, as the pool counts in the tests confirm, so the checks afterwards could not follow
// the original pointers.
struct RECORDED_LINE {
  UINT8 Kind;
  UINT32 Reserved;
  std::optional<std::u16string> Text;
};

// A null pointer becomes nullopt and an empty string stays an empty string, so a test can tell "no
// text passed" from "blank text passed".
std::optional<std::u16string> Copy(const CHAR16 *Text) {
  return Text == nullptr ? std::nullopt : std::optional<std::u16string>(Text);
}

// A dialog service that records its arguments. ReadString answers Status and, on success, the
// typed text (Length as given, or the text's length).
struct RECORDING_DIALOG {
  // The protocol entries are plain function pointers without a context argument, so the static
  // handlers find their recorder through this pointer. The fixture sets it in SetUp and clears it
  // in TearDown, and just one recorder can be active at a time.
  static RECORDING_DIALOG *Current;
  // Installed by address, so the recorder must stay where it is while a test uses it.
  // DialogServiceIsLocatedOnce compares this same address with the cached pointer.
  SETUP_DIALOG_PROTOCOL Protocol{};

  unsigned ReadCalls = 0;
  unsigned BoxCalls = 0;
  std::optional<std::u16string> Title;
  std::vector<RECORDED_LINE> Lines;
  std::vector<std::pair<std::optional<std::u16string>, UINT64>> Buttons;
  std::vector<UINT64> Fixed;  // the arguments with fixed values, in order
  UINT16 MaxLength = 0;
  UINT8 Flag1 = 0;
  UINT8 Flag2 = 0;
  bool SelectionGiven = false;

  // Returned by both handlers. With a value other than EFI_SUCCESS, ReadString returns before it
  // hands out a text, so Typed has no effect then.
  EFI_STATUS Status = EFI_SUCCESS;
  // nullopt leaves the caller's text pointer null, while an empty string hands out a buffer that
  // holds just a terminator. Both mean that nothing was typed, but they take different paths in
  // the caller.
  std::optional<std::u16string> Typed;
  // Overrides the reported length, so that the service can claim more characters than the text
  // has.
  std::optional<UINT16> Length;

  RECORDING_DIALOG() {
    Protocol.ReadString = ReadString;
    Protocol.MessageBox = MessageBox;
  }

  // Records is an array of pointers that ends with a null entry, and a null array counts as no
  // lines. Clearing first keeps lines of an earlier call out of the result.
  void TakeLines(DIALOG_LINE **Records) {
    Lines.clear();
    for (size_t Index = 0; Records != nullptr && Records[Index] != nullptr; Index++) {
      Lines.push_back({Records[Index]->Kind, Records[Index]->Reserved, Copy(Records[Index]->Text)});
    }
  }

  static EFI_STATUS EFIAPI ReadString(IN CONST CHAR16 *Title, IN UINT64 Reserved1, IN DIALOG_LINE **Lines,
                                      IN UINT64 Reserved2, IN UINT16 MaxLength, OUT UINT16 *Length, OUT CHAR16 **Text) {
    RECORDING_DIALOG &Self = *Current;
    Self.ReadCalls++;
    Self.Title = Copy(Title);
    Self.TakeLines(Lines);
    Self.Fixed = {Reserved1, Reserved2};
    Self.MaxLength = MaxLength;
    // The out parameters are read before they are written: the caller must pass them in as null
    // and zero, because a service that fails or has no text may leave them untouched.
    EXPECT_EQ(*Text, nullptr);
    EXPECT_EQ(*Length, 0);
    if (Self.Status != EFI_SUCCESS) {
      return Self.Status;
    }
    if (Self.Typed) {
      // The text comes from pool and passes to the caller, which has to free it; the PoolBlocks
      // comparisons would show a leak. The extra zeroed character is the terminator. This
      // allocation also counts among those that the editor's fault test makes fail.
      CHAR16 *Pool = (CHAR16 *)AllocateZeroPool((Self.Typed->size() + 1) * sizeof(CHAR16));
      if (Pool == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      std::copy(Self.Typed->begin(), Self.Typed->end(), Pool);
      *Text = Pool;
    }
    *Length = Self.Length.value_or(Self.Typed ? (UINT16)Self.Typed->size() : 0);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI MessageBox(IN CONST CHAR16 *Title, IN UINT64 Reserved1, IN DIALOG_LINE **Lines,
                                      IN DIALOG_BUTTON **Buttons, IN UINT64 Reserved2, IN UINT8 Reserved3,
                                      IN UINT8 Reserved4, IN UINT16 Reserved5, OUT UINT64 *Selection, IN UINT8 Flag1,
                                      IN UINT8 Flag2, IN UINT8 Reserved6) {
    RECORDING_DIALOG &Self = *Current;
    Self.BoxCalls++;
    Self.Title = Copy(Title);
    Self.TakeLines(Lines);
    Self.Buttons.clear();
    for (size_t Index = 0; Buttons != nullptr && Buttons[Index] != nullptr; Index++) {
      Self.Buttons.push_back({Copy(Buttons[Index]->Text), Buttons[Index]->Value});
    }
    // The order here is the order in which the box test lists its expected values {0, 0, 1, 0, 0,
    // 1}. The two flags are kept apart because the caller chooses them.
    Self.Fixed = {Reserved1, Reserved2, Reserved3, Reserved4, Reserved5, Reserved6};
    Self.Flag1 = Flag1;
    Self.Flag2 = Flag2;
    // Notes just whether a place for the selection was given; nothing is written to it.
    Self.SelectionGiven = Selection != nullptr;
    return Self.Status;
  }
};
RECORDING_DIALOG *RECORDING_DIALOG::Current = nullptr;

class DialogsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The code under test is linked into this program and not loaded as an image, so its libraries
    // are given this boot's image handle and system table here, before a test calls into it.
    InitImageLibraries(Setup.Boot->CoreImageHandle(), Setup.Boot->SystemTable());
    ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    mSetupDialog = nullptr;  // located anew in every boot
    RECORDING_DIALOG::Current = &Dialog;
  }
  // Dialog is destroyed with the fixture, so the pointer cached in mSetupDialog must not survive
  // into the next test.
  void TearDown() override {
    RECORDING_DIALOG::Current = nullptr;
    mSetupDialog = nullptr;
  }

  // Not part of SetUp, so that a test can also run while no service is installed, as
  // EditorRefusals does at its start. The null handle makes the boot services create a new one.
  void InstallDialog() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Setup.Boot->BootServices()->InstallMultipleProtocolInterfaces(&Handle, &gSetupDialogProtocolGuid,
                                                                            &Dialog.Protocol, nullptr),
              EFI_SUCCESS);
  }

  // The shared setup string as the user sees it (the platform language, else English).
  static std::u16string Text(EFI_STRING_ID Id) {
    EFI_STRING String = GetSharedSetupString(Id);
    // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a value.
    // The null case is therefore handled again below.
    EXPECT_NE(String, nullptr) << Id;
    std::u16string Result = String != nullptr ? String : u"";
    // The fetched string is a pool block of its own. Tests call Text between two PoolBlocks
    // readings, so keeping the block would look like a leak in the code under test.
    if (String != nullptr) {
      FreePool(String);
    }
    return Result;
  }

  // Number of pool blocks now allocated. Tests read it before and after a call, and equal counts
  // mean that the call released what it took.
  UINTN PoolBlocks() { return Setup.Boot->Allocations().PoolCount; }

  SETUP_BOOT Setup;
  RECORDING_DIALOG Dialog;
};

// ---------------------------------------------------------------------------------------------
// AppendPackageString

TEST_F(DialogsTest, AppendPackageStringFillsUpToTenLines) {
  // One slot more than the limit, so the array still ends with a null entry when it is full.
  CHAR16 *Lines[DIALOG_MESSAGE_LINES_MAX + 1] = {};
  UINTN Count = 0;
  EXPECT_EQ(AppendPackageString(nullptr, &Count, 285), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AppendPackageString(Lines, nullptr, 285), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AppendPackageString(Lines, &Count, 5000), EFI_NOT_FOUND);  // no such string
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Lines[0], nullptr);
  for (UINTN Index = 0; Index < DIALOG_MESSAGE_LINES_MAX; Index++) {
    // The ids cycle through 1197 to 1200, so index 9 asks for 1198 again. A repeated id still
    // yields a separate string, and each slot is freed on its own at the end.
    ASSERT_EQ(AppendPackageString(Lines, &Count, (EFI_STRING_ID)(1197 + Index % 4)), EFI_SUCCESS);
    EXPECT_EQ(Count, Index + 1);
    EXPECT_EQ(std::u16string(Lines[Index]), Text((EFI_STRING_ID)(1197 + Index % 4)));
  }
  // 285 is an existing string, so the refusal can come just from the full array. Neither the count
  // nor the closing null entry may change.
  EXPECT_EQ(AppendPackageString(Lines, &Count, 285), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, (UINTN)DIALOG_MESSAGE_LINES_MAX);
  EXPECT_EQ(Lines[DIALOG_MESSAGE_LINES_MAX], nullptr);
  for (CHAR16 *Line : Lines) {
    if (Line != nullptr) {
      FreePool(Line);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// ShowMessageBox

const std::array<EFI_STRING_ID, 10> kLineIds = {983, 874, 932, 882, 1029, 880, 923, 1042, 1027, 1028};

// ShowMessageBox with the first N line ids, as pointer-sized slots whose high bits are set (only
// the low 16 bits are the id); with ButtonId 0 the button's id follows in the next slot.
template <size_t... I>
EFI_STATUS ShowLines(std::index_sequence<I...>, UINT16 TitleId, UINT8 Flag1, UINT8 Flag2, UINT16 ButtonId,
                     UINT16 NextSlot) {
  constexpr size_t N = sizeof...(I);
  // For 983, which is 0x3D7, the slot holds 0xABCD000103D7, and its low 16 bits give 0x3D7 back.
  // The last slot carries NextSlot even when ButtonId is nonzero; it must then be ignored.
  std::array<UINTN, N + 1> Slots = {((UINTN)0xABCD00000000ULL | 0x10000 | kLineIds[I])..., (UINTN)NextSlot};
  // The slots are expanded into separate variadic arguments, which needs N at compile time.
  return ShowMessageBox(TitleId, Flag1, Flag2, ButtonId, N, Slots[I]..., Slots[N]);
}

// Turns a run-time count into the compile-time one that ShowLines needs. SHOW_CASE(3), for
// example, passes the first three line ids. The two flags differ, so a mix-up of their order would
// show in the recorder.
EFI_STATUS ShowFirstLines(size_t Count, UINT16 ButtonId, UINT16 NextSlot) {
  switch (Count) {
#define SHOW_CASE(N) \
  case N:            \
    return ShowLines(std::make_index_sequence<N>{}, 1025, 0x5A, 0xA5, ButtonId, NextSlot);
    SHOW_CASE(1) SHOW_CASE(2) SHOW_CASE(3) SHOW_CASE(4) SHOW_CASE(5) SHOW_CASE(6) SHOW_CASE(7) SHOW_CASE(8)
    SHOW_CASE(9) SHOW_CASE(10)
#undef SHOW_CASE
  }
  // Reached for counts outside 1 to 10. The status differs from the one the caller expects, so
  // such a count fails the test and does not pass unnoticed.
  return EFI_UNSUPPORTED;
}

TEST_F(DialogsTest, MessageBoxesOfOneToTenLinesWithBothButtonForms) {
  InstallDialog();
  struct BUTTON_FORM {
    UINT16 ButtonId;
    UINT16 NextSlot;  // read only when ButtonId is 0
    EFI_STRING_ID Shown;
  };
  // Each id appears both as the direct button and as the next slot. {285, 1230} must show 285 and
  // ignore the slot, while {0, 1230} must read the slot and show 1230.
  const BUTTON_FORM Forms[] = {{285, 1230, 285}, {0, 1230, 1230}, {1230, 285, 1230}, {0, 285, 285}};
  for (size_t Count = 1; Count <= kLineIds.size(); Count++) {
    for (const BUTTON_FORM &Form : Forms) {
      SCOPED_TRACE(testing::Message() << Count << " lines, button id " << Form.ButtonId);
      UINTN Before = PoolBlocks();
      Dialog.BoxCalls = 0;
      // A status that the layer has no reason to produce itself, so receiving it proves that the
      // service's answer is passed through, not replaced by plain success.
      Dialog.Status = EFI_WARN_BUFFER_TOO_SMALL;  // handed back as it is
      ASSERT_EQ(ShowFirstLines(Count, Form.ButtonId, Form.NextSlot), EFI_WARN_BUFFER_TOO_SMALL);
      ASSERT_EQ(Dialog.BoxCalls, 1u);
      EXPECT_EQ(Dialog.Title, Text(1025));
      // Fatal on a mismatch, since the loop below indexes the recorded lines by Count.
      ASSERT_EQ(Dialog.Lines.size(), Count);
      for (size_t Index = 0; Index < Count; Index++) {
        EXPECT_EQ(Dialog.Lines[Index].Kind, DIALOG_LINE_KIND_NORMAL);
        EXPECT_EQ(Dialog.Lines[Index].Reserved, 0u);
        EXPECT_EQ(Dialog.Lines[Index].Text, Text(kLineIds[Index])) << Index;
      }
      ASSERT_EQ(Dialog.Buttons.size(), 1u);
      EXPECT_EQ(Dialog.Buttons[0].first, Text(Form.Shown));
      EXPECT_EQ(Dialog.Buttons[0].second, 0u);
      EXPECT_EQ(Dialog.Fixed, (std::vector<UINT64>{0, 0, 1, 0, 0, 1}));
      EXPECT_EQ(Dialog.Flag1, 0x5A);
      EXPECT_EQ(Dialog.Flag2, 0xA5);
      EXPECT_TRUE(Dialog.SelectionGiven);
      EXPECT_EQ(PoolBlocks(), Before);
    }
  }
}

TEST_F(DialogsTest, MessageBoxRefusals) {
  struct CASE {
    const char *Name;
    bool Service;
    UINTN LineCount;
    UINTN Line;
    UINT16 Button;
    EFI_STATUS Expected;
  };
  // The case without a service has to stay last: the protocol is hidden for it and not shown again
  // within the loop.
  const CASE Cases[] = {
      {"no lines", true, 0, 983, 285, EFI_INVALID_PARAMETER},
      {"a missing line string", true, 1, 5000, 285, EFI_NOT_FOUND},
      {"a missing button string", true, 1, 983, 5000, EFI_NOT_FOUND},
      {"no dialog service", false, 1, 983, 285, EFI_NOT_FOUND},
  };
  InstallDialog();
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (!Case.Service) {
      // Without dropping the cached pointer, the call would go on using a service located earlier
      // and hiding the protocol would have no effect.
      mSetupDialog = nullptr;
      Setup.Machine->Faults().HideProtocol(gSetupDialogProtocolGuid);
    }
    UINTN Before = PoolBlocks();
    Dialog.BoxCalls = 0;
    EXPECT_EQ(ShowMessageBox(983, 0, 0, Case.Button, Case.LineCount, Case.Line), Case.Expected);
    EXPECT_EQ(Dialog.BoxCalls, 0u) << "nothing is shown";
    EXPECT_EQ(PoolBlocks(), Before);
  }
}

// A missing title is tolerated, unlike a missing line or button: the box is still shown and the
// service receives a null title.
TEST_F(DialogsTest, MessageBoxWithoutTitleStringPassesNoTitle) {
  InstallDialog();
  // The cast matters because the line ids travel as variadic arguments: a bare literal would be
  // passed as an int and not as a pointer-sized slot.
  ASSERT_EQ(ShowMessageBox(5000, 0, 0, 285, 1, (UINTN)792), EFI_SUCCESS);
  EXPECT_EQ(Dialog.Title, std::nullopt);
  ASSERT_EQ(Dialog.Lines.size(), 1u);
  EXPECT_EQ(Dialog.Lines[0].Text, u"Invalid Feature Byte - CRC failed");
}

TEST_F(DialogsTest, StringsMissingInThePlatformLanguageAreShownInEnglish) {
  InstallDialog();
  const char Language[] = "de-DE";
  ASSERT_EQ(Setup.Boot->RuntimeServices()->SetVariable((CHAR16 *)u"PlatformLang", &gEfiGlobalVariableGuid,
                                                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                                       sizeof(Language), (VOID *)Language),
            EFI_SUCCESS);
  // de-DE omits 1116; 285 it has.
  ASSERT_EQ(ShowMessageBox(285, 0, 0, 285, 1, (UINTN)1116), EFI_SUCCESS);
  EFI_HII_HANDLE *Handles = HiiGetHiiHandles(&gSetupStringPackageListGuid);
  ASSERT_NE(Handles, nullptr);
  // The expected text is asked for in "en-US" directly. Text() would go through the same language
  // fallback that is being tested and so prove nothing.
  EFI_STRING English = HiiGetString(Handles[0], 1116, "en-US");
  FreePool(Handles);
  ASSERT_NE(English, nullptr);
  ASSERT_EQ(Dialog.Lines.size(), 1u);
  EXPECT_EQ(Dialog.Lines[0].Text, std::u16string(English));
  FreePool(English);
}

// Every allocation the box makes, failed in turn: EFI_OUT_OF_RESOURCES (or EFI_NOT_FOUND where
// a string could not be fetched), nothing left allocated, nothing shown with a part missing.
TEST_F(DialogsTest, MessageBoxAllocationFailuresReleaseEverything) {
  InstallDialog();
  EMU_FAULTS &Faults = Setup.Machine->Faults();
  Faults.Clear();
  // A run without faults finds out how many allocations one box makes, which sets the range of the
  // loop below. The button id is 0, so 1230 after the three lines is the button.
  ASSERT_EQ(ShowMessageBox(983, 0, 0, 0, 3, (UINTN)983, (UINTN)874, (UINTN)932, (UINTN)1230), EFI_SUCCESS);
  unsigned Allocations = Faults.AllocationCalls();
  ASSERT_GT(Allocations, 6u);
  unsigned OutOfResources = 0;
  for (unsigned Nth = 1; Nth <= Allocations; Nth++) {
    SCOPED_TRACE(Nth);
    UINTN Before = PoolBlocks();
    Dialog.BoxCalls = 0;
    Faults.Clear();
    Faults.FailAllocation(Nth);
    EFI_STATUS Status = ShowMessageBox(983, 0, 0, 0, 3, (UINTN)983, (UINTN)874, (UINTN)932, (UINTN)1230);
    // Faults are lifted before the checks, because Text() allocates too and must not run into a
    // fault that is still pending.
    Faults.Clear();
    // Success is a valid outcome: if the failed allocation belonged to the title, the box is shown
    // without one.
    EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_NOT_FOUND || Status == EFI_SUCCESS) << Status;
    if (Status == EFI_OUT_OF_RESOURCES || Status == EFI_NOT_FOUND) {
      EXPECT_EQ(Dialog.BoxCalls, 0u);
    } else {
      // Shown only whole: every line and the button (a missing title is passed on as none).
      ASSERT_EQ(Dialog.Lines.size(), 3u);
      for (const RECORDED_LINE &Line : Dialog.Lines) {
        EXPECT_NE(Line.Text, std::nullopt);
      }
      ASSERT_EQ(Dialog.Buttons.size(), 1u);
      EXPECT_EQ(Dialog.Buttons[0].first, Text(1230));
    }
    OutOfResources += Status == EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(PoolBlocks(), Before);
  }
  EXPECT_GE(OutOfResources, 3u) << "the two arrays and the records";
  // Now the failure persists from the first allocation on. The answer must be
  // EFI_OUT_OF_RESOURCES, not the EFI_NOT_FOUND that a failed string fetch can lead to.
  Faults.FailAllocationsFrom(1);
  EXPECT_EQ(ShowMessageBox(983, 0, 0, 285, 1, (UINTN)983), EFI_OUT_OF_RESOURCES);
  Faults.Clear();
}

// ---------------------------------------------------------------------------------------------
// EditSetupString

// A value of distinct-looking characters, so that every piece shows where it was cut.
std::u16string Pattern(size_t Length) {
  std::u16string Value;
  for (size_t Index = 0; Index < Length; Index++) {
    Value += (CHAR16)(Index % 10 == 9 ? u'|' : u'a' + (Index / 10) % 26);
  }
  return Value;
}

const std::u16string kPrefix = u"Current Setting: ";  // 17 characters in English
const std::u16string kHint = u"Press the space key followed by the enter key to clear current setting";

struct FIELD {
  std::vector<CHAR16> Chars;  // exactly the field: reading past it is caught by the sanitizer
  // The rest of the field is zero. A value of MaxChars or more characters fills it completely and
  // leaves no terminator, which the unterminated-value test relies on.
  explicit FIELD(size_t MaxChars, const std::u16string &Value = u"") : Chars(MaxChars, 0) {
    std::copy(Value.begin(), Value.begin() + std::min(Value.size(), MaxChars), Chars.begin());
  }
  CHAR16 *Data() { return Chars.data(); }
};

TEST_F(DialogsTest, CurrentSettingLayoutByValueLength) {
  InstallDialog();
  struct CASE {
    size_t ValueLength;
    UINT16 MaxChars;
    std::vector<size_t> Pieces;  // empty: the value stays on the setting line
  };
  // A line holds 90 characters besides the indent. With the 17-character prefix, 73 characters
  // still fit and 74 do not. Longer values are split into as few near-equal pieces as fit: 91
  // needs two, 46 and 45; 181 needs three, and as 181 = 3 * 60 + 1, the first piece takes the
  // extra character.
  const CASE Cases[] = {
      {0, 33, {}},                                // bare prefix
      {10, 33, {}},
      {73, 80, {}},                               // 90 - P: still one line
      {74, 80, {74}},                             // one more: its own indented line
      {90, 91, {90}},
      {91, 250, {46, 45}},
      {180, 250, {90, 90}},
      {181, 250, {61, 60, 60}},
      {249, 250, {83, 83, 83}},                   // the longest feature byte
      {300, 301, {75, 75, 75, 75}},
      {401, 451, {81, 80, 80, 80, 80}},
      {450, 451, {90, 90, 90, 90, 90}},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.ValueLength << " characters in " << Case.MaxChars);
    std::u16string Value = Pattern(Case.ValueLength);
    FIELD Field(Case.MaxChars, Value);
    Dialog.Typed = std::nullopt;
    UINTN Before = PoolBlocks();
    ASSERT_EQ(EditSetupString(Field.Data(), Case.MaxChars, u"Serial Number", 1), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Before);
    EXPECT_EQ(Dialog.Title, u"");
    // One character of the field is reserved for the terminator, so a field of 33 accepts 32.
    EXPECT_EQ(Dialog.MaxLength, Case.MaxChars - 1);
    EXPECT_EQ(Dialog.Fixed, (std::vector<UINT64>{0, 0}));
    // The five constant lines are the prompt, a blank, the setting line, another blank and the
    // hint; the pieces stand between the setting line and the second blank.
    ASSERT_EQ(Dialog.Lines.size(), 5 + Case.Pieces.size());
    EXPECT_EQ(Dialog.Lines[0].Text, u"Serial Number");
    EXPECT_EQ(Dialog.Lines[1].Text, u"");
    if (Case.Pieces.empty()) {
      EXPECT_EQ(Dialog.Lines[2].Text, kPrefix + Value);
    } else {
      EXPECT_EQ(Dialog.Lines[2].Text, kPrefix);
      std::u16string Joined;
      for (size_t Piece = 0; Piece < Case.Pieces.size(); Piece++) {
        const std::u16string &Line = *Dialog.Lines[3 + Piece].Text;
        EXPECT_EQ(Line.substr(0, 4), u"    ");
        EXPECT_EQ(Line.size(), 4 + Case.Pieces[Piece]) << "piece " << Piece;
        // Joining the pieces without their four-space indent must give the value back, so nothing
        // is lost or repeated where it was cut.
        Joined += Line.substr(4);
      }
      EXPECT_EQ(Joined, Value);
    }
    EXPECT_EQ(Dialog.Lines[3 + Case.Pieces.size()].Text, u"");
    EXPECT_EQ(Dialog.Lines.back().Text, kHint);
    for (size_t Index = 0; Index < Dialog.Lines.size(); Index++) {
      EXPECT_EQ(Dialog.Lines[Index].Kind, Index + 1 == Dialog.Lines.size() ? DIALOG_LINE_KIND_HINT : DIALOG_LINE_KIND_NORMAL);
      EXPECT_EQ(Dialog.Lines[Index].Reserved, 0u);
    }
    EXPECT_EQ(std::u16string(Field.Data(), Value.size()), Value) << "nothing typed: the field is kept";
  }
}

TEST_F(DialogsTest, WithoutTheHintTheLastLineIsBlank) {
  InstallDialog();
  FIELD Field(250, u"3K7a");
  ASSERT_EQ(EditSetupString(Field.Data(), 250, u"Feature Byte", 0), EFI_SUCCESS);
  // The line count is the same as with the hint: the last line stays but is empty and of the
  // normal kind.
  ASSERT_EQ(Dialog.Lines.size(), 5u);
  EXPECT_EQ(Dialog.Lines[2].Text, kPrefix + u"3K7a");
  EXPECT_EQ(Dialog.Lines[4].Text, u"");
  EXPECT_EQ(Dialog.Lines[4].Kind, DIALOG_LINE_KIND_NORMAL);
}

// What ends up in the field: (value before, what the user typed, field after).
TEST_F(DialogsTest, ConfirmedEntriesAndTheFieldAfterwards) {
  InstallDialog();
  struct CASE {
    const char *Name;
    std::u16string Before;
    std::optional<std::u16string> Typed;
    std::optional<UINT16> Length;  // as the service reports it
    UINT8 Hint;
    std::u16string After;          // the field's characters up to MaxChars, zeros as \0
  };
  const UINT16 MaxChars = 12;
  // The expectation covers all 12 characters, so remains of the old value behind the new
  // terminator are caught: "NEW" over "OLD-VALUE" must leave nine zeros.
  auto Padded = [&](std::u16string Text) {
    Text.resize(MaxChars, u'\0');
    return Text;
  };
  // The field takes 11 characters and a terminator, so the 16-character entry ends at K. In the
  // case with length 9, the text buffer has room for just "AB" and its terminator, so copying must
  // stop at the terminator and not trust the length. A single space clears the field with or
  // without the hint; two spaces are an ordinary value.
  const CASE Cases[] = {
      {"short entry", u"OLD-VALUE", u"NEW", std::nullopt, 1, Padded(u"NEW")},
      {"entry filling the field", u"x", u"ABCDEFGHIJK", std::nullopt, 1, Padded(u"ABCDEFGHIJK")},
      {"longer than the field takes", u"x", u"ABCDEFGHIJKLMNOP", std::nullopt, 1, Padded(u"ABCDEFGHIJK")},
      {"length beyond the text", u"OLD", u"AB", 9, 1, Padded(u"AB")},
      {"space and Enter clear", u"OLD-VALUE", u" ", std::nullopt, 1, Padded(u"")},
      {"space and Enter clear without the hint", u"OLD-VALUE", u" ", std::nullopt, 0, Padded(u"")},
      {"two spaces are kept", u"OLD", u"  ", std::nullopt, 1, Padded(u"  ")},
      {"nothing typed keeps the field", u"OLD-VALUE", u"", std::nullopt, 1, Padded(u"OLD-VALUE")},
      {"no text at all keeps the field", u"OLD-VALUE", std::nullopt, std::nullopt, 1, Padded(u"OLD-VALUE")},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FIELD Field(MaxChars, Case.Before);
    Dialog.Typed = Case.Typed;
    Dialog.Length = Case.Length;
    UINTN Before = PoolBlocks();
    EXPECT_EQ(EditSetupString(Field.Data(), MaxChars, u"Prompt", Case.Hint), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Field.Data(), MaxChars), Case.After);
    EXPECT_EQ(PoolBlocks(), Before);
  }
}

// A field of ASCII blanks reads as U+2020 characters: it is shown as blank and, confirmed with
// nothing typed, written back as one space, a terminator and the old bytes.
TEST_F(DialogsTest, BlankFilledFieldBecomesOneSpace) {
  InstallDialog();
  const UINT16 MaxChars = 33;
  std::u16string Blanks(MaxChars, (CHAR16)0x2020);
  // The rewrite does not depend on the answer: after EFI_ABORTED the field holds the same
  // characters as after a confirmed empty entry.
  for (EFI_STATUS Answer : {EFI_SUCCESS, EFI_ABORTED}) {
    SCOPED_TRACE(Answer);
    FIELD Field(MaxChars, Blanks);
    Dialog.Status = Answer;
    Dialog.Typed = u"";
    EXPECT_EQ(EditSetupString(Field.Data(), MaxChars, u"Serial Number", 1), Answer);
    ASSERT_EQ(Dialog.Lines.size(), 5u);
    EXPECT_EQ(Dialog.Lines[2].Text, kPrefix);
    // Only the first two characters change; the other 31 keep their 0x2020.
    std::u16string Expected = Blanks;
    Expected[0] = u' ';
    Expected[1] = u'\0';
    EXPECT_EQ(std::u16string(Field.Data(), MaxChars), Expected);
  }
}

TEST_F(DialogsTest, AllSpaceValueShowsTheBarePrefix) {
  InstallDialog();
  FIELD Field(20, u"    ");
  ASSERT_EQ(EditSetupString(Field.Data(), 20, u"Prompt", 1), EFI_SUCCESS);
  EXPECT_EQ(Dialog.Lines[2].Text, kPrefix);
}

// A value with no terminator inside its field: all but its last character is shown, and the
// field is never read past (the sanitizer watches the field's exact allocation).
TEST_F(DialogsTest, ValueWithoutTerminatorIsShownAndEditedWithinItsField) {
  InstallDialog();
  // 2 is the smallest size the editor accepts. 74 shows 73 characters, the most that fit beside
  // the prefix on one line, and 250 shows 249, which are split into pieces.
  for (UINT16 MaxChars : {2, 15, 33, 74, 250}) {
    SCOPED_TRACE(MaxChars);
    std::u16string Full = Pattern(MaxChars);
    FIELD Field(MaxChars, Full);
    Dialog.Typed = u"";
    ASSERT_EQ(EditSetupString(Field.Data(), MaxChars, u"Prompt", 1), EFI_SUCCESS);
    std::u16string Shown = *Dialog.Lines[2].Text;
    // Starts at the first possible piece and stops before the closing blank and hint. With five
    // lines, 3 + 2 < 5 is false, so nothing is added.
    for (size_t Line = 3; Line + 2 < Dialog.Lines.size(); Line++) {
      Shown += Dialog.Lines[Line].Text->substr(4);
    }
    EXPECT_EQ(Shown, kPrefix + Full.substr(0, MaxChars - 1));
    EXPECT_EQ(std::u16string(Field.Data(), MaxChars), Full) << "nothing typed: untouched";

    Dialog.Typed = u"Z";
    ASSERT_EQ(EditSetupString(Field.Data(), MaxChars, u"Prompt", 1), EFI_SUCCESS);
    // The whole field is expected to be zero behind the Z, including the last character, where the
    // old value had no terminator.
    std::u16string Expected(MaxChars, u'\0');
    Expected[0] = u'Z';
    EXPECT_EQ(std::u16string(Field.Data(), MaxChars), Expected);
  }
}

TEST_F(DialogsTest, CancelledOrFailedEntryLeavesTheField) {
  InstallDialog();
  for (EFI_STATUS Answer : {EFI_ABORTED, EFI_DEVICE_ERROR, EFI_NOT_READY}) {
    SCOPED_TRACE(Answer);
    FIELD Field(33, u"KEEP-ME");
    Dialog.Status = Answer;
    Dialog.Typed = u"NEW";
    UINTN Before = PoolBlocks();
    EXPECT_EQ(EditSetupString(Field.Data(), 33, u"Prompt", 1), Answer);
    // Compares all 33 characters, so a change behind the terminator would be noticed as well.
    EXPECT_EQ(Field.Chars, FIELD(33, u"KEEP-ME").Chars);
    EXPECT_EQ(PoolBlocks(), Before);
  }
}

TEST_F(DialogsTest, EditorRefusals) {
  FIELD Field(33, u"KEEP");
  // No dialog service yet.
  EXPECT_EQ(EditSetupString(Field.Data(), 33, u"Prompt", 1), EFI_NOT_FOUND);
  InstallDialog();
  // A null prompt has a status of its own, while a null field or a size out of range gives
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(EditSetupString(Field.Data(), 33, nullptr, 1), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(EditSetupString(nullptr, 33, u"Prompt", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EditSetupString(Field.Data(), 1, u"Prompt", 1), EFI_INVALID_PARAMETER);
  // The buffer really has the size that is passed, one above the limit, so the refusal concerns
  // the size alone. At the other end, a size of 1 would have room for nothing but the terminator.
  FIELD Wide(SETUP_EDIT_MAX_CHARS + 1);
  EXPECT_EQ(EditSetupString(Wide.Data(), SETUP_EDIT_MAX_CHARS + 1, u"Prompt", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dialog.ReadCalls, 0u);
  EXPECT_EQ(std::u16string(Field.Data()), u"KEEP");
}

// The service is located once: the second editor reuses it even after it was uninstalled.
TEST_F(DialogsTest, DialogServiceIsLocatedOnce) {
  InstallDialog();
  FIELD Field(10, u"A");
  ASSERT_EQ(EditSetupString(Field.Data(), 10, u"Prompt", 1), EFI_SUCCESS);
  EXPECT_EQ(mSetupDialog, &Dialog.Protocol);
  // A new lookup would now fail, as in the refusal case without a service, so the second success
  // shows that the cached pointer was used.
  Setup.Machine->Faults().HideProtocol(gSetupDialogProtocolGuid);
  ASSERT_EQ(EditSetupString(Field.Data(), 10, u"Prompt", 1), EFI_SUCCESS);
  EXPECT_EQ(Dialog.ReadCalls, 2u);
}

TEST_F(DialogsTest, EditorAllocationFailuresReleaseEverythingAndKeepTheField) {
  InstallDialog();
  EMU_FAULTS &Faults = Setup.Machine->Faults();
  // 200 characters need three pieces, as two hold at most 180.
  const std::u16string Value = Pattern(200);  // long enough for pieces
  Dialog.Typed = u"NEW";
  FIELD Probe(250, Value);
  Faults.Clear();
  ASSERT_EQ(EditSetupString(Probe.Data(), 250, u"Prompt", 1), EFI_SUCCESS);
  unsigned Allocations = Faults.AllocationCalls();
  ASSERT_GT(Allocations, 8u);
  unsigned OutOfResources = 0;
  for (unsigned Nth = 1; Nth <= Allocations; Nth++) {
    SCOPED_TRACE(Nth);
    // A fresh field for each round, because a round that succeeds overwrites the value with "NEW".
    FIELD Field(250, Value);
    UINTN Before = PoolBlocks();
    Faults.Clear();
    Faults.FailAllocation(Nth);
    EFI_STATUS Status = EditSetupString(Field.Data(), 250, u"Prompt", 1);
    Faults.Clear();
    EXPECT_EQ(PoolBlocks(), Before);
    if (Status == EFI_SUCCESS) {
      // A string that could not be fetched is shown as missing; the entry still counts.
      EXPECT_EQ(std::u16string(Field.Data()), u"NEW");
    } else {
      // Unlike the message box, the editor does not report EFI_NOT_FOUND here: a string it cannot
      // fetch does not stop the entry, and other failed allocations give this status with the
      // value unchanged.
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(std::u16string(Field.Data(), 200), Value);
      OutOfResources++;
    }
  }
  EXPECT_GE(OutOfResources, 6u) << "the setting line, the line array, the pieces, the records, the typed text";
  FIELD Field(250, Value);
  Faults.FailAllocationsFrom(1);
  EXPECT_EQ(EditSetupString(Field.Data(), 250, u"Prompt", 1), EFI_OUT_OF_RESOURCES);
  Faults.Clear();
  EXPECT_EQ(std::u16string(Field.Data(), 200), Value);
}

}  // namespace
