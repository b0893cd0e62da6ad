"""Saving through OVMF's own browser: from the launcher's front page, one setting of each setup
menu that has stored questions is changed and saved with F10 (confirmed with Y). In the same
boot the variable behind it differs from before in that one byte only, and it is still
non-volatile; a second boot on the same variable store shows the saved value in the menu.

"UEFI Drivers" has no stored question (its only entry restarts into an application), so it
has nothing to save.

Main's save covers DzCpuFlags too, which the setup driver writes when setup is entered:
before that variable existed its RouteConfig answered EFI_NOT_FOUND and OVMF's browser reported
"Submit Fail For Form: View BIOS Event Log" (the form holding its hidden questions)."""
import os
import re
import shutil
import tempfile
import unittest

import fwharness
from SetupLauncherFirmwareTest import DRIVERS, HINT, MENUS, STEP, select

SETUP_VARIABLE_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
FORMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "SetupPages", "Forms")
SAVE_PROMPT = "Save configuration changes?"
SUBMIT_FAIL = "Submit Fail For Form"
CHANGED = "Configuration changed"
# Statements between the top of a form and the farthest question used here, with room to spare.
MAX_MOVES = 40


# One check box per menu, reached from its first page through the refs named: the prompt, the
# variable and byte it is stored in, its value before (the formset's default, off) and after.
# A save that fails is discarded on the browser's popup, so the next menu still opens.
SETTINGS = [
  ("Security", [], "System Management Command", "DZ_SecurityOptions", 10),
  ("Advanced", ["Boot Options"], "Prompt on Memory Size Change", "ConfigChangePrompt", 0),
  ("Main", ["Update System BIOS"], "Lock BIOS Version", "DZ_KeelStartSetup", 2),
]
DUMPS = [f"dmpstore {variable} -guid {SETUP_VARIABLE_GUID}" for _, _, _, variable, _ in SETTINGS]
FIRST_PAGE = dict(MENUS)


def row(screen, label):
  """The screen row holding label, blanks squeezed ("" when absent)."""
  for line in screen.split("\n"):
    if label in line:
      return " ".join(line.split())
  return ""


def move_to(session, text):
  """Moves the browser's selection down until the statement showing text is selected."""
  for _ in range(MAX_MOVES):
    before = session.wait_until(session.selected, "a statement selected", STEP)
    if text in before:
      return
    session.send("Down")
    session.wait_until(lambda: (lambda now: now and now != before)(session.selected()),
                       f"the selection to move towards {text!r}", STEP)
  raise fwharness.FirmwareError(f"{text!r} not reached in {MAX_MOVES} moves\n{session.screen()}")


def open_setting(session, menu, refs, prompt):
  """From the front page to the check box, selected; returns the screen."""
  select(session, menu)
  session.send("Enter")
  session.wait_gone(HINT, STEP)
  session.wait_for(FIRST_PAGE[menu], STEP)
  for ref in refs:
    move_to(session, ref)
    session.send("Enter")
    session.wait_until(lambda: prompt in session.screen() and FIRST_PAGE[menu] not in session.screen(),
                       f"form {ref!r}", STEP)
  move_to(session, prompt)
  return session.wait_settled(STEP)


def back_to_front_page(session, menu, refs):
  """Esc out of the forms open_setting opened; each Esc must take effect before the next one
  (one Esc too many on the front page would end the launcher)."""
  # The page each Esc leads back to, shown by a statement only it has.
  parents = [FIRST_PAGE[menu]] + list(refs[:-1])
  for parent in reversed(parents[:len(refs)]):
    session.send("Esc")
    session.wait_for(parent, STEP)
  session.send("Esc")
  session.wait_for(HINT, STEP)


def boot(store, name, action):
  """A boot of the platform and the launcher on store: dumps, the launcher driven by action,
  dumps again. Returns the ShellRun."""
  commands = [f"load {d}" for d in DRIVERS] + DUMPS + ["SetupLauncher.efi"] + DUMPS
  with fwharness.ConsoleSession(DRIVERS + ["SetupLauncher.efi"], commands, name=name, store=store,
                                timeout=fwharness.DEFAULT_TIMEOUT // 2) as s:
    s.wait_for(HINT, timeout=90)
    action(s)
    s.send("Esc")
    return s.finish()


def variables(run, index):
  """{name: Variable} of the setup GUID in one dump's output."""
  return {v.name: v for v in fwharness.parse_dmpstore(run.output(index)) if v.guid == SETUP_VARIABLE_GUID}


class SetupSaveFirmwareTest(unittest.TestCase):
  before_toggle = {}   # menu -> the check box's row before Space
  after_toggle = {}    # menu -> its row after Space
  saved = {}           # menu -> its row after the confirmed save
  reopened = {}        # menu -> its row in the second boot
  failed = {}          # menu -> the browser's "Submit Fail" line
  first = second = None

  @classmethod
  def setUpClass(cls):
    work = tempfile.mkdtemp(prefix="fw-SetupSave-")
    store = os.path.join(work, "vars.fd")
    try:
      def change(s):
        for menu, refs, prompt, _, _ in SETTINGS:
          cls.before_toggle[menu] = row(open_setting(s, menu, refs, prompt), prompt)
          s.send("Space")
          cls.after_toggle[menu] = row(s.wait_until(
              lambda: (lambda sc: sc if row(sc, prompt) != cls.before_toggle[menu] else None)(s.screen()),
              f"{prompt!r} to change", STEP), prompt)
          s.send("F10")
          s.wait_for(SAVE_PROMPT, STEP)
          s.type("Y")
          # Saved: the prompt and the browser's "changed" mark are gone; else it says why not.
          screen = s.wait_until(
              lambda: (lambda sc: sc if SUBMIT_FAIL in sc or (SAVE_PROMPT not in sc and CHANGED not in sc)
                       else None)(s.screen()), "the save to end", STEP)
          if SUBMIT_FAIL in screen:
            cls.failed[menu] = row(screen, SUBMIT_FAIL)
            s.type("D")   # discard the changes of that form
            screen = s.wait_gone(SUBMIT_FAIL, STEP)
          cls.saved[menu] = row(screen, prompt)
          back_to_front_page(s, menu, refs)

      def look(s):
        for menu, refs, prompt, _, _ in SETTINGS:
          cls.reopened[menu] = row(open_setting(s, menu, refs, prompt), prompt)
          back_to_front_page(s, menu, refs)

      cls.first = boot(store, "SetupSave.first", change)
      cls.second = boot(store, "SetupSave.second", look)
    finally:
      shutil.rmtree(work, ignore_errors=True)

  def dumps(self, run, after):
    """{name: Variable} of each setting's variable, from the dumps before or after the launcher."""
    base = len(DRIVERS) + (len(DUMPS) + 1 if after else 0)
    found = {}
    for offset, (_, _, _, name, _) in enumerate(SETTINGS):
      listed = variables(run, base + offset)
      self.assertIn(name, listed, run.describe(base + offset))
      found[name] = listed[name]
    return found

  def test_uefi_drivers_has_no_stored_question(self):
    with open(os.path.join(FORMS, "UefiDrivers.formset"), encoding="utf-8") as f:
      source = f.read()
    self.assertIsNone(re.search(r"^\s*(checkbox|oneof|numeric|string|password|orderedlist)\b.*\bstore\b",
                                source, re.MULTILINE))
    self.assertNotIn("UEFI Drivers", [menu for menu, *_ in SETTINGS])

  def check_toggled(self, menu):
    _, _, prompt, _, _ = next(x for x in SETTINGS if x[0] == menu)
    self.assertIn("[ ]", self.before_toggle[menu], prompt)
    self.assertIn("[X]", self.after_toggle[menu], prompt)

  def check_saved(self, menu):
    """The save changed exactly that byte of the variable, the browser said so, and the next
    boot shows it."""
    _, _, prompt, name, offset = next(x for x in SETTINGS if x[0] == menu)
    self.assertNotIn(menu, self.failed, self.failed.get(menu))
    self.assertIn("[X]", self.saved[menu], prompt)
    before, after = self.dumps(self.first, False)[name], self.dumps(self.first, True)[name]
    self.assertEqual(before.data[offset], 0, f"{name}[{offset}] before the save")
    expected = bytearray(before.data)
    expected[offset] = 1
    self.assertEqual(after.data.hex(" "), bytes(expected).hex(" "), f"{name} after the save")
    self.assertIn("NV", after.attributes)
    self.assertEqual(after.attributes, before.attributes)
    self.assertEqual(self.dumps(self.second, False)[name].data, after.data, name)
    self.assertIn("[X]", self.reopened[menu], prompt)

  def test_each_box_toggles(self):
    for menu, *_ in SETTINGS:
      with self.subTest(menu=menu):
        self.check_toggled(menu)

  def test_security_save(self):
    self.check_saved("Security")

  def test_advanced_save(self):
    self.check_saved("Advanced")

  def test_main_save(self):
    self.check_saved("Main")

  def test_launcher_returned_in_both_boots(self):
    for run in (self.first, self.second):
      self.assertEqual(len(run.outputs), len(run.commands), run.describe())


if __name__ == "__main__":
  fwharness.main()
