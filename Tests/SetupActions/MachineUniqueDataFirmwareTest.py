"""Editing the serial number in OVMF's own browser: from the launcher's front page, Main, "Set
Machine Unique Data", "Serial Number"; the setup dialog service opens the editor with the
current setting, the new number is typed and confirmed, which stores it (a standard browser
neither serves nor saves a store no question shows). After the machine is reset, the next
boot's SMBIOS type 1 record carries the new number.

"Set Machine Unique Data" is shown only on the manufacturing line (SecurityMemFlags[7], from the
platform's factory-mode answer, which is FALSE on OVMF), so the test sets that volatile byte
from the shell after the drivers are loaded, as the factory tooling would find it set."""
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "SetupLauncher"))

import fwharness  # noqa: E402
from SetupLauncherFirmwareTest import DRIVERS, HINT, MENUS, STEP, select  # noqa: E402
from SetupSaveFirmwareTest import move_to  # noqa: E402

SETUP_VARIABLE_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
MANUFACTURING_GUID = "20AB3EB1-3C8F-4A4C-B87E-372426066D97"
# SecurityMemFlags as the driver writes it at start, with byte 7 (factory mode) set.
FACTORY_MODE = f"setvar SecurityMemFlags -guid {SETUP_VARIABLE_GUID} =00000000000000010001"
DUMP_MUD = f"dmpstore DZ_MUD -guid {MANUFACTURING_GUID}"
SMBIOS_TYPE1 = "smbiosview -t 1"
OLD_SERIAL = "DZDEMO0001"      # the platform's demonstration identity (Platform/README.md)
NEW_SERIAL = "FW-SN-4711"
MUD_FORM = "Set Machine Unique Data"
CURRENT = "Current Setting:"


def serial_of(data):
  """The serial number field of DZ_MUD's bytes (CHAR16[33] at offset 0)."""
  text = data[:66].decode("utf-16-le")
  return text.split("\x00", 1)[0]


class MachineUniqueDataFirmwareTest(unittest.TestCase):
  editor = None      # the screen with the editor open
  typed = None       # the screen with the new number typed
  after_edit = None  # the screen back on the form after Enter
  first = second = None

  @classmethod
  def setUpClass(cls):
    work = tempfile.mkdtemp(prefix="fw-MachineUniqueData-")
    store = os.path.join(work, "vars.fd")
    images = DRIVERS + ["SetupLauncher.efi"]
    try:
      commands = [f"load {d}" for d in DRIVERS] + [FACTORY_MODE, DUMP_MUD, "SetupLauncher.efi", DUMP_MUD]
      with fwharness.ConsoleSession(images, commands, name="MachineUniqueData.first", store=store,
                                    timeout=fwharness.DEFAULT_TIMEOUT * 2) as s:
        s.wait_for(HINT, timeout=90)
        select(s, "Main")
        s.send("Enter")
        s.wait_gone(HINT, STEP)
        s.wait_for(dict(MENUS)["Main"], STEP)
        move_to(s, MUD_FORM)
        s.send("Enter")
        s.wait_until(lambda: "Serial Number" in s.screen() and dict(MENUS)["Main"] not in s.screen(),
                     "the machine-unique-data form", STEP)
        move_to(s, "Serial Number")
        s.send("Enter")
        cls.editor = s.wait_for(CURRENT, STEP)
        s.type(NEW_SERIAL)
        cls.typed = s.wait_for(NEW_SERIAL, STEP)
        s.send("Enter")
        cls.after_edit = s.wait_gone(CURRENT, STEP)
        # OVMF's browser keeps no copy of DZ_MUD (no question shows its bytes), so the editor
        # wrote the store when the entry was confirmed; leaving asks nothing.
        s.send("Esc")
        s.wait_for(dict(MENUS)["Main"], STEP)
        s.send("Esc")
        s.wait_for(HINT, STEP)
        s.send("Esc")
        cls.first = s.finish()
      cls.second = fwharness.run_shell(DRIVERS, [f"load {d}" for d in DRIVERS] + [DUMP_MUD, SMBIOS_TYPE1],
                                       name="MachineUniqueData.second", store=store)
    finally:
      shutil.rmtree(work, ignore_errors=True)

  def mud(self, run, index):
    found = [v for v in fwharness.parse_dmpstore(run.output(index)) if v.name == "DZ_MUD"]
    self.assertEqual(len(found), 1, run.describe(index))
    return found[0]

  def test_editor_shows_the_current_serial_number(self):
    line = next(l for l in self.editor.split("\n") if CURRENT in l)
    self.assertRegex(line, re.escape(CURRENT) + r" " + re.escape(OLD_SERIAL) + r"\b", self.editor)
    self.assertIn("Press the space key followed by the enter key to clear current setting", self.editor)

  def test_typed_text_is_echoed(self):
    self.assertIn(NEW_SERIAL, self.typed)

  def test_save_writes_the_serial_number_into_dz_mud(self):
    base = len(DRIVERS) + 1
    before, after = self.mud(self.first, base), self.mud(self.first, base + 2)
    self.assertEqual(serial_of(before.data), OLD_SERIAL)
    self.assertEqual(serial_of(after.data), NEW_SERIAL)
    # The rest of the field is zero; the other fields are as they were.
    self.assertEqual(after.data[2 * len(NEW_SERIAL):66], bytes(66 - 2 * len(NEW_SERIAL)))
    self.assertEqual(after.data[66:], before.data[66:])
    self.assertEqual(after.attributes, before.attributes)

  def test_next_boot_publishes_it_in_smbios_type_1(self):
    self.assertEqual(serial_of(self.mud(self.second, len(DRIVERS)).data), NEW_SERIAL)
    output = self.second.output(len(DRIVERS) + 1)
    self.assertRegex(output, r"Serial ?Number:\s*" + re.escape(NEW_SERIAL), self.second.describe(len(DRIVERS) + 1))


if __name__ == "__main__":
  fwharness.main()
