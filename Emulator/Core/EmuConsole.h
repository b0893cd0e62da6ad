// The emulated console of a boot: a text screen behind ConOut (and another behind StdErr), and a
// key source behind ConIn / the extended text input protocol. Tests read the screen and queue
// keys through EMU_CONSOLE (EMU_BOOT::Console()).
#pragma once

#include <Uefi.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct EMU_TEXT_MODE {
  UINTN Columns;
  UINTN Rows;
};

// The text modes of a profile's "consoleModes" (index = mode number; an empty slot is a mode
// the console lacks). Absent: 80x25 only. Throws std::runtime_error on a malformed list.
std::vector<std::optional<EMU_TEXT_MODE>> EmuConsoleModes(const nlohmann::json &Profile);

struct EMU_SCREEN_CELL {
  CHAR16 Char;
  UINT8 Attribute;
};

// A text screen with the behaviour of a simple text output device; Mode() is the structure the
// protocol publishes, kept up to date by every call.
class EMU_SCREEN {
public:
  explicit EMU_SCREEN(std::vector<std::optional<EMU_TEXT_MODE>> Modes);

  // The protocol operations, with the statuses of the protocol.
  EFI_STATUS Reset();
  EFI_STATUS OutputString(const CHAR16 *String);  // EFI_WARN_UNKNOWN_GLYPH when it skipped some
  EFI_STATUS TestString(const CHAR16 *String) const;
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const;
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode() { return &mMode; }
  static bool CanShow(CHAR16 Char);  // a glyph the console has (controls and markers are not)

  // Reading the screen.
  UINTN Columns() const { return mColumns; }
  UINTN Rows() const { return mRows; }
  EMU_SCREEN_CELL Cell(UINTN Column, UINTN Row) const;            // {0, 0} outside the screen
  std::u16string RowChars(UINTN Row) const;                       // every cell of the row
  std::string RowText(UINTN Row) const;                           // UTF-8, trailing blanks dropped
  // The text of a rectangle (clipped to the screen), one line per row joined by '\n', trailing
  // blanks of each line dropped.
  std::string Text(UINTN Column, UINTN Row, UINTN Width, UINTN Height) const;
  std::string ScreenText() const;                                 // every row, each ending in '\n'
  UINTN CursorColumn() const { return mColumn; }
  UINTN CursorRow() const { return mRow; }
  bool CursorVisible() const { return mMode.CursorVisible != FALSE; }
  UINT64 Changes() const { return mChanges; }                     // grows with every change

private:
  void Resize(UINTN ModeNumber);
  void Fill();
  void NewLine();
  void Publish();

  std::vector<std::optional<EMU_TEXT_MODE>> mModes;
  EFI_SIMPLE_TEXT_OUTPUT_MODE mMode{};
  UINTN mColumns = 80;
  UINTN mRows = 25;
  UINTN mColumn = 0;
  UINTN mRow = 0;
  UINT8 mAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  std::vector<EMU_SCREEN_CELL> mCells;  // row-major
  UINT64 mChanges = 0;
};

// Keys for the queue.
EFI_KEY_DATA EmuKey(UINT16 ScanCode, CHAR16 UnicodeChar = CHAR_NULL, UINT32 ShiftState = 0);
EFI_KEY_DATA EmuCharKey(CHAR16 UnicodeChar, UINT32 ShiftState = 0);
std::vector<EFI_KEY_DATA> EmuTextKeys(const std::string &Utf8);  // one key per character; '\n' is Enter

// Turns the bytes a VT100-style terminal sends into keys: UTF-8 characters, Enter, Backspace,
// control and Alt combinations, and the escape sequences of arrows, editing keys and F1-F12
// (with their modifier parameter as shift state).
class EMU_VT_DECODER {
public:
  void Feed(const std::string &Bytes) { mBytes += Bytes; }
  // The complete keys fed so far. An incomplete sequence waits for more bytes, unless Flush:
  // then a lone ESC is the Esc key and an incomplete character is dropped.
  std::vector<EFI_KEY_DATA> Take(bool Flush);
  bool Pending() const { return !mBytes.empty(); }

private:
  std::string mBytes;
};

class EMU_TERMINAL;
struct EMU_BOOT_STATE;

// The console of one boot.
class EMU_CONSOLE {
public:
  EMU_CONSOLE(EMU_BOOT_STATE &State, const std::vector<std::optional<EMU_TEXT_MODE>> &Modes);
  ~EMU_CONSOLE();
  EMU_CONSOLE(const EMU_CONSOLE &) = delete;
  EMU_CONSOLE &operator=(const EMU_CONSOLE &) = delete;

  EMU_SCREEN &Screen() { return mScreen; }        // behind ConOut
  EMU_SCREEN &ErrorScreen() { return mErrorScreen; }  // behind StdErr
  std::string Text() const { return mText; }      // everything written to ConOut and StdErr

  // The key queue, read in order by ReadKeyStroke(Ex).
  void QueueKey(const EFI_KEY_DATA &Key);
  void QueueKey(UINT16 ScanCode, CHAR16 UnicodeChar) { QueueKey(EmuKey(ScanCode, UnicodeChar)); }
  void QueueKeys(const std::vector<EFI_KEY_DATA> &Keys);
  void QueueText(const std::string &Utf8) { QueueKeys(EmuTextKeys(Utf8)); }
  void QueueEnter() { QueueKey(SCAN_NULL, CHAR_CARRIAGE_RETURN); }
  void QueueEsc() { QueueKey(SCAN_ESC, CHAR_NULL); }
  void QueueScan(UINT16 ScanCode) { QueueKey(ScanCode, CHAR_NULL); }  // arrows, F-keys, ...
  size_t QueuedKeys() const { return mKeys.size(); }
  // Called with each key as ReadKeyStroke(Ex) hands it out: a script can tell what the firmware
  // did after which key (the browser fidelity test marks its call log with it).
  void OnKeyRead(std::function<void(const EFI_KEY_DATA &Key)> Fn) { mKeyRead = std::move(Fn); }
  EFI_KEY_TOGGLE_STATE ToggleState() const { return mToggleState; }

  // Interactive use: keys come from the terminal on standard input (raw mode, entered when the
  // firmware first asks for a key, left when the boot ends), and the screen is painted on it
  // whenever the firmware waits. Without it, no key comes once the queue is empty.
  void UseTerminal(bool Use) { mUseTerminal = Use; }
  bool TerminalActive() const;
  // Text for the host's standard output (the log echo); held back while the terminal shows the
  // screen, printed when it is left.
  void Echo(const std::string &Text);

  // Used by the core.
  bool IsKeyEvent(EFI_EVENT Event) const;
  bool KeyCanArrive();                       // a key is queued or the terminal can still send one
  bool AwaitKey(UINT64 TimeoutMicroseconds);  // blocks on the terminal; 0: no limit
  void Close();                              // at the end of the boot: leaves the terminal, flushes the log
  static EMU_CONSOLE &Of(EMU_BOOT_STATE &State);

private:
  struct TEXT_OUT {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: This points here
    EMU_CONSOLE *Console;
    bool IsStdErr;
  };
  struct TEXT_IN {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    EMU_CONSOLE *Console;
  };
  struct TEXT_IN_EX {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
    EMU_CONSOLE *Console;
  };
  struct KEY_NOTIFY {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };
  static EMU_CONSOLE &OutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, bool *IsStdErr);
  static EMU_CONSOLE &InOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This);
  static EMU_CONSOLE &InExOf(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This);
  void Install();
  void Written(bool IsStdErr, const CHAR16 *String);
  void FlushLine(bool IsStdErr);
  void Poll();                               // takes terminal input, runs key notifications
  std::optional<EFI_KEY_DATA> TakeKey(bool Simple);
  bool OpenTerminal();
  void Paint();

  // Protocol entry points.
  static EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  static EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  static EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                                        UINTN *Rows);
  static EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode);
  static EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  static EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI OutSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  static EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  static EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI InReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  static EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI InExReadKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
  static EFI_STATUS EFIAPI InExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State);
  static EFI_STATUS EFIAPI InExRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                        EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle);
  static EFI_STATUS EFIAPI InExUnregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotifyHandle);
  static VOID EFIAPI WaitForKeyNotify(EFI_EVENT Event, VOID *Context);

  EMU_BOOT_STATE &mState;
  EMU_SCREEN mScreen;
  EMU_SCREEN mErrorScreen;
  TEXT_OUT mConOut{};
  TEXT_OUT mStdErr{};
  TEXT_IN mConIn{};
  TEXT_IN_EX mConInEx{};
  std::string mText;
  std::string mPending[2];  // partial lines of ConOut and StdErr, for the log
  std::deque<EFI_KEY_DATA> mKeys;
  std::function<void(const EFI_KEY_DATA &)> mKeyRead;
  std::vector<std::unique_ptr<KEY_NOTIFY>> mNotifies;
  EFI_KEY_TOGGLE_STATE mToggleState = EFI_TOGGLE_STATE_VALID;
  bool mUseTerminal = false;
  std::unique_ptr<EMU_TERMINAL> mTerminal;
  bool mTerminalDone = false;  // opened and closed, or failed to open: never again this boot
  UINT64 mPainted = ~0ULL;     // the screen's change count when it was last painted
  std::string mHeldEcho;
};
