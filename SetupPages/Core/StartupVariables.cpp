// Volatile flag variables written at every boot and the End-of-DXE refresh.
//
// The entry writes none of them yet, and the End-of-DXE handler only closes its event so that
// it runs once.
#include "SetupPages.h"

#include <Library/UefiBootServicesTableLib.h>

VOID UpdatePlatformSupport(VOID) {}

VOID WriteStartupFlagVariables(VOID) {}

VOID EFIAPI OnEndOfDxe(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID)Context;
  gBS->CloseEvent(Event);
}
