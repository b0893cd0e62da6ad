// The platform's browser-control service: lets setup's handlers have the form browser save its
// pending changes, and ask the user before a restart. Its entries take no interface pointer.
#pragma once
#include <Uefi.h>

#define SETUP_BROWSER_CONTROL_PROTOCOL_GUID \
  { 0x6ca54068, 0x7482, 0x4ad6, { 0xa4, 0x57, 0x54, 0x2d, 0x32, 0x7b, 0x48, 0x37 } }

// TRUE when the browser's pending changes were saved and setup may be left.
typedef BOOLEAN(EFIAPI *SETUP_BROWSER_SUBMIT_CHANGES)(VOID);

// Asks the user whether the machine may restart now; TRUE lets the caller go on with the reset.
typedef BOOLEAN(EFIAPI *SETUP_BROWSER_CONFIRM_RESTART)(VOID);

typedef struct {
  SETUP_BROWSER_SUBMIT_CHANGES SubmitChanges;   // 0
  SETUP_BROWSER_CONFIRM_RESTART ConfirmRestart; // 1
} SETUP_BROWSER_CONTROL_PROTOCOL;
static_assert(OFFSET_OF(SETUP_BROWSER_CONTROL_PROTOCOL, ConfirmRestart) == sizeof(VOID *), "SETUP_BROWSER_CONTROL");

extern EFI_GUID gSetupBrowserControlProtocolGuid;
