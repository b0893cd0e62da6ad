"""Leaving setup through the exit entries of Main in OVMF's own browser, on one variable store
over four boots. "Lock BIOS Version" (DZ_KeelStartSetup byte 2, default off) is changed and
"Save Changes and Exit" keeps it; changed back and left with "Ignore Changes and Exit" it stays
as saved; "Apply Factory Defaults and Exit" puts it back to its default. Each exit restarts the
machine, which ends QEMU (-no-reboot) while the launcher runs; the next boot dumps the byte."""
import os
import shutil
import tempfile
import unittest

import fwharness
from SetupLauncherFirmwareTest import DRIVERS, HINT, STEP, select
from SetupSaveFirmwareTest import FIRST_PAGE, SETUP_VARIABLE_GUID, move_to, open_setting, row

PROMPT = "Lock BIOS Version"
VARIABLE = "DZ_KeelStartSetup"
OFFSET = 2
DUMP = f"dmpstore {VARIABLE} -guid {SETUP_VARIABLE_GUID}"
LAUNCHER = "SetupLauncher.efi"
COMMANDS = [f"load {d}" for d in DRIVERS] + [DUMP, LAUNCHER, DUMP]
DUMP_BEFORE = len(DRIVERS)
CONFIRM = "Are you sure"


def toggle(session):
  """Main, "Update System BIOS", Space on the check box, Esc back to Main's first page; returns
  the box's row after Space."""
  before = row(open_setting(session, "Main", ["Update System BIOS"], PROMPT), PROMPT)
  session.send("Space")
  after = row(session.wait_until(
      lambda: (lambda sc: sc if row(sc, PROMPT) != before else None)(session.screen()),
      f"{PROMPT!r} to change", STEP), PROMPT)
  session.send("Esc")
  session.wait_for(FIRST_PAGE["Main"], STEP)
  return after


def leave(session, entry, confirm):
  """Selects an exit entry of Main's first page (and "Yes" on its confirmation form), then waits
  for the machine to restart."""
  move_to(session, entry)
  session.send("Enter")
  if confirm:
    session.wait_for(CONFIRM, STEP)
    move_to(session, "Yes")
    session.send("Enter")
  session.wait_until(session.exited, "the machine to restart", 2 * STEP)


def run(store, name, action):
  """A boot whose launcher is driven by action and ends in a restart; returns the ShellRun."""
  with fwharness.ConsoleSession(DRIVERS + [LAUNCHER], COMMANDS, name=name, store=store,
                                timeout=fwharness.DEFAULT_TIMEOUT // 3) as s:
    s.wait_for(HINT, timeout=90)
    action(s)
    return s.finish(reset_expected=True)


def byte_in(run_, index):
  for v in fwharness.parse_dmpstore(run_.output(index)):
    if v.name == VARIABLE and v.guid == SETUP_VARIABLE_GUID:
      return v.data[OFFSET]
  raise AssertionError(f"{VARIABLE} not listed\n{run_.describe(index)}")


class ExitFirmwareTest(unittest.TestCase):
  runs = {}
  rows = {}
  last = None

  @classmethod
  def setUpClass(cls):
    work = tempfile.mkdtemp(prefix="fw-Exit-")
    store = os.path.join(work, "vars.fd")
    try:
      def save(s):
        cls.rows["save"] = toggle(s)
        leave(s, "Save Changes and Exit", confirm=False)

      def ignore(s):
        cls.rows["ignore"] = toggle(s)
        leave(s, "Ignore Changes and Exit", confirm=True)

      def factory(s):
        open_main(s)
        leave(s, "Apply Factory Defaults and Exit", confirm=True)

      cls.runs["save"] = run(store, "Exit.save", save)
      cls.runs["ignore"] = run(store, "Exit.ignore", ignore)
      cls.runs["factory"] = run(store, "Exit.factory", factory)
      cls.last = fwharness.run_shell(DRIVERS, [f"load {d}" for d in DRIVERS] + [DUMP], name="Exit.after",
                                     store=store, timeout=fwharness.DEFAULT_TIMEOUT // 3)
    finally:
      shutil.rmtree(work, ignore_errors=True)

  def after(self, name):
    """The byte as the boot after `name` found it."""
    order = ["save", "ignore", "factory"]
    following = order.index(name) + 1
    if following < len(order):
      return byte_in(self.runs[order[following]], DUMP_BEFORE)
    return byte_in(self.last, len(DRIVERS))

  def test_each_exit_restarted_the_machine_in_the_launcher(self):
    for name, r in self.runs.items():
      with self.subTest(exit=name):
        self.assertEqual(len(r.outputs), DUMP_BEFORE + 2, r.describe())
        self.assertEqual(r.commands[len(r.outputs) - 1], LAUNCHER)

  def test_save_changes_and_exit_keeps_the_change(self):
    self.assertEqual(byte_in(self.runs["save"], DUMP_BEFORE), 0)
    self.assertIn("[X]", self.rows["save"])
    self.assertEqual(self.after("save"), 1)

  def test_ignore_changes_and_exit_drops_the_change(self):
    self.assertIn("[ ]", self.rows["ignore"])
    self.assertEqual(self.after("ignore"), 1)

  def test_apply_factory_defaults_and_exit_restores_the_default(self):
    self.assertEqual(byte_in(self.runs["factory"], DUMP_BEFORE), 1)
    self.assertEqual(self.after("factory"), 0)


def open_main(session):
  """Opens Main from the front page."""
  select(session, "Main")
  session.send("Enter")
  session.wait_gone(HINT, STEP)
  session.wait_for(FIRST_PAGE["Main"], STEP)


if __name__ == "__main__":
  fwharness.main()
