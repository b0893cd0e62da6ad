// "System Diagnostics" and "Update System and Supported Device Firmware Using Local Media".
#pragma once
#include <Uefi.h>

// Switches the console's graphics output to its largest mode (widest, then tallest; the first
// of equal ones). Returns the mode it had, for RestoreGraphicsMode; FALSE when there is no
// graphics output on the console handle or it has no mode.
BOOLEAN SetHighestGraphicsMode(OUT UINT32 *PreviousMode);
// Switches back to Mode when it is not the current one.
VOID RestoreGraphicsMode(IN UINT32 Mode);
// Loads and starts the diagnostics file of the firmware volume this driver was loaded from.
EFI_STATUS LaunchDiagnosticsApplication(VOID);

// The diagnostics run in the largest mode on a cleared screen; afterwards the console gets its
// mode back, cleared. Returns the status of the launch.
EFI_STATUS RunSystemDiagnostics(VOID);
// The platform's local-media update service: the status of StartUpdate, or of its lookup.
EFI_STATUS StartLocalFirmwareUpdate(VOID);
