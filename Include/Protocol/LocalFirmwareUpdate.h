// The platform's local-media firmware update service. Its entry takes no interface pointer.
#pragma once
#include <Uefi.h>

#define LOCAL_FIRMWARE_UPDATE_PROTOCOL_GUID \
  { 0x06f317dc, 0x2afa, 0x4a2a, { 0xbd, 0x74, 0x8f, 0xae, 0xf8, 0x91, 0x8d, 0x7c } }

// Runs the update from local media; what it does (it may restart the machine) is the service's.
typedef EFI_STATUS(EFIAPI *LOCAL_FIRMWARE_UPDATE_START_UPDATE)(VOID);

typedef struct {
  LOCAL_FIRMWARE_UPDATE_START_UPDATE StartUpdate;  // 0
} LOCAL_FIRMWARE_UPDATE_PROTOCOL;

extern EFI_GUID gLocalFirmwareUpdateProtocolGuid;
