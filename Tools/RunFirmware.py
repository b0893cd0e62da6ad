#!/usr/bin/env python3
"""Boots QEMU/OVMF in this terminal into the setup launcher (`make run`).

The drivers and the launcher go on FS0: (BUILD/run/fat) with a startup.nsh that loads the
drivers in the emulator's order and starts the launcher; the firmware's variable store is
BUILD/run/OVMF_VARS.fd, copied from OVMF's once and reused, so saved settings stay for the
next run. Ctrl-A X leaves QEMU. FW_ACCEL picks the accelerator (default tcg, as the firmware
tests; FW_ACCEL=kvm where KVM works); FW_QEMU, FW_OVMF_CODE, FW_OVMF_VARS as for the tests.

usage: RunFirmware.py BUILD_DIR
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tests", "Firmware"))
import fwharness  # noqa: E402

DRIVERS = ["FirstBoot.efi", "PlatformServices.efi", "PlatformFeatures.efi", "SmmHandlers.efi", "SmbiosRecords.efi",
           "SetupUi.efi", "SecurityServices.efi", "SetupPages.efi"]
LAUNCHER = "SetupLauncher.efi"


def main(argv):
  if len(argv) != 2:
    print(__doc__.strip().split("\n")[-1], file=sys.stderr)
    return 2
  build = os.path.abspath(argv[1])
  firmware, reason = fwharness.Firmware.find()
  if firmware is None:
    print(f"RunFirmware: {reason}; Tools/InstallDeps.sh installs them", file=sys.stderr)
    return 1
  run = os.path.join(build, "run")
  fat = os.path.join(run, "fat")
  shutil.rmtree(fat, ignore_errors=True)
  os.makedirs(fat)
  for image in DRIVERS + [LAUNCHER]:
    path = os.path.join(build, "efi", image)
    if not os.path.isfile(path):
      print(f"RunFirmware: {path} is missing; build first (make build)", file=sys.stderr)
      return 1
    shutil.copy(path, fat)
  commands = ["fs0:"] + [f"load {d}" for d in DRIVERS] + [
      LAUNCHER,
      f"echo Setup was left. {LAUNCHER} enters it again, Ctrl-A X leaves QEMU."]
  with open(os.path.join(fat, "startup.nsh"), "wb") as f:
    f.write(fwharness.startup_script(commands))
  store = os.path.join(run, "OVMF_VARS.fd")
  if not os.path.exists(store):
    shutil.copy(firmware.vars, store)
  print(f"Booting OVMF ({firmware.accel}) with {', '.join(DRIVERS)} and {LAUNCHER}; "
        f"variable store {store}. Ctrl-A X leaves QEMU.", flush=True)
  args = fwharness.qemu_argv(firmware, fat, store, os.path.join(run, "debug.log"), ["-serial", "mon:stdio"])
  os.execv(args[0], args)


if __name__ == "__main__":
  sys.exit(main(sys.argv))
