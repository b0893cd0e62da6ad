// The platform's entropy source: the firmware's RNG protocol when there is one, otherwise the
// processor's random-number instruction.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/EntropyLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Uefi/Protocol/Rng.h>

#define RDRAND_RETRIES 10
#define CPUID_VERSION_INFO 1
#define CPUID_ECX_RDRAND (1U << 30)

namespace {
BOOLEAN ProcessorRandomBytes(OUT UINT8 *Buffer, IN UINTN Length) {
#if defined(EFI_FIRMWARE_BUILD)
  UINT32 Ecx = 0;
  AsmCpuid(CPUID_VERSION_INFO, NULL, NULL, &Ecx, NULL);
  if ((Ecx & CPUID_ECX_RDRAND) == 0) {
    return FALSE;
  }
  for (UINTN Offset = 0; Offset < Length; Offset += sizeof(UINT64)) {
    UINT64 Value = 0;
    UINT8 Ok = 0;
    for (UINTN Try = 0; Try < RDRAND_RETRIES && !Ok; Try++) {
      __asm__ __volatile__("rdrand %0; setc %1" : "=r"(Value), "=qm"(Ok) : : "cc");
    }
    if (!Ok) {
      return FALSE;
    }
    CopyMem(Buffer + Offset, &Value, MIN(Length - Offset, sizeof(UINT64)));
    Value = 0;
  }
  return TRUE;
#else
  // Host builds take entropy from the emulator's RNG protocol only.
  (VOID)Buffer;
  (VOID)Length;
  return FALSE;
#endif
}
}  // namespace

EFI_STATUS EFIAPI GetPlatformEntropy(OUT VOID *Buffer, IN UINTN Length) {
  if (Buffer == NULL || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_RNG_PROTOCOL *Rng = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiRngProtocolGuid, NULL, (VOID **)&Rng)) && Rng != NULL &&
      !EFI_ERROR(Rng->GetRNG(Rng, NULL, Length, (UINT8 *)Buffer))) {
    return EFI_SUCCESS;
  }
  if (ProcessorRandomBytes((UINT8 *)Buffer, Length)) {
    return EFI_SUCCESS;
  }
  ZeroMem(Buffer, Length);
  return EFI_NOT_READY;
}
