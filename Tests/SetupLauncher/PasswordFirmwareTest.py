"""Setup passwords in OVMF, driven over the serial console, on one variable store across boots:

1. no password: the launcher asks nothing; in Security the administrator password is created
   (typed twice in the platform's password dialog; the store keeps it once it is confirmed),
   then the menu is saved with F10;
2. setup asks for it: three wrong entries leave setup read-only (SetupMiscMemFlags byte 0 = 0,
   byte 1 = 1);
3. the right one gives the edit right; the password is changed (old, new, new) and saved;
4. the new one is asked and given; the password is removed (old, then two empty entries) and
   saved;
5. nothing is asked any more; a power-on password is created;
6. the power-on password is asked before the front page, and given.

After every boot `dmpstore -all` shows no variable holding a typed password, in UCS-2 or ASCII."""
import os
import tempfile
import shutil
import unittest

import fwharness
from SetupLauncherFirmwareTest import DRIVERS, HINT, MENUS, SETUP_VARIABLE_GUID, STEP, select
from SetupSaveFirmwareTest import SAVE_PROMPT, CHANGED, move_to

FIRST = "Dz!Adm1n"
SECOND = "Nw@Adm2n"
WRONG = ["Wr0ng!aa", "Wr0ng!bb", "Wr0ng!cc"]
POWER_ON = "Pw0n!Pas"
TYPED = [FIRST, SECOND, POWER_ON] + WRONG
ENTER_ADMIN = "Enter BIOS Administrator Password"
CONFIRM = "Please re-enter your password to confirm"
OLD = "Please type in your old password"
NEW = "Please type in your new password"
INVALID = "Invalid Password"
CREATE = "Create BIOS Administrator Password"
CREATE_POWER_ON = "Create POST Power-On Password"
ENTER_POWER_ON = "Enter POST Power-On Password"
CHANGE = "Change BIOS Administrator Password"
SECURITY_FIRST_PAGE = dict(MENUS)["Security"]
FLAGS = f"dmpstore SetupMiscMemFlags -guid {SETUP_VARIABLE_GUID}"
# One password check hashes with the store's full work factor under software emulation.
CHECK = 120


def enter_password(session, prompt, text):
  session.wait_for(prompt, CHECK)
  if text:
    session.type(text)
  session.send("Enter")
  session.wait_gone(prompt, CHECK)


def open_security_action(session, action):
  select(session, "Security")
  session.send("Enter")
  session.wait_gone(HINT, STEP)
  session.wait_for(SECURITY_FIRST_PAGE, STEP)
  move_to(session, action)
  session.send("Enter")


def save_and_leave(session):
  """F10, Y, then Esc back to the front page."""
  session.wait_for(SECURITY_FIRST_PAGE, CHECK)
  session.send("F10")
  session.wait_for(SAVE_PROMPT, STEP)
  session.type("Y")
  session.wait_until(lambda: SAVE_PROMPT not in session.screen() and CHANGED not in session.screen(),
                     "the save to end", CHECK)
  session.send("Esc")
  session.wait_for(HINT, STEP)


def boot(store, name, action):
  commands = [f"load {d}" for d in DRIVERS] + ["SetupLauncher.efi", FLAGS, "dmpstore -all"]
  with fwharness.ConsoleSession(DRIVERS + ["SetupLauncher.efi"], commands, name=name, store=store,
                                timeout=fwharness.DEFAULT_TIMEOUT * 2) as s:
    action(s)
    s.wait_for(HINT, CHECK)
    s.send("Esc")
    return s.finish()


def flags(run):
  [variable] = [v for v in fwharness.parse_dmpstore(run.output(FLAGS)) if v.name == "SetupMiscMemFlags"]
  return list(variable.data[:3])


class PasswordFirmwareTest(unittest.TestCase):
  runs = {}
  asked = {}  # boot -> whether the launcher asked for the administrator password

  @classmethod
  def setUpClass(cls):
    work = tempfile.mkdtemp(prefix="fw-Password-")
    store = os.path.join(work, "vars.fd")

    def asks(s):
      screen = s.wait_until(lambda: (lambda sc: sc if ENTER_ADMIN in sc or HINT in sc else None)(s.screen()),
                            "the password prompt or the front page", 90)
      return ENTER_ADMIN in screen

    def create(s):
      cls.asked["create"] = asks(s)
      open_security_action(s, CREATE)
      enter_password(s, ENTER_ADMIN, FIRST)
      enter_password(s, CONFIRM, FIRST)
      save_and_leave(s)

    def wrong(s):
      cls.asked["wrong"] = asks(s)
      for text in WRONG:
        enter_password(s, ENTER_ADMIN, text)
        s.wait_for(INVALID, CHECK)
        s.send("Enter")
        s.wait_gone(INVALID, STEP)

    def change(s):
      cls.asked["change"] = asks(s)
      enter_password(s, ENTER_ADMIN, FIRST)
      open_security_action(s, CHANGE)
      enter_password(s, OLD, FIRST)
      enter_password(s, NEW, SECOND)
      enter_password(s, CONFIRM, SECOND)
      save_and_leave(s)

    def remove(s):
      cls.asked["remove"] = asks(s)
      enter_password(s, ENTER_ADMIN, SECOND)
      open_security_action(s, CHANGE)
      enter_password(s, OLD, SECOND)
      enter_password(s, NEW, "")
      enter_password(s, CONFIRM, "")
      save_and_leave(s)

    def last(s):
      cls.asked["last"] = asks(s)
      open_security_action(s, CREATE_POWER_ON)
      enter_password(s, ENTER_POWER_ON, POWER_ON)
      enter_password(s, CONFIRM, POWER_ON)
      save_and_leave(s)

    def power_on(s):
      screen = s.wait_until(lambda: (lambda sc: sc if ENTER_POWER_ON in sc or HINT in sc else None)(s.screen()),
                            "the power-on prompt or the front page", 90)
      cls.asked["power-on"] = ENTER_POWER_ON in screen
      enter_password(s, ENTER_POWER_ON, POWER_ON)

    try:
      for name, action in [("create", create), ("wrong", wrong), ("change", change), ("remove", remove),
                           ("last", last), ("power-on", power_on)]:
        cls.runs[name] = boot(store, f"Password.{name}", action)
    finally:
      shutil.rmtree(work, ignore_errors=True)

  def test_asked_only_while_a_password_exists(self):
    self.assertEqual(self.asked, {"create": False, "wrong": True, "change": True, "remove": True, "last": False,
                                  "power-on": True})

  def test_rights_of_each_visit(self):
    # Bytes 0-2 after the launcher returned: edit right, administrator password, power-on password.
    # After a create or a removal the notification has set byte 1 as the password now is.
    expected = {"create": [1, 1, 0], "wrong": [0, 1, 0], "change": [1, 1, 0], "remove": [1, 0, 0],
                "last": [1, 0, 1], "power-on": [1, 0, 1]}
    for name, want in expected.items():
      self.assertEqual(flags(self.runs[name]), want, name)

  def test_no_variable_holds_a_typed_password(self):
    for name, run in self.runs.items():
      variables = fwharness.parse_dmpstore(run.output("dmpstore -all"))
      self.assertGreater(len(variables), 10, name)
      for variable in variables:
        data = bytes(variable.data)
        for text in TYPED:
          self.assertNotIn(text.encode("ascii"), data, f"{name}: {variable.name}")
          self.assertNotIn(text.encode("utf-16-le"), data, f"{name}: {variable.name}")
      self.assertNotIn(FIRST, run.log, name)


if __name__ == "__main__":
  fwharness.main()
