// EFI_MM_COMMUNICATION_PROTOCOL of the PI specification (its SMM name is kept: the protocol
// GUID is the same), the communicate header, and the MMI handler entry point that SMM handlers
// are written against.
#pragma once
#include <Uefi.h>

#define EFI_SMM_COMMUNICATION_PROTOCOL_GUID \
  { 0xc68ed8e2, 0x9dc6, 0x4cbd, { 0x9d, 0x94, 0xdb, 0x65, 0xac, 0xc5, 0xc3, 0x32 } }
#define EFI_MM_COMMUNICATION_PROTOCOL_GUID EFI_SMM_COMMUNICATION_PROTOCOL_GUID

#pragma pack(push, 1)
// Start of every communication buffer; MessageLength bytes of message follow at Data.
typedef struct {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
} EFI_MM_COMMUNICATE_HEADER;
#pragma pack(pop)
typedef EFI_MM_COMMUNICATE_HEADER EFI_SMM_COMMUNICATE_HEADER;
static_assert(OFFSET_OF(EFI_MM_COMMUNICATE_HEADER, MessageLength) == 16, "EFI_MM_COMMUNICATE_HEADER");
static_assert(OFFSET_OF(EFI_MM_COMMUNICATE_HEADER, Data) == 24, "EFI_MM_COMMUNICATE_HEADER");
#define SMM_COMMUNICATE_HEADER_SIZE OFFSET_OF(EFI_MM_COMMUNICATE_HEADER, Data)

typedef struct _EFI_MM_COMMUNICATION_PROTOCOL EFI_MM_COMMUNICATION_PROTOCOL;
typedef EFI_MM_COMMUNICATION_PROTOCOL EFI_SMM_COMMUNICATION_PROTOCOL;

// CommBuffer starts with EFI_MM_COMMUNICATE_HEADER. CommSize (header included) may be NULL, then
// MessageLength decides; on EFI_BAD_BUFFER_SIZE it receives the largest size the MM side takes.
// EFI_ACCESS_DENIED: the buffer is not in memory the MM side may use.
typedef EFI_STATUS(EFIAPI *EFI_MM_COMMUNICATE)(IN CONST EFI_MM_COMMUNICATION_PROTOCOL *This,
                                               IN OUT VOID *CommBuffer, IN OUT UINTN *CommSize OPTIONAL);

struct _EFI_MM_COMMUNICATION_PROTOCOL {
  EFI_MM_COMMUNICATE Communicate;
};
static_assert(sizeof(EFI_MM_COMMUNICATION_PROTOCOL) == 8, "EFI_MM_COMMUNICATION_PROTOCOL");

// An MMI handler: CommBuffer is the message (behind the header), CommBufferSize its length.
typedef EFI_STATUS(EFIAPI *EFI_MM_HANDLER_ENTRY_POINT)(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context OPTIONAL,
                                                       IN OUT VOID *CommBuffer OPTIONAL,
                                                       IN OUT UINTN *CommBufferSize OPTIONAL);

extern EFI_GUID gEfiSmmCommunicationProtocolGuid;
