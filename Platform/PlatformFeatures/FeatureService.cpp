// Platform feature service: the 32 presence and feature bytes of the board (Platform/README.md
// lists what each byte stands for and the default set).
//   - host builds: the emulated machine's board (the profile's "platformFeatures"); a machine
//     that describes none gets the default set, one that has no feature source gets no service;
//   - firmware builds: the default set, which describes OVMF's virtual machine.
#include "PlatformFeatures.h"

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

#if defined(EFI_HOST_BUILD)
#include <Library/HostMachineBridge.h>
#endif

// One serial port, a network controller, CD-ROM boot; no batteries, radios, management engine,
// embedded controller, TPM or panel.
CONST PLATFORM_FEATURES gPlatformDefaultFeatures = {{
    0, 0, 0, 0, 0, 0,  // 0-5: board options without a menu entry
    0, 0,              // 6, 7: primary and secondary battery
    0,                 // 8: management engine
    0,                 // 9: embedded controller (else a Super I/O)
    0,                 // 10: RAID-capable storage controller
    1, 0, 0, 0,        // 11-14: serial ports A-D
    0, 0,              // 15, 16: parallel ports A, B
    0, 0,              // 17, 18: TPM present, TPM usable
    0,                 // 19: second integrated MAC address
    0, 0, 0,           // 20-22: board options without a menu entry
    1,                 // 23: embedded LAN controller
    0,                 // 24: USB boot and USB device restriction withheld
    0, 0,              // 25, 26: runtime intrusion prevention and detection
    0,                 // 27: board option without a menu entry
    0,                 // 28: unused
    0,                 // 29: board option without a menu entry
    1,                 // 30: CD-ROM boot
    0,                 // 31: built-in panel
}};

static PLATFORM_FEATURE_PROTOCOL mPlatformFeature = {PlatformGetFeatures};

// The board's bytes; EFI_NOT_FOUND when the board has no feature source.
static EFI_STATUS ReadBoardFeatures(OUT PLATFORM_FEATURES *Features) {
#if defined(EFI_HOST_BUILD)
  if (gHostMachineBridge == NULL || gHostMachineBridge->ReadPlatformFeatures == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = gHostMachineBridge->ReadPlatformFeatures(Features->Bytes, sizeof(Features->Bytes));
  if (Status != EFI_UNSUPPORTED) {
    return Status;
  }
#endif
  CopyMem(Features, &gPlatformDefaultFeatures, sizeof(*Features));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformGetFeatures(OUT PLATFORM_FEATURES *Features) {
  if (Features == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Read apart so that a failure never leaves part of a set in the caller's buffer.
  PLATFORM_FEATURES Board;
  EFI_STATUS Status = ReadBoardFeatures(&Board);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyMem(Features, &Board, sizeof(*Features));
  return EFI_SUCCESS;
}

EFI_STATUS InstallPlatformFeatureService(VOID) {
  PLATFORM_FEATURES Probe;
  if (EFI_ERROR(ReadBoardFeatures(&Probe))) {
    return EFI_SUCCESS;  // no feature source: the users see no service
  }
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gPlatformFeatureProtocolGuid, &mPlatformFeature, NULL);
}
