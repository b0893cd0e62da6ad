// The platform's setup dialog service (the SetupUi image) on the emulated console: what its two
// windows draw and how they answer the keys queued on the console.
#include "Emulator.h"

#include <Protocol/SetupDialog.h>
#include <Uefi/Protocol/SimpleTextOut.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Lines as the service takes them: records and a NULL-terminated array of pointers to them.
struct LINES {
  // The records point into these strings and Pointers into the records, so the object must outlive
  // the dialog call and must not be copied: a copy's pointers would still lead to the original.
  std::vector<std::u16string> Texts;
  std::vector<DIALOG_LINE> Records;
  std::vector<DIALOG_LINE *> Pointers;
  LINES(std::initializer_list<std::pair<UINT8, std::u16string>> Lines) {
    // All texts are stored before the first c_str() is taken, because a growing vector moves its
    // strings and short ones keep their characters inside the object.
    for (auto &[Kind, Text] : Lines) {
      Texts.push_back(Text);
    }
    // Sized once, so the addresses collected in Pointers stay valid.
    Records.resize(Texts.size());
    size_t Index = 0;
    for (auto &[Kind, Text] : Lines) {
      Records[Index].Kind = Kind;
      Records[Index].Reserved = 0;
      Records[Index].Text = Texts[Index].c_str();
      Index++;
    }
    for (DIALOG_LINE &Record : Records) {
      Pointers.push_back(&Record);
    }
    Pointers.push_back(nullptr);
  }
  DIALOG_LINE **Data() { return Pointers.data(); }
};

// Built in the same passes as LINES, for the same pointer reasons. Value is what MessageBox hands
// back as the selection when the button is chosen.
struct BUTTONS {
  std::vector<std::u16string> Texts;
  std::vector<DIALOG_BUTTON> Records;
  std::vector<DIALOG_BUTTON *> Pointers;
  BUTTONS(std::initializer_list<std::pair<std::u16string, UINT64>> Buttons) {
    for (auto &[Text, Value] : Buttons) {
      Texts.push_back(Text);
    }
    // From here on Texts no longer grows, so the c_str() pointers stored in the records stay
    // valid.
    size_t Index = 0;
    Records.resize(Texts.size());
    for (auto &[Text, Value] : Buttons) {
      Records[Index].Text = Texts[Index].c_str();
      Records[Index].Value = Value;
      Index++;
    }
    for (DIALOG_BUTTON &Record : Records) {
      Pointers.push_back(&Record);
    }
    // The array carries no count; this null entry is what ends it.
    Pointers.push_back(nullptr);
  }
  DIALOG_BUTTON **Data() { return Pointers.data(); }
};

class SetupDialogTest : public ::testing::Test {
protected:
  // Running the image installs the protocol, so it can be located only afterwards. Each test gets
  // a fresh boot, which makes this the first instance.
  void SetUp() override {
    ASSERT_EQ(Boot->RunImage("SetupUi"), EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gSetupDialogProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Dialog = static_cast<SETUP_DIALOG_PROTOCOL *>(Interface);
  }

  EMU_SCREEN &Screen() { return Boot->Console().Screen(); }

  // The screen as it is when the key matching Which is read (the window is still up then).
  void SnapshotAt(std::function<bool(const EFI_KEY_DATA &)> Which) {
    Boot->Console().OnKeyRead([this, Which](const EFI_KEY_DATA &Key) {
      // Only the first matching key is recorded; later ones leave the snapshot alone, so a test
      // gets one snapshot.
      if (!Snapshot && Which(Key)) {
        Snapshot = Screen().ScreenText();
        SnapshotCursor = {Screen().CursorColumn(), Screen().CursorRow()};
        for (UINTN Row = 0; Row < Screen().Rows(); Row++) {
          // The cells are kept beside the text because colours and true column numbers cannot be
          // recovered from the multi-byte row text.
          std::vector<EMU_SCREEN_CELL> Cells;
          for (UINTN Column = 0; Column < Screen().Columns(); Column++) {
            Cells.push_back(Screen().Cell(Column, Row));
          }
          SnapshotCells.push_back(Cells);
        }
      }
    });
  }
  static bool IsEnter(const EFI_KEY_DATA &Key) { return Key.Key.UnicodeChar == CHAR_CARRIAGE_RETURN; }

  // Splits the snapshot at its line ends, so the index of a row matches the screen row and the
  // first index of SnapshotCells. Without a snapshot the result is empty and RowOf gives -1.
  std::vector<std::string> SnapshotRows() const {
    std::vector<std::string> Rows;
    std::string Text = Snapshot.value_or("");
    size_t Start = 0;
    for (size_t End; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1) {
      Rows.push_back(Text.substr(Start, End - Start));
    }
    return Rows;
  }
  // The snapshot row holding Text, or -1.
  int RowOf(const std::string &Text) const {
    std::vector<std::string> Rows = SnapshotRows();
    for (size_t Row = 0; Row < Rows.size(); Row++) {
      if (Rows[Row].find(Text) != std::string::npos) {
        return (int)Row;
      }
    }
    return -1;
  }

  // Passes the arguments these tests do not vary as zero. Length and Text are outputs, and on
  // success the caller owns Text and releases it through Take.
  EFI_STATUS ReadString(LINES &Lines, UINT16 MaxLength, UINT16 &Length, CHAR16 *&Text,
                        const CHAR16 *Title = u"Title") {
    return Dialog->ReadString(Title, 0, Lines.Data(), 0, MaxLength, &Length, &Text);
  }
  // Copies the text and frees the pool buffer, which the pool count check in ReadStringEditingKeys
  // relies on. "<null>" keeps a missing text distinct from an empty one.
  std::u16string Take(CHAR16 *Text) {
    std::u16string Result = Text != nullptr ? Text : u"<null>";
    if (Text != nullptr) {
      Boot->BootServices()->FreePool(Text);
    }
    return Result;
  }

  // Declared before Boot, which is started from it and is destroyed first.
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  SETUP_DIALOG_PROTOCOL *Dialog = nullptr;
  std::optional<std::string> Snapshot;
  std::pair<UINTN, UINTN> SnapshotCursor;
  std::vector<std::vector<EMU_SCREEN_CELL>> SnapshotCells;
};

TEST_F(SetupDialogTest, ReadStringDrawsAFramedWindowWithTheHintSetOff) {
  // The first value of each pair is the line's kind: 1 marks the hint, which is drawn under a rule
  // and in its own colour, while 0 is an ordinary line.
  LINES Lines{{0, u"Serial Number"}, {0, u""}, {0, u"Current Setting: ABC"}, {0, u""},
              {1, u"Press the space key followed by the enter key to clear current setting"}};
  // The hook goes in before the call because the window is gone once ReadString has returned.
  SnapshotAt(IsEnter);
  Boot->Console().QueueText("xyz\n");
  UINT16 Length = 0;
  CHAR16 *Text = nullptr;
  ASSERT_EQ(ReadString(Lines, 32, Length, Text, u"Edit"), EFI_SUCCESS);
  EXPECT_EQ(Length, 3);
  EXPECT_EQ(Take(Text), u"xyz");
  ASSERT_TRUE(Snapshot);

  int Top = RowOf("┌");
  int Prompt = RowOf("Serial Number");
  int Setting = RowOf("Current Setting: ABC");
  int Hint = RowOf("Press the space key followed by the enter key to clear current setting");
  int Field = RowOf("[xyz");
  int Bottom = RowOf("└");
  ASSERT_GE(Top, 0) << *Snapshot;
  EXPECT_NE(SnapshotRows()[Top].find(" Edit "), std::string::npos) << "the title in the top edge";
  EXPECT_LT(Top, Prompt);
  EXPECT_LT(Prompt, Setting);
  EXPECT_LT(Setting, Hint);
  EXPECT_LT(Hint, Field);
  EXPECT_LT(Field, Bottom);
  // The hint line: a rule above it, and its own colour.
  EXPECT_NE(SnapshotRows()[Hint - 1].find("├"), std::string::npos) << *Snapshot;
  size_t HintColumn = SnapshotRows()[Hint].find("Press");
  // Box drawing characters take three bytes in the row text; count cells instead.
  UINTN Column = 0;
  // Finds the column of the hint's first letter by cell, since a byte offset in the row text would
  // be too large after the frame character.
  while (Column < Screen().Columns() && SnapshotCells[Hint][Column].Char != u'P') {
    Column++;
  }
  ASSERT_NE(HintColumn, std::string::npos);
  EXPECT_EQ(SnapshotCells[Hint][Column].Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  UINTN PromptColumn = 0;
  while (SnapshotCells[Prompt][PromptColumn].Char != u'S') {
    PromptColumn++;
  }
  EXPECT_EQ(SnapshotCells[Prompt][PromptColumn].Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  // The window is centred: as many free columns left of the frame as right of it.
  UINTN Left = 0;
  while (SnapshotCells[Top][Left].Char != BOXDRAW_DOWN_RIGHT) {
    Left++;
  }
  // Scans from the right edge inwards to the frame's other corner, so Screen().Columns() - 1 -
  // Right is the number of free columns on that side.
  UINTN Right = Screen().Columns() - 1;
  while (SnapshotCells[Top][Right].Char != BOXDRAW_DOWN_LEFT) {
    Right--;
  }
  // The values are unsigned, so the smaller is subtracted from the larger to avoid wrapping. One
  // column of difference is allowed for an odd remainder: on 80 columns a frame from 4 to 74
  // leaves 4 and 5.
  EXPECT_LE(Left > Screen().Columns() - 1 - Right ? Left - (Screen().Columns() - 1 - Right)
                                                  : (Screen().Columns() - 1 - Right) - Left,
            1u);
  // The cursor waits after the typed text, in the field.
  EXPECT_EQ(SnapshotCursor.second, (UINTN)Field);
  // The cursor stands one cell past the last typed character, so the cell to its left holds the
  // 'z' of "xyz".
  EXPECT_EQ(SnapshotCells[Field][SnapshotCursor.first - 1].Char, u'z');
}

TEST_F(SetupDialogTest, ReadStringEditingKeys) {
  // MaxLength counts characters without the terminator. Text is "<null>" where the call must
  // return no string.
  struct CASE {
    const char *Name;
    std::vector<EFI_KEY_DATA> Keys;
    UINT16 MaxLength;
    EFI_STATUS Status;
    std::u16string Text;
  };
  // Joins typed text and single special keys into one queue, in the order given.
  auto Keys = [](std::initializer_list<std::vector<EFI_KEY_DATA>> Parts) {
    std::vector<EFI_KEY_DATA> All;
    for (auto &Part : Parts) {
      All.insert(All.end(), Part.begin(), Part.end());
    }
    return All;
  };
  const EFI_KEY_DATA Backspace = EmuCharKey(CHAR_BACKSPACE);
  const EFI_KEY_DATA Esc = EmuKey(SCAN_ESC);
  // An empty entry and a lone space come back as different texts, and the identity editors need
  // that to tell "keep" from "clear". Characters beyond MaxLength are dropped without an error, so
  // a limit of 0 still succeeds with an empty string. When the queue runs dry before Enter or Esc,
  // the call ends with EFI_NOT_READY.
  const CASE Cases[] = {
      {"typed and confirmed", EmuTextKeys("DZ-1234\n"), 32, EFI_SUCCESS, u"DZ-1234"},
      {"backspace", Keys({EmuTextKeys("abc"), {Backspace, Backspace}, EmuTextKeys("Z\n")}), 32, EFI_SUCCESS, u"aZ"},
      {"backspace on nothing", Keys({{Backspace}, EmuTextKeys("q\n")}), 32, EFI_SUCCESS, u"q"},
      {"MaxLength honoured", EmuTextKeys("abcdefgh\n"), 4, EFI_SUCCESS, u"abcd"},
      {"nothing typed", EmuTextKeys("\n"), 32, EFI_SUCCESS, u""},
      {"a lone space", EmuTextKeys(" \n"), 32, EFI_SUCCESS, u" "},
      {"other keys ignored", Keys({{EmuKey(SCAN_UP), EmuKey(SCAN_F10), EmuCharKey(CHAR_TAB)}, EmuTextKeys("k\n")}),
       32, EFI_SUCCESS, u"k"},
      {"MaxLength 0", EmuTextKeys("abc\n"), 0, EFI_SUCCESS, u""},
      {"Esc cancels", Keys({EmuTextKeys("abc"), {Esc}}), 32, EFI_ABORTED, u"<null>"},
      {"no key can come", EmuTextKeys("abc"), 32, EFI_NOT_READY, u"<null>"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    LINES Lines{{0, u"Prompt"}};
    Boot->Console().QueueKeys(Case.Keys);
    // A value no case can produce as a length, so a write on a failing path would show.
    UINT16 Length = 0xBEEF;
    CHAR16 *Text = nullptr;
    UINTN Before = Boot->Allocations().PoolCount;
    EXPECT_EQ(ReadString(Lines, Case.MaxLength, Length, Text), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Length, Case.Text.size());
    } else {
      EXPECT_EQ(Length, 0xBEEF) << "left as it was";
    }
    EXPECT_EQ(Take(Text), Case.Text);
    // Take has freed the returned text by now, so any difference is pool the service itself kept.
    EXPECT_EQ(Boot->Allocations().PoolCount, Before);
    // A key left over here would be read by the next case.
    EXPECT_EQ(Boot->Console().QueuedKeys(), 0u);
  }
}

// A field wider than the window: the end of the text stays in view.
TEST_F(SetupDialogTest, LongEntryScrollsInItsField) {
  std::string Long;
  // Lower case for the first 40 and upper case for the other 80 keep the repeating alphabet from
  // making the start look like the end: "abcdefghij" occurs only at the beginning.
  for (int Index = 0; Index < 120; Index++) {
    Long += (char)((Index < 40 ? 'a' : 'A') + Index % 26);  // the first 40 lower case
  }
  LINES Lines{{0, u"Feature Byte"}};
  SnapshotAt(IsEnter);
  Boot->Console().QueueText(Long + "\n");
  UINT16 Length = 0;
  CHAR16 *Text = nullptr;
  ASSERT_EQ(ReadString(Lines, 249, Length, Text), EFI_SUCCESS);
  EXPECT_EQ(Length, 120);
  EXPECT_EQ(Take(Text), std::u16string(Long.begin(), Long.end()));
  ASSERT_TRUE(Snapshot);
  // The last 40 characters must stand together on one row, which shows that the field follows the
  // end of the text.
  int Field = RowOf(Long.substr(Long.size() - 40));
  ASSERT_GE(Field, 0) << *Snapshot;
  EXPECT_EQ(SnapshotRows()[Field].find(Long.substr(0, 10)), std::string::npos) << "scrolled out";
  for (const std::string &Row : SnapshotRows()) {
    // The size is in bytes, and a box drawing character takes three, hence the factor.
    EXPECT_LE(Row.size(), 3 * Screen().Columns());
  }
}

TEST_F(SetupDialogTest, LongLinesWrapInsideTheWindow) {
  std::u16string Long;
  for (int Index = 0; Index < 150; Index++) {
    Long += (CHAR16)(u'a' + Index % 26);
  }
  LINES Lines{{0, Long}};
  // Button and title are upper case, so the lower-case letters counted below can only come from
  // the long line.
  BUTTONS Buttons{{u"OK", 0}};
  SnapshotAt(IsEnter);
  Boot->Console().QueueEnter();
  UINT64 Selection = 99;
  ASSERT_EQ(Dialog->MessageBox(u"T", 0, Lines.Data(), Buttons.Data(), 0, 1, 0, 0, &Selection, 0, 0, 1), EFI_SUCCESS);
  ASSERT_TRUE(Snapshot);
  // Every character of the line is on the screen, in order, inside the frame.
  std::u16string Shown;
  // Every vertical edge toggles Inside, so letters count only between the left and right frame.
  // Going row by row joins the wrapped pieces again; a lost, repeated or overflowing letter would
  // make Shown differ from Long.
  for (const auto &Row : SnapshotCells) {
    bool Inside = false;
    for (const EMU_SCREEN_CELL &Cell : Row) {
      if (Cell.Char == BOXDRAW_VERTICAL) {
        Inside = !Inside;
      } else if (Inside && Cell.Char >= u'a' && Cell.Char <= u'z') {
        Shown += Cell.Char;
      }
    }
  }
  EXPECT_EQ(Shown, Long);
}

TEST_F(SetupDialogTest, MessageBoxButtons) {
  // Selection is the button's Value, not its index. The loop presets it to 99, which must survive
  // when no button was chosen.
  struct CASE {
    const char *Name;
    std::vector<EFI_KEY_DATA> Keys;
    EFI_STATUS Status;
    UINT64 Selection;
  };
  // With two buttons the wrap shows quickly: Left from the first lands on the second, and two Tabs
  // return to the first.
  const CASE Cases[] = {
      {"Enter takes the first", {EmuCharKey(CHAR_CARRIAGE_RETURN)}, EFI_SUCCESS, 11},
      {"Right, Enter the second", {EmuKey(SCAN_RIGHT), EmuCharKey(CHAR_CARRIAGE_RETURN)}, EFI_SUCCESS, 22},
      {"Tab wraps round", {EmuCharKey(CHAR_TAB), EmuCharKey(CHAR_TAB), EmuCharKey(CHAR_CARRIAGE_RETURN)}, EFI_SUCCESS, 11},
      {"Left wraps round", {EmuKey(SCAN_LEFT), EmuCharKey(CHAR_CARRIAGE_RETURN)}, EFI_SUCCESS, 22},
      {"Esc dismisses", {EmuKey(SCAN_ESC)}, EFI_ABORTED, 99},
      {"no key can come", {}, EFI_NOT_READY, 99},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    LINES Lines{{0, u"Passwords are not the same, Please try again"}, {0, u"Second line"}};
    BUTTONS Buttons{{u"Yes", 11}, {u"No", 22}};
    Boot->Console().QueueKeys(Case.Keys);
    UINT64 Selection = 99;
    EXPECT_EQ(Dialog->MessageBox(u"Box", 0, Lines.Data(), Buttons.Data(), 0, 1, 0, 0, &Selection, 0, 0, 1),
              Case.Status);
    EXPECT_EQ(Selection, Case.Selection);
  }
}

TEST_F(SetupDialogTest, MessageBoxShowsItsLinesAndButton) {
  LINES Lines{{0, u"Invalid Feature Byte - CRC failed"}};
  BUTTONS Buttons{{u"OK", 0}};
  SnapshotAt(IsEnter);
  Boot->Console().QueueEnter();
  // Read before the box opens, to be compared at the end with what the box leaves behind.
  const INT32 Attribute = Screen().Mode()->Attribute;
  // The selection pointer is null here: a caller with a single button need not ask which one was
  // chosen.
  EXPECT_EQ(Dialog->MessageBox(u"Feature Byte", 0, Lines.Data(), Buttons.Data(), 0, 1, 0, 0, nullptr, 0, 0, 1),
            EFI_SUCCESS);
  ASSERT_TRUE(Snapshot);
  int Line = RowOf("Invalid Feature Byte - CRC failed");
  int Button = RowOf("[ OK ]");
  ASSERT_GE(Line, 0) << *Snapshot;
  EXPECT_GT(Button, Line);
  EXPECT_NE(SnapshotRows()[RowOf("┌")].find(" Feature Byte "), std::string::npos);
  UINTN Column = 0;
  // The first '[' in the row opens the button, and its cell carries the highlight of the selected
  // button.
  while (SnapshotCells[Button][Column].Char != u'[') {
    Column++;
  }
  EXPECT_EQ(SnapshotCells[Button][Column].Attribute, EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY)) << "selected";
  EXPECT_EQ(Screen().Mode()->Attribute, Attribute) << "the console's attribute is put back";
}

TEST_F(SetupDialogTest, ASecondServiceIsNotInstalled) {
  // SetUp has already run the image once, so this run finds the service present and must refuse
  // with a message on the console.
  EXPECT_EQ(Boot->RunImage("SetupUi"), EFI_ALREADY_STARTED);
  EXPECT_NE(Boot->ConsoleText().find("SetupUi: setup dialog service not installed: Already started"),
            std::string::npos)
      << Boot->ConsoleText();
}

}  // namespace
