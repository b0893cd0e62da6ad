// Boot-policy actions: the fast-boot flag and the start-up key request in the extended CMOS
// bank, and the restart into the option-ROM management application.
#pragma once
#include <Uefi.h>

// Extended CMOS bank: index port, data port.
#define EXTENDED_CMOS_INDEX_PORT 0x72
#define EXTENDED_CMOS_DATA_PORT 0x73

// The checksummed area and its checksum (high byte first).
#define EXTENDED_CMOS_CHECKSUM_FIRST 0x10
#define EXTENDED_CMOS_CHECKSUM_LAST 0x5D
#define EXTENDED_CMOS_CHECKSUM_HIGH 0x5E
#define EXTENDED_CMOS_CHECKSUM_LOW 0x5F

// Bit 0: fast boot on the next start; the other bits belong to other firmware.
#define EXTENDED_CMOS_BOOT_FLAGS 0x6B
#define EXTENDED_CMOS_FAST_BOOT_BIT BIT0

// Start-up key request: 0, the scan code, 0 opens the application that key opens at start-up.
#define EXTENDED_CMOS_STARTUP_KEY_0 0x6C
#define EXTENDED_CMOS_STARTUP_KEY_1 0x6D
#define EXTENDED_CMOS_STARTUP_KEY_2 0x6E
#define STARTUP_KEY_OPTION_ROM_MANAGEMENT 0x0D  // SCAN_F3

UINT8 ReadExtendedCmos(IN UINT8 Index);
// Writes one byte; a byte of the checksummed area also refreshes the checksum.
VOID WriteExtendedCmos(IN UINT8 Index, IN CONST UINT8 *Value);
// The 16-bit sum of the checksummed area, written to its two checksum bytes.
VOID UpdateExtendedCmosChecksum(VOID);

// "Configure Option ROM Launch Policy": clears the fast-boot flag.
EFI_STATUS ClearFastBootFlag(VOID);
// "Fast Boot": the flag follows the browser's current (maybe unsaved) "Fast Boot" value;
// EFI_NOT_FOUND when the browser has no copy of the store.
EFI_STATUS SetFastBootFlagFromBrowser(VOID);
// "3rd Party Option ROM Management": once the user agrees, leaves the start-up key request and
// resets cold. EFI_SUCCESS without a browser-control service or when the user declines.
EFI_STATUS RestartIntoOptionRomManagement(VOID);
