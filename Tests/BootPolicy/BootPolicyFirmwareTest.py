"""The diagnostics launch and the option-ROM management restart in OVMF's own browser, booted as
`make run` boots: the DXE core dispatches the drivers from the firmware volume, so the setup
driver loads the diagnostics application from its own volume.

QEMU's q35 machine decodes no extended CMOS bank at ports 0x72/0x73 (they read 0xFF), so the
CMOS bytes the handlers write cannot be read back here; the emulator's tests check them."""
import sys
import unittest
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "SetupLauncher"))
import fwharness  # noqa: E402
from SetupLauncherFirmwareTest import HINT, LOADER, MENUS, STEP, highlighted, select  # noqa: E402

IMAGES = ["FvLoader.efi", "Setup.fv"]
RESTART_BOX = "The system will restart now."


def open_menu(session, entry):
  session.wait_for(HINT, timeout=90)
  session.wait_for(MENUS[-1][0], STEP)
  select(session, entry)
  session.send("Enter")
  session.wait_gone(HINT, STEP)
  session.wait_for(dict(MENUS)[entry], STEP)


def move_to(session, prompt, limit=20):
  """Moves the selection down to the statement whose prompt starts with `prompt`."""
  current = session.wait_until(lambda: highlighted(session), "a statement selected", STEP)
  for _ in range(limit):
    if current.startswith(prompt):
      return
    session.send("Down")
    previous = current
    current = session.wait_until(lambda: highlighted(session) != previous and highlighted(session),
                                 "the next statement selected", STEP)
  raise AssertionError(f"{prompt!r} never selected; last: {highlighted(session)!r}\n{session.screen()}")


class SystemDiagnosticsFirmwareTest(unittest.TestCase):
  diagnostics = None  # the screen the application showed
  back = None         # the screen once it returned
  shell = None

  @classmethod
  def setUpClass(cls):
    with fwharness.ConsoleSession(IMAGES, [LOADER], name="SystemDiagnostics") as s:
      open_menu(s, "Main")
      move_to(s, "System Diagnostics")
      s.send("Enter")
      cls.diagnostics = s.wait_for("Press any key to return.", STEP)
      s.send("Space")
      cls.back = s.wait_for(dict(MENUS)["Main"], STEP)
      s.send("Esc")
      s.wait_for(HINT, STEP)
      s.send("Esc")
      cls.shell = s.finish()

  def test_the_application_from_the_volume_shows_its_results(self):
    screen = self.diagnostics
    self.assertIn("System Diagnostics", screen)
    self.assertRegex(screen, r"Memory map: \d+ regions")
    self.assertRegex(screen, r"Processors: \d+ \(\d+ enabled, (MP services|CPUID)\)")
    self.assertRegex(screen, r"SMBIOS \d+\.\d+: \d+ structures")
    self.assertRegex(screen, r"Memory test: 1024 KiB at 0x[0-9A-Fa-f]+, 0 bytes wrong: PASSED")

  def test_a_key_returns_to_the_main_menu(self):
    self.assertNotIn("Press any key to return.", self.back)
    self.assertIn("System Diagnostics", self.back)
    self.assertIn("FvLoader: Dispatch: Success", self.shell.output(LOADER), self.shell.describe(LOADER))


class OptionRomManagementFirmwareTest(unittest.TestCase):
  declined = None   # the screen after N
  asked = None      # the confirmation box
  exited = False

  @classmethod
  def setUpClass(cls):
    with fwharness.ConsoleSession(IMAGES, [LOADER], name="OptionRomManagement") as s:
      open_menu(s, "UEFI Drivers")
      move_to(s, "3rd Party Option ROM Management")
      s.send("Enter")
      cls.asked = s.wait_for(RESTART_BOX, STEP)
      s.type("n")
      cls.declined = s.wait_until(lambda: RESTART_BOX not in s.screen() and highlighted(s) and s.screen(),
                                  "the form after declining", STEP)
      s.send("Enter")
      s.wait_for(RESTART_BOX, STEP)
      s.type("y")
      # The cold reset ends QEMU (-no-reboot).
      s.wait_until(s.exited, "QEMU to end with the reset", STEP)
      cls.exited = True

  def test_the_platform_asks_before_the_restart(self):
    self.assertIn("Y / Enter = Yes", self.asked)
    self.assertIn("N / Esc = No", self.asked)

  def test_declining_stays_on_the_form(self):
    self.assertIn("3rd Party Option ROM Management", self.declined)
    self.assertIn("You can get to this application directly by pressing F3", self.declined)

  def test_agreeing_resets_the_machine(self):
    self.assertTrue(self.exited)


if __name__ == "__main__":
  fwharness.main()
