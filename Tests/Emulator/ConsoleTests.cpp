// The emulated console: the screen behind ConOut, the key queue behind ConIn and the extended
// text input protocol, waits for keys, the terminal decoder, and an image driving it all.
#include "EmuTestFixture.h"

#include "ConsoleTestImage.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace {
using OUT_PROTOCOL = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// The three members are initialised in declaration order and each builds on what comes before: St
// needs Boot, which must already exist when the EmuTest base has been constructed, and Out needs
// St. Moving Out above St would read St before it is set. Screen is a reference to the console's
// live screen, so a test sees each write without fetching it again.
class EmuConsoleTest : public EmuTest {
protected:
  EFI_SYSTEM_TABLE *St = Boot->SystemTable();
  OUT_PROTOCOL *Out = St->ConOut;
  EMU_SCREEN &Screen = Boot->Console().Screen();

  // OutputString takes a mutable, null-terminated CHAR16 string, so the text is copied first and
  // the copy's buffer is passed. A null character inside Text would end the output there. The
  // status is returned rather than checked, because one test expects a warning.
  EFI_STATUS Write(const std::u16string &Text) {
    std::u16string Copy = Text;
    return Out->OutputString(Out, reinterpret_cast<CHAR16 *>(Copy.data()));
  }
  // Both fields start at 0xFFFF so that a field the call leaves unwritten cannot pass for
  // SCAN_NULL or CHAR_NULL. A failed read is recorded with EXPECT because the fatal ASSERT macros
  // cannot be used in a function that returns a value; the caller then receives the 0xFFFF key.
  EFI_INPUT_KEY Read() {
    EFI_INPUT_KEY Key{0xFFFF, 0xFFFF};
    EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
    return Key;
  }
  // Looks the protocol up on the handle the system table names for console input. If the lookup
  // fails the test is marked failed and the result depends on Interface, which starts out null.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx() {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(St->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, &Interface), EFI_SUCCESS);
    return static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Interface);
  }
};

std::string Repeat(char C, size_t Count) { return std::string(Count, C); }

// ---------------------------------------------------------------------------------------------
// Output: what ends up in which cell, and where the cursor rests.

struct OUTPUT_CASE {
  const char *Name;
  // Receives the protocol itself, for cursor moves, and a writer bound to the fixture's Write,
  // since these lambdas stand outside the fixture's members and cannot call it directly.
  std::function<void(OUT_PROTOCOL *, std::function<EFI_STATUS(const std::u16string &)>)> Do;
  // Only the rows listed here are compared. RowText drops trailing blanks but keeps leading ones,
  // so an empty row is "" and text starting at column 2 is "  cd".
  std::vector<std::pair<UINTN, std::string>> Rows;  // row, its text
  UINTN CursorColumn;
  UINTN CursorRow;
};

// Each case gives the text of some rows and the final cursor position. The pairs around a limit
// matter most: 80 characters fill row 0 and already move the cursor to (0, 1), while 85 leave five
// characters on row 1 and the cursor at (5, 1).
TEST_F(EmuConsoleTest, OutputLandsInTheCellsARealConsoleWouldUse) {
  const std::vector<OUTPUT_CASE> Cases = {
      {"CR LF starts the next row", [](auto *, auto W) { W(u"ab\r\ncd"); }, {{0, "ab"}, {1, "cd"}}, 2, 1},
      {"LF alone keeps the column", [](auto *, auto W) { W(u"ab\ncd"); }, {{0, "ab"}, {1, "  cd"}}, 4, 1},
      {"CR returns to overwrite", [](auto *, auto W) { W(u"abcd\rxy"); }, {{0, "xycd"}}, 2, 0},
      {"BS moves left without erasing", [](auto *, auto W) { W(u"abc\b\bX"); }, {{0, "aXc"}}, 2, 0},
      {"BS at column 0 stays", [](auto *, auto W) { W(u"\bq"); }, {{0, "q"}}, 1, 0},
      {"wraps at column 80", [](auto *, auto W) { W(std::u16string(85, u'x')); },
       {{0, Repeat('x', 80)}, {1, "xxxxx"}}, 5, 1},
      {"the 80th character moves the cursor to the next row", [](auto *, auto W) { W(std::u16string(80, u'y')); },
       {{0, Repeat('y', 80)}, {1, ""}}, 0, 1},
      {"scrolls at row 25",
       [](auto *, auto W) {
         for (int Line = 0; Line <= 25; Line++) {
           W(u"line " + EmuUcs2FromUtf8(std::to_string(Line)) + (Line < 25 ? u"\r\n" : u""));
         }
       },
       {{0, "line 1"}, {23, "line 24"}, {24, "line 25"}}, 7, 24},
      {"writing the bottom-right cell scrolls",
       [](auto *O, auto W) {
         // Gives row 0 some content, so that its disappearance proves the scroll.
         W(u"top");
         O->SetCursorPosition(O, 79, 24);
         // The 'a' lands in (79, 24) and the cursor's move to a next row scrolls the screen. The
         // 'a' is therefore found in row 23, and 'b' goes to column 0 of the fresh row 24.
         W(u"ab");
       },
       {{0, ""}, {23, Repeat(' ', 79) + "a"}, {24, "b"}}, 1, 24},
      {"SetCursorPosition then output overwrites",
       [](auto *O, auto W) {
         W(u"hello world");
         O->SetCursorPosition(O, 6, 0);
         W(u"WORLD");
         O->SetCursorPosition(O, 2, 3);
         W(u"L");
       },
       {{0, "hello WORLD"}, {3, "  L"}}, 3, 3},
      {"box drawing and arrows are stored as themselves",
       [](auto *, auto W) {
         // Six characters must take six cells, hence cursor column 6, although each of them is
         // three bytes long in the UTF-8 text that RowText returns.
         W(std::u16string{BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOUBLE_DOWN_LEFT, ARROW_UP, ARROW_DOWN,
                          GEOMETRICSHAPE_RIGHT_TRIANGLE});
       },
       {{0, "┌─╗↑↓►"}}, 6, 0},
      {"width markers take no cell", [](auto *, auto W) { W(std::u16string{u'a', WIDE_CHAR, u'b', NARROW_CHAR, u'c'}); },
       {{0, "abc"}}, 3, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // All cases share one screen, so each must start from a blank one with the cursor at the
    // origin. ASSERT stops the test here because later results would mean nothing after a failed
    // reset.
    ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
    Case.Do(Out, [&](const std::u16string &Text) { return Write(Text); });
    for (const auto &[Row, Text] : Case.Rows) {
      EXPECT_EQ(Screen.RowText(Row), Text) << "row " << Row;
    }
    EXPECT_EQ(Screen.CursorColumn(), Case.CursorColumn);
    EXPECT_EQ(Screen.CursorRow(), Case.CursorRow);
    // The cursor is held in two places, the emulator's screen and the protocol's Mode structure
    // that images read, and both must agree. Mode uses signed INT32 fields, hence the casts.
    EXPECT_EQ(Out->Mode->CursorColumn, (INT32)Case.CursorColumn);
    EXPECT_EQ(Out->Mode->CursorRow, (INT32)Case.CursorRow);
  }
}

TEST_F(EmuConsoleTest, CellsKeepTheAttributeTheyWereWrittenWith) {
  // Setting an attribute affects later writes only. Two cells are written in white on blue and one
  // in yellow on red, and the first two must not change when the second attribute is set.
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  Write(u"ab");
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED)), EFI_SUCCESS);
  Write(u"c");
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED));
  EXPECT_EQ(Screen.Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(Screen.Cell(1, 0).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(Screen.Cell(2, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED));
  EXPECT_EQ(Screen.Cell(2, 0).Char, u'c');
  EXPECT_EQ(Screen.Cell(3, 0).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));  // untouched
  // A row scrolled in takes the current attribute.
  Out->SetCursorPosition(Out, 0, 24);
  // A line feed on the last row scrolls without writing a character, so cell (40, 24) can only
  // have got its colours from the scroll.
  Write(u"\n");
  EXPECT_EQ(Screen.Cell(40, 24).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED));
  // EFI_TEXT_ATTR keeps the foreground in the low four bits and the background in the three above
  // them, so 0x80 lies outside what an attribute can hold. The refused call must leave the current
  // attribute as it was.
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED));
}

TEST_F(EmuConsoleTest, ClearScreenBlanksEveryCellInTheCurrentAttributeAndHomesTheCursor) {
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  Write(u"some\r\ntext");
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_BLACK, EFI_CYAN));
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  // ScreenText ends every row with a newline after dropping its trailing blanks, so a blank 25-row
  // screen is exactly 25 newlines.
  EXPECT_EQ(Screen.ScreenText(), std::string(25, '\n'));
  // Checks a sample rather than all 2000 cells. Steps of 6 and 13 visit rows 0, 6, 12, 18 and 24
  // and columns 0 to 78, so the first and last rows are included, as are cells that never held
  // text.
  for (UINTN Row = 0; Row < 25; Row += 6) {
    for (UINTN Column = 0; Column < 80; Column += 13) {
      EXPECT_EQ(Screen.Cell(Column, Row).Attribute, EFI_TEXT_ATTR(EFI_BLACK, EFI_CYAN)) << Column << "," << Row;
    }
  }
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 0);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_BLACK, EFI_CYAN));
}

TEST_F(EmuConsoleTest, CursorStaysInsideTheModeAndItsVisibilityIsPublished) {
  // The last valid position is (79, 24), because columns and rows count from 0. The two refused
  // moves that follow each exceed one limit by one, and the cursor must stay where this call put
  // it.
  EXPECT_EQ(Out->SetCursorPosition(Out, 79, 24), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->CursorColumn, 79);
  EXPECT_EQ(Out->Mode->CursorRow, 24);
  ASSERT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->CursorVisible, FALSE);
  EXPECT_FALSE(Screen.CursorVisible());
  ASSERT_EQ(Out->EnableCursor(Out, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->CursorVisible, TRUE);
}

TEST_F(EmuConsoleTest, GlyphsTheConsoleLacksAreSkippedAndReported) {
  // A control character and an unpaired surrogate sit between the letters. Neither takes a cell,
  // so the letters end up side by side as "abc", and output goes on after each of them.
  std::u16string Text{u'a', 0x0007, u'b', 0xD800, u'c'};
  // EFI_WARN_UNKNOWN_GLYPH is a warning, not an error: the remaining text has been written.
  EXPECT_EQ(Write(Text), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(Screen.RowText(0), "abc");
  std::u16string Bad{u'x', 0x0001};
  // CR, LF and BS count as supported because the console acts on them, unlike 0x0001 in Bad. The
  // accented letter and the Chinese character show that the supported set goes well beyond ASCII.
  std::u16string Good{u'x', u'\r', u'\n', u'\b', BOXDRAW_VERTICAL, 0x00E9, 0x4E2D};
  EXPECT_EQ(Out->TestString(Out, reinterpret_cast<CHAR16 *>(Bad.data())), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->TestString(Out, reinterpret_cast<CHAR16 *>(Good.data())), EFI_SUCCESS);
  EXPECT_EQ(Screen.RowText(0), "abc");  // TestString draws nothing
}

TEST_F(EmuConsoleTest, TheLogAndTheConsoleTextComeFromWhatWasWritten) {
  Write(u"first ");
  Write(u"line\r\n");
  Out->SetCursorPosition(Out, 0, 0);
  Write(u"over\r\n");
  // ConsoleText is the stream of what was written, in order, so the cursor move leaves no trace in
  // it and overwritten text is kept.
  EXPECT_EQ(Boot->ConsoleText(), "first line\r\nover\r\n");
  // Log lines are cut at line ends, not at calls: "first " and "line\r\n" came from two writes and
  // form one entry.
  EXPECT_EQ(Boot->Log().Lines(EMU_LOG_KIND::Console), (std::vector<std::string>{"first line", "over"}));
  // The screen shows the result of overwriting instead: "over" replaces the first four letters of
  // "first line", and the 't' of "first" remains.
  EXPECT_EQ(Screen.RowText(0), "overt line");
  // StdErr has a screen of its own.
  std::u16string Error = u"oops\r\n";
  St->StdErr->OutputString(St->StdErr, reinterpret_cast<CHAR16 *>(Error.data()));
  EXPECT_EQ(Boot->Console().ErrorScreen().RowText(0), "oops");
  // The main cursor was resting on row 1 after "over\r\n", so error text sent to the wrong screen
  // would show up here.
  EXPECT_EQ(Screen.RowText(1), "");
  EXPECT_TRUE(Boot->Log().Contains("stderr: oops"));
}

// ---------------------------------------------------------------------------------------------
// Modes.

TEST(EmuConsoleModes, TheDefaultConsoleHasMode0Only) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  OUT_PROTOCOL *Out = Boot->SystemTable()->ConOut;
  UINTN Columns = 0, Rows = 0;
  // MaxMode is a count, not the highest mode number: with a value of 1, only mode 0 exists.
  EXPECT_EQ(Out->Mode->MaxMode, 1);
  ASSERT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 0), EFI_SUCCESS);
}

TEST(EmuConsoleModes, AProfileModeCanBeSetAndClearsTheScreen) {
  EMU_MACHINE_CONFIG Config;
  // The null keeps slot 1 occupied so that the third entry is still mode 2. Sizes may also be
  // given as strings, in decimal or in hexadecimal, so "0x64" and "31" mean 100 columns by 31
  // rows.
  Config.ProfileJson = R"({"consoleModes": [[80, 25], null, ["0x64", "31"]]})";
  auto Machine = EMU_MACHINE::Create(Config);
  auto Boot = Machine->StartBoot();
  OUT_PROTOCOL *Out = Boot->SystemTable()->ConOut;
  EMU_SCREEN &Screen = Boot->Console().Screen();
  // The absent mode is counted too, so callers that loop up to MaxMode must expect QueryMode to
  // refuse a number in between.
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_UNSUPPORTED);  // no 80x50
  ASSERT_EQ(Out->QueryMode(Out, 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(Rows, 31u);

  std::u16string Text = u"before";
  // A colour other than the default is set and text is written first, so that the checks after
  // SetMode can tell what is cleared from what is kept.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  Out->OutputString(Out, reinterpret_cast<CHAR16 *>(Text.data()));
  ASSERT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 2);
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 0);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));  // the attribute stays
  EXPECT_EQ(Screen.Columns(), 100u);
  EXPECT_EQ(Screen.Rows(), 31u);
  EXPECT_EQ(Screen.RowText(0), "");
  // The new geometry: wrapping at 100, the cursor allowed up to (99, 30).
  std::u16string Long(103, u'z');
  // Of the 103 characters, 100 fill row 0 and three wrap to row 1. At the old width of 80, row 1
  // would hold 23.
  Out->OutputString(Out, reinterpret_cast<CHAR16 *>(Long.data()));
  EXPECT_EQ(Screen.RowText(1), "zzz");
  EXPECT_EQ(Out->SetCursorPosition(Out, 99, 30), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 100, 30), EFI_UNSUPPORTED);

  // Mode 1 is a number below MaxMode whose mode is absent, while mode 3 lies past the end. Both
  // must be refused with the current mode kept.
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->Mode, 2);
  EXPECT_EQ(Screen.RowText(1), "zzz");  // a refused mode change leaves the screen alone
  ASSERT_EQ(Out->SetMode(Out, 0), EFI_SUCCESS);
  EXPECT_EQ(Screen.Columns(), 80u);
}

TEST(EmuConsoleModes, MalformedModeListsAreRefusedWhenTheMachineIsCreated) {
  // Each list breaks one rule. Slot 0 has to be 80x25, and slot 1 has to be 80x50 or null. From
  // slot 2 on null is refused, as are repeats, zero sizes, entries without exactly two values and
  // text that is no number.
  const std::vector<std::pair<const char *, const char *>> Cases = {
      {"not an array", R"("80x25")"},
      {"empty", "[]"},
      {"mode 0 is not 80x25", "[[100, 31]]"},
      {"mode 1 is not 80x50", "[[80, 25], [100, 31]]"},
      {"a later mode absent", "[[80, 25], null, null]"},
      {"a repeated mode", "[[80, 25], null, [100, 31], [100, 31]]"},
      {"three numbers", "[[80, 25], [80, 50, 1]]"},
      {"zero rows", "[[80, 25], null, [100, 0]]"},
      {"not a number", R"([[80, 25], null, ["wide", 31]])"},
  };
  for (const auto &[Name, Modes] : Cases) {
    SCOPED_TRACE(Name);
    EMU_MACHINE_CONFIG Config;
    // Modes is pasted in unquoted as the JSON value, so each case must be valid JSON by itself;
    // otherwise the exception could come from parsing rather than from the rule under test.
    Config.ProfileJson = std::string(R"({"consoleModes": )") + Modes + "}";
    EXPECT_THROW(EMU_MACHINE::Create(Config), std::runtime_error);
  }
  // The counterpart to the refused lists: a full list with 80x50 in slot 1 is accepted, which
  // shows that the exceptions above come from the lists and not from the way the profile is built.
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = R"({"consoleModes": [[80, 25], [80, 50], [132, 43]]})";
  EXPECT_EQ(EMU_MACHINE::Create(Config)->ConsoleModes().size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Keys.

TEST_F(EmuConsoleTest, KeysAreReadInTheOrderTheyWereQueued) {
  EMU_CONSOLE &Console = Boot->Console();
  Console.QueueText("ab");
  Console.QueueScan(SCAN_UP);
  Console.QueueEnter();
  Console.QueueEsc();
  Console.QueueScan(SCAN_F10);
  // A newline in queued text becomes a carriage return key, the same key that QueueEnter gives.
  Console.QueueText("\n");
  // A key carries either a scan code or a character, with the other field zero. Both are compared
  // so that an arrow key, for example, cannot also deliver a character.
  const std::vector<std::pair<UINT16, CHAR16>> Expected = {
      {SCAN_NULL, u'a'}, {SCAN_NULL, u'b'}, {SCAN_UP, CHAR_NULL}, {SCAN_NULL, CHAR_CARRIAGE_RETURN},
      {SCAN_ESC, CHAR_NULL}, {SCAN_F10, CHAR_NULL}, {SCAN_NULL, CHAR_CARRIAGE_RETURN}};
  for (const auto &[Scan, Char] : Expected) {
    EFI_INPUT_KEY Key = Read();
    EXPECT_EQ(Key.ScanCode, Scan);
    EXPECT_EQ(Key.UnicodeChar, Char);
  }
  EFI_INPUT_KEY Key{};
  // With nothing queued, ReadKeyStroke returns at once with EFI_NOT_READY instead of waiting;
  // waiting is done through the WaitForKey event.
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY);
  Console.QueueText("xyz");
  ASSERT_EQ(St->ConIn->Reset(St->ConIn, FALSE), EFI_SUCCESS);  // drops what is queued
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY);
}

// OnKeyRead sees each key as it is read, not as it is queued; a shift key alone, which the
// simple protocol skips, is not reported.
TEST_F(EmuConsoleTest, OnKeyReadReportsEachKeyAsItIsRead) {
  EMU_CONSOLE &Console = Boot->Console();
  std::u16string Seen;
  // The callback holds a reference to the local Seen, so it must not run after this test's locals
  // are gone. It is removed below, before the last read.
  Console.OnKeyRead([&](const EFI_KEY_DATA &Key) { Seen += Key.Key.UnicodeChar; });
  Console.QueueText("a");
  Console.QueueKey(EmuKey(SCAN_NULL, CHAR_NULL, EFI_LEFT_SHIFT_PRESSED));
  Console.QueueText("bc");
  EXPECT_EQ(Seen, u"");
  EXPECT_EQ(Read().UnicodeChar, u'a');
  EXPECT_EQ(Seen, u"a");
  // This read passes over the lone shift key queued before 'b'. Had that key been reported, Seen
  // would have gained a null character and the final comparison would fail.
  EXPECT_EQ(Read().UnicodeChar, u'b');
  // A null callback switches reporting off; 'c' is still read normally but is not added to Seen.
  Console.OnKeyRead(nullptr);
  EXPECT_EQ(Read().UnicodeChar, u'c');
  EXPECT_EQ(Seen, u"ab");
}

TEST_F(EmuConsoleTest, WaitForKeyReturnsAtOnceWhenAKeyIsQueued) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, 10000000), EFI_SUCCESS);  // 1 s
  // The position in this array is what WaitForEvent reports: 0 for the key, 1 for the timer.
  EFI_EVENT Both[] = {St->ConIn->WaitForKey, Timer};
  Boot->Console().QueueText("k");
  // Starts at a value that is no valid position, so an Index left unwritten is noticed.
  UINTN Index = 99;
  ASSERT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Read().UnicodeChar, u'k');
  // The key is gone; the timer in the list still ends the wait, and then nothing can.
  ASSERT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  // The one-shot timer was used up by the previous wait and no key is queued, so neither event can
  // ever be signalled. The emulator reports this as an error where a real wait would hang.
  EXPECT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_NOT_READY);
}

TEST_F(EmuConsoleTest, AWaitForKeysFailsWhenNoKeyCanComeEvenWhileTimersRun) {
  EFI_EVENT Ticker = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Ticker), EFI_SUCCESS);
  // The period is in units of 100 ns, so this ticks every 10 ms. The timer is not in either wait
  // list; it is there to show that an endless supply of ticks does not keep a wait for keys alive.
  ASSERT_EQ(Bs->SetTimer(Ticker, TimerPeriodic, 100000), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = InputEx();
  EFI_EVENT Keys[] = {St->ConIn->WaitForKey, Ex->WaitForKeyEx};
  UINTN Index = 99;
  EXPECT_EQ(Bs->WaitForEvent(1, Keys, &Index), EFI_NOT_READY);
  // Both protocols' key events depend on the same queue, so listing the two together gives no
  // further way for the wait to end.
  EXPECT_EQ(Bs->WaitForEvent(2, Keys, &Index), EFI_NOT_READY);
  EXPECT_TRUE(Boot->Log().Contains("WaitForEvent: no key can come any more"));
  Boot->Console().QueueScan(SCAN_DOWN);
  // The address of the single event serves as an array of one. The earlier failed waits must not
  // prevent a key queued later from being noticed.
  ASSERT_EQ(Bs->WaitForEvent(1, &Ex->WaitForKeyEx, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
}

TEST_F(EmuConsoleTest, ReadKeyStrokeExReportsShiftAndToggleState) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = InputEx();
  ASSERT_NE(Ex, nullptr);
  EMU_CONSOLE &Console = Boot->Console();
  EFI_KEY_TOGGLE_STATE Toggle = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(Ex->SetState(Ex, &Toggle), EFI_SUCCESS);
  // Lacks EFI_TOGGLE_STATE_VALID, without which SetState refuses the value. The Caps Lock state
  // set before must survive, as the first read below checks.
  EFI_KEY_TOGGLE_STATE NotValid = EFI_NUM_LOCK_ACTIVE;
  EXPECT_EQ(Ex->SetState(Ex, &NotValid), EFI_UNSUPPORTED);
  Console.QueueKey(EmuCharKey(u'a', EFI_LEFT_CONTROL_PRESSED));
  Console.QueueKey(EmuKey(SCAN_NULL, CHAR_NULL, EFI_LEFT_SHIFT_PRESSED));  // shift alone
  Console.QueueKey(EmuKey(SCAN_F1, CHAR_NULL, EFI_RIGHT_ALT_PRESSED));
  Console.QueueText("b");
  EFI_KEY_DATA Key{};
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u'a');
  // Only the control bit was given when the key was queued; the state that is read also carries
  // the valid bit, which tells the reader that the shift bits have meaning.
  EXPECT_EQ(Key.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
  EXPECT_EQ(Key.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_SUCCESS);  // the shift key alone is not exposed
  EXPECT_EQ(Key.Key.ScanCode, SCAN_F1);
  EXPECT_EQ(Key.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_RIGHT_ALT_PRESSED);
  // The simple protocol reads the same queue.
  EXPECT_EQ(Read().UnicodeChar, u'b');
  // The queue is empty here, so the lone shift key was discarded when it was passed over, not left
  // for a later read.
  EXPECT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_NOT_READY);

  // EFI_KEY_STATE_EXPOSED asks for partial keys. The same lone shift key that was skipped above is
  // now returned, with no character and with the shift bit in its state.
  Toggle = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED;
  ASSERT_EQ(Ex->SetState(Ex, &Toggle), EFI_SUCCESS);
  Console.QueueKey(EmuKey(SCAN_NULL, CHAR_NULL, EFI_LEFT_SHIFT_PRESSED));
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, CHAR_NULL);
  EXPECT_EQ(Key.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
}

// Shared with RecordKey, because a notification function receives nothing but the key and has no
// context pointer through which to reach the test. A test using it must clear it first.
std::vector<EFI_KEY_DATA> mNotified;
EFI_STATUS EFIAPI RecordKey(EFI_KEY_DATA *KeyData) {
  mNotified.push_back(*KeyData);
  return EFI_SUCCESS;
}

TEST_F(EmuConsoleTest, KeyNotificationsRunForTheRegisteredKeyOnly) {
  mNotified.clear();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = InputEx();
  EMU_CONSOLE &Console = Boot->Console();
  EFI_KEY_DATA F2 = EmuKey(SCAN_F2);
  EFI_KEY_DATA ShiftedX = EmuCharKey(u'X', EFI_LEFT_SHIFT_PRESSED);
  VOID *Handle = nullptr;
  VOID *Again = nullptr;
  VOID *Shifted = nullptr;
  // Registering the same key with the same function twice yields one handle and one registration,
  // so the single F2 queued below is recorded once, not twice.
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &F2, RecordKey, &Handle), EFI_SUCCESS);
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &F2, RecordKey, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Handle);  // the same registration
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &ShiftedX, RecordKey, &Shifted), EFI_SUCCESS);

  Console.QueueScan(SCAN_F3);
  Console.QueueScan(SCAN_F2);
  Console.QueueKey(EmuCharKey(u'X'));                          // no shift: no match
  Console.QueueKey(EmuCharKey(u'X', EFI_RIGHT_SHIFT_PRESSED));  // another shift key: no match
  Console.QueueKey(EmuCharKey(u'X', EFI_LEFT_SHIFT_PRESSED));
  // Nothing has been read yet, so notifications run when a key is queued, unlike OnKeyRead. Of the
  // five keys only F2 and the X with the left shift match; the shift state must match exactly,
  // down to which shift key it is.
  ASSERT_EQ(mNotified.size(), 2u);
  EXPECT_EQ(mNotified[0].Key.ScanCode, SCAN_F2);
  EXPECT_EQ(mNotified[1].Key.UnicodeChar, u'X');
  EXPECT_EQ(Console.QueuedKeys(), 5u);  // notified keys are still read as usual
  // Running the notifications must leave the task priority level where it was.
  EXPECT_EQ(Boot->CurrentTpl(), (EFI_TPL)TPL_APPLICATION);

  // One call is enough although F2 was registered twice, since both registrations share this
  // handle. The handle is invalid from then on, and a second call is refused.
  ASSERT_EQ(Ex->UnregisterKeyNotify(Ex, Handle), EFI_SUCCESS);
  Console.QueueScan(SCAN_F2);
  EXPECT_EQ(mNotified.size(), 2u);
  EXPECT_EQ(Ex->UnregisterKeyNotify(Ex, Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex->RegisterKeyNotify(Ex, &F2, nullptr, &Handle), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// What a terminal sends.

TEST(EmuVtDecoder, TerminalInputBecomesUefiKeys) {
  struct CASE {
    const char *Bytes;
    std::vector<EFI_KEY_DATA> Keys;
  };
  // In modified sequences the number after the semicolon is one more than a bit mask of shift 1,
  // alt 2 and control 4, so 2 means shift, 3 alt and 5 control. When adding cases, note that a hex
  // escape in a C++ literal takes in every hex digit that follows: a letter from a to f straight
  // after \x1b needs a split literal.
  const std::vector<CASE> Cases = {
      {"a\xc3\xa9", {EmuCharKey(u'a'), EmuCharKey(0xE9)}},
      {"\r", {EmuCharKey(CHAR_CARRIAGE_RETURN)}},
      {"\x7f", {EmuCharKey(CHAR_BACKSPACE)}},
      {"\t", {EmuCharKey(CHAR_TAB)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {EmuKey(SCAN_UP), EmuKey(SCAN_DOWN), EmuKey(SCAN_RIGHT), EmuKey(SCAN_LEFT)}},
      {"\x1bOA", {EmuKey(SCAN_UP)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {EmuKey(SCAN_HOME), EmuKey(SCAN_END), EmuKey(SCAN_HOME), EmuKey(SCAN_END)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {EmuKey(SCAN_INSERT), EmuKey(SCAN_DELETE), EmuKey(SCAN_PAGE_UP), EmuKey(SCAN_PAGE_DOWN)}},
      {"\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~",
       {EmuKey(SCAN_F1), EmuKey(SCAN_F4), EmuKey(SCAN_F5), EmuKey(SCAN_F10), EmuKey(SCAN_F12)}},
      {"\x1b[1;2C\x1b[1;5A\x1b[15;3~",
       {EmuKey(SCAN_RIGHT, 0, EFI_LEFT_SHIFT_PRESSED), EmuKey(SCAN_UP, 0, EFI_LEFT_CONTROL_PRESSED),
        EmuKey(SCAN_F5, 0, EFI_LEFT_ALT_PRESSED)}},
      {"\x1b[Z", {EmuCharKey(CHAR_TAB, EFI_LEFT_SHIFT_PRESSED)}},
      {"\x1bx", {EmuCharKey(u'x', EFI_LEFT_ALT_PRESSED)}},
      {"\x01", {EmuCharKey(0x01, EFI_LEFT_CONTROL_PRESSED)}},
      {"\x1b\x1b", {EmuKey(SCAN_ESC), EmuKey(SCAN_ESC)}},
      {"\x1b[99~q", {EmuCharKey(u'q')}},  // an unknown sequence is dropped whole
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(EmuHexBytes(Case.Bytes, std::strlen(Case.Bytes)));
    EMU_VT_DECODER Decoder;
    Decoder.Feed(Case.Bytes);
    // Passing true flushes, which says that no more bytes will follow. The last Esc of the two-Esc
    // case needs this to count as a key.
    std::vector<EFI_KEY_DATA> Keys = Decoder.Take(true);
    ASSERT_EQ(Keys.size(), Case.Keys.size());
    for (size_t Index = 0; Index < Keys.size(); Index++) {
      // Compares the whole structure, so a wrong shift or toggle state fails as well as a wrong
      // key.
      EXPECT_EQ(std::memcmp(&Keys[Index], &Case.Keys[Index], sizeof(EFI_KEY_DATA)), 0) << "key " << Index;
    }
  }
}

TEST(EmuVtDecoder, AnIncompleteSequenceWaitsForTheRestUnlessFlushed) {
  EMU_VT_DECODER Decoder;
  // The 'z' is complete and can be taken at once, while the Esc and bracket could still become
  // many different keys and stay in the decoder.
  Decoder.Feed("z\x1b[");
  std::vector<EFI_KEY_DATA> Keys = Decoder.Take(false);
  ASSERT_EQ(Keys.size(), 1u);
  EXPECT_EQ(Keys[0].Key.UnicodeChar, u'z');
  EXPECT_TRUE(Decoder.Pending());
  // The kept bytes and this one together form the sequence for the down arrow, so a sequence may
  // be split across reads from the terminal.
  Decoder.Feed("B");
  Keys = Decoder.Take(false);
  ASSERT_EQ(Keys.size(), 1u);
  EXPECT_EQ(Keys[0].Key.ScanCode, SCAN_DOWN);
  // A single Esc byte is ambiguous: it may be the key or the start of a sequence. Without a flush
  // the decoder gives out nothing.
  Decoder.Feed("\x1b");
  EXPECT_TRUE(Decoder.Take(false).empty());
  Keys = Decoder.Take(true);  // nothing followed: the Esc key
  ASSERT_EQ(Keys.size(), 1u);
  EXPECT_EQ(Keys[0].Key.ScanCode, SCAN_ESC);
  EXPECT_FALSE(Decoder.Pending());
}

// ---------------------------------------------------------------------------------------------
// An image that draws a box and reads what is typed into it.

std::string BoxRow(const char *Left, const char *Fill, const char *Right) {
  std::string Row = Left;
  for (int Index = 0; Index < CONSOLE_TEST_BOX_WIDTH - 2; Index++) {
    Row += Fill;
  }
  return Row + Right;
}

std::string Padded(const std::string &Inside) {
  // Converted to UCS-2 so that the padding counts characters and not UTF-8 bytes. The resize would
  // also cut text longer than the inside of the box.
  std::u16string Text = EmuUcs2FromUtf8(Inside);
  Text.resize(CONSOLE_TEST_BOX_WIDTH - 2, u' ');
  return "│" + EmuUtf8FromUcs2(Text) + "│";
}

TEST_F(EmuConsoleTest, AnImageDrawsAFramedBoxAndReadsTheTypedLine) {
  EMU_CONSOLE &Console = Boot->Console();
  // All keys are queued before the image starts, since a wait with an empty queue fails. The 'x'
  // is a typing error that the backspace takes back: "Ad" followed by "a Lovelace" gives the name
  // expected below.
  Console.QueueText("Adx");
  Console.QueueKey(SCAN_NULL, CHAR_BACKSPACE);
  Console.QueueText("a Lovelace\n");
  ASSERT_EQ(Boot->RunImage("ConsoleTestImage"), EFI_SUCCESS);

  std::string Top = "┌─ Enter name ";
  // The start of the row is 14 characters wide and the right corner takes one more, so the dashes
  // fill the width less 15.
  for (int Index = 0; Index < CONSOLE_TEST_BOX_WIDTH - 15; Index++) {
    Top += "─";
  }
  Top += "┐";
  std::string Expected = Top + "\n" + Padded("") + "\n" + Padded(" Name: Ada Lovelace") + "\n" +
                         Padded(" Hello, Ada Lovelace!") + "\n" + BoxRow("└", "─", "┘");
  EXPECT_EQ(Screen.Text(CONSOLE_TEST_BOX_COLUMN, CONSOLE_TEST_BOX_ROW, CONSOLE_TEST_BOX_WIDTH, CONSOLE_TEST_BOX_HEIGHT),
            Expected);
  // Reads the whole screen row, which also shows that nothing was drawn to the left or right of
  // the box.
  EXPECT_EQ(Screen.RowText(CONSOLE_TEST_BOX_ROW + 2), std::string(CONSOLE_TEST_BOX_COLUMN, ' ') + Padded(" Name: Ada Lovelace"));
  EXPECT_EQ(Screen.Cell(CONSOLE_TEST_BOX_COLUMN, CONSOLE_TEST_BOX_ROW).Char, BOXDRAW_DOWN_RIGHT);
  EXPECT_EQ(Screen.Cell(CONSOLE_TEST_BOX_COLUMN, CONSOLE_TEST_BOX_ROW).Attribute, CONSOLE_TEST_FRAME_ATTRIBUTE);
  // The border and a blank take 2 columns and "Name: " takes 6, so this is the first typed
  // character. The cell before it is the prompt's final blank, where the colours change.
  UINTN NameColumn = CONSOLE_TEST_BOX_COLUMN + 2 + 6;
  EXPECT_EQ(Screen.Cell(NameColumn - 1, CONSOLE_TEST_BOX_ROW + 2).Attribute, CONSOLE_TEST_FRAME_ATTRIBUTE);  // prompt
  EXPECT_EQ(Screen.Cell(NameColumn, CONSOLE_TEST_BOX_ROW + 2).Attribute, CONSOLE_TEST_INPUT_ATTRIBUTE);     // typed
  // The cursor rests after the greeting, hidden.
  EXPECT_EQ(Screen.CursorRow(), (UINTN)CONSOLE_TEST_BOX_ROW + 3);
  // The greeting starts 2 columns into the box, and "Hello, Ada Lovelace!" is 20 characters long.
  EXPECT_EQ(Screen.CursorColumn(), (UINTN)CONSOLE_TEST_BOX_COLUMN + 2 + 20);
  EXPECT_FALSE(Screen.CursorVisible());
  EXPECT_EQ(Console.QueuedKeys(), 0u);
}

TEST_F(EmuConsoleTest, TheImageEndsWithTheWaitStatusWhenTheKeysRunOut) {
  // No Enter follows, so after 'o' the image waits for a key that cannot come, and the status of
  // that wait becomes its exit status.
  Boot->Console().QueueText("Bo");
  EXPECT_EQ(Boot->RunImage("ConsoleTestImage"), EFI_NOT_READY);
  EXPECT_EQ(Screen.Text(CONSOLE_TEST_BOX_COLUMN, CONSOLE_TEST_BOX_ROW + 2, CONSOLE_TEST_BOX_WIDTH, 1),
            Padded(" Name: Bo"));
  // The cursor stands after the two typed letters, still visible because the entry was never
  // finished; after a completed entry it is hidden.
  EXPECT_EQ(Screen.CursorColumn(), (UINTN)CONSOLE_TEST_BOX_COLUMN + 2 + 6 + 2);
  EXPECT_TRUE(Screen.CursorVisible());
  // Cancelling with Esc ends the image with a different status than running out of keys, so a
  // caller can tell the two apart.
  Boot->Console().QueueEsc();
  EXPECT_EQ(Boot->RunImage("ConsoleTestImage"), EFI_ABORTED);
}
}  // namespace
