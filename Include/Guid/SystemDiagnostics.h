// The firmware-file name of the system diagnostics application, stored in the same firmware
// volume as the setup driver.
#pragma once
#include <Uefi/UefiBaseType.h>

#define SYSTEM_DIAGNOSTICS_APP_FILE_GUID \
  { 0xaf8898c9, 0x9b92, 0x4556, { 0x83, 0x18, 0xe4, 0x25, 0xc9, 0xde, 0x0a, 0x65 } }

extern EFI_GUID gSystemDiagnosticsAppFileGuid;
