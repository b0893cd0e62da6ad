// The emulator's browser held to what OVMF's did: the BrowserProbe image runs in an emulated
// boot with the key script of Tests/Firmware/BrowserProbe.sequence (its "key" lines), and the
// ExtractConfig / RouteConfig / Callback calls it logs on the debug port, normalised as the
// firmware test normalises them (Tests/Firmware/README.md), equal that file line for line.
#include <gtest/gtest.h>

#include "Emulator.h"
#include "EmuConsole.h"
#include "FormBrowser.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef BROWSER_PROBE_SEQUENCE
#error "BROWSER_PROBE_SEQUENCE names Tests/Firmware/BrowserProbe.sequence"
#endif

namespace {

const std::string kPrefix = "PROBE: ";

// The file without blank lines and comments.
std::vector<std::string> ReadSequence(const std::string &Path) {
  std::ifstream File(Path);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(File, Line);) {
    if (Line.find_first_not_of(" \t\r") != std::string::npos && Line[0] != '#') {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

// One step of the script: its "key" line and the keys it presses.
struct STEP {
  std::string Name;
  std::vector<EFI_KEY_DATA> Keys;
};

// "key NAME" is one key by the harness's name (fwharness.KEYS); "key type TEXT" types TEXT.
std::optional<EFI_KEY_DATA> NamedKey(const std::string &Name) {
  struct NAMED {
    const char *Name;
    UINT16 Scan;
    CHAR16 Char;
  };
  static const NAMED kKeys[] = {
      {"Up", SCAN_UP, 0},        {"Down", SCAN_DOWN, 0},  {"Left", SCAN_LEFT, 0},
      {"Right", SCAN_RIGHT, 0},  {"Esc", SCAN_ESC, 0},    {"F9", SCAN_F9, 0},
      {"F10", SCAN_F10, 0},      {"Enter", 0, CHAR_CARRIAGE_RETURN},
      {"Space", 0, u' '},        {"Backspace", 0, CHAR_BACKSPACE},
  };
  for (const NAMED &Key : kKeys) {
    if (Name == Key.Name) {
      return EmuKey(Key.Scan, Key.Char);
    }
  }
  return std::nullopt;
}

std::vector<STEP> ScriptOf(const std::vector<std::string> &Sequence) {
  std::vector<STEP> Steps;
  for (const std::string &Line : Sequence) {
    if (Line.rfind("key ", 0) != 0) {
      continue;
    }
    STEP Step{Line.substr(4), {}};
    if (Step.Name.rfind("type ", 0) == 0) {
      Step.Keys = EmuTextKeys(Step.Name.substr(5));
    } else if (std::optional<EFI_KEY_DATA> Key = NamedKey(Step.Name)) {
      Step.Keys.push_back(*Key);
    }
    EXPECT_FALSE(Step.Keys.empty()) << "no keys for: " << Line;
    Steps.push_back(std::move(Step));
  }
  return Steps;
}

// The probe's lines (prefix removed), with "key NAME" put where the browser read the first key
// of each step; then the firmware test's rules: the "start hdr=H" line is dropped and H is
// written <ProbeData> everywhere.
std::vector<std::string> Normalise(const std::string &Debug, const std::vector<std::pair<size_t, std::string>> &Marks) {
  std::vector<std::string> Lines;
  std::string Hdr;
  size_t Mark = 0;
  size_t Start = 0;
  while (Start < Debug.size() || Mark < Marks.size()) {
    while (Mark < Marks.size() && Marks[Mark].first <= Start) {
      Lines.push_back("key " + Marks[Mark++].second);
    }
    if (Start >= Debug.size()) {
      continue;
    }
    size_t End = Debug.find('\n', Start);
    End = End == std::string::npos ? Debug.size() : End;
    std::string Line = Debug.substr(Start, End - Start);
    Start = End + 1;
    if (Line.rfind(kPrefix, 0) != 0) {
      continue;
    }
    Line = Line.substr(kPrefix.size());
    if (Line.rfind("start hdr=", 0) == 0) {
      Hdr = Line.substr(10);
      continue;
    }
    Lines.push_back(Line);
  }
  if (!Hdr.empty()) {
    for (std::string &Line : Lines) {
      for (size_t At = Line.find(Hdr); At != std::string::npos; At = Line.find(Hdr, At)) {
        Line.replace(At, Hdr.size(), "<ProbeData>");
      }
    }
  }
  return Lines;
}

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\n";
  }
  return Text;
}

TEST(BrowserFidelityTest, CallSequenceEqualsOvmfs) {
  std::vector<std::string> Expected = ReadSequence(BROWSER_PROBE_SEQUENCE);
  ASSERT_FALSE(Expected.empty()) << BROWSER_PROBE_SEQUENCE;
  std::vector<STEP> Script = ScriptOf(Expected);
  ASSERT_FALSE(Script.empty());

  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  EMU_CONSOLE &Console = Boot->Console();
  std::vector<size_t> FirstKeys;  // index of each step's first key in the queue
  for (const STEP &Step : Script) {
    FirstKeys.push_back(Console.QueuedKeys());
    Console.QueueKeys(Step.Keys);
  }
  std::vector<std::pair<size_t, std::string>> Marks;
  size_t Read = 0;
  Console.OnKeyRead([&](const EFI_KEY_DATA &) {
    for (size_t Index = 0; Index < Script.size(); Index++) {
      if (FirstKeys[Index] == Read) {
        Marks.emplace_back(Machine->DebugPortText().size(), Script[Index].Name);
      }
    }
    Read++;
  });
  EFI_STATUS Status = Boot->RunImage("BrowserProbe");
  std::string Screen = Console.Screen().ScreenText();
  Console.OnKeyRead(nullptr);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Console.QueuedKeys(), 0u) << "the browser left keys unread";

  std::vector<std::string> Actual = Normalise(Machine->DebugPortText(), Marks);
  EXPECT_EQ(Joined(Actual), Joined(Expected)) << "the emulator's calls differ from BrowserProbe.sequence";
  // The last form drawn shows what was saved.
  EXPECT_NE(Screen.find("Callback Toggle  [X]"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Plain Number  42"), std::string::npos) << Screen;
}

}  // namespace
