// The setup UI image: the platform's services that setup's handlers show or drive dialogs with.
#pragma once
#include <Uefi.h>

EFI_STATUS EFIAPI SetupUiEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
