"""The setup launcher in OVMF's own form browser, driven over the serial console: its front
page lists the four setup menus; each entry opens that menu's formset on its first page, Esc
comes back to the front page, and Esc there ends the launcher with the edit right granted in
SetupMiscMemFlags (no password exists on this platform)."""
import unittest

import fwharness

SETUP_VARIABLE_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
# The platform and the drivers as `make run` loads them (Tools/RunFirmware.py).
DRIVERS = ["FirstBoot.efi", "PlatformServices.efi", "PlatformFeatures.efi", "SmmHandlers.efi", "SmbiosRecords.efi",
           "SetupUi.efi", "SecurityServices.efi", "SetupPages.efi"]
HINT = "Select a menu and press Enter. Esc leaves setup."
# Each front-page entry and a prompt that only that formset's first page shows.
MENUS = [
  ("Main", "BIOS Event Log"),
  ("Security", "Administrator Tools"),
  ("Advanced", "Scheduled Power-On"),
  ("UEFI Drivers", "3rd Party Option ROM Management"),
]
DUMP = f"dmpstore SetupMiscMemFlags -guid {SETUP_VARIABLE_GUID}"
# Opening a large formset under software emulation on a loaded machine takes a while.
STEP = 60


def highlighted(session):
  """The text drawn white on black (the selected statement's prompt), blanks squeezed."""
  for row in session.cells():
    text = "".join(c for c, fg, bg in row if (fg, bg) == (37, 40))
    if text.strip():
      return " ".join(text.split())
  return ""


def select(session, entry):
  """Moves the front page's selection to entry with Up/Down."""
  names = [name for name, _ in MENUS]
  current = session.wait_until(lambda: highlighted(session) in names and highlighted(session),
                               "a front-page entry selected", STEP)
  step = names.index(entry) - names.index(current)
  for _ in range(abs(step)):
    session.send("Down" if step > 0 else "Up")
  session.wait_until(lambda: highlighted(session) == entry, f"{entry!r} selected", STEP)


class SetupLauncherFirmwareTest(unittest.TestCase):
  front_page = None   # the screen when the launcher's front page first showed
  first_selected = None
  opened = {}         # entry -> the screen of its formset's first page
  returned = {}       # entry -> the screen after Esc from that formset
  shell = None

  @classmethod
  def setUpClass(cls):
    commands = [f"load {d}" for d in DRIVERS] + ["SetupLauncher.efi", DUMP]
    with fwharness.ConsoleSession(DRIVERS + ["SetupLauncher.efi"], commands, name="SetupLauncher") as s:
      s.wait_for(HINT, timeout=90)
      # The browser draws the page line by line: take it once the last entry is there.
      cls.front_page = s.wait_for(MENUS[-1][0], STEP)
      cls.first_selected = s.wait_until(lambda: highlighted(s), "an entry selected", STEP)
      for entry, prompt in MENUS:
        select(s, entry)
        s.send("Enter")
        s.wait_gone(HINT, STEP)
        cls.opened[entry] = s.wait_for(prompt, STEP)
        s.send("Esc")
        s.wait_for(HINT, STEP)
        cls.returned[entry] = s.wait_for(MENUS[-1][0], STEP)
      s.send("Esc")
      cls.shell = s.finish()

  def test_front_page_lists_the_four_menus_in_order(self):
    rows = [line.strip() for line in self.front_page.split("\n")]
    positions = []
    for entry, _ in MENUS:
      found = [i for i, row in enumerate(rows) if row.startswith(entry)]
      self.assertTrue(found, f"{entry!r} not on the front page\n{self.front_page}")
      positions.append(found[0])
    self.assertEqual(positions, sorted(positions), self.front_page)
    self.assertIn("Firmware Setup", self.front_page)
    self.assertEqual(self.first_selected, "Main")

  def test_each_entry_opens_its_formset(self):
    for entry, prompt in MENUS:
      with self.subTest(entry=entry):
        screen = self.opened[entry]
        self.assertIn(prompt, screen)
        # Not the front page any more, and none of the other menus' first pages.
        self.assertNotIn(HINT, screen)
        for other, other_prompt in MENUS:
          if other != entry:
            self.assertNotIn(other_prompt, screen, f"{entry} shows {other}'s page\n{screen}")

  def test_esc_returns_to_the_front_page(self):
    for entry, prompt in MENUS:
      with self.subTest(entry=entry):
        self.assertNotIn(prompt, self.returned[entry])
        for other, _ in MENUS:
          self.assertIn(other, self.returned[entry])

  def test_drivers_load_and_the_launcher_returns(self):
    for index in range(len(DRIVERS)):
      loads = fwharness.parse_load(self.shell.output(index))
      self.assertEqual([l.status for l in loads], ["Success"], self.shell.describe(index))
    # The shell reached the command after the launcher: Esc on the front page ended it.
    self.assertIn(DUMP, self.shell.commands)
    self.assertEqual(len(self.shell.outputs), len(self.shell.commands), self.shell.describe())

  def test_edit_right_granted_without_passwords(self):
    found = [v for v in fwharness.parse_dmpstore(self.shell.output(DUMP))
             if v.guid == SETUP_VARIABLE_GUID and v.name == "SetupMiscMemFlags"]
    self.assertEqual(len(found), 1, self.shell.describe(DUMP))
    # Byte 0: may change settings; bytes 1 and 2: no administrator, no power-on password.
    self.assertEqual(found[0].data, bytes([1, 0, 0, 0, 0, 0]))
    # Still the volatile variable the setup driver made.
    self.assertEqual(found[0].attributes, frozenset({"BS", "RT"}))


if __name__ == "__main__":
  fwharness.main()
