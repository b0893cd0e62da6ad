// Defaults, save and exit actions of the Main and Security formsets. Every exit ends in a cold
// reset of the machine; none hands an action request back to the browser.
#pragma once
#include <Uefi.h>
#include <Protocol/SetupDefaults.h>

// The bodies behind the question wrappers of Core/Callback.cpp, which check the question ids.
// Those marked "resets" return only when the reset did not happen (EFI_DEVICE_ERROR).
EFI_STATUS SaveCustomDefaultsAction(VOID);         // 0x1003: EFI_SUCCESS
EFI_STATUS ApplyCustomDefaultsAndExit(VOID);       // 0x1004: resets
EFI_STATUS ApplyFactoryDefaultsAndExit(VOID);      // 0x1005: resets
EFI_STATUS IgnoreChangesAndExit(VOID);             // 0x1006: resets
EFI_STATUS SaveChangesAndExit(VOID);               // 0x1007: resets once saved, else EFI_SUCCESS
EFI_STATUS RestoreSecurityDefaultsAction(VOID);    // 0x201c, 0x201d: resets once restored, else EFI_SUCCESS

// Internal steps, reachable for the tests.
// Writes a "<store>_CUSTOM_BS" snapshot of the browser's copy of every buffer varstore it knows.
VOID WriteCustomDefaultsSnapshots(VOID);
// TRUE when the administrator was verified and the defaults service restored the settings.
BOOLEAN RestoreSecurityDefaults(VOID);

// The request records, one per service entry, and the authentication record they share.
extern DEFAULTS_AUTH mDefaultsAuth;
extern DEFAULTS_REQUEST mFactoryDefaultsRequest;
extern DEFAULTS_REQUEST mLoadCustomDefaultsRequest;
extern DEFAULTS_REQUEST mSaveCustomDefaultsRequest;
extern DEFAULTS_REQUEST mSecurityDefaultsRequest;
