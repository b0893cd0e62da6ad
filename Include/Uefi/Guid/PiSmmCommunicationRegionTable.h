// The SMM communication region table: a configuration table listing the buffers (memory
// descriptors, DescriptorSize bytes apart) that code outside SMM may use for Communicate.
#pragma once
#include <Uefi.h>

#define EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID \
  { 0x4e28ca50, 0xd582, 0x44ac, { 0xa1, 0x1f, 0xe3, 0xd5, 0x65, 0x26, 0xdb, 0x34 } }
#define EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_REVISION 1

typedef struct {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
  // NumberOfEntries EFI_MEMORY_DESCRIPTOR records follow.
} EDKII_PI_SMM_COMMUNICATION_REGION_TABLE;
static_assert(sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) == 16, "EDKII_PI_SMM_COMMUNICATION_REGION_TABLE");
static_assert(OFFSET_OF(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE, DescriptorSize) == 8,
              "EDKII_PI_SMM_COMMUNICATION_REGION_TABLE");

// Descriptor Index of a region table (no bounds check; the caller keeps Index < NumberOfEntries).
#define SMM_REGION_DESCRIPTOR(Table, Index)                                                              \
  ((EFI_MEMORY_DESCRIPTOR *)((UINT8 *)(Table) + sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) + \
                             (UINTN)(Index) * (Table)->DescriptorSize))

extern EFI_GUID gEdkiiPiSmmCommunicationRegionTableGuid;
