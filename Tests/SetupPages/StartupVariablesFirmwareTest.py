"""The setup driver's startup variables in OVMF: after the platform images and SetupPages.efi
are loaded from the shell, each flag and display variable is there under the setup GUID only,
volatile (BS+RT), with the size of its varstore and the bytes the platform's documented
defaults give.

Loaded from the shell, the drivers start after OVMF has signalled End of DXE. An event created
in that group later is never signalled again, so the driver's End-of-DXE refresh of
PlatformSupport does not run in these boots: byte 32 (USB boot withheld) stays the 0 of the
entry and byte 37 (CD-ROM boot) is the copy made at entry. With OVMF's feature set (byte 24 is
0, byte 30 is 1) the refresh would write the same two values, so the table below holds either
way; that the refresh itself works is checked on the emulator, which signals the group after
its drivers.
"""
import re
import unittest

import fwharness

SETUP_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
PLATFORM = ["FirstBoot.efi", "PlatformServices.efi", "PlatformFeatures.efi", "SmmHandlers.efi"]
DRIVERS = ["SmbiosRecords.efi", "SetupPages.efi"]

# What PlatformFeatures reports on OVMF's machine: 32 bytes, all 0 but serial port A (11),
# the embedded LAN controller (23) and CD-ROM boot (30).
OVMF_FEATURES = bytes(1 if k in (11, 23, 30) else 0 for k in range(32))
# PlatformSupport byte -> the feature byte copied into it at entry; bytes not listed are 0,
# except 27, the answer of the SMM platform query.
SUPPORT_FROM_FEATURE = {
  0: 6, 1: 7, 7: 8, 8: 0, 9: 1, 11: 2, 12: 3, 14: 4, 15: 5, 16: 9, 17: 10,
  18: 11, 19: 12, 20: 13, 21: 14, 22: 15, 23: 16, 24: 17, 25: 18, 26: 19,
  28: 20, 29: 21, 30: 22, 31: 23, 33: 25, 34: 26, 35: 27, 36: 29, 37: 30, 38: 31,
}
CLEAR_PASSWORD_JUMPER_BYTE = 27

# The board-strap register the SMM handler reads for the platform query.
STRAP_PORT = 0x6A0
STRAP_NOT_DECODED, STRAP_JUMPER_HEADER = 0x80, 0x01
READ_STRAPS = f"mm {STRAP_PORT:X} -IO -w 1 -n"
# With -n, mm prints the value alone.
_MM_VALUE = re.compile(r"^0x([0-9A-Fa-f]{2})$")

# A planted NV variable of a driver-owned name, and a controller in RAID mode.
PLANTED_PW_DISPLAY = f"setvar PwDisplay -guid {SETUP_GUID} -nv -bs -rt =0101"
RAID_HDD_OPTIONS = f"setvar HddOptions -guid {SETUP_GUID} -nv -bs -rt =0200"

DUMP_SETUP = f"dmpstore -guid {SETUP_GUID}"
# Without -all, dmpstore lists the global variables only.
DUMP_ALL = "dmpstore -all"
MANUFACTURING_GUID = "20AB3EB1-3C8F-4A4C-B87E-372426066D97"
DUMP_PW_DISPLAY = f"dmpstore PwDisplay -guid {SETUP_GUID}"
DUMP_HDD_OPTIONS = f"dmpstore HddOptions -guid {SETUP_GUID}"


def platform_support(features, jumper_answer):
  support = bytearray(39)
  if features is not None:
    for byte, feature in SUPPORT_FROM_FEATURE.items():
      support[byte] = features[feature]
    support[CLEAR_PASSWORD_JUMPER_BYTE] = jumper_answer
  return bytes(support)


def jumper_answer(straps):
  """The platform query's "has a clear-password jumper" answer for a strap register value."""
  if straps & STRAP_NOT_DECODED:
    return 0
  return 1 if straps & STRAP_JUMPER_HEADER else 0


def expected_variables(features, straps, raid):
  security = bytearray(10)
  security[9] = 1   # secure-boot key actions enabled; byte 7 (factory mode) is 0 on OVMF
  mem = bytearray(5)
  mem[3] = 1 if raid else 0
  return {
    "PlatformSupport": platform_support(features, jumper_answer(straps)),
    "SetupMiscMemFlags": bytes(6),
    "SetupMemFlags": bytes(mem),
    "SecurityMemFlags": bytes(security),
    "MudAndSysIdsDisplay": bytes(2),
    "RestoreApplyDisplay": bytes(4),
    "PwDisplay": bytes(2),
    "SecurePlatformManagementDisplay": bytes(3),
  }


class StartupVariablesCase(fwharness.FirmwareTestCase):
  """One boot; subclasses set IMAGES, COMMANDS and FEATURES (None: no feature service)."""
  TIMEOUT = 160
  FEATURES = None
  RAID = False

  @classmethod
  def setUpClass(cls):
    if cls is StartupVariablesCase:
      raise unittest.SkipTest("base of the startup-variable boots")
    super().setUpClass()

  def straps(self):
    m = _MM_VALUE.match(self.output(READ_STRAPS).strip())
    self.assertTrue(m, f"no port value read\n{self.shell.describe(READ_STRAPS)}")
    return int(m.group(1), 16)

  def test_images_load(self):
    for index, command in enumerate(self.COMMANDS):
      if command.startswith("load "):
        loads = fwharness.parse_load(self.output(index))
        self.assertEqual([l.status for l in loads], ["Success"], self.shell.describe(index))

  def test_each_variable_is_volatile_with_the_expected_bytes(self):
    expected = expected_variables(self.FEATURES, self.straps(), self.RAID)
    for name, data in expected.items():
      with self.subTest(variable=name):
        variable = self.variable(DUMP_SETUP, SETUP_GUID, name)
        self.assertEqual(variable.attributes, frozenset({"BS", "RT"}), name)
        self.assertEqual(len(variable.data), len(data), name)
        self.assertEqual(variable.data.hex(" "), data.hex(" "), name)

  def test_no_variable_of_these_names_under_another_guid(self):
    try:
      listed = fwharness.parse_dmpstore(self.output(DUMP_ALL))
    except ValueError as e:
      self.fail(f"{e}\n{self.shell.describe(DUMP_ALL)}")
    # The listing covers other vendors: FirstBoot's identity variables are in it.
    self.assertIn((MANUFACTURING_GUID, "DZ_MUD"), {(v.guid, v.name) for v in listed}, self.shell.describe(DUMP_ALL))
    names = set(expected_variables(None, 0xFF, False))
    for variable in listed:
      if variable.name in names:
        self.assertEqual(variable.guid, SETUP_GUID, variable)


class WithPlatformFeatures(StartupVariablesCase):
  """The whole platform as `make run` loads it, on a fresh store."""
  IMAGES = PLATFORM + DRIVERS
  COMMANDS = [f"load {i}" for i in IMAGES] + [READ_STRAPS, DUMP_SETUP, DUMP_ALL]
  FEATURES = OVMF_FEATURES

  def test_platform_support_lines_as_dmpstore_prints_them(self):
    # Serial port A at 18, LAN at 31, CD-ROM boot at 37; the jumper byte 27 is 0 on a board
    # whose strap port nothing decodes, as on QEMU.
    self.assertTrue(self.straps() & STRAP_NOT_DECODED, f"port 0x{STRAP_PORT:X} is decoded on this machine")
    text = self.output(DUMP_SETUP)
    block = text[text.index(":PlatformSupport'"):]
    self.assertIn("00000010: 00 00 01 00 00 00 00 00-00 00 00 00 00 00 00 01", block)
    self.assertIn("00000020: 00 00 00 00 00 01 00", block)


class WithoutPlatformFeatures(StartupVariablesCase):
  """No feature service: PlatformSupport is 39 zero bytes, the jumper query is not sent. A
  planted NV PwDisplay with nonzero bytes and a RAID-mode HddOptions come before the drivers."""
  IMAGES = ["FirstBoot.efi", "PlatformServices.efi", "SmmHandlers.efi"] + DRIVERS
  COMMANDS = [PLANTED_PW_DISPLAY, RAID_HDD_OPTIONS, DUMP_PW_DISPLAY, DUMP_HDD_OPTIONS] + [
      f"load {i}" for i in IMAGES] + [READ_STRAPS, DUMP_SETUP, DUMP_ALL]
  FEATURES = None
  RAID = True

  def test_planted_variables_were_there_before_the_drivers(self):
    # Otherwise the NV PwDisplay and the RAID flag would prove nothing.
    planted = self.variable(DUMP_PW_DISPLAY, SETUP_GUID, "PwDisplay")
    self.assertEqual((planted.data, planted.attributes), (bytes([1, 1]), frozenset({"NV", "BS", "RT"})))
    hdd = self.variable(DUMP_HDD_OPTIONS, SETUP_GUID, "HddOptions")
    self.assertEqual((hdd.data, hdd.attributes), (bytes([2, 0]), frozenset({"NV", "BS", "RT"})))

if __name__ == "__main__":
  fwharness.main()
