// The platform services protocol and its unique ids, from the platform's entropy source
// (EntropyLib). The value is shaped as a version-4 UUID when 16 bytes are asked for.
#include "PlatformServices.h"

#include <Library/BaseMemoryLib.h>
#include <Library/EntropyLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PlatformServices.h>

static PLATFORM_SERVICES_PROTOCOL mPlatformServices;

#define UNIQUE_ID_MAX_SIZE 64

EFI_STATUS EFIAPI PlatformGenerateUniqueId(IN OUT VOID *Buffer, IN UINTN Length) {
  if (Buffer == NULL || Length == 0 || Length > UNIQUE_ID_MAX_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  // Built apart, so a failing source never leaves part of a value in the caller's buffer.
  UINT8 Value[UNIQUE_ID_MAX_SIZE];
  if (EFI_ERROR(GetPlatformEntropy(Value, Length))) {
    ZeroMem(Value, sizeof(Value));
    return EFI_NOT_READY;
  }
  if (Length == 16) {
    // EFI_GUID byte order: the version is the high nibble of Data3 (byte 7), the variant the
    // top bits of Data4[0] (byte 8).
    Value[7] = (UINT8)((Value[7] & 0x0F) | 0x40);
    Value[8] = (UINT8)((Value[8] & 0x3F) | 0x80);
  }
  CopyMem(Buffer, Value, Length);
  ZeroMem(Value, sizeof(Value));
  return EFI_SUCCESS;
}

EFI_STATUS InstallPlatformServices(VOID) {
  ZeroMem(&mPlatformServices, sizeof(mPlatformServices));
  mPlatformServices.GenerateUniqueId = PlatformGenerateUniqueId;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gPlatformServicesProtocolGuid, &mPlatformServices, NULL);
}
