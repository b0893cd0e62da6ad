"""Setup entry in OVMF: the launcher enters setup on a QEMU machine of two processor sockets
and 3 GB of memory, and OVMF's own browser shows, under "Main" -> "System Information", the
processors, memory size and memory line of QEMU's SMBIOS tables (3 GB on q35 are two mapped
ranges, below and above 4 GB, shown as one size) and the BIOS and product lines of our records
(the demonstration identification block and identity)."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "SetupLauncher"))

import fwharness
from SetupLauncherFirmwareTest import DRIVERS, HINT, STEP, select

QEMU_MACHINE = ["-smp", "2,sockets=2,cores=1,threads=1", "-m", "3072"]
BASIC = "Show Advanced System Information"
ADVANCED = "Show Basic System Information"
# Down presses that scroll the advanced page to its end, with room to spare.
SCROLLS = 40


def rows(screen):
  return [" ".join(line.split()) for line in screen.split("\n")]


def row(lines, label):
  """The first row starting at label's text (boxes and blanks around it dropped), "" if none."""
  for line in lines:
    text = line.strip("|│ ")
    if label in line:
      return text
  return ""


class SetupInfoFirmwareTest(unittest.TestCase):
  basic = advanced = None
  seen = []   # every row of the advanced page, in the order first shown

  @classmethod
  def setUpClass(cls):
    commands = [f"load {d}" for d in DRIVERS] + ["SetupLauncher.efi"]
    with fwharness.ConsoleSession(DRIVERS + ["SetupLauncher.efi"], commands, name="SetupInfo",
                                  qemu_args=QEMU_MACHINE) as s:
      s.wait_for(HINT, timeout=120)
      select(s, "Main")
      s.send("Enter")
      s.wait_for("BIOS Event Log", STEP)
      s.send("Enter")   # "System Information" is Main's first entry
      cls.basic = s.wait_for(BASIC, STEP)
      cls.basic = s.wait_for("System BIOS", STEP)
      s.send("Enter")
      s.wait_for(ADVANCED, STEP)
      screen = s.wait_for("PROCESSOR 1", STEP)
      for _ in range(SCROLLS):
        for line in rows(screen):
          if line not in cls.seen:
            cls.seen.append(line)
        if "Integrated MAC Address" in screen:
          break
        s.send("Down")
        previous = screen
        try:
          screen = s.wait_until(lambda: (lambda now: now if now != previous else None)(s.screen()),
                                "the page to scroll", 10)
        except fwharness.FirmwareError:
          break
      cls.advanced = "\n".join(cls.seen)
      s.send("Esc")
      s.wait_for(BASIC, STEP)
      s.send("Esc")
      s.wait_for("BIOS Event Log", STEP)
      s.send("Esc")
      s.wait_for(HINT, STEP)
      s.send("Esc")
      s.finish()

  def test_basic_page_shows_our_records_and_the_memory_size(self):
    lines = rows(self.basic)
    self.assertIn("DZ Demonstration Notebook", row(lines, "Product Name"), self.basic)
    self.assertIn("DZQ71 Ver. 01.14.02 03/15/2024", row(lines, "System BIOS"), self.basic)
    self.assertIn("3072 MB", row(lines, "Memory Size"), self.basic)
    self.assertRegex(row(lines, "Processor 1"), r"pc-q35", self.basic)

  def test_advanced_page_shows_both_processors(self):
    lines = self.seen
    for block in ("PROCESSOR 1", "PROCESSOR 2"):
      self.assertTrue(any(block in l for l in lines), f"{block}\n{self.advanced}")
    speeds = [l for l in lines if l.startswith("Processor Speed") or "Processor Speed" in l]
    self.assertGreaterEqual(len(speeds), 2, self.advanced)
    for line in speeds:
      self.assertRegex(line, r"Processor Speed \d+ MHz", self.advanced)
    cores = [l for l in lines if "Processor Cores" in l]
    self.assertEqual(len(cores), 2, self.advanced)
    for line in cores:
      self.assertRegex(line, r"Processor Cores 1\b", self.advanced)

  def test_advanced_page_shows_the_memory_line(self):
    self.assertRegex(self.advanced, r"DIMM 0 3 GB QEMU", self.advanced)
    self.assertIn("3072 MB", row(self.seen, "Memory Size"), self.advanced)


if __name__ == "__main__":
  fwharness.main()
