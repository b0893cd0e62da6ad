// The defaults service's parts, reachable for the tests.
#pragma once
#include <Uefi.h>
#include <Protocol/SetupDefaults.h>

#include "SetupVarstoreTable.h"

// Credential names of the setup passwords in the credential store.
#define DEFAULTS_ADMIN_PASSWORD_NAME u"AdminPW"
#define DEFAULTS_POWER_ON_PASSWORD_NAME u"PowerOnPW"

// TRUE for a varstore that defaults replace: not the machine's identity, not a variable a
// driver keeps itself.
BOOLEAN IsDefaultsStore(IN CONST SETUP_VARSTORE_ENTRY *Entry);

EFI_STATUS EFIAPI LoadFactoryDefaults(IN DEFAULTS_REQUEST *Request);
EFI_STATUS EFIAPI LoadCustomDefaults(IN DEFAULTS_REQUEST *Request);
EFI_STATUS EFIAPI SaveCustomDefaults(IN DEFAULTS_REQUEST *Request);
EFI_STATUS EFIAPI RestoreSecurityDefaults(IN DEFAULTS_REQUEST *Request);
