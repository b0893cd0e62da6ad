// The defaults service's parts, reachable for the tests.
#pragma once
#include <Uefi.h>
#include <Platform/SetupPasswordNames.h>
#include <Protocol/SetupDefaults.h>

#include "SetupVarstoreTable.h"

// TRUE for a varstore that defaults replace: not the machine's identity, not a variable a
// driver keeps itself.
BOOLEAN IsDefaultsStore(IN CONST SETUP_VARSTORE_ENTRY *Entry);

EFI_STATUS EFIAPI LoadFactoryDefaults(IN DEFAULTS_REQUEST *Request);
EFI_STATUS EFIAPI LoadCustomDefaults(IN DEFAULTS_REQUEST *Request);
EFI_STATUS EFIAPI SaveCustomDefaults(IN DEFAULTS_REQUEST *Request);
EFI_STATUS EFIAPI RestoreSecurityDefaults(IN DEFAULTS_REQUEST *Request);
