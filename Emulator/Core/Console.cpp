// The console of a boot: text screens behind ConOut and StdErr, the key queue behind ConIn and
// the extended text input protocol, and the terminal when setup-emu runs interactively.
#include "EmuInternal.h"
#include "EmuTerminal.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Text modes of the profile.

std::vector<std::optional<EMU_TEXT_MODE>> EmuConsoleModes(const nlohmann::json &Profile) {
  // The index in this list is the mode number, and an empty entry is a number that exists but
  // cannot be selected. A profile without the key, or with null, gets 80x25 alone.
  std::vector<std::optional<EMU_TEXT_MODE>> Modes;
  if (!Profile.contains("consoleModes") || Profile["consoleModes"].is_null()) {
    Modes.push_back(EMU_TEXT_MODE{80, 25});
    return Modes;
  }
  const nlohmann::json &List = Profile["consoleModes"];
  // Always throws, so the code after each check can rely on the condition it tested.
  auto Fail = [](const std::string &Why) {
    throw EMU_PROFILE_ERROR("/consoleModes", "\"/consoleModes\": " + Why);
  };
  if (!List.is_array() || List.empty()) {
    Fail("must be a non-empty array of [columns, rows]");
  }
  for (size_t Index = 0; Index < List.size(); Index++) {
    const nlohmann::json &Entry = List[Index];
    std::string Where = "mode " + std::to_string(Index);
    if (Entry.is_null()) {
      if (Index != 1) {
        Fail(Where + ": only mode 1 may be absent");
      }
      // The empty entry keeps later modes at their numbers. With [[80, 25], null, [100, 31]] the
      // list has three entries, and 100x31 stays mode 2.
      Modes.push_back(std::nullopt);
      continue;
    }
    if (!Entry.is_array() || Entry.size() != 2) {
      Fail(Where + " must be [columns, rows]");
    }
    const std::string Pointer = "/consoleModes/" + std::to_string(Index);
    UINT64 Columns = EmuProfileNumber(Entry[0], Pointer + "/0");
    UINT64 Rows = EmuProfileNumber(Entry[1], Pointer + "/1");
    // Checked on the 64-bit values before they are narrowed. It also bounds the cell buffer of a
    // screen to 1024 * 1024 = 1048576 cells.
    if (Columns < 1 || Columns > 1024 || Rows < 1 || Rows > 1024) {
      Fail(Where + " is out of range (1..1024 columns and rows)");
    }
    // Mode 0 is what every console has; mode 1 is reserved for 80x50.
    if (Index == 0 && (Columns != 80 || Rows != 25)) {
      Fail("mode 0 must be [80, 25]");
    }
    if (Index == 1 && (Columns != 80 || Rows != 50)) {
      Fail("mode 1 must be [80, 50] or null");
    }
    for (const auto &Earlier : Modes) {
      if (Earlier && Earlier->Columns == Columns && Earlier->Rows == Rows) {
        Fail(Where + " repeats an earlier mode");
      }
    }
    Modes.push_back(EMU_TEXT_MODE{(UINTN)Columns, (UINTN)Rows});
  }
  return Modes;
}

// ---------------------------------------------------------------------------------------------
// The screen.

EMU_SCREEN::EMU_SCREEN(std::vector<std::optional<EMU_TEXT_MODE>> Modes) : mModes(std::move(Modes)) {
  // Resize(0) reads the first entry without a test, so one must be there. Inserting shifts the
  // others: an empty first entry becomes mode 1.
  if (mModes.empty() || !mModes[0]) {
    mModes.insert(mModes.begin(), EMU_TEXT_MODE{80, 25});
  }
  // Counts the absent modes too, since MaxMode is one more than the highest mode number.
  mMode.MaxMode = (INT32)mModes.size();
  mMode.CursorVisible = TRUE;
  Resize(0);
}

// Copies cursor and attribute into the structure that firmware code reads through the protocol,
// and counts a change. Paint compares that count, so a change to the cells that does not end here
// would not reach the terminal.
void EMU_SCREEN::Publish() {
  mMode.Attribute = mAttribute;
  mMode.CursorColumn = (INT32)mColumn;
  mMode.CursorRow = (INT32)mRow;
  mChanges++;
}

// Blanks the screen in the current attribute and homes the cursor. The size must be set
// beforehand, as it determines the number of cells.
void EMU_SCREEN::Fill() {
  mCells.assign(mColumns * mRows, EMU_SCREEN_CELL{u' ', mAttribute});
  mColumn = 0;
  mRow = 0;
  Publish();
}

// The caller must have checked that the mode exists, because the entry is read without a test.
// Contents are not carried over to the new size.
void EMU_SCREEN::Resize(UINTN ModeNumber) {
  mMode.Mode = (INT32)ModeNumber;
  mColumns = mModes[ModeNumber]->Columns;
  mRows = mModes[ModeNumber]->Rows;
  Fill();
}

bool EMU_SCREEN::CanShow(CHAR16 Char) {
  if (Char < 0x20 || (Char >= 0x7F && Char <= 0x9F)) {
    return false;  // controls
  }
  if (Char >= 0xD800 && Char <= 0xDFFF) {
    return false;  // halves of characters outside UCS-2
  }
  // NARROW_CHAR and WIDE_CHAR are width controls rather than glyphs, and 0xFFFE and 0xFFFF are not
  // characters in Unicode.
  return Char != NARROW_CHAR && Char != WIDE_CHAR && Char != 0xFFFE && Char != 0xFFFF;
}

// Moves down only and leaves the column alone, so a line feed without a carriage return continues
// at the same column.
void EMU_SCREEN::NewLine() {
  if (mRow + 1 < mRows) {
    mRow++;
    return;
  }
  // At the bottom the screen scrolls; the new row takes the current attribute.
  mCells.erase(mCells.begin(), mCells.begin() + (ptrdiff_t)mColumns);
  // As many cells are added as were removed, which keeps the buffer at columns times rows. At
  // 80x25, 80 of 2000 cells are replaced and the cursor stays on the last row.
  mCells.insert(mCells.end(), mColumns, EMU_SCREEN_CELL{u' ', mAttribute});
}

EFI_STATUS EMU_SCREEN::Reset() {
  // Set before Resize, which fills the blank cells with this attribute.
  mAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  mMode.CursorVisible = TRUE;
  Resize(0);
  return EFI_SUCCESS;
}

// Characters that cannot be shown are left out and the rest is still written; the warning reports
// that. Publishing once at the end makes the whole string a single change for Paint.
EFI_STATUS EMU_SCREEN::OutputString(const CHAR16 *String) {
  bool Skipped = false;
  for (; *String != CHAR_NULL; String++) {
    CHAR16 Char = *String;
    switch (Char) {
      case CHAR_CARRIAGE_RETURN:
        mColumn = 0;
        break;
      case CHAR_LINEFEED:
        NewLine();
        break;
      case CHAR_BACKSPACE:
        // Moves the cursor without erasing the cell. In column 0 it stays put instead of going
        // back to the row above.
        if (mColumn > 0) {
          mColumn--;
        }
        break;
      case NARROW_CHAR:
      case WIDE_CHAR:
        break;  // every glyph of this console takes one cell
      default:
        if (!CanShow(Char)) {
          Skipped = true;
          // Leaves only the switch, so the loop goes on with the next character.
          break;
        }
        // Cells are stored row by row: row 2, column 5 of an 80-column screen is index 165. The
        // cursor is kept inside the screen everywhere, so no bounds check is needed here.
        mCells[mRow * mColumns + mColumn] = EMU_SCREEN_CELL{Char, mAttribute};
        // The cursor never rests past the last column: writing there moves to the next row.
        if (++mColumn == mColumns) {
          mColumn = 0;
          NewLine();
        }
        break;
    }
  }
  Publish();
  return Skipped ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

// Accepts the characters that OutputString would not skip. The two must change together, or a
// string that passes here could still give a glyph warning.
EFI_STATUS EMU_SCREEN::TestString(const CHAR16 *String) const {
  for (; *String != CHAR_NULL; String++) {
    CHAR16 Char = *String;
    bool Control = Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED || Char == CHAR_BACKSPACE ||
                   Char == NARROW_CHAR || Char == WIDE_CHAR;
    if (!Control && !CanShow(Char)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SCREEN::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const {
  // An absent mode inside the list is refused just like a number past its end, and the outputs are
  // left untouched.
  if (ModeNumber >= mModes.size() || !mModes[ModeNumber]) {
    return EFI_UNSUPPORTED;
  }
  *Columns = mModes[ModeNumber]->Columns;
  *Rows = mModes[ModeNumber]->Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SCREEN::SetMode(UINTN ModeNumber) {
  if (ModeNumber >= mModes.size() || !mModes[ModeNumber]) {
    return EFI_UNSUPPORTED;
  }
  // Selecting the current mode again also clears the screen and homes the cursor.
  Resize(ModeNumber);
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SCREEN::SetAttribute(UINTN Attribute) {
  // The foreground takes the low 4 bits and the background the next 3, so 0x7F is the highest
  // value: 0x1F is white on blue. Cells already written keep their colours until they are
  // overwritten or cleared.
  if (Attribute > 0x7F) {
    return EFI_UNSUPPORTED;
  }
  mAttribute = (UINT8)Attribute;
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SCREEN::ClearScreen() {
  Fill();
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SCREEN::SetCursorPosition(UINTN Column, UINTN Row) {
  // OutputString indexes the cells with this position and does no check of its own, so a position
  // outside the screen must be refused here.
  if (Column >= mColumns || Row >= mRows) {
    return EFI_UNSUPPORTED;
  }
  mColumn = Column;
  mRow = Row;
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SCREEN::EnableCursor(BOOLEAN Visible) {
  mMode.CursorVisible = Visible ? TRUE : FALSE;
  Publish();
  return EFI_SUCCESS;
}

EMU_SCREEN_CELL EMU_SCREEN::Cell(UINTN Column, UINTN Row) const {
  if (Column >= mColumns || Row >= mRows) {
    // A cell outside the screen has character 0, which tells it apart from a blank one holding a
    // space.
    return EMU_SCREEN_CELL{0, 0};
  }
  return mCells[Row * mColumns + Column];
}

std::u16string EMU_SCREEN::RowChars(UINTN Row) const {
  std::u16string Chars;
  // The row test sits in the loop condition, so a row outside the screen gives an empty string.
  for (UINTN Column = 0; Row < mRows && Column < mColumns; Column++) {
    Chars += (char16_t)mCells[Row * mColumns + Column].Char;
  }
  return Chars;
}

std::string EMU_SCREEN::Text(UINTN Column, UINTN Row, UINTN Width, UINTN Height) const {
  std::string Out;
  // The subtraction cannot wrap because Y starts at Row, whereas Row + Height could overflow for a
  // large height.
  for (UINTN Y = Row; Y < mRows && Y - Row < Height; Y++) {
    // The start is limited to the row length, since substr throws beyond it; starting exactly at
    // the end gives an empty string.
    std::u16string Line = RowChars(Y).substr(std::min(Column, mColumns), Width);
    // Drops trailing spaces. In a blank row find_last_not_of returns npos, and npos + 1 wraps to
    // 0, so the whole line is erased.
    Line.erase(Line.find_last_not_of(u' ') + 1);
    if (Y != Row) {
      Out += '\n';
    }
    Out += EmuUtf8FromUcs2(Line);
  }
  return Out;
}

std::string EMU_SCREEN::RowText(UINTN Row) const { return Text(0, Row, mColumns, 1); }

std::string EMU_SCREEN::ScreenText() const { return Text(0, 0, mColumns, mRows) + "\n"; }

// ---------------------------------------------------------------------------------------------
// Keys.

EFI_KEY_DATA EmuKey(UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 ShiftState) {
  EFI_KEY_DATA Key{};
  Key.Key.ScanCode = ScanCode;
  Key.Key.UnicodeChar = UnicodeChar;
  // Without a shift state the field stays 0, without even the valid bit. QueueKey and TakeKey add
  // that bit when they report the key.
  Key.KeyState.KeyShiftState = ShiftState != 0 ? (ShiftState | EFI_SHIFT_STATE_VALID) : 0;
  return Key;
}

EFI_KEY_DATA EmuCharKey(CHAR16 UnicodeChar, UINT32 ShiftState) { return EmuKey(SCAN_NULL, UnicodeChar, ShiftState); }

std::vector<EFI_KEY_DATA> EmuTextKeys(const std::string &Utf8) {
  std::vector<EFI_KEY_DATA> Keys;
  for (char16_t Char : EmuUcs2FromUtf8(Utf8)) {
    // The Enter key arrives as a carriage return in UEFI, so "a\n" becomes the key a followed by
    // Enter.
    Keys.push_back(EmuCharKey(Char == u'\n' ? (CHAR16)CHAR_CARRIAGE_RETURN : (CHAR16)Char));
  }
  return Keys;
}

// ---------------------------------------------------------------------------------------------
// The console.

EMU_CONSOLE::EMU_CONSOLE(EMU_BOOT_STATE &State, const std::vector<std::optional<EMU_TEXT_MODE>> &Modes)
    : mState(State), mScreen(Modes), mErrorScreen(Modes) {
  // The installed protocols and events hold pointers into this object and its two screens, so the
  // console must stay at one address for as long as they are in use.
  Install();
}

EMU_CONSOLE::~EMU_CONSOLE() { Close(); }

EMU_CONSOLE &EMU_CONSOLE::Of(EMU_BOOT_STATE &State) { return *State.Console; }

// The protocol is the first member of TEXT_OUT, so its address is also that of the whole
// structure. This works only for the console's own instances, not for a copy of the protocol that
// firmware code made.
EMU_CONSOLE &EMU_CONSOLE::OutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, bool *IsStdErr) {
  TEXT_OUT *Out = reinterpret_cast<TEXT_OUT *>(This);
  *IsStdErr = Out->IsStdErr;
  return *Out->Console;
}
EMU_CONSOLE &EMU_CONSOLE::InOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  return *reinterpret_cast<TEXT_IN *>(This)->Console;
}
EMU_CONSOLE &EMU_CONSOLE::InExOf(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  return *reinterpret_cast<TEXT_IN_EX *>(This)->Console;
}

void EMU_CONSOLE::Install() {
  static_assert(offsetof(TEXT_OUT, Protocol) == 0 && offsetof(TEXT_IN, Protocol) == 0 &&
                offsetof(TEXT_IN_EX, Protocol) == 0);
  // Both outputs share the same functions. They differ in the mode structure they expose and in
  // IsStdErr, by which the entry points choose the screen.
  for (TEXT_OUT *Out : {&mConOut, &mStdErr}) {
    bool IsStdErr = Out == &mStdErr;
    Out->Protocol = {OutReset,        OutString,      OutTestString, OutQueryMode,
                     OutSetMode,      OutSetAttribute, OutClearScreen, OutSetCursor,
                     OutEnableCursor, (IsStdErr ? mErrorScreen : mScreen).Mode()};
    Out->Console = this;
    Out->IsStdErr = IsStdErr;
  }
  mConIn.Console = this;
  mConIn.Protocol.Reset = InReset;
  mConIn.Protocol.ReadKeyStroke = InReadKey;
  mConInEx.Console = this;
  mConInEx.Protocol.Reset = InExReset;
  mConInEx.Protocol.ReadKeyStrokeEx = InExReadKey;
  mConInEx.Protocol.SetState = InExSetState;
  mConInEx.Protocol.RegisterKeyNotify = InExRegister;
  mConInEx.Protocol.UnregisterKeyNotify = InExUnregister;
  EFI_BOOT_SERVICES &Bs = mState.BootServices;
  // The notification of such an event runs when the event is checked or waited for, which is when
  // the keys are polled. Both events share one function and context, and it tells them apart by
  // the event.
  Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, this, &mConIn.Protocol.WaitForKey);
  Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, this, &mConInEx.Protocol.WaitForKeyEx);

  // The first install turns the null handle into a new one, and the next two add to it. Standard
  // error needs its own handle because a handle can carry a protocol only once.
  EFI_HANDLE Console = nullptr;
  mState.InstallOne(&Console, gEfiSimpleTextOutProtocolGuid, &mConOut.Protocol, false);
  mState.InstallOne(&Console, gEfiSimpleTextInProtocolGuid, &mConIn.Protocol, false);
  mState.InstallOne(&Console, gEfiSimpleTextInputExProtocolGuid, &mConInEx.Protocol, false);
  EFI_HANDLE ErrorConsole = nullptr;
  mState.InstallOne(&ErrorConsole, gEfiSimpleTextOutProtocolGuid, &mStdErr.Protocol, false);
  EFI_SYSTEM_TABLE &St = mState.SystemTable;
  // Changes the system table, whose checksum the boot's constructor computes after the console is
  // built.
  St.ConsoleInHandle = Console;
  St.ConIn = &mConIn.Protocol;
  St.ConsoleOutHandle = Console;
  St.ConOut = &mConOut.Protocol;
  St.StandardErrorHandle = ErrorConsole;
  St.StdErr = &mStdErr.Protocol;
}

// What was written, as text: the console text of the boot and the log lines.
void EMU_CONSOLE::Written(bool IsStdErr, const CHAR16 *String) {
  std::string Utf8 = EmuUtf8FromUcs2(String);
  // Gathers normal and error output in one text, in the order written.
  mText += Utf8;
  if (mState.Machine.Config().EchoConsole) {
    if (IsStdErr) {
      Echo(Utf8);  // not on the screen the terminal shows
    } else if (!TerminalActive()) {
      std::cout << Utf8 << std::flush;
    }
  }
  // Collects whole lines for the log, apart for each output so that interleaved writes do not mix.
  // "ab\r\ncd" logs "ab" and keeps "cd" until a newline or Close. Going byte by byte is fine, as
  // no byte of a longer UTF-8 sequence equals a newline or carriage return.
  for (char C : Utf8) {
    if (C == '\n') {
      FlushLine(IsStdErr);
    } else if (C != '\r') {
      mPending[IsStdErr] += C;
    }
  }
}

void EMU_CONSOLE::FlushLine(bool IsStdErr) {
  std::string &Pending = mPending[IsStdErr];
  // Blank lines are not logged.
  if (Pending.empty()) {
    return;
  }
  // The CLI already shows console text as it is written; the log keeps it without echo.
  auto Echo = std::move(mState.Log.Echo);
  // A moved-from function object has no specified state, so it is cleared explicitly before the
  // log is used.
  mState.Log.Echo = nullptr;
  mState.Log.Add(EMU_LOG_KIND::Console, (IsStdErr ? "stderr: " : "") + Pending);
  mState.Log.Echo = std::move(Echo);
  Pending.clear();
}

// While the terminal shows the screen, direct output would land in the middle of it. The text is
// kept until Close prints it.
void EMU_CONSOLE::Echo(const std::string &Text) {
  if (TerminalActive()) {
    mHeldEcho += Text;
  } else {
    std::cout << Text << std::flush;
  }
}

// Can be called repeatedly: once lines, terminal and held text are gone, there is nothing left to
// do. EndBoot calls it and the destructor calls it again.
void EMU_CONSOLE::Close() {
  FlushLine(false);
  FlushLine(true);
  if (mTerminal) {
    // The terminal goes before the held text is printed, so that the text does not land on the
    // painted screen. The flag keeps OpenTerminal from opening it again.
    mTerminal.reset();
    mTerminalDone = true;
  }
  if (!mHeldEcho.empty()) {
    std::cout << mHeldEcho << std::flush;
    mHeldEcho.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Key queue and terminal.

bool EMU_CONSOLE::TerminalActive() const { return mTerminal != nullptr; }

// Called only from the key functions, so the terminal is not taken over until something looks for
// a key. There is one attempt per console: a failure or a later close is final.
bool EMU_CONSOLE::OpenTerminal() {
  if (mTerminal) {
    return true;
  }
  if (!mUseTerminal || mTerminalDone) {
    return false;
  }
  mTerminal = EMU_TERMINAL::Open();
  if (!mTerminal) {
    mTerminalDone = true;
    return false;
  }
  // A count the screen will not have reached, so the next Paint draws even if nothing has changed.
  mPainted = ~0ULL;
  return true;
}

void EMU_CONSOLE::Paint() {
  if (mTerminal && mPainted != mScreen.Changes()) {
    mTerminal->Paint(mScreen);
    mPainted = mScreen.Changes();
  }
}

void EMU_CONSOLE::QueueKey(const EFI_KEY_DATA &Key) {
  // Queued before the notifications run, so a notification that reads keys finds this one. A
  // matching notification does not consume the key.
  mKeys.push_back(Key);
  EFI_KEY_DATA Reported = Key;
  Reported.KeyState.KeyShiftState |= EFI_SHIFT_STATE_VALID;
  Reported.KeyState.KeyToggleState = mToggleState;
  // The functions are collected first because a notification may register or unregister others,
  // which would change the list during the loop. One that is unregistered by an earlier function
  // of the same round is still called.
  std::vector<EFI_KEY_NOTIFY_FUNCTION> Matching;
  for (const auto &Notify : mNotifies) {
    const EFI_KEY_DATA &Want = Notify->Key;
    if (Want.Key.ScanCode != Reported.Key.ScanCode || Want.Key.UnicodeChar != Reported.Key.UnicodeChar) {
      continue;
    }
    // A registration that names a shift or toggle state matches only that state.
    if ((Want.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
        Want.KeyState.KeyShiftState != Reported.KeyState.KeyShiftState) {
      continue;
    }
    if ((Want.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) != 0 &&
        Want.KeyState.KeyToggleState != Reported.KeyState.KeyToggleState) {
      continue;
    }
    Matching.push_back(Notify->Function);
  }
  // Once the boot has ended the key is still queued, but no firmware code is called.
  if (Matching.empty() || !mState.Running) {
    return;
  }
  // The key is pressed now: its notifications run at once, at TPL_CALLBACK. From host code no
  // image is on the stack to unwind a reset to, so that call is guarded like any other.
  auto Run = [&] {
    EFI_TPL Old = mState.Tpl;
    // RaiseTPL must not be used to lower the level. A caller at TPL_APPLICATION (4) is raised to
    // TPL_CALLBACK (8) and restored; one at TPL_NOTIFY (16) stays where it is.
    if (Old < TPL_CALLBACK) {
      mState.BootServices.RaiseTPL(TPL_CALLBACK);
    }
    for (EFI_KEY_NOTIFY_FUNCTION Function : Matching) {
      // Each function gets a fresh copy, so changes made by one do not reach the next.
      EFI_KEY_DATA Copy = Reported;
      Function(&Copy);
    }
    if (Old < TPL_CALLBACK) {
      mState.BootServices.RestoreTPL(Old);
    }
  };
  if (mState.RunningImages.empty()) {
    mState.Boot.Call(Run);
  } else {
    Run();
  }
}

void EMU_CONSOLE::QueueKeys(const std::vector<EFI_KEY_DATA> &Keys) {
  for (const auto &Key : Keys) {
    QueueKey(Key);
  }
}

void EMU_CONSOLE::Poll() {
  if (!OpenTerminal()) {
    return;
  }
  Paint();
  std::vector<EFI_KEY_DATA> Keys;
  // Keys may have been read even when the terminal reports its end. They are in Keys and are
  // queued below, after the close.
  if (!mTerminal->Read(0, Keys)) {
    Close();
  }
  QueueKeys(Keys);
}

// False means that the queue is empty and no terminal can supply a key, so waiting for one from
// there would be pointless.
bool EMU_CONSOLE::KeyCanArrive() {
  Poll();
  return !mKeys.empty() || mTerminal != nullptr || (mUseTerminal && !mTerminalDone);
}

// Waits on the terminal alone and returns false at once without one. The result tells whether keys
// came in during this call; keys queued earlier do not count.
bool EMU_CONSOLE::AwaitKey(UINT64 TimeoutMicroseconds) {
  if (!OpenTerminal()) {
    return false;
  }
  Paint();
  std::vector<EFI_KEY_DATA> Keys;
  // Rounds up, so 1 microsecond becomes 1 ms and 1500 become 2 ms; rounding down could give 0, the
  // value Poll uses to read without waiting. A zero timeout is passed as -1 instead, and the cap
  // keeps the result within an int.
  int TimeoutMs = TimeoutMicroseconds == 0 ? -1 : (int)std::min<UINT64>((TimeoutMicroseconds + 999) / 1000, 1 << 30);
  bool Open = mTerminal->Read(TimeoutMs, Keys);
  QueueKeys(Keys);
  if (!Open) {
    Close();
  }
  return !Keys.empty();
}

bool EMU_CONSOLE::IsKeyEvent(EFI_EVENT Event) const {
  return Event != nullptr && (Event == mConIn.Protocol.WaitForKey || Event == mConInEx.Protocol.WaitForKeyEx);
}

// The next key the protocol reports. A key with neither scan code nor character (a shift key
// alone) reaches only the extended protocol, and only when the partial keys are exposed.
std::optional<EFI_KEY_DATA> EMU_CONSOLE::TakeKey(bool Simple) {
  Poll();
  // Keys passed over here are gone for good. A shift key alone that a simple read discards is no
  // longer there for the extended protocol, because both share this queue.
  while (!mKeys.empty()) {
    EFI_KEY_DATA Key = mKeys.front();
    mKeys.pop_front();
    bool Partial = Key.Key.ScanCode == SCAN_NULL && Key.Key.UnicodeChar == CHAR_NULL;
    if (Partial && (Simple || (mToggleState & EFI_KEY_STATE_EXPOSED) == 0)) {
      continue;
    }
    Key.KeyState.KeyShiftState |= EFI_SHIFT_STATE_VALID;
    // The toggle state is that of the moment of reading, while QueueKey reports the one in force
    // when the key came in.
    Key.KeyState.KeyToggleState = mToggleState;
    // The hook sees only keys that are handed out, not the discarded ones.
    if (mKeyRead) {
      mKeyRead(Key);
    }
    return Key;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Protocol entry points.

EFI_STATUS EFIAPI EMU_CONSOLE::OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).Reset();
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (This == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  // Echo and log get the full text first, so characters the screen skips still appear there.
  C.Written(IsStdErr, String);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).OutputString(String);
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (This == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).TestString(String);
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                                            UINTN *Rows) {
  if (This == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).QueryMode(Mode, Columns, Rows);
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).SetMode(Mode);
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).SetAttribute(Attribute);
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).ClearScreen();
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).SetCursorPosition(Column, Row);
}

EFI_STATUS EFIAPI EMU_CONSOLE::OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool IsStdErr;
  EMU_CONSOLE &C = OutOf(This, &IsStdErr);
  return (IsStdErr ? C.mErrorScreen : C.mScreen).EnableCursor(Visible);
}

EFI_STATUS EFIAPI EMU_CONSOLE::InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The queue is shared, so a reset of either input protocol drops the keys waiting for both.
  InOf(This).mKeys.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EMU_CONSOLE::InReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The simple protocol has no room for shift and toggle states, so only scan code and character
  // are passed on.
  auto Taken = InOf(This).TakeKey(true);
  if (!Taken) {
    return EFI_NOT_READY;
  }
  *Key = Taken->Key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EMU_CONSOLE::InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Toggle state and key registrations survive the reset.
  InExOf(This).mKeys.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EMU_CONSOLE::InExReadKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  if (This == nullptr || KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Taken = InExOf(This).TakeKey(false);
  if (!Taken) {
    return EFI_NOT_READY;
  }
  *KeyData = *Taken;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EMU_CONSOLE::InExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State) {
  if (This == nullptr || State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Bits outside these flags are dropped. The stored value is reported with each key and also
  // decides, through EFI_KEY_STATE_EXPOSED, whether partial keys are delivered.
  InExOf(This).mToggleState = *State & (EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_SCROLL_LOCK_ACTIVE |
                                        EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EMU_CONSOLE::InExRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                            EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle) {
  if (This == nullptr || KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_CONSOLE &C = InExOf(This);
  for (const auto &Notify : C.mNotifies) {
    // Comparing bytes is enough here, as EFI_INPUT_KEY is two 16-bit fields without padding. A
    // repeated registration gets the existing handle, so a single unregister removes it for both
    // callers.
    if (Notify->Function == Function && std::memcmp(&Notify->Key.Key, &KeyData->Key, sizeof(EFI_INPUT_KEY)) == 0 &&
        Notify->Key.KeyState.KeyShiftState == KeyData->KeyState.KeyShiftState &&
        Notify->Key.KeyState.KeyToggleState == KeyData->KeyState.KeyToggleState) {
      *NotifyHandle = Notify.get();  // the same registration again
      return EFI_SUCCESS;
    }
  }
  // The address of the record is the handle given out. Each record is allocated by itself so that
  // this address holds when the list grows.
  C.mNotifies.push_back(std::make_unique<KEY_NOTIFY>(KEY_NOTIFY{*KeyData, Function}));
  *NotifyHandle = C.mNotifies.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EMU_CONSOLE::InExUnregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotifyHandle) {
  if (This == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_CONSOLE &C = InExOf(This);
  // The handle is only compared with the known records and never followed, so an unknown pointer
  // gives EFI_INVALID_PARAMETER.
  auto It = std::find_if(C.mNotifies.begin(), C.mNotifies.end(),
                         [&](const auto &Notify) { return Notify.get() == NotifyHandle; });
  if (It == C.mNotifies.end()) {
    return EFI_INVALID_PARAMETER;
  }
  C.mNotifies.erase(It);
  return EFI_SUCCESS;
}

VOID EFIAPI EMU_CONSOLE::WaitForKeyNotify(EFI_EVENT Event, VOID *Context) {
  EMU_CONSOLE &C = *static_cast<EMU_CONSOLE *>(Context);
  // Fetches fresh terminal keys first, so waiting on the event is enough to see new input.
  C.Poll();
  bool Simple = Event == C.mConIn.Protocol.WaitForKey;
  bool Exposed = !Simple && (C.mToggleState & EFI_KEY_STATE_EXPOSED) != 0;
  for (const auto &Key : C.mKeys) {
    // Applies the same filter as TakeKey. If the two differed, a wait could end and the read after
    // it would still return EFI_NOT_READY. The key stays in the queue for that read.
    if (Exposed || Key.Key.ScanCode != SCAN_NULL || Key.Key.UnicodeChar != CHAR_NULL) {
      C.mState.BootServices.SignalEvent(Event);
      return;
    }
  }
}
