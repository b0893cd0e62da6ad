// The two SMM messages of the setup driver: the platform query and the manufacturing-data
// request. Each travels behind an EFI_MM_COMMUNICATE_HEADER whose HeaderGuid names it.
#pragma once
#include <Uefi/UefiBaseType.h>

#define PLATFORM_QUERY_SMM_GUID \
  { 0xfefb7305, 0x20a7, 0x4780, { 0x88, 0x48, 0xf8, 0xac, 0xfe, 0xae, 0xb7, 0x2e } }
#define MANUFACTURING_DATA_SMM_GUID \
  { 0x3b46cda7, 0x0bd6, 0x4323, { 0xa0, 0x3b, 0xbd, 0xf9, 0x4a, 0x02, 0x3f, 0x0a } }

// Platform query requests.
#define PLATFORM_QUERY_HAS_CLEAR_PASSWORD_JUMPER 0  // answer: the board has the jumper
#define PLATFORM_QUERY_CLEAR_PASSWORD_JUMPER_REMOVED 1  // answer: nonzero when it is removed

// Manufacturing-data commands.
#define MANUFACTURING_COMMAND_CHECK_FEATURE_BYTES 0
#define MANUFACTURING_COMMAND_WRITE_FACTORY_CONFIG 1
#define MANUFACTURING_COMMAND_WRITE_BUILD_ID 2

#pragma pack(push, 1)
typedef struct {
  UINT8 Request;
  UINT8 Answer;  // 0 from the caller; the SMM handler's answer
} PLATFORM_QUERY_MESSAGE;

typedef struct {
  UINT8 Command;
  UINT8 Reserved[7];
  // The caller's CHAR16 string; in the communication buffer the physical address of its copy
  // inside the region, or 0.
  CHAR16 *Data;
  EFI_STATUS Status;  // EFI_INVALID_PARAMETER from the caller; the SMM handler's result
} MANUFACTURING_WRITE_REQUEST;
#pragma pack(pop)
static_assert(sizeof(PLATFORM_QUERY_MESSAGE) == 2, "PLATFORM_QUERY_MESSAGE");
static_assert(sizeof(MANUFACTURING_WRITE_REQUEST) == 24, "MANUFACTURING_WRITE_REQUEST");
static_assert(OFFSET_OF(MANUFACTURING_WRITE_REQUEST, Data) == 8, "MANUFACTURING_WRITE_REQUEST");
static_assert(OFFSET_OF(MANUFACTURING_WRITE_REQUEST, Status) == 16, "MANUFACTURING_WRITE_REQUEST");

extern EFI_GUID gPlatformQuerySmmGuid;
extern EFI_GUID gManufacturingDataSmmGuid;
