// Random bytes from the platform's entropy source, for unique ids and password salts.
#pragma once
#include <Uefi.h>

// Fills Length bytes from EFI_RNG_PROTOCOL when the firmware has it, else (firmware builds
// only) from the processor's RDRAND. EFI_NOT_READY when neither gives them; the buffer then
// holds zeros.
EFI_STATUS EFIAPI GetPlatformEntropy(OUT VOID *Buffer, IN UINTN Length);
