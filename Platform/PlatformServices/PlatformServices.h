// Internal interfaces of the reference platform's services image: each service is installed by
// its own Install function, called in turn by the image entry.
#pragma once
#include <Uefi.h>
#include <Protocol/FirmwareIdBlock.h>

EFI_STATUS EFIAPI PlatformServicesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Platform services protocol: slot 50 GenerateUniqueId.
EFI_STATUS InstallPlatformServices(VOID);
EFI_STATUS EFIAPI PlatformGenerateUniqueId(IN OUT VOID *Buffer, IN UINTN Length);

// Setup-language service.
EFI_STATUS InstallSetupLanguageService(VOID);
EFI_STATUS EFIAPI PlatformGetLanguageIndex(OUT UINT8 *Index);

// String-update service.
EFI_STATUS InstallStringUpdateService(VOID);
EFI_STATUS EFIAPI PlatformUpdateString(IN UINT32 Index, IN CHAR16 *String);
// The text last given for the platform's own index (the build number); NULL before.
CONST CHAR16 *PlatformBuildNumberText(VOID);

// The dynamic PCD store.
EFI_STATUS InstallPcdStore(VOID);

// Firmware identification block.
EFI_STATUS InstallFirmwareIdBlock(VOID);
EFI_STATUS EFIAPI PlatformGetFirmwareIdVersion(OUT FIRMWARE_ID_VERSION *Version);
