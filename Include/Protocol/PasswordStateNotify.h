// Told when a setup password was set or removed, so that other components (the power-on
// prompt, management agents) can follow. Its entries take no interface pointer.
#pragma once
#include <Uefi.h>

#define PASSWORD_STATE_NOTIFY_PROTOCOL_GUID \
  { 0x5cee1652, 0x7c4e, 0x4a1d, { 0x8a, 0x77, 0x8a, 0x77, 0xbf, 0x5f, 0x1d, 0x2e } }

// Returns how many times the password Name changed in this boot (0 before any change).
typedef UINTN(EFIAPI *PASSWORD_STATE_GET_CHANGE_COUNT)(IN CONST CHAR16 *Name);
// Present: 1 after a password was created or changed, 0 after it was removed.
typedef EFI_STATUS(EFIAPI *PASSWORD_STATE_CHANGED)(IN CONST CHAR16 *Name, IN UINT8 Present);

typedef struct {
  PASSWORD_STATE_GET_CHANGE_COUNT GetChangeCount;  // 0
  PASSWORD_STATE_CHANGED PasswordChanged;          // 1
} PASSWORD_STATE_NOTIFY_PROTOCOL;

extern EFI_GUID gPasswordStateNotifyProtocolGuid;
