// SMM requests: communication buffers taken from the SMM communication region table, sent
// through EFI_SMM_COMMUNICATION_PROTOCOL, and the platform query and manufacturing-data
// messages built on them.
//
// A buffer is held from its allocation to the next send, which releases every buffer this
// driver took; requests therefore never overlap. Only descriptors this driver marked are given
// back: a descriptor that was not free when the region was published stays as it was.
#include "SetupPages.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

EFI_SMM_COMMUNICATION_PROTOCOL *mSmmCommunication = NULL;

// Descriptors taken since the last send. A request takes two at most.
#define SMM_HELD_BUFFERS_MAX 4
STATIC EFI_MEMORY_DESCRIPTOR *mHeldSmmBuffers[SMM_HELD_BUFFERS_MAX];
STATIC UINTN mHeldSmmBufferCount = 0;

// The region table, or NULL when it is absent or its descriptors cannot be walked (each is
// 8-byte aligned and at least an EFI_MEMORY_DESCRIPTOR long).
STATIC EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *FindSmmRegionTable(VOID) {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = NULL;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&gEdkiiPiSmmCommunicationRegionTableGuid, (VOID **)&Table)) ||
      Table == NULL || Table->DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || Table->DescriptorSize % 8 != 0) {
    return NULL;
  }
  return Table;
}

EFI_STATUS AllocateSmmCommBuffer(OUT VOID **Buffer, IN UINTN Size) {
  if (Buffer == NULL || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindSmmRegionTable();
  if (Table == NULL || mHeldSmmBufferCount == SMM_HELD_BUFFERS_MAX) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Descriptor 0 is never handed out.
  for (UINT32 Index = 1; Index < Table->NumberOfEntries; Index++) {
    EFI_MEMORY_DESCRIPTOR *Descriptor = SMM_REGION_DESCRIPTOR(Table, Index);
    if (Descriptor->Type != EfiConventionalMemory || Descriptor->PhysicalStart == 0 ||
        Descriptor->NumberOfPages < EFI_SIZE_TO_PAGES(Size)) {
      continue;
    }
    Descriptor->Type = EfiReservedMemoryType;
    Descriptor->Attribute = ((UINT64)Size << 32) | 1;
    mHeldSmmBuffers[mHeldSmmBufferCount++] = Descriptor;
    ZeroMem((VOID *)(UINTN)Descriptor->PhysicalStart, Size);
    *Buffer = (VOID *)(UINTN)Descriptor->PhysicalStart;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS AllocateSmmCommBufferCopy(OUT VOID **Buffer, IN UINTN Size, IN CONST VOID *Source) {
  VOID *Copy = NULL;
  EFI_STATUS Status = AllocateSmmCommBuffer(&Copy, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Source != NULL && Copy != Source) {
    CopyMem(Copy, Source, Size);
  }
  *Buffer = Copy;
  return EFI_SUCCESS;
}

// Gives back every descriptor taken since the last send; entries of a table that has since
// been replaced are dropped without being written.
STATIC VOID ReleaseSmmCommBuffers(VOID) {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindSmmRegionTable();
  for (UINTN Held = 0; Held < mHeldSmmBufferCount; Held++) {
    if (Table == NULL) {
      break;
    }
    for (UINT32 Index = 1; Index < Table->NumberOfEntries; Index++) {
      EFI_MEMORY_DESCRIPTOR *Descriptor = SMM_REGION_DESCRIPTOR(Table, Index);
      if (Descriptor == mHeldSmmBuffers[Held]) {
        Descriptor->Type = EfiConventionalMemory;
        break;
      }
    }
  }
  mHeldSmmBufferCount = 0;
}

EFI_STATUS GetSmmCommunication(OUT EFI_SMM_COMMUNICATION_PROTOCOL **Smm) {
  if (mSmmCommunication == NULL) {
    VOID *Interface = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, NULL, &Interface))) {
      mSmmCommunication = (EFI_SMM_COMMUNICATION_PROTOCOL *)Interface;
    }
  }
  if (mSmmCommunication == NULL) {
    return EFI_NOT_FOUND;
  }
  *Smm = mSmmCommunication;
  return EFI_SUCCESS;
}

EFI_STATUS SendSmmCommBuffer(IN VOID *CommBuffer, IN OUT UINTN *CommSize) {
  if (CommSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = NULL;
  EFI_STATUS Status = GetSmmCommunication(&Smm);
  if (!EFI_ERROR(Status)) {
    // The outcome travels in the message; the transport status says nothing more.
    (VOID)Smm->Communicate(Smm, CommBuffer, CommSize);
  }
  ReleaseSmmCommBuffers();
  return Status;
}

VOID SendPlatformQuery(IN OUT PLATFORM_QUERY_MESSAGE *Message) {
  UINTN CommSize = SMM_COMMUNICATE_HEADER_SIZE + sizeof(PLATFORM_QUERY_MESSAGE);
  EFI_SMM_COMMUNICATE_HEADER *Header = NULL;
  if (Message == NULL || EFI_ERROR(AllocateSmmCommBuffer((VOID **)&Header, CommSize))) {
    return;
  }
  CopyGuid(&Header->HeaderGuid, &gPlatformQuerySmmGuid);
  Header->MessageLength = sizeof(PLATFORM_QUERY_MESSAGE);
  CopyMem(Header->Data, Message, sizeof(PLATFORM_QUERY_MESSAGE));
  (VOID)SendSmmCommBuffer(Header, &CommSize);
  CopyMem(Message, Header->Data, sizeof(PLATFORM_QUERY_MESSAGE));
}

EFI_STATUS SendManufacturingRequest(IN OUT MANUFACTURING_WRITE_REQUEST *WriteRequest, IN UINTN DataSize) {
  if (WriteRequest == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN CommSize = SMM_COMMUNICATE_HEADER_SIZE + sizeof(MANUFACTURING_WRITE_REQUEST);
  EFI_SMM_COMMUNICATE_HEADER *Header = NULL;
  EFI_STATUS Status = AllocateSmmCommBuffer((VOID **)&Header, CommSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The copy is the string up to its terminator or to the end of the caller's buffer, and is
  // always terminated: a variable that fills its field without a NUL is still sent whole.
  CHAR16 *CallerData = WriteRequest->Data;
  CHAR16 *DataCopy = NULL;
  if (CallerData != NULL) {
    UINTN Chars = StrnLenS(CallerData, DataSize / sizeof(CHAR16));
    UINTN CopySize = (Chars + 1) * sizeof(CHAR16);
    if (Chars < DataSize / sizeof(CHAR16)) {
      Status = AllocateSmmCommBufferCopy((VOID **)&DataCopy, CopySize, CallerData);
    } else {
      Status = AllocateSmmCommBuffer((VOID **)&DataCopy, CopySize);
      if (!EFI_ERROR(Status)) {
        CopyMem(DataCopy, CallerData, Chars * sizeof(CHAR16));
      }
    }
    if (EFI_ERROR(Status)) {
      // A write without its data must not reach the handler; nothing is sent.
      ReleaseSmmCommBuffers();
      return Status;
    }
  }

  CopyGuid(&Header->HeaderGuid, &gManufacturingDataSmmGuid);
  Header->MessageLength = sizeof(MANUFACTURING_WRITE_REQUEST);
  WriteRequest->Data = DataCopy;
  CopyMem(Header->Data, WriteRequest, sizeof(MANUFACTURING_WRITE_REQUEST));
  WriteRequest->Data = CallerData;
  (VOID)SendSmmCommBuffer(Header, &CommSize);

  EFI_STATUS Result;
  CopyMem(&Result, Header->Data + OFFSET_OF(MANUFACTURING_WRITE_REQUEST, Status), sizeof(Result));
  WriteRequest->Status = Result;
  return Result;
}
