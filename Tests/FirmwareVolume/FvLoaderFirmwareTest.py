"""The firmware volume in OVMF: FvLoader.efi hands build/efi/Setup.fv to the DXE core, whose
dispatcher runs the drivers from it; their loaded images name the volume's files, and the setup
driver has published its formsets."""
import os
import re

import fwharness

# The driver files of the volume that must have been dispatched (Include/Guid/FirmwareFiles.h).
DRIVERS = {
    "8E3A6F52-1C4B-4D2A-9B57-306E12A4C805": "FirstBoot",
    "8E3A6F52-1C4B-4D2A-9B57-306E12A4C803": "PlatformServices",
    "8E3A6F52-1C4B-4D2A-9B57-306E12A4C804": "PlatformFeatures",
    "8E3A6F52-1C4B-4D2A-9B57-306E12A4C806": "SmmHandlers",
    "8E3A6F52-1C4B-4D2A-9B57-306E12A4C802": "SmbiosRecords",
    "8E3A6F52-1C4B-4D2A-9B57-306E12A4C808": "SetupUi",
    "8E3A6F52-1C4B-4D2A-9B57-306E12A4C801": "SetupPages",
}
LAUNCHER = "8E3A6F52-1C4B-4D2A-9B57-306E12A4C807"
DIAGNOSTICS = "AF8898C9-9B92-4556-8318-E425C9DE0A65"
MAIN_FORMSET = "4D2B0B66-3C1E-4115-B810-30EF8669EB08"
VOLUME = "5F1C8E2A-3B7D-4E61-9A0C-6D2E714B8803"


class FvLoaderTest(fwharness.FirmwareTestCase):
  IMAGES = ["FvLoader.efi", "Setup.fv", "HiiList.efi"]
  COMMANDS = ["FvLoader.efi", "dh -p LoadedImage -v", "HiiList.efi", "FvLoader.efi Missing.fv", "FvLoader.efi Setup.fv"]

  def test_volume_processed_and_dispatched(self):
    out = self.output(0)
    size = os.path.getsize(os.path.join(os.environ["FW_EFI_DIR"], "Setup.fv"))
    self.assertRegex(out, rf"FvLoader: ProcessFirmwareVolume \\Setup\.fv \({size} bytes at 0x[0-9a-f]+\): Success",
                     self.shell.describe(0))
    self.assertIn("FvLoader: Dispatch: Success", out, self.shell.describe(0))

  def test_every_driver_file_was_dispatched_from_the_volume(self):
    listed = [g.upper() for g in
              re.findall(r"^FvLoader: dispatched FvFile\(([0-9a-f-]{36})\)$", self.output(0), re.M | re.I)]
    for guid, name in DRIVERS.items():
      self.assertIn(guid, listed, f"{name} not dispatched\n{self.shell.describe(0)}")
    self.assertNotIn(LAUNCHER, listed, "an application was dispatched")
    self.assertNotIn(DIAGNOSTICS, listed, "an application was dispatched")

  def test_shell_sees_the_images_on_the_volume_file_nodes(self):
    # The shell's own view of the loaded images: each driver's image device path is the
    # volume's node and its file node, and the name the shell shows is the file's UI section.
    out = self.output(1)
    for guid, name in DRIVERS.items():
      self.assertRegex(out, rf"ImageDevicePath\([0-9A-F]+\) +Fv\({VOLUME}\)/FvFile\({guid}\) +"
                       rf"LoadedImage\([0-9A-F]+\) +Name\.+: {name}\n", f"{name}\n{self.shell.describe(1)}")

  def test_setup_driver_from_the_volume_published_its_formsets(self):
    try:
      lists = fwharness.parse_hiilist(self.output(2))
    except ValueError as e:
      self.fail(f"{e}\n{self.shell.describe(2)}")
    self.assertIn(MAIN_FORMSET, [l.guid for l in lists], self.shell.describe(2))

  def test_missing_volume_is_reported(self):
    self.assertIn("FvLoader: cannot read \\Missing.fv: Not Found", self.output(3), self.shell.describe(3))

  def test_a_second_hand_over_is_refused(self):
    out = self.output(4)
    self.assertIn("FvLoader: the volume of \\Setup.fv is installed already: Already started", out,
                  self.shell.describe(4))
    self.assertNotIn("Dispatch", out, self.shell.describe(4))


if __name__ == "__main__":
  fwharness.main()
