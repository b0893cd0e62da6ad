// The file GUIDs of this firmware's images and the table from image name to file GUID.
#include <Guid/FirmwareFiles.h>

EFI_GUID gSetupFirmwareVolumeGuid = SETUP_FIRMWARE_VOLUME_GUID;
EFI_GUID gSetupPagesFileGuid = SETUP_PAGES_FILE_GUID;
EFI_GUID gSmbiosRecordsFileGuid = SMBIOS_RECORDS_FILE_GUID;
EFI_GUID gPlatformServicesFileGuid = PLATFORM_SERVICES_FILE_GUID;
EFI_GUID gPlatformFeaturesFileGuid = PLATFORM_FEATURES_FILE_GUID;
EFI_GUID gFirstBootFileGuid = FIRST_BOOT_FILE_GUID;
EFI_GUID gSmmHandlersFileGuid = SMM_HANDLERS_FILE_GUID;
EFI_GUID gSetupLauncherFileGuid = SETUP_LAUNCHER_FILE_GUID;
EFI_GUID gSetupUiFileGuid = SETUP_UI_FILE_GUID;
EFI_GUID gSecurityServicesFileGuid = SECURITY_SERVICES_FILE_GUID;
EFI_GUID gSystemDiagnosticsAppFileGuid = SYSTEM_DIAGNOSTICS_APP_FILE_GUID;

CONST FIRMWARE_FILE_NAME gFirmwareFileNames[] = {
    {"SetupPages", &gSetupPagesFileGuid},
    {"SmbiosRecords", &gSmbiosRecordsFileGuid},
    {"PlatformServices", &gPlatformServicesFileGuid},
    {"PlatformFeatures", &gPlatformFeaturesFileGuid},
    {"FirstBoot", &gFirstBootFileGuid},
    {"SmmHandlers", &gSmmHandlersFileGuid},
    {"SetupLauncher", &gSetupLauncherFileGuid},
    {"SetupUi", &gSetupUiFileGuid},
    {"SecurityServices", &gSecurityServicesFileGuid},
    {"SystemDiagnostics", &gSystemDiagnosticsAppFileGuid},
};
CONST UINTN gFirmwareFileNameCount = sizeof(gFirmwareFileNames) / sizeof(gFirmwareFileNames[0]);
