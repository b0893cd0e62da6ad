// Entry of the SMM handlers image: registers the platform-query and manufacturing-data handlers
// with the SMM handler registry. Where the firmware has no SMM communication at all, it first
// installs the boot-time stand-in. Firmware whose SMM has no such registry takes its handlers
// only from SMM drivers; the image then stays out.
#include "SmmHandlers.h"

#include <Library/UefiBootServicesTableLib.h>

EFI_STATUS EFIAPI SmmHandlersEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  SMM_HANDLER_REGISTRY_PROTOCOL *Registry = NULL;
  BOOLEAN StandIn = FALSE;
  if (EFI_ERROR(gBS->LocateProtocol(&gSmmHandlerRegistryProtocolGuid, NULL, (VOID **)&Registry))) {
    VOID *Communication = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, NULL, &Communication))) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = InstallBootTimeSmm(&Registry);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    StandIn = TRUE;
  }
  EFI_HANDLE QueryHandle = NULL;
  EFI_HANDLE ManufacturingHandle = NULL;
  EFI_STATUS Status = Registry->Register(PlatformQueryHandler, &gPlatformQuerySmmGuid, &QueryHandle);
  if (!EFI_ERROR(Status)) {
    Status = Registry->Register(ManufacturingDataHandler, &gManufacturingDataSmmGuid, &ManufacturingHandle);
    if (EFI_ERROR(Status)) {
      (VOID)Registry->Unregister(QueryHandle);
    }
  }
  // A failed entry unloads the image: nothing may keep pointing into it.
  if (EFI_ERROR(Status) && StandIn) {
    UninstallBootTimeSmm();
  }
  return Status;
}
