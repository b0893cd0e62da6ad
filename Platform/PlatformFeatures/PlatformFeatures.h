// Internal interfaces of the reference platform's feature image: the board's feature bytes and
// its factory-mode state, each installed as its own service.
#pragma once
#include <Uefi.h>
#include <Protocol/PlatformFeature.h>

EFI_STATUS EFIAPI PlatformFeaturesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Platform feature service; not installed on a machine without a feature source.
EFI_STATUS InstallPlatformFeatureService(VOID);
EFI_STATUS EFIAPI PlatformGetFeatures(OUT PLATFORM_FEATURES *Features);
// The feature set of a board that describes none of its own (OVMF's virtual machine).
extern CONST PLATFORM_FEATURES gPlatformDefaultFeatures;

// Factory-mode service.
EFI_STATUS InstallFactoryModeService(VOID);
BOOLEAN EFIAPI PlatformIsFactoryMode(VOID);
