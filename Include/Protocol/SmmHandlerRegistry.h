// Where platform code registers the handlers behind EFI_SMM_COMMUNICATION_PROTOCOL: a message
// whose HeaderGuid equals a registered HandlerType is handed to that handler. The members have
// the shape of the MM system table's MmiHandlerRegister and MmiHandlerUnRegister, so a handler
// written against this registry moves unchanged into an SMM driver.
#pragma once
#include <Uefi.h>
#include <Uefi/Protocol/SmmCommunication.h>

#define SMM_HANDLER_REGISTRY_PROTOCOL_GUID \
  { 0xed8b4451, 0xb3e0, 0x44d9, { 0xb8, 0x30, 0x5b, 0x4f, 0x51, 0x5d, 0x0d, 0x3d } }

// One handler per HandlerType: a second registration answers EFI_ALREADY_STARTED.
typedef EFI_STATUS(EFIAPI *SMM_HANDLER_REGISTER)(IN EFI_MM_HANDLER_ENTRY_POINT Handler, IN CONST EFI_GUID *HandlerType,
                                                 OUT EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *SMM_HANDLER_UNREGISTER)(IN EFI_HANDLE DispatchHandle);

typedef struct {
  SMM_HANDLER_REGISTER Register;
  SMM_HANDLER_UNREGISTER Unregister;
} SMM_HANDLER_REGISTRY_PROTOCOL;
static_assert(sizeof(SMM_HANDLER_REGISTRY_PROTOCOL) == 16, "SMM_HANDLER_REGISTRY_PROTOCOL");

extern EFI_GUID gSmmHandlerRegistryProtocolGuid;
