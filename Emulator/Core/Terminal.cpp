// The host terminal of an interactive setup-emu, and the decoder of what terminals send.
#include "EmuTerminal.h"

#include "Emulator.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Decoding.

namespace {
// xterm's modifier parameter is 1 + a bit set of shift, alt, control, meta.
UINT32 ModifierShiftState(int Parameter) {
  // xterm sends 5 for Control: 5 - 1 = 4, the control bit. An empty parameter arrives as 0 and
  // gives no modifiers.
  int Bits = Parameter - 1;
  UINT32 State = 0;
  if (Bits <= 0) {
    return 0;
  }
  if (Bits & 1) State |= EFI_LEFT_SHIFT_PRESSED;
  if (Bits & 2) State |= EFI_LEFT_ALT_PRESSED;
  if (Bits & 4) State |= EFI_LEFT_CONTROL_PRESSED;
  if (Bits & 8) State |= EFI_LEFT_LOGO_PRESSED;
  return State;
}

// Final bytes that name a key by themselves, without a number before a tilde. SCAN_NULL marks a
// sequence that Take drops.
UINT16 FinalScanCode(char Final) {
  switch (Final) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': return SCAN_F1;
    case 'Q': return SCAN_F2;
    case 'R': return SCAN_F3;
    case 'S': return SCAN_F4;
    default: return SCAN_NULL;
  }
}

UINT16 TildeScanCode(int Number) {
  switch (Number) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INSERT;
    case 3: return SCAN_DELETE;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PAGE_UP;
    case 6: return SCAN_PAGE_DOWN;
    case 11: return SCAN_F1;
    case 12: return SCAN_F2;
    case 13: return SCAN_F3;
    case 14: return SCAN_F4;
    case 15: return SCAN_F5;
    case 17: return SCAN_F6;
    case 18: return SCAN_F7;
    case 19: return SCAN_F8;
    case 20: return SCAN_F9;
    case 21: return SCAN_F10;
    case 23: return SCAN_F11;
    case 24: return SCAN_F12;
    default: return SCAN_NULL;
  }
}

// Only the lead byte tells the length: 0xC3 has the top bits 110 and starts 2 bytes. Bytes 0x80 to
// 0xBF give 0.
size_t Utf8Length(UINT8 Lead) {
  if (Lead < 0x80) return 1;
  if ((Lead & 0xE0) == 0xC0) return 2;
  if ((Lead & 0xF0) == 0xE0) return 3;
  if ((Lead & 0xF8) == 0xF0) return 4;
  return 0;  // not a lead byte
}
}  // namespace

// Turns the bytes fed so far into keys and keeps an unfinished tail in mBytes for the next call.
// With Flush no more bytes are expected: a lone ESC becomes the Escape key, the bytes after an
// unfinished sequence's ESC are read as typed, and an unfinished character is dropped.
std::vector<EFI_KEY_DATA> EMU_VT_DECODER::Take(bool Flush) {
  std::vector<EFI_KEY_DATA> Keys;
  size_t At = 0;
  // One plain byte or character, with Extra shift state (Alt when it followed ESC).
  auto Character = [&](size_t From, UINT32 Extra, size_t *Used) -> bool {
    UINT8 Byte = (UINT8)mBytes[From];
    if (Byte == 0x7F || Byte == 0x08) {
      Keys.push_back(EmuCharKey(CHAR_BACKSPACE, Extra));
    } else if (Byte == 0x0D || Byte == 0x0A) {
      Keys.push_back(EmuCharKey(CHAR_CARRIAGE_RETURN, Extra));
    } else if (Byte == 0x09) {
      Keys.push_back(EmuCharKey(CHAR_TAB, Extra));
    } else if (Byte < 0x20) {
      // Ctrl-A arrives as 1 and is passed on as character 1 with the control state; a NUL byte is
      // consumed without a key.
      if (Byte != 0) {
        Keys.push_back(EmuCharKey(Byte, Extra | EFI_LEFT_CONTROL_PRESSED));
      }
    } else {
      size_t Length = Utf8Length(Byte);
      if (Length == 0) {
        *Used = 1;  // a stray continuation byte
        return true;
      }
      // False means that the character is incomplete. Used is not set then, so the caller must not
      // advance by it.
      if (From + Length > mBytes.size()) {
        return false;
      }
      std::u16string Text = EmuUcs2FromUtf8(mBytes.substr(From, Length));
      // Text that does not come out as exactly one 16-bit unit yields no key, but its bytes are
      // still consumed.
      if (Text.size() == 1) {
        Keys.push_back(EmuCharKey(Text[0], Extra));
      }
      *Used = Length;
      return true;
    }
    *Used = 1;
    return true;
  };

  while (At < mBytes.size()) {
    UINT8 Byte = (UINT8)mBytes[At];
    size_t Used = 0;
    if (Byte != 0x1B) {
      if (!Character(At, 0, &Used)) {
        break;
      }
      At += Used;
      continue;
    }
    // ESC as the last byte is ambiguous: the Escape key, or the start of a sequence whose rest is
    // on its way. Only Flush settles it.
    if (At + 1 == mBytes.size()) {
      if (!Flush) {
        break;
      }
      Keys.push_back(EmuKey(SCAN_ESC));
      At++;
      continue;
    }
    char Next = mBytes[At + 1];
    if (Next == '[' || Next == 'O') {
      // CSI or SS3: parameters, then a final byte.
      size_t End = At + 2;
      while (End < mBytes.size() && ((mBytes[End] >= '0' && mBytes[End] <= '9') || mBytes[End] == ';')) {
        End++;
      }
      if (End == mBytes.size()) {
        if (!Flush) {
          break;
        }
        Keys.push_back(EmuKey(SCAN_ESC));  // ESC then the rest as typed
        At++;
        continue;
      }
      std::vector<int> Parameters;
      std::string Digits = mBytes.substr(At + 2, End - At - 2);
      // Runs at least once, so Parameters[0] exists even without digits, as in ESC [ A. ESC [ 1 ;
      // 5 A gives 1 and 5, hence Up with Control.
      for (size_t Start = 0; Start <= Digits.size();) {
        size_t Semi = Digits.find(';', Start);
        std::string One = Digits.substr(Start, Semi == std::string::npos ? std::string::npos : Semi - Start);
        Parameters.push_back(One.empty() ? 0 : std::atoi(One.c_str()));
        if (Semi == std::string::npos) {
          break;
        }
        Start = Semi + 1;
      }
      char Final = mBytes[End];
      UINT16 Scan = Final == '~' ? TildeScanCode(Parameters[0]) : FinalScanCode(Final);
      UINT32 Shift = Parameters.size() > 1 ? ModifierShiftState(Parameters[1]) : 0;
      if (Final == 'Z') {
        Keys.push_back(EmuCharKey(CHAR_TAB, EFI_LEFT_SHIFT_PRESSED));  // back-tab
      } else if (Scan != SCAN_NULL) {
        Keys.push_back(EmuKey(Scan, CHAR_NULL, Shift));
      }
      At = End + 1;  // unknown sequences are dropped whole
      continue;
    }
    // Two ESCs in a row: the first is a key by itself, and the second is looked at again as a
    // possible start of a sequence.
    if (Next == 0x1B) {
      Keys.push_back(EmuKey(SCAN_ESC));
      At++;
      continue;
    }
    if (!Character(At + 1, EFI_LEFT_ALT_PRESSED, &Used)) {
      if (!Flush) {
        break;
      }
      Keys.push_back(EmuKey(SCAN_ESC));
      At++;
      continue;
    }
    At += 1 + Used;
  }
  mBytes.erase(0, Flush ? mBytes.size() : At);
  return Keys;
}

// ---------------------------------------------------------------------------------------------
// The terminal.

namespace {
// Kept outside the object because the signal handler and atexit are given none. mRaw says that
// mSaved holds settings still to be put back, so a second Restore does nothing and Open refuses a
// second terminal.
termios mSaved;
bool mRaw = false;
struct sigaction mOldActions[4];
const int mSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const char mLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void WriteAll(const char *Data, size_t Size) {
  while (Size > 0) {
    ssize_t Written = write(STDOUT_FILENO, Data, Size);
    if (Written <= 0) {
      return;
    }
    Data += Written;
    Size -= (size_t)Written;
  }
}

// Only async-signal-safe calls: it also runs from the signal handler.
void Restore() {
  if (!mRaw) {
    return;
  }
  mRaw = false;
  WriteAll(mLeave, sizeof(mLeave) - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &mSaved);
}

void OnSignal(int Signal) {
  Restore();
  // The signal is blocked while its handler runs, so the raised one is delivered after the return,
  // when the default action ends the process.
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

// EFI colours are blue-green-red from bit 0; ANSI colours are red-green-blue.
int AnsiColour(UINT8 EfiColour) {
  // Swaps red and blue: EFI blue (1) becomes 4, red (4) becomes 1, and cyan (3, blue and green)
  // becomes 6.
  static const int Map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return Map[EfiColour & 7];
}
}  // namespace

std::unique_ptr<EMU_TERMINAL> EMU_TERMINAL::Open() {
  if (mRaw || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &mSaved) != 0) {
    return nullptr;
  }
  termios Raw = mSaved;
  cfmakeraw(&Raw);
  Raw.c_lflag |= ISIG;  // Ctrl-C still ends the emulator
  // cfmakeraw turns output processing off; with it back on, newlines that other code prints are
  // still translated as the terminal was set to.
  Raw.c_oflag |= OPOST;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &Raw) != 0) {
    return nullptr;
  }
  mRaw = true;
  static bool AtExitSet = false;
  if (!AtExitSet) {
    // exit does not destroy local objects, so this covers a run that ends without the destructor.
    // It is registered once, however often a terminal is opened.
    std::atexit(Restore);
    AtExitSet = true;
  }
  for (int Index = 0; Index < 4; Index++) {
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(mSignals[Index], &Action, &mOldActions[Index]);
  }
  static const char Enter[] = "\x1b[?1049h\x1b[2J";
  WriteAll(Enter, sizeof(Enter) - 1);
  return std::unique_ptr<EMU_TERMINAL>(new EMU_TERMINAL());
}

EMU_TERMINAL::~EMU_TERMINAL() {
  // The terminal goes back first: with the old handlers already in place, a signal arriving before
  // Restore could end the process in raw mode.
  Restore();
  for (int Index = 0; Index < 4; Index++) {
    sigaction(mSignals[Index], &mOldActions[Index], nullptr);
  }
}

// A negative TimeoutMs waits without limit, 0 only looks, and a positive value sets a deadline.
// Returns true with new keys appended, or with none when time ran out; false means that input has
// ended.
bool EMU_TERMINAL::Read(int TimeoutMs, std::vector<EFI_KEY_DATA> &Keys) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  for (;;) {
    int Wait = TimeoutMs < 0 ? -1 : 0;
    if (TimeoutMs > 0) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      Wait = (int)std::max<long long>(0, Left.count());
    }
    // An ESC alone may be the start of a sequence: give the rest a moment to arrive.
    if (mDecoder.Pending()) {
      // Shortens the wait to 50 ms at most and never lengthens it: with 20 ms left it stays 20.
      Wait = Wait < 0 ? 50 : std::min(Wait, 50);
    }
    pollfd Fd{STDIN_FILENO, POLLIN, 0};
    int Ready = poll(&Fd, 1, Wait);
    if (Ready < 0 && errno == EINTR) {
      continue;
    }
    if (Ready > 0) {
      char Buffer[256];
      ssize_t Count = read(STDIN_FILENO, Buffer, sizeof(Buffer));
      if (Count <= 0) {
        return false;  // end of input: no key will come
      }
      mDecoder.Feed(std::string(Buffer, (size_t)Count));
      std::vector<EFI_KEY_DATA> Got = mDecoder.Take(false);
      Keys.insert(Keys.end(), Got.begin(), Got.end());
    } else if (mDecoder.Pending()) {
      std::vector<EFI_KEY_DATA> Got = mDecoder.Take(true);
      Keys.insert(Keys.end(), Got.begin(), Got.end());
    }
    bool TimedOut = TimeoutMs == 0 || (TimeoutMs > 0 && std::chrono::steady_clock::now() >= Deadline);
    // Pending bytes keep the loop going past the deadline until more input or a flush settles
    // them, unless a key is ready already.
    if (!Keys.empty() || (TimedOut && !mDecoder.Pending())) {
      return true;
    }
  }
}

void EMU_TERMINAL::Paint(const EMU_SCREEN &Screen) {
  std::string Out = "\x1b[?25l";
  // Stands for no colours sent yet, so the first cell sends its own; later cells send theirs only
  // on a change.
  int Attribute = -1;
  for (UINTN Row = 0; Row < Screen.Rows(); Row++) {
    Out += "\x1b[" + std::to_string(Row + 1) + ";1H";
    for (UINTN Column = 0; Column < Screen.Columns(); Column++) {
      EMU_SCREEN_CELL Cell = Screen.Cell(Column, Row);
      if (Cell.Attribute != Attribute) {
        Attribute = Cell.Attribute;
        // Attribute 0x1F gives 90 + 7 = 97 (bright white) and 40 + 4 = 44 (blue). Only 3
        // background bits count, as AnsiColour masks the rest.
        int Foreground = ((Attribute & EFI_BRIGHT) ? 90 : 30) + AnsiColour((UINT8)Attribute);
        int Background = 40 + AnsiColour((UINT8)(Attribute >> 4));
        Out += "\x1b[0;" + std::to_string(Foreground) + ";" + std::to_string(Background) + "m";
      }
      CHAR16 Text[2] = {Cell.Char, 0};
      Out += EmuUtf8FromUcs2(Text);
    }
  }
  Out += "\x1b[0m\x1b[" + std::to_string(Screen.CursorRow() + 1) + ";" + std::to_string(Screen.CursorColumn() + 1) + "H";
  if (Screen.CursorVisible()) {
    Out += "\x1b[?25h";
  }
  WriteAll(Out.data(), Out.size());
}
