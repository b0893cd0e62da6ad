// Entry of the security-services image: the platform's password-related services, each in its
// own folder with its own install function.
#pragma once
#include <Uefi.h>

EFI_STATUS EFIAPI SecurityServicesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
