// Password actions of the Security formset: create and change of the administrator and power-on
// passwords through the platform's password dialog and credential store, and the administrator
// check other actions make before they act. Typed passwords live only in pool buffers, which are
// wiped over their full length and freed; they are never stored, shown or logged here.
#pragma once
#include <Uefi.h>
#include <Platform/SetupPasswordNames.h>
#include <Protocol/AudioAlert.h>

// The create actions: the clear-password jumper check (EFI_INVALID_PARAMETER when it refuses),
// then CreatePassword.
EFI_STATUS CreatePasswordAction(IN CONST CHAR16 *Name);

// EFI_INVALID_PARAMETER when a new password may not be set: the clear-password jumper is removed
// while the policy honours it (a box says so), or the browser's security options cannot be read.
EFI_STATUS CheckClearPasswordJumper(VOID);
EFI_STATUS CreatePassword(IN CONST CHAR16 *Name);
// Both new entries empty removes the password.
EFI_STATUS ChangePassword(IN CONST CHAR16 *Name);

// TRUE: the caller may go ahead. When a password was typed and verified, *Password holds it
// (pool, *Size bytes without the terminator) and the caller wipes and frees it; otherwise
// *Password is NULL and *Size 0. Fails closed: FALSE whenever an administrator password exists
// or cannot be ruled out and was not verified.
BOOLEAN AuthenticateAdministrator(OUT CHAR16 **Password, OUT UINTN *Size);

// Internal steps, reachable for the tests.
BOOLEAN LocalUserCredentialExists(VOID);
VOID NotifyPasswordChange(IN CONST CHAR16 *Name, IN BOOLEAN Present);
VOID ShowPasswordPolicy(VOID);

// The audio-alert service and its settings, looked up once for the driver's lifetime.
extern BOOLEAN mAudioAlertLookedUp;
extern AUDIO_ALERT_PROTOCOL *mAudioAlert;
