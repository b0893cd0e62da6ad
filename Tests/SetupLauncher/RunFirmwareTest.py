"""Tools/RunFirmware.py (`make run`) against Tests/Firmware/FakeQemu.py: what goes on FS0:, the
startup.nsh that loads the drivers and starts the launcher, the console in this terminal, and
the variable store copied once and then reused."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RUN_FIRMWARE = os.path.join(ROOT, "Tools", "RunFirmware.py")
FAKE_QEMU = os.path.join(ROOT, "Tests", "Firmware", "FakeQemu.py")
DRIVERS = ["FirstBoot.efi", "PlatformServices.efi", "PlatformFeatures.efi", "SmmHandlers.efi", "SmbiosRecords.efi",
           "SetupUi.efi", "SecurityServices.efi", "SetupPages.efi"]
IMAGES = DRIVERS + ["SetupLauncher.efi"]


class RunFirmwareTest(unittest.TestCase):
  def setUp(self):
    self.dir = tempfile.TemporaryDirectory()
    self.build = os.path.join(self.dir.name, "build")
    os.makedirs(os.path.join(self.build, "efi"))
    for image in IMAGES:
      with open(os.path.join(self.build, "efi", image), "wb") as f:
        f.write(b"MZ-" + image.encode())
    self.vars = os.path.join(self.dir.name, "OVMF_VARS.fd")
    with open(self.vars, "wb") as f:
      f.write(b"pristine-vars")
    self.record = os.path.join(self.dir.name, "record.json")
    self.env = dict(os.environ, FW_QEMU=FAKE_QEMU, FW_OVMF_CODE=self.vars, FW_OVMF_VARS=self.vars,
                    FAKE_QEMU_RECORD=self.record)
    self.env.pop("FW_ACCEL", None)

  def tearDown(self):
    self.dir.cleanup()

  def run_firmware(self):
    result = subprocess.run([sys.executable, RUN_FIRMWARE, self.build], env=self.env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
    return result

  def recorded(self):
    with open(self.record) as f:
      return json.load(f)

  def test_boots_the_drivers_and_the_launcher_in_this_terminal(self):
    result = self.run_firmware()
    self.assertEqual(result.returncode, 0, result.stderr)
    record = self.recorded()
    self.assertEqual(record["fat_files"], sorted(IMAGES + ["startup.nsh"]))
    lines = record["script"].split("\r\n")
    self.assertEqual(lines[:len(IMAGES) + 1], ["fs0:"] + [f"load {d}" for d in DRIVERS] + ["SetupLauncher.efi"])
    self.assertNotIn("reset -s", lines)  # the shell stays after the launcher
    argv = record["argv"]
    self.assertIn("-nographic", argv)
    self.assertEqual(argv[argv.index("-serial") + 1], "mon:stdio")
    self.assertEqual(argv[argv.index("-accel") + 1], "tcg")
    store = os.path.join(self.build, "run", "OVMF_VARS.fd")
    self.assertEqual(record["pflash"][1]["file"], store)
    self.assertEqual(record["vars_bytes"], "pristine-vars")
    self.assertIn("Ctrl-A X", result.stdout)

  def test_the_variable_store_is_copied_once_and_kept(self):
    self.assertEqual(self.run_firmware().returncode, 0)
    store = os.path.join(self.build, "run", "OVMF_VARS.fd")
    with open(store, "wb") as f:
      f.write(b"saved-by-the-first-run")
    self.assertEqual(self.run_firmware().returncode, 0)
    self.assertEqual(self.recorded()["vars_bytes"], "saved-by-the-first-run")
    with open(self.vars, "rb") as f:
      self.assertEqual(f.read(), b"pristine-vars")

  def test_a_missing_image_stops_before_qemu(self):
    os.remove(os.path.join(self.build, "efi", "SetupLauncher.efi"))
    result = self.run_firmware()
    self.assertEqual(result.returncode, 1)
    self.assertIn("SetupLauncher.efi is missing", result.stderr)
    self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
  unittest.main(verbosity=2)
