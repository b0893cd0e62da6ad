// Stand-in for firmware that has no SMM communication (such as an OVMF build without SMM): a
// boot-time EFI_SMM_COMMUNICATION_PROTOCOL whose Communicate calls the registered handler
// directly, a region table of one-page buffers, and the handler registry. It gives the setup
// driver the same transport it has on SMM firmware; it protects nothing, since no SMRAM exists.
#include "SmmHandlers.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Descriptor 0 and three buffers, one page each.
#define BOOT_TIME_SMM_DESCRIPTORS 4
// Capacity of the registry, one slot per handler GUID: with eight types registered, a ninth gets
// EFI_OUT_OF_RESOURCES.
#define BOOT_TIME_SMM_HANDLERS 8

// One registry slot. A NULL Entry marks it free whatever Type still holds, and the slot's address
// doubles as the dispatch handle.
typedef struct {
  EFI_MM_HANDLER_ENTRY_POINT Entry;
  EFI_GUID Type;
} BOOT_TIME_SMM_HANDLER;

STATIC UINT8 *mRegionBase = NULL;
STATIC EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *mRegionTable = NULL;
STATIC EFI_HANDLE mSmmHandle = NULL;
STATIC BOOT_TIME_SMM_HANDLER mHandlers[BOOT_TIME_SMM_HANDLERS];
// TRUE while a handler runs, so a handler that calls Communicate itself is refused instead of
// nesting.
STATIC BOOLEAN mDispatching = FALSE;

// Finds the handler by the header's GUID and runs it in place on the caller's buffer. EFI_SUCCESS
// means only that a handler ran: its own status is dropped, so results must travel in the message,
// as the Status field of MANUFACTURING_WRITE_REQUEST does.
STATIC EFI_STATUS EFIAPI BootTimeCommunicate(IN CONST EFI_MM_COMMUNICATION_PROTOCOL *This, IN OUT VOID *CommBuffer,
                                             IN OUT UINTN *CommSize OPTIONAL) {
  (VOID)This;
  if (CommBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mDispatching) {
    return EFI_ACCESS_DENIED;
  }
  // Only buffers of the region, as they were published, are taken.
  UINTN Offset = (UINTN)CommBuffer - (UINTN)mRegionBase;
  if ((UINTN)CommBuffer < (UINTN)mRegionBase || Offset >= BOOT_TIME_SMM_DESCRIPTORS * EFI_PAGE_SIZE ||
      EFI_PAGE_SIZE - Offset % EFI_PAGE_SIZE < SMM_COMMUNICATE_HEADER_SIZE) {
    return EFI_ACCESS_DENIED;
  }
  // A message must end in the page it starts in, although the four pages are contiguous, because
  // each is published as its own buffer. At offset 0x1010 the room is 0xFF0 bytes.
  UINTN Room = EFI_PAGE_SIZE - Offset % EFI_PAGE_SIZE;
  EFI_MM_COMMUNICATE_HEADER *Header = (EFI_MM_COMMUNICATE_HEADER *)CommBuffer;
  UINTN MessageLength = Header->MessageLength;
  // The subtraction cannot wrap, since the check above left room for a header; adding the header
  // size to a huge MessageLength could.
  if (MessageLength > Room - SMM_COMMUNICATE_HEADER_SIZE) {
    // Reports the largest total, header included, that fits from this address.
    if (CommSize != NULL) {
      *CommSize = Room;
    }
    return EFI_BAD_BUFFER_SIZE;
  }
  if (CommSize != NULL && *CommSize < SMM_COMMUNICATE_HEADER_SIZE + MessageLength) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < BOOT_TIME_SMM_HANDLERS; Index++) {
    if (mHandlers[Index].Entry == NULL || !CompareGuid(&mHandlers[Index].Type, &Header->HeaderGuid)) {
      continue;
    }
    // The handler gets a copy of the length and may lower it to its reply size. A larger value is
    // ignored below, leaving the header and *CommSize as the caller sent them.
    UINTN Size = MessageLength;
    mDispatching = TRUE;
    (VOID)mHandlers[Index].Entry((EFI_HANDLE)&mHandlers[Index], NULL, Header->Data, &Size);
    mDispatching = FALSE;
    if (Size <= MessageLength) {
      Header->MessageLength = Size;
      if (CommSize != NULL) {
        *CommSize = SMM_COMMUNICATE_HEADER_SIZE + Size;
      }
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Scans every slot even after finding a free one, because the same type may sit further on: with
// slot 0 freed and the type in slot 3, the answer is still EFI_ALREADY_STARTED.
STATIC EFI_STATUS EFIAPI BootTimeRegister(IN EFI_MM_HANDLER_ENTRY_POINT Handler, IN CONST EFI_GUID *HandlerType,
                                          OUT EFI_HANDLE *DispatchHandle) {
  if (Handler == NULL || HandlerType == NULL || DispatchHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOT_TIME_SMM_HANDLER *Free = NULL;
  for (UINTN Index = 0; Index < BOOT_TIME_SMM_HANDLERS; Index++) {
    if (mHandlers[Index].Entry != NULL && CompareGuid(&mHandlers[Index].Type, HandlerType)) {
      return EFI_ALREADY_STARTED;
    }
    if (mHandlers[Index].Entry == NULL && Free == NULL) {
      Free = &mHandlers[Index];
    }
  }
  if (Free == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Free->Entry = Handler;
  CopyGuid(&Free->Type, HandlerType);
  *DispatchHandle = (EFI_HANDLE)Free;
  return EFI_SUCCESS;
}

// The handle is only compared with slot addresses, never dereferenced, so an unknown one yields
// EFI_INVALID_PARAMETER.
STATIC EFI_STATUS EFIAPI BootTimeUnregister(IN EFI_HANDLE DispatchHandle) {
  for (UINTN Index = 0; Index < BOOT_TIME_SMM_HANDLERS; Index++) {
    if (DispatchHandle == (EFI_HANDLE)&mHandlers[Index] && mHandlers[Index].Entry != NULL) {
      mHandlers[Index].Entry = NULL;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

STATIC EFI_MM_COMMUNICATION_PROTOCOL mBootTimeCommunication = {BootTimeCommunicate};
STATIC SMM_HANDLER_REGISTRY_PROTOCOL mBootTimeRegistry = {BootTimeRegister, BootTimeUnregister};

// Also the cleanup of a half-finished install, so each part is tested before it is undone. The
// configuration table entry is removed before its memory is freed, or the system table would point
// at freed pool.
VOID UninstallBootTimeSmm(VOID) {
  if (mSmmHandle != NULL) {
    (VOID)gBS->UninstallMultipleProtocolInterfaces(mSmmHandle, &gEfiSmmCommunicationProtocolGuid,
                                                   &mBootTimeCommunication, &gSmmHandlerRegistryProtocolGuid,
                                                   &mBootTimeRegistry, NULL);
    mSmmHandle = NULL;
  }
  if (mRegionTable != NULL) {
    (VOID)gBS->InstallConfigurationTable(&gEdkiiPiSmmCommunicationRegionTableGuid, NULL);
    FreePool(mRegionTable);
    mRegionTable = NULL;
  }
  if (mRegionBase != NULL) {
    FreePages(mRegionBase, BOOT_TIME_SMM_DESCRIPTORS);
    mRegionBase = NULL;
  }
  ZeroMem(mHandlers, sizeof(mHandlers));
}

// Publishes the region table before the protocols, so code woken by the protocol installation
// already finds the buffers. *Registry is written only on success.
EFI_STATUS InstallBootTimeSmm(OUT SMM_HANDLER_REGISTRY_PROTOCOL **Registry) {
  UINTN TableSize = sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) +
                    BOOT_TIME_SMM_DESCRIPTORS * sizeof(EFI_MEMORY_DESCRIPTOR);
  mRegionBase = (UINT8 *)AllocatePages(BOOT_TIME_SMM_DESCRIPTORS);
  mRegionTable = (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *)AllocateZeroPool(TableSize);
  if (mRegionBase == NULL || mRegionTable == NULL) {
    UninstallBootTimeSmm();
    return EFI_OUT_OF_RESOURCES;
  }
  mRegionTable->Version = EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_REVISION;
  mRegionTable->NumberOfEntries = BOOT_TIME_SMM_DESCRIPTORS;
  // FindRegionString refuses a table whose descriptor size is smaller than this.
  mRegionTable->DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  for (UINTN Index = 0; Index < BOOT_TIME_SMM_DESCRIPTORS; Index++) {
    EFI_MEMORY_DESCRIPTOR *Descriptor = SMM_REGION_DESCRIPTOR(mRegionTable, Index);
    Descriptor->Type = EfiConventionalMemory;
    // Descriptor 2, for example, starts at mRegionBase + 0x2000.
    Descriptor->PhysicalStart = (EFI_PHYSICAL_ADDRESS)(UINTN)(mRegionBase + Index * EFI_PAGE_SIZE);
    Descriptor->VirtualStart = Descriptor->PhysicalStart;
    Descriptor->NumberOfPages = 1;
  }
  EFI_STATUS Status = gBS->InstallConfigurationTable(&gEdkiiPiSmmCommunicationRegionTableGuid, mRegionTable);
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallMultipleProtocolInterfaces(&mSmmHandle, &gEfiSmmCommunicationProtocolGuid,
                                                    &mBootTimeCommunication, &gSmmHandlerRegistryProtocolGuid,
                                                    &mBootTimeRegistry, NULL);
  }
  if (EFI_ERROR(Status)) {
    // A failed installation leaves no interfaces behind, so the NULL handle makes the cleanup skip
    // uninstalling them.
    mSmmHandle = NULL;
    UninstallBootTimeSmm();
    return Status;
  }
  *Registry = &mBootTimeRegistry;
  return EFI_SUCCESS;
}
