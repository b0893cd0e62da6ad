// Boot-policy actions behind "Fast Boot", "Configure Option ROM Launch Policy" and "3rd Party
// Option ROM Management". The CMOS bytes take effect at the next start, where other firmware
// reads them.
#include "BootPolicy.h"

#include <Guid/SetupVariable.h>
#include <Library/HiiLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SetupBrowserControl.h>

#include "SetupVarstores.h"

// Drives the extended CMOS bank through an index port and a data port: each access first selects
// the byte, then reads or writes it, so the two steps must stay paired. The fast-boot actions and
// the option-ROM request go through WriteExtendedCmos, which recomputes the checksum only for
// bytes 0x10 to 0x5D. The flag byte 0x6B and the request bytes 0x6C to 0x6E lie above that range
// and leave the checksum alone.
UINT8 ReadExtendedCmos(IN UINT8 Index) {
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, Index);
  return IoRead8(EXTENDED_CMOS_DATA_PORT);
}

// Sums 78 bytes, at most 78 * 255 = 19890, so the 16-bit sum can't wrap. A sum of 0x1234 puts 0x12
// in 0x5E and 0x34 in 0x5F. The ports are written directly here, since the checksum bytes are not
// part of the sum.
VOID UpdateExtendedCmosChecksum(VOID) {
  UINT16 Sum = 0;
  for (UINTN Index = EXTENDED_CMOS_CHECKSUM_FIRST; Index <= EXTENDED_CMOS_CHECKSUM_LAST; Index++) {
    Sum = (UINT16)(Sum + ReadExtendedCmos((UINT8)Index));
  }
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, EXTENDED_CMOS_CHECKSUM_HIGH);
  IoWrite8(EXTENDED_CMOS_DATA_PORT, (UINT8)(Sum >> 8));
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, EXTENDED_CMOS_CHECKSUM_LOW);
  IoWrite8(EXTENDED_CMOS_DATA_PORT, (UINT8)Sum);
}

VOID WriteExtendedCmos(IN UINT8 Index, IN CONST UINT8 *Value) {
  IoWrite8(EXTENDED_CMOS_INDEX_PORT, Index);
  IoWrite8(EXTENDED_CMOS_DATA_PORT, *Value);
  if (Index >= EXTENDED_CMOS_CHECKSUM_FIRST && Index <= EXTENDED_CMOS_CHECKSUM_LAST) {
    UpdateExtendedCmosChecksum();
  }
}

// Read, change, write back, so the other seven bits survive: 0x86 becomes 0x87 when switched on,
// and 0x87 becomes 0x86 when switched off.
STATIC VOID SetFastBootBit(IN BOOLEAN FastBoot) {
  UINT8 Flags = ReadExtendedCmos(EXTENDED_CMOS_BOOT_FLAGS);
  Flags = FastBoot ? (UINT8)(Flags | EXTENDED_CMOS_FAST_BOOT_BIT) : (UINT8)(Flags & ~EXTENDED_CMOS_FAST_BOOT_BIT);
  WriteExtendedCmos(EXTENDED_CMOS_BOOT_FLAGS, &Flags);
}

EFI_STATUS ClearFastBootFlag(VOID) {
  SetFastBootBit(FALSE);
  return EFI_SUCCESS;
}

EFI_STATUS SetFastBootFlagFromBrowser(VOID) {
  DZ_BOOT_OPTIONS_VARSTORE Options;
  if (!HiiGetBrowserData(&gSetupVariableGuid, DZ_BOOT_OPTIONS_VARSTORE_NAME, sizeof(Options), (UINT8 *)&Options)) {
    return EFI_NOT_FOUND;
  }
  // Only the value 1 means on; anything else found in the store leaves fast boot off.
  SetFastBootBit(Options.FastBoot == 1);
  return EFI_SUCCESS;
}

EFI_STATUS RestartIntoOptionRomManagement(VOID) {
  SETUP_BROWSER_CONTROL_PROTOCOL *BrowserControl = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gSetupBrowserControlProtocolGuid, NULL, (VOID **)&BrowserControl)) ||
      BrowserControl == NULL || BrowserControl->ConfirmRestart == NULL) {
    return EFI_SUCCESS;
  }
  if (!BrowserControl->ConfirmRestart()) {
    return EFI_SUCCESS;
  }
  STATIC CONST UINT8 ScanCode = STARTUP_KEY_OPTION_ROM_MANAGEMENT;
  STATIC CONST UINT8 Zero = 0;
  // The bank must hold 0, 0x0D, 0 in 0x6C to 0x6E before the reset below, because the next start
  // reads the request from there.
  WriteExtendedCmos(EXTENDED_CMOS_STARTUP_KEY_1, &ScanCode);
  WriteExtendedCmos(EXTENDED_CMOS_STARTUP_KEY_0, &Zero);
  WriteExtendedCmos(EXTENDED_CMOS_STARTUP_KEY_2, &Zero);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
  return EFI_DEVICE_ERROR;  // a reset that returned
}
