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
SETUP_VARIABLE_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
DUMP = f"dmpstore DzCpuFlags -guid {SETUP_VARIABLE_GUID}"
BASIC = "Show Advanced System Information"
ADVANCED = "Show Basic System Information"
# Page Down presses that scroll the advanced page to its end, with room to spare.
SCROLLS = 8
# A Page Down that changes nothing within this long is taken as the page's end.
SCROLL_WAIT = 20
# The basic page's rows the checks read.
BASIC_ROWS = ["Product Name", "System BIOS", "Memory Size", "Processor 1"]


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
  basic = advanced = shell = None
  seen = []   # every row of the advanced page, in the order first shown

  @classmethod
  def setUpClass(cls):
    commands = [f"load {d}" for d in DRIVERS] + ["SetupLauncher.efi", DUMP]
    with fwharness.ConsoleSession(DRIVERS + ["SetupLauncher.efi"], commands, name="SetupInfo",
                                  qemu_args=QEMU_MACHINE) as s:
      s.wait_for(HINT, timeout=120)
      select(s, "Main")
      s.send("Enter")
      s.wait_for("BIOS Event Log", STEP)
      s.send("Enter")   # "System Information" is Main's first entry
      cls.basic = s.wait_for([BASIC] + BASIC_ROWS, STEP)
      s.send("Enter")
      screen = s.wait_for([ADVANCED, "PROCESSOR 1"], STEP)
      for _ in range(SCROLLS):
        for line in rows(screen):
          if line not in cls.seen:
            cls.seen.append(line)
        if "Integrated MAC Address" in screen:
          break
        s.send("PgDn")
        previous = screen
        try:
          screen = s.wait_until(lambda: (lambda now: now if now != previous else None)(s.screen()),
                                "the page to scroll", SCROLL_WAIT)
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
      cls.shell = s.finish()

  def test_basic_page_shows_our_records_and_the_memory_size(self):
    lines = rows(self.basic)
    self.assertIn("DZ Demonstration Notebook", row(lines, "Product Name"), self.basic)
    self.assertIn("DZQ71 Ver. 01.14.02 03/15/2024", row(lines, "System BIOS"), self.basic)
    self.assertIn("3072 MB", row(lines, "Memory Size"), self.basic)
    self.assertRegex(row(lines, "Processor 1"), r"pc-q35", self.basic)

  def test_advanced_page_shows_the_first_processor(self):
    lines = self.seen
    self.assertRegex(row(lines, "Processor Type"), r"pc-q35", self.advanced)
    self.assertRegex(row(lines, "Processor Speed"), r"Processor Speed \d+ MHz$", self.advanced)
    self.assertRegex(row(lines, "Processor Cores"), r"Processor Cores 1$", self.advanced)
    self.assertRegex(row(lines, "Processor Stepping"), r"Processor Stepping [0-9A-F]$", self.advanced)

  def test_both_sockets_are_present(self):
    # The second processor's block shows only when its presence byte is set.
    self.assertTrue(any("PROCESSOR 2" in l for l in self.seen), self.advanced)
    index = len(DRIVERS) + 1
    flags = [v for v in fwharness.parse_dmpstore(self.shell.output(index)) if v.name == "DzCpuFlags"]
    self.assertEqual(len(flags), 1, self.shell.describe(index))
    # Two processors, one memory array of one device (QEMU's one DIMM for 3 GB).
    self.assertEqual(flags[0].data.hex(" "), "01 01 01 00 00 00", self.shell.describe(index))
    self.assertNotIn("NV", flags[0].attributes)

  def test_advanced_page_shows_the_memory_line_and_our_lines(self):
    self.assertRegex(self.advanced, r"DIMM 0 3 GB QEMU", self.advanced)
    self.assertIn("DZQ71 Ver. 01.14.02 03/15/2024", row(self.seen, "System BIOS"), self.advanced)
    self.assertIn("DZDEMO0001", row(self.seen, "Serial Number"), self.advanced)
    self.assertIn("3072 MB", row(self.seen, "Memory Size"), self.advanced)


if __name__ == "__main__":
  fwharness.main()
