"""The credential store in OVMF: SecurityServices.efi loads from the shell, a password is
created and checked right and wrong (timed), and the record variable dmpstore shows is
boot-service only and holds neither the password's ASCII nor its UCS-2 bytes."""
import re

import fwharness

RECORD_GUID = "dd83d052-6651-4c37-8cd8-1c1a5955d963"
PASSWORD = "Timing#123"


class CredentialStoreFirmwareTest(fwharness.FirmwareTestCase):
  IMAGES = ["SecurityServices.efi", "CredentialTiming.efi"]
  COMMANDS = ["load SecurityServices.efi", "CredentialTiming.efi", f"dmpstore -guid {RECORD_GUID}"]
  TIMEOUT = 900

  def test_image_loads(self):
    [load] = fwharness.parse_load(self.output(0))
    self.assertEqual(load.status, "Success", self.shell.describe(0))

  def test_password_checks_right_and_wrong(self):
    out = self.output(1)
    create = re.search(r"create (\w+) in (\d+) ms, work factor (\d+)", out)
    verify = re.search(r"verify right (\d) wrong (\d) in (\d+) ms", out)
    self.assertIsNotNone(create, self.shell.describe(1))
    self.assertIsNotNone(verify, self.shell.describe(1))
    self.assertEqual(create.group(1), "Success")
    self.assertEqual((verify.group(1), verify.group(2)), ("1", "0"))
    print(f"\nOVMF: one verification {verify.group(3)} ms, create {create.group(2)} ms, "
          f"work factor {create.group(3)}")

  def test_record_is_boot_service_only_and_holds_no_password(self):
    [var] = fwharness.parse_dmpstore(self.output(2))
    self.assertEqual(var.name, "DzCredentials")
    self.assertEqual(var.attributes, {"NV", "BS"})
    self.assertNotIn(PASSWORD.encode("ascii"), var.data)
    self.assertNotIn(PASSWORD.encode("utf-16-le"), var.data)


if __name__ == "__main__":
  fwharness.main()
