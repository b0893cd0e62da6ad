// Audible feedback of the platform: a low tone for a failure, a high one for a success. Its
// entries take no interface pointer.
#pragma once
#include <Uefi.h>

#define AUDIO_ALERT_PROTOCOL_GUID \
  { 0xb4e3e727, 0xa140, 0x4f8e, { 0xbc, 0xd5, 0x2d, 0x71, 0xd3, 0xdd, 0x52, 0x41 } }

typedef EFI_STATUS(EFIAPI *AUDIO_ALERT)(VOID);

typedef struct {
  AUDIO_ALERT AlertFailure;  // 0
  AUDIO_ALERT AlertSuccess;  // 1
} AUDIO_ALERT_PROTOCOL;

extern EFI_GUID gAudioAlertProtocolGuid;
