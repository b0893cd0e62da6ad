// The browser-control service's entries, reachable for the tests.
#pragma once
#include <Uefi.h>

BOOLEAN EFIAPI SubmitChanges(VOID);
BOOLEAN EFIAPI ConfirmRestart(VOID);
