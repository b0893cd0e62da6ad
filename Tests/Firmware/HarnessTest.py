"""The firmware harness itself, without QEMU: console cleaning, cutting the log into command
outputs, the dmpstore/load parsers (on text the real shell printed), the parsers of what the
HII test images print, and run_shell against a stand-in emulator for the setup it builds and
the ways a run can fail, and ConsoleSession against the same stand-in in a real tmux."""
import json
import os
import shutil
import tempfile
import unittest

import fwharness

ESC = "\x1b"
HERE = os.path.dirname(os.path.abspath(__file__))


class StripTerminalTest(unittest.TestCase):
  CASES = [
    # (raw console text, expected)
    (f"{ESC}[2J{ESC}[01;01H{ESC}[=3h{ESC}[2J{ESC}[01;01HBdsDxe: x\r\n", "BdsDxe: x\n"),
    (f"{ESC}[1m{ESC}[33m{ESC}[40mFS0:\\> {ESC}[0m{ESC}[37m{ESC}[40mHelloVar.efi\r\n",
     "FS0:\\> HelloVar.efi\n"),
    (f"Variable {ESC}[1m{ESC}[37m{ESC}[40mNV+RT+BS{ESC}[0m{ESC}[37m{ESC}[40m 'G:N'",
     "Variable NV+RT+BS 'G:N'"),
    (f"{ESC}(Ba{ESC}]0;title\x07b{ESC}7c{ESC}8\x00", "abc"),
    (b"caf\xc3\xa9\r\n", "caf\u00e9\n"),
  ]

  def test_cases(self):
    for raw, expected in self.CASES:
      with self.subTest(raw=raw):
        self.assertEqual(fwharness.strip_terminal(raw), expected)


class ScreenTextTest(unittest.TestCase):
  def test_cursor_placement_starts_a_line(self):
    raw = f"  [X] Item   {ESC}[25;71H    {ESC}[2J{ESC}[01;01H{ESC}[1mFS0:\\> {ESC}[0mreset -s\r\n"
    self.assertEqual(fwharness.screen_log_text(raw), "  [X] Item   \n    \nFS0:\\> reset -s\n")
    self.assertEqual(fwharness.split_commands(fwharness.screen_log_text(raw), ["reset -s"]), [""])

  def test_cells_carry_colours(self):
    captured = f"{ESC}[30m{ESC}[47m a{ESC}[37m{ESC}[40mb{ESC}[0mc\n{ESC}[1;34md"
    self.assertEqual(fwharness.parse_cells(captured), [
      [(" ", 30, 47), ("a", 30, 47), ("b", 37, 40), ("c", None, None)],
      [("d", 34, None)],
    ])


class SplitCommandsTest(unittest.TestCase):
  LOG = "\n".join([
    "Press ESC in 1 seconds to skip startup.nsh",
    "Shell> fs0:",
    "FS0:\\> A.efi",
    "line a1",
    "FS0:\\> not-the-next-command",
    "line a2",
    "FS0:\\> echo  x ",
    "x",
    "FS0:\\> A.efi",
    "",
    "FS0:\\> reset -s",
    "Reset with <null string> (0 bytes)",
  ])

  def test_cases(self):
    cases = [
      # (commands, expected outputs)
      (["fs0:", "A.efi", "echo  x", "A.efi", "reset -s"],
       ["", "line a1\nFS0:\\> not-the-next-command\nline a2", "x", "",
        "Reset with <null string> (0 bytes)"]),
      # Stops at the first command never echoed (later echoes do not count); the last
      # command reached owns the rest of the log.
      (["fs0:", "B.efi", "A.efi"], ["\n".join(self.LOG.split("\n")[2:])]),
      (["fs0:", "A.efi", "missing", "reset -s"], ["", "\n".join(self.LOG.split("\n")[3:])]),
      ([], []),
    ]
    for commands, expected in cases:
      with self.subTest(commands=commands):
        self.assertEqual(fwharness.split_commands(self.LOG, commands), expected)


# Printed by the shell of Debian's OVMF.
BOOT0000 = """Variable NV+RT+BS 'EFIGlobalVariable:Boot0000' DataSize = 0x3E
  00000000: 09 01 00 00 2C 00 55 00-69 00 41 00 70 00 70 00  *....,.U.i.A.p.p.*
  00000010: 00 00 04 07 14 00 C9 BD-B8 7C EB F8 34 4F AA EA  *.........|..4O..*
  00000020: 3E E4 AF 65 16 A1 04 06-14 00 21 AA 2C 46 14 76  *>..e......!.,F.v*
  00000030: 03 45 83 6E 8A B6 F4 66-23 31 7F FF 04 00        *.E.n...f#1....*"""
HELLO = """Variable RT+BS '6F1BD0A2-54C3-4C2E-9A1D-3E278B610C45:HelloDriver' DataSize = 0x08
  00000000: EF CD AB 89 67 45 23 01-                         *....gE#.*
Variable NV+RT+BS '6F1BD0A2-54C3-4C2E-9A1D-3E278B610C45:Hello:Var' DataSize = 0x00"""
GUID = "6F1BD0A2-54C3-4C2E-9A1D-3E278B610C45"


class ParseDmpstoreTest(unittest.TestCase):
  def test_listings(self):
    boot = bytes.fromhex("09 01 00 00 2C 00 55 00 69 00 41 00 70 00 70 00"
                         "00 00 04 07 14 00 C9 BD B8 7C EB F8 34 4F AA EA"
                         "3E E4 AF 65 16 A1 04 06 14 00 21 AA 2C 46 14 76"
                         "03 45 83 6E 8A B6 F4 66 23 31 7F FF 04 00")
    cases = [
      (BOOT0000, [fwharness.Variable(frozenset({"NV", "RT", "BS"}), "EFIGLOBALVARIABLE",
                                     "Boot0000", boot)]),
      (HELLO, [fwharness.Variable(frozenset({"RT", "BS"}), GUID, "HelloDriver",
                                  bytes.fromhex("EFCDAB8967452301")),
               fwharness.Variable(frozenset({"NV", "RT", "BS"}), GUID, "Hello:Var", b"")]),
      ("dmpstore: No matching variables found. Guid " + GUID, []),
    ]
    for text, expected in cases:
      with self.subTest(text=text[:40]):
        self.assertEqual(fwharness.parse_dmpstore(text), expected)
    self.assertEqual(len(boot), 0x3E)

  def test_incomplete_dumps_are_errors(self):
    lines = BOOT0000.split("\n")
    cases = [
      ("\n".join(lines[:-1]), "DataSize 0x3E but 48 bytes"),  # last row lost
      ("\n".join(lines[:2] + lines[3:]), "row at 0x00000020 after 16 bytes"),  # row lost
    ]
    for text, message in cases:
      with self.subTest(message=message):
        with self.assertRaisesRegex(ValueError, message):
          fwharness.parse_dmpstore(text)


class ParseLoadTest(unittest.TestCase):
  def test_cases(self):
    cases = [
      ("Image 'FS0:\\HelloDriver.efi' loaded at DE37000 - Success",
       [fwharness.LoadResult("FS0:\\HelloDriver.efi", 0xDE37000, "Success")]),
      ("Image 'FS0:\\HelloVar.efi' is not a driver.", []),
      ("load: File not found - 'NoSuch.efi'", []),
      ("Image 'FS0:\\A.efi' loaded at 7E000000 - Success\n"
       "Image 'FS0:\\B.efi' loaded at 7D000000 - Success",
       [fwharness.LoadResult("FS0:\\A.efi", 0x7E000000, "Success"),
        fwharness.LoadResult("FS0:\\B.efi", 0x7D000000, "Success")]),
    ]
    for text, expected in cases:
      with self.subTest(text=text):
        self.assertEqual(fwharness.parse_load(text), expected)


class ParseHiiListTest(unittest.TestCase):
  GOOD = "\n".join([
    "LIST 4D2B0B66-3C1E-4115-B810-30EF866908EB len=44",
    "  PKG type=0x04 len=16",
    "  PKG type=0x02 len=4",
    "  PKG type=0xDF len=4",
    "LIST A0A3FEC9-FE9D-4CE7-8DB4-9C54F3F19E5A len=24",
    "  PKG type=0xDF len=4",
    "HiiList: 2 package lists",
  ])

  def test_whole_listing(self):
    self.assertEqual(fwharness.parse_hiilist(self.GOOD), [
      fwharness.HiiPackageList("4D2B0B66-3C1E-4115-B810-30EF866908EB", 44,
                               ((0x04, 16), (0x02, 4), (0xDF, 4))),
      fwharness.HiiPackageList("A0A3FEC9-FE9D-4CE7-8DB4-9C54F3F19E5A", 24, ((0xDF, 4),)),
    ])
    self.assertEqual(fwharness.parse_hiilist("HiiList: 0 package lists"), [])

  def test_broken_listings(self):
    lines = self.GOOD.split("\n")
    cases = [
      # (listing, message)
      ("\n".join(lines[:-1]), "did not finish"),
      ("\n".join(lines[:-1] + ["HiiList: 3 package lists"]), "counted 3 lists but printed 2"),
      ("\n".join(lines[:3] + lines[4:]), "does not end with the end package"),
      ("\n".join([lines[0].replace("44", "48")] + lines[1:]), "do not make its length 48"),
      ("\n".join(lines[:2] + ["  BAD package length at offset 36"] + lines[2:]),
       "unexpected HiiList line"),
      ("\n".join(lines + ["  PKG type=0xDF len=4"]), "unexpected HiiList line"),
      ("HiiList: ListPackageLists failed 0x800000000000000E", "unexpected HiiList line"),
    ]
    for text, message in cases:
      with self.subTest(message=message):
        with self.assertRaisesRegex(ValueError, message):
          fwharness.parse_hiilist(text)


class ParseSetupFormsHexTest(unittest.TestCase):
  MAIN = "4D2B0B66-3C1E-4115-B810-30EF8669EB08"
  SECURITY = "D6E5D4DD-1537-4680-B804-676FB7E36DB5"
  GOOD = "\n".join([
    f"LIST {MAIN}",
    "FORMS len=36",
    "00" * 32,
    "0102FEFF",
    f"LIST {SECURITY}",
    "FORMS len=4",
    "04000002",
    "FORMS len=1",
    "AB",
    "SetupFormsHex: 2 lists",
  ])

  def test_whole_listing(self):
    self.assertEqual(fwharness.parse_setup_forms_hex(self.GOOD), {
      self.MAIN: [bytes(32) + b"\x01\x02\xfe\xff"],
      self.SECURITY: [b"\x04\x00\x00\x02", b"\xab"],
    })
    self.assertEqual(fwharness.parse_setup_forms_hex(f"LIST {self.MAIN}\r\nSetupFormsHex: 1 lists\r\n"),
                     {self.MAIN: []})
    self.assertEqual(fwharness.parse_setup_forms_hex("SetupFormsHex: 0 lists"), {})

  def test_broken_listings(self):
    lines = self.GOOD.split("\n")
    cases = [
      # (listing, message)
      ("\n".join(lines[:-1]), "did not finish"),
      ("\n".join(lines[:-1] + ["SetupFormsHex: 3 lists"]), "counted 3 lists but printed 2"),
      ("\n".join(lines[:3] + lines[4:]), "forms package of 36 bytes printed as 32"),
      ("\n".join(lines[:2] + ["BAD package length at offset 20"] + lines[2:]), "unexpected SetupFormsHex line"),
      ("\n".join(["0102"] + lines), "unexpected SetupFormsHex line"),
      ("\n".join(["FORMS len=4"] + lines), "unexpected SetupFormsHex line"),
      ("\n".join(lines + ["AB"]), "line after the count"),
      ("SetupFormsHex: ExportPackageLists failed 0x800000000000000E", "unexpected SetupFormsHex line"),
    ]
    for text, message in cases:
      with self.subTest(message=message):
        with self.assertRaisesRegex(ValueError, message):
          fwharness.parse_setup_forms_hex(text)


class FormsPackageTestCaseTest(unittest.TestCase):
  """FormsPackageTestCase on printed outputs, without booting."""
  GUID = "4D2B0B66-3C1E-4115-B810-30EF8669EB08"
  PACKAGE = bytes(range(40))
  LOADED = "Image 'FS0:\\SetupPages.efi' loaded at 7E4C6000 - Success"

  def printout(self, guid=GUID, packages=(PACKAGE,)):
    lines = [f"LIST {guid}"]
    for package in packages:
      lines += [f"FORMS len={len(package)}", package[:32].hex().upper()]
      if len(package) > 32:
        lines.append(package[32:].hex().upper())
    return "\n".join(lines + ["SetupFormsHex: 1 lists"])

  def run_case(self, outputs, host=PACKAGE, length=len(PACKAGE)):
    """The failures and errors of the two test methods on these command outputs."""
    with tempfile.TemporaryDirectory() as d:
      binary = os.path.join(d, "forms.bin")
      with open(binary, "wb") as f:
        f.write((len(host) + 4).to_bytes(4, "little") + host)
      shell = fwharness.ShellRun(list(fwharness.FormsPackageTestCase.COMMANDS), "", outputs, 0.0)

      class Case(fwharness.FormsPackageTestCase):
        FORMSET_GUID = self.GUID
        BINARY_ENV = "HARNESS_TEST_FORMS_BINARY"
        PACKAGE_LENGTH = length

        @classmethod
        def setUpClass(cls):
          cls.shell = shell

      os.environ["HARNESS_TEST_FORMS_BINARY"] = binary
      try:
        result = unittest.TestResult()
        unittest.defaultTestLoader.loadTestsFromTestCase(Case).run(result)
      finally:
        del os.environ["HARNESS_TEST_FORMS_BINARY"]
    self.assertEqual(result.testsRun, 2)
    return sorted(t.id().rsplit(".", 1)[1] for t, _ in result.failures + result.errors)

  def test_outcomes(self):
    changed = bytearray(self.PACKAGE)
    changed[33] ^= 1
    other = "D6E5D4DD-1537-4680-B804-676FB7E36DB5"
    package_test = ["test_forms_package_equals_the_host_build"]
    cases = [
      # (outputs, host, length, failing tests)
      ([self.LOADED, self.printout()], self.PACKAGE, 40, []),
      ([self.LOADED.replace("Success", "Not Found"), self.printout()], self.PACKAGE, 40, ["test_setup_pages_loads"]),
      ([self.LOADED, self.printout(packages=(bytes(changed),))], self.PACKAGE, 40, package_test),
      ([self.LOADED, self.printout(packages=(self.PACKAGE[:39],))], self.PACKAGE[:39], 40, package_test),
      ([self.LOADED, self.printout(guid=other)], self.PACKAGE, 40, package_test),
      ([self.LOADED, self.printout(packages=(self.PACKAGE, self.PACKAGE))], self.PACKAGE, 40, package_test),
      ([self.LOADED, self.printout()[:-len(" lists")]], self.PACKAGE, 40, package_test),
      ([self.LOADED, self.printout()], self.PACKAGE, 41, package_test),
    ]
    for outputs, host, length, failing in cases:
      with self.subTest(outputs=outputs, length=length):
        self.assertEqual(self.run_case(outputs, host, length), failing)

  def test_the_base_alone_is_skipped(self):
    result = unittest.TestResult()
    unittest.defaultTestLoader.loadTestsFromTestCase(fwharness.FormsPackageTestCase).run(result)
    self.assertEqual((len(result.skipped), result.failures, result.errors), (1, [], []))
    self.assertIn("base of the formsets' firmware tests", result.skipped[0][1])


class FakeQemuCase(unittest.TestCase):
  """Sets the harness up to start FakeQemu.py as the emulator, with one image A.efi."""

  def setUp(self):
    self.dir = tempfile.TemporaryDirectory()
    d = self.dir.name
    self.efi = os.path.join(d, "efi")
    os.mkdir(self.efi)
    with open(os.path.join(self.efi, "A.efi"), "wb") as f:
      f.write(b"MZ-a")
    self.vars = os.path.join(d, "VARS.fd")
    with open(self.vars, "wb") as f:
      f.write(b"pristine-vars")
    self.record = os.path.join(d, "record.json")
    self.env = {
      "FW_QEMU": os.path.join(HERE, "FakeQemu.py"),
      "FW_OVMF_CODE": self.vars,  # any existing file
      "FW_OVMF_VARS": self.vars,
      "FW_EFI_DIR": self.efi,
      "FW_LOG_DIR": os.path.join(d, "logs"),
      "FAKE_QEMU_RECORD": self.record,
    }
    self.saved = {k: os.environ.get(k) for k in list(self.env) + ["FAKE_QEMU_MODE", "FW_KEEP"]}
    os.environ.update(self.env)
    os.environ.pop("FW_KEEP", None)

  def tearDown(self):
    for k, v in self.saved.items():
      if v is None:
        os.environ.pop(k, None)
      else:
        os.environ[k] = v
    self.dir.cleanup()

  def recorded(self):
    with open(self.record) as f:
      return json.load(f)


class RunShellTest(FakeQemuCase):
  """run_shell against FakeQemu.py."""

  def test_setup_and_outputs(self):
    extra = os.path.join(self.dir.name, "table.bin")
    with open(extra, "wb") as f:
      f.write(b"\x01")
    run = fwharness.run_shell(["A.efi"], ["echo one", "echo two"],
                              files={"blob.bin": b"\x00\x01", "table.bin": extra}, name="t")
    self.assertEqual(run.outputs, ["one", "two"])
    self.assertEqual(run.output("echo two"), "two")
    rec = self.recorded()
    self.assertEqual(rec["script"], "fs0:\r\necho one\r\necho two\r\nreset -s\r\n")
    self.assertEqual(rec["fat_files"], ["A.efi", "blob.bin", "startup.nsh", "table.bin"])
    self.assertTrue(rec["stdin_is_devnull"])
    code, store = rec["pflash"]
    self.assertEqual(code.get("readonly"), "on")
    self.assertEqual(code["file"], self.vars)
    self.assertNotEqual(store["file"], self.vars, "the store must be a fresh copy")
    self.assertNotIn("readonly", store)
    self.assertEqual(rec["vars_bytes"], "pristine-vars")
    argv = rec["argv"]
    for option in (["-machine", "q35"], ["-net", "none"], ["-nographic"], ["-no-reboot"]):
      self.assertTrue(any(argv[i:i + len(option)] == option for i in range(len(argv))), option)
    with open(os.path.join(self.env["FW_LOG_DIR"], "t.log")) as f:
      self.assertEqual(f.read(), run.log)
    self.assertFalse(os.path.exists(os.path.dirname(store["file"])), "temp dir left behind")

  def test_kept_store_is_reused(self):
    store = os.path.join(self.dir.name, "kept.fd")
    fwharness.run_shell([], [], store=store)
    self.assertEqual(self.recorded()["pflash"][1]["file"], store)
    with open(store, "wb") as f:
      f.write(b"written-by-boot-1")
    fwharness.run_shell([], [], store=store)
    self.assertEqual(self.recorded()["vars_bytes"], "written-by-boot-1")
    self.assertTrue(os.path.exists(store))

  def test_failed_runs_raise_with_the_log_tail(self):
    cases = [
      # (mode, timeout, message)
      ("hang", 2, r"QEMU killed after 2 s; last command reached: 'echo one'"),
      ("fail", 30, r"QEMU exited with status 1; last command reached: 'echo one'(.|\n)*"
                   r"fake qemu: failed"),
      ("early", 30, r"powered off before the end of startup.nsh; last command reached: 'echo one'"),
    ]
    for mode, timeout, message in cases:
      with self.subTest(mode=mode):
        os.environ["FAKE_QEMU_MODE"] = mode
        with self.assertRaisesRegex(fwharness.FirmwareError, message) as raised:
          fwharness.run_shell(["A.efi"], ["echo one", "echo two"], timeout=timeout)
        self.assertIn("FS0:\\> echo one\none", str(raised.exception))

  def test_bad_requests(self):
    with self.assertRaisesRegex(fwharness.FirmwareError, "image 'B.efi' not found"):
      fwharness.run_shell(["B.efi"], [])
    with self.assertRaisesRegex(ValueError, "one ASCII line"):
      fwharness.run_shell([], ["echo a\r\necho b"])
    os.environ["FW_OVMF_VARS"] = os.path.join(self.dir.name, "absent.fd")
    with self.assertRaisesRegex(fwharness.FirmwareError, "absent.fd \\(package ovmf\\)"):
      fwharness.run_shell([], [])


@unittest.skipUnless(shutil.which("tmux"), "tmux not installed")
class ConsoleSessionTest(FakeQemuCase):
  """ConsoleSession against FakeQemu.py in a real tmux: keys arrive as bytes, waits see the
  screen and the debug console, finish() cuts the log as run_shell does."""

  def session(self, commands, timeout=30):
    return fwharness.ConsoleSession(["A.efi"], commands, timeout=timeout, name="s")

  def test_keys_screen_and_debug_console(self):
    with self.session(["keys", "echo done"]) as s:
      s.wait_for("Second item")
      self.assertEqual(s.selected(), "Second item")
      for key, data in [("Down", "1b5b42"), ("F10", "1b5b56"), ("Enter", "0d"), ("Esc", "1b")]:
        s.send(key)
        s.wait_for_debug(f"^key {data}$", prefix="FAKE: ")
        s.wait_for(f"got {data}")
      s.type("q")
      run = s.finish()
    self.assertEqual([l for l in run.outputs[0].split("\n") if l.startswith("got")],
                     ["got 1b5b42", "got 1b5b56", "got 0d", "got 1b", "got 71"])
    self.assertEqual(run.output("echo done"), "done")
    self.assertIn("FAKE: key 71\n", run.debug)
    self.assertFalse(os.path.exists(s.boot.work), "temp dir left behind")
    with self.assertRaisesRegex(ValueError, "unknown key 'F11'"):
      s.send("F11")

  def test_waits_fail_with_the_screen(self):
    with self.session(["keys"]) as s:
      s.wait_for("Second item")
      with self.assertRaisesRegex(fwharness.FirmwareError,
                                  r"timed out after 1 s waiting for 'Third item' on the screen(.|\n)*Second item"):
        s.wait_for("Third item", timeout=1)
      s.type("q")
      with self.assertRaisesRegex(fwharness.FirmwareError, "QEMU ended while waiting"):
        s.wait_for("Third item", timeout=20)
      s.finish()

  def test_waits_take_the_screen_once_it_settles(self):
    with self.session(["keys"]) as s:
      s.wait_for("Second item")
      s.type("s")
      self.assertIn("Slow row begins and ends", s.wait_for("Slow row begins"))
      s.type("t")
      with self.assertRaisesRegex(fwharness.FirmwareError,
                                  r"waiting for 'tick' on the screen \(shown, but the screen kept changing\)"):
        s.wait_for("tick", timeout=1.5)
      self.assertIn("tick 29", s.wait_for(["tick", "got 74"], timeout=10))
      s.type("q")
      s.finish()

  def test_leaving_early_stops_qemu(self):
    with self.session(["keys"]) as s:
      s.wait_for("Second item")
      with open(s.pid_file) as f:
        pid = int(f.read())
    with self.assertRaises(ProcessLookupError):
      os.kill(pid, 0)

  def test_an_expected_restart_ends_the_outputs_there(self):
    os.environ["FAKE_QEMU_MODE"] = "early"
    with self.session(["echo one", "echo two"]) as s:
      run = s.finish(reset_expected=True)
    self.assertEqual(run.outputs, ["one"])
    os.environ["FAKE_QEMU_MODE"] = "ok"
    with self.session(["echo one", "echo two"]) as s:
      with self.assertRaisesRegex(fwharness.FirmwareError, "expected to restart before the end"):
        s.finish(reset_expected=True)

  def test_a_hang_times_out(self):
    with self.session(["keys"], timeout=3) as s:
      s.wait_for("Second item")
      with self.assertRaisesRegex(fwharness.FirmwareError, r"QEMU killed after 3 s(.|\n)*Second item"):
        s.finish()


if __name__ == "__main__":
  unittest.main(verbosity=2)
