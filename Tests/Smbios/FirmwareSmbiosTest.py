"""SmbiosRecords.efi with the reference platform (PlatformServices.efi) in OVMF: the machine
variables are set from the shell, both drivers are loaded, and smbiosview shows our records of
types 0, 1, 2, 3, 11 and 13 beside OVMF's own. On OVMF the platform takes the firmware
identification block from its demonstration copy (family DZQ71, 01.14.02, build 0007,
03/15/2024)."""
import re

import fwharness

MANUFACTURING = "20ab3eb1-3c8f-4a4c-b87e-372426066d97"
SETUP = "fb3b9ece-4aba-4933-b49d-b4d67d892351"
OVERRIDE_UUID = bytes.fromhex("78563412bc9af04e8122334455667788")


def utf16(text, size):
  data = text.encode("utf-16-le")
  return (data + bytes(size))[:size]


MUD = (utf16("DZF0FW0001", 66) + utf16("SKU-FW", 98) + utf16("FwFamily", 98) + utf16("CTFW01", 30)
       + utf16("FW Notebook", 82) + bytes([0xFF] * 16))


def setvar(name, guid, data):
  return f"setvar {name} -guid {guid} -nv -bs -rt ={data.hex()}"


class SmbiosRecordsOnOvmf(fwharness.FirmwareTestCase):
  IMAGES = ["PlatformServices.efi", "SmbiosRecords.efi"]
  COMMANDS = [
      setvar("DZ_MUD", MANUFACTURING, MUD),
      setvar("E83D2AA9", MANUFACTURING, OVERRIDE_UUID),
      setvar("FactoryConfig", MANUFACTURING, utf16("3K7a", 500)),
      setvar("BuildId", MANUFACTURING, utf16("22WWSAT6ap", 112)),
      setvar("DZ_TAGS", SETUP, utf16("IT-0042", 324)),
      setvar("DZ_SetupLanguage", SETUP, bytes([5, 0])),
      "load PlatformServices.efi",
      "load SmbiosRecords.efi",
      "smbiosview -t 0", "smbiosview -t 1", "smbiosview -t 2", "smbiosview -t 3", "smbiosview -t 11",
      "smbiosview -t 13",
      f"dmpstore DZ_MUD -guid {MANUFACTURING}",
  ]
  VIEW = {0: 8, 1: 9, 2: 10, 3: 11, 11: 12, 13: 13}
  # How our record of a type is told from OVMF's: by its first string.
  FIRST_STRING = {11: "FBYTE#3K7a;", 13: "enUS"}

  def ours(self, record_type):
    """The fields and the hex bytes of our record of a type (its first string is "DZ")."""
    text = self.output(self.VIEW[record_type])
    blocks = re.split(r"\n(?=Type=\d+, Handle=0x[0-9A-Fa-f]+\n)", text)
    found = []
    for block in blocks:
      if not block.startswith(f"Type={record_type},"):
        continue
      data = bytearray()
      for line in block.split("\n"):
        m = re.match(r"^([0-9A-F]{8}): ((?:[0-9A-F]{2}[ -]){0,15}[0-9A-F]{2})", line)
        if m and not data[int(m.group(1), 16):]:
          data += bytes.fromhex(m.group(2).replace("-", " "))
        if line.startswith("Structure Type:"):
          break
      fields = {}
      for line in block.split("\n"):
        m = re.match(r"^([A-Za-z][A-Za-z0-9 ]*?): ?(.*)$", line)
        if m and m.group(1) not in fields:
          fields[m.group(1)] = m.group(2)
      length = data[1] if len(data) > 1 else 0
      strings = [s.decode("ascii") for s in data[length:].split(b"\0") if s] if length else []
      if strings and strings[0] == self.FIRST_STRING.get(record_type, "DZ"):
        found.append((fields, bytes(data), strings))
    self.assertEqual(len(found), 1, f"our type {record_type} record\n{self.shell.describe(self.VIEW[record_type])}")
    return found[0]

  def test_drivers_load(self):
    for index in (6, 7):
      loads = fwharness.parse_load(self.output(index))
      self.assertEqual([load.status for load in loads], ["Success"], self.shell.describe(index))

  def test_bios_information(self):
    fields, data, strings = self.ours(0)
    self.assertEqual(data[1], 26)
    self.assertEqual(fields["Vendor"], "DZ")
    self.assertEqual(fields["BiosVersion"], "DZQ71 Ver. 01.14.02")
    self.assertEqual(fields["BiosReleaseDate"], "03/15/2024")
    self.assertEqual(fields["BiosSegment"], "0xF000")
    self.assertEqual(int.from_bytes(data[10:18], "little"), 0x3C099980)
    self.assertEqual((data[9], data[18], data[19], data[20], data[21]), (0xFF, 0x03, 0x0F, 14, 2))
    self.assertEqual(int.from_bytes(data[24:26], "little"), 0x0020)

  def test_system_information(self):
    fields, data, strings = self.ours(1)
    self.assertEqual(strings, ["DZ", "FW Notebook", "TQVMR", "DZF0FW0001", "SKU-FW", "FwFamily"])
    self.assertEqual(fields["SerialNumber"], "DZF0FW0001")
    self.assertEqual(fields["SKUNumber"], "SKU-FW")
    self.assertEqual(fields["Family"], "FwFamily")
    self.assertEqual(data[8:24], OVERRIDE_UUID, "the UUID chosen in setup, in stored order")
    self.assertEqual(data[24], 0x06)

  def test_baseboard_and_chassis(self):
    fields, data, strings = self.ours(2)
    self.assertEqual(strings, ["DZ", "001a", " ", "CTFW01", " ", " "])
    self.assertEqual((data[9], data[13]), (0x01, 0x0A))
    fields, data, strings = self.ours(3)
    self.assertEqual(strings, ["DZ", " ", "DZF0FW0001", "IT-0042"])
    self.assertEqual(data[1], 24)
    self.assertEqual(tuple(data[9:13]), (3, 3, 3, 3))

  def test_oem_strings(self):
    fields, data, strings = self.ours(11)
    self.assertEqual(data[4], 4)
    self.assertEqual(strings, ["FBYTE#3K7a;", "BUILDID#22WWSAT6ap;", "EDK2_1", "Buff=2"])

  def test_language_information(self):
    fields, data, strings = self.ours(13)
    self.assertEqual((data[4], data[5], data[21]), (15, 0x01, 6))
    self.assertEqual(fields["CurrentLanguages"], "jaJP")
    self.assertEqual(strings, ["enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                               "noNO", "fiFI", "zhCN", "zhTW", "ruRU"])

  def test_machine_unique_data_gets_a_uuid(self):
    # The harness gives the machine an entropy source (virtio-rng): the unset UUID (all 0xFF)
    # is replaced by a generated version-4 UUID and the text fields stay as they were.
    var = self.variable(14, MANUFACTURING, "DZ_MUD")
    self.assertEqual(len(var.data), 390)
    self.assertEqual(var.data[:374], MUD[:374])
    uuid = var.data[374:390]
    self.assertNotEqual(uuid, bytes([0xFF] * 16))
    self.assertEqual(uuid[7] >> 4, 4, f"version nibble of {uuid.hex()}")
    self.assertEqual(uuid[8] & 0xC0, 0x80, f"variant bits of {uuid.hex()}")


if __name__ == "__main__":
  fwharness.main()
