"""OVMF's own form browser, driven by a fixed key script over the serial console, on the
formset BrowserProbe.efi publishes: the ExtractConfig / RouteConfig / Callback calls it makes
equal BrowserProbe.sequence, line for line, and the saved values are on the screen and in the
probe's storage. The emulator's browser is held to the same file.

BROWSER_PROBE_RECORD=path writes the sequence OVMF produced to path (to review a new one).
"""
import os
import re
import unittest

import fwharness

HERE = os.path.dirname(os.path.abspath(__file__))
SEQUENCE = os.path.join(HERE, "BrowserProbe.sequence")
PREFIX = "PROBE: "
_HDR = re.compile(r"^start hdr=(\S+)$")


def normalise(lines):
  """The probe's log lines as the sequence file writes them: the varstore's ConfigHdr, as the
  probe printed it at start, becomes <ProbeData>; the start line naming it is dropped."""
  hdr = next((m.group(1) for m in map(_HDR.match, lines) if m), None)
  result = []
  for line in lines:
    if _HDR.match(line):
      continue
    result.append(line.replace(hdr, "<ProbeData>") if hdr else line)
  return result


def read_sequence(path=SEQUENCE):
  with open(path, encoding="utf-8") as f:
    return [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]


def row(screen, label):
  """The screen row holding label, blanks squeezed ("" when absent)."""
  for line in screen.split("\n"):
    if label in line:
      return " ".join(line.split())
  return ""


class BrowserFidelityTest(unittest.TestCase):
  sequence = None   # what OVMF produced: key lines and normalised call lines
  saved_screen = None
  shell = None

  @classmethod
  def setUpClass(cls):
    recorded = []
    session = fwharness.ConsoleSession(["BrowserProbe.efi"], ["BrowserProbe.efi"], name="BrowserFidelity")
    with session:
      seen = 0

      def step(name, keys, until):
        # Calls logged since the last step belong to the key that led there.
        nonlocal seen
        if keys:
          recorded.append(f"key {name}")
          keys()
        until()
        lines = session.debug_lines(PREFIX)
        recorded.extend(lines[seen:])
        seen = len(lines)

      def selected(text):
        return lambda: session.wait_until(lambda: text in session.selected(), f"{text!r} selected")

      step("open", None, lambda: (session.wait_for("Callback Toggle", timeout=90),
                                  selected("Callback Toggle")()))
      step("Space", lambda: session.send("Space"),
           lambda: session.wait_until(lambda: "[X]" in row(session.screen(), "Callback Toggle"),
                                      "Callback Toggle [X]"))
      step("Down", lambda: session.send("Down"), selected("Callback Action"))
      step("Enter", lambda: session.send("Enter"),
           lambda: session.wait_for_debug(r"^Callback action=CHANGED qid=0x1002 ", PREFIX))
      step("Down", lambda: session.send("Down"), selected("Plain Number"))
      step("Enter", lambda: session.send("Enter"), lambda: session.wait_for("are valid inputs"))
      step("type 42", lambda: session.type("42"),
           lambda: session.wait_until(lambda: "42" in row(session.screen(), "Plain Number"), "42 typed"))
      step("Enter", lambda: session.send("Enter"),
           lambda: (session.wait_gone("are valid inputs"),
                    session.wait_until(lambda: "[42]" in row(session.screen(), "Plain Number"), "[42]")))
      step("Down", lambda: session.send("Down"), selected("Second Form"))
      step("Enter", lambda: session.send("Enter"), selected("Second Toggle"))
      step("Space", lambda: session.send("Space"),
           lambda: session.wait_until(lambda: "[ ]" in row(session.screen(), "Second Toggle"),
                                      "Second Toggle [ ]"))
      step("Esc", lambda: session.send("Esc"), selected("Second Form"))
      step("F10", lambda: session.send("F10"), lambda: session.wait_for("Save configuration changes?"))
      step("type Y", lambda: session.type("Y"),
           lambda: session.wait_gone("Save configuration changes?"))
      cls.saved_screen = session.wait_settled()
      step("Esc", lambda: session.send("Esc"), lambda: session.wait_until(session.exited, "QEMU to end"))
      cls.shell = session.finish()
      recorded.extend(session.debug_lines(PREFIX)[seen:])
    cls.sequence = normalise(recorded)
    record = os.environ.get("BROWSER_PROBE_RECORD")
    if record:
      with open(record, "w", encoding="utf-8") as f:
        f.write("\n".join(cls.sequence) + "\n")

  def test_call_sequence_equals_the_recorded_one(self):
    expected = read_sequence()
    self.assertEqual(self.sequence, expected,
                     "OVMF's calls differ from BrowserProbe.sequence\n" + "\n".join(self.sequence))

  def test_saved_values_are_shown(self):
    self.assertIn("[X]", row(self.saved_screen, "Callback Toggle"), self.saved_screen)
    self.assertIn("[42]", row(self.saved_screen, "Plain Number"), self.saved_screen)

  def test_saved_values_reached_the_storage(self):
    # Toggle on, second toggle off, number 42; the bytes no question names are untouched.
    self.assertIn("end data=01 00 2a a3 a4 a5 a6 a7", self.sequence)
    self.assertIn("SendForm -> Success request=0", self.sequence)


if __name__ == "__main__":
  fwharness.main()
