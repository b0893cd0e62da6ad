// The setup user-interface services of the platform, installed by SetupUi.efi, each on a handle
// of its own.
#pragma once
#include <Uefi.h>

EFI_STATUS EFIAPI SetupUiEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// SETUP_DEFAULTS_PROTOCOL (Platform/Defaults).
EFI_STATUS InstallSetupDefaults(IN EFI_HANDLE ImageHandle);
VOID UninstallSetupDefaults(VOID);
