// Internal interfaces of the setup-entry information: the SMBIOS walk state shared by the
// per-type rules, the string helpers and the steps SetupEntryNotify runs after the walk.
#pragma once
#include "../Core/SetupPages.h"
#include "SetupForms.h"

#include <Protocol/SetupStringUpdate.h>
#include <Uefi/IndustryStandard/SmBios.h>
#include <Uefi/Protocol/Smbios.h>

// Byte images of the flag variables the Main forms test.
#define CPU_FLAGS_SIZE 6
#define CPU_FLAGS_FIRST_ARRAY_DEVICES 2
#define CPU_FLAGS_SECOND_ARRAY_DEVICES 4
#define MEM_FLAGS_SIZE 5
#define MEM_FLAGS_SECOND_LINE 0
#define MEM_FLAGS_FEATURE_LINES 1
#define MEM_FLAGS_SMBIOS_UUID 4

#define SETUP_PROCESSOR_RECORDS 2
#define SETUP_CACHE_SLOTS 2

typedef enum { CacheListL1Data, CacheListL1Other, CacheListL2, CacheListL3, CacheListCount } CACHE_LIST;

// What the walk collects for the steps after it.
typedef struct {
  SETUP_STRING_UPDATE_PROTOCOL *StringUpdate;
  UINT8 CpuFlags[CPU_FLAGS_SIZE];  // presence bytes 0 and 1; the device counts come later
  CONST SMBIOS_STRUCTURE *Processors[SETUP_PROCESSOR_RECORDS];
  UINTN ProcessorCount;
  CONST SMBIOS_STRUCTURE *Caches[CacheListCount][SETUP_CACHE_SLOTS];
  UINTN CacheCount[CacheListCount];
  UINTN BatteryCount;
  UINT64 MemoryKb;  // sum of the mapped address ranges
  BOOLEAN MemoryMapped;
} SETUP_ENTRY_WALK;

// Readers of a record's formatted area: a field beyond the record's Length reads as 0.
UINT8 RecordUint8(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset);
UINT16 RecordUint16(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset);
UINT32 RecordUint32(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset);
UINT64 RecordUint64(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset);

// *String: a new pool UCS-2 copy of string StringNumber of the string area; an empty string
// for number 0; NULL when the area has fewer strings or the string is empty.
EFI_STATUS GetSmbiosString(IN CONST CHAR8 *StringArea, IN UINT8 StringNumber, OUT CHAR16 **String);
// The string whose number is at Offset of the record; NULL also when Offset is beyond the record.
CHAR16 *GetRecordString(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset);

// Hands String (pool, may be NULL) to the string-update service and frees it. NULL is not sent.
EFI_STATUS UpdateInfoString(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate, IN UINT32 Index,
                            IN CHAR16 *String OPTIONAL);
// Sets the text of a string-token index in every language of its package list.
EFI_STATUS SetTokenText(IN UINT32 Index, IN CONST CHAR16 *Text);
// The 5-byte "SetupMemFlags" with its attributes; fails for any other size.
EFI_STATUS ReadMemFlags(OUT UINT8 *Flags, OUT UINT32 *Attributes);
EFI_STATUS WriteMemFlags(IN UINT8 *Flags, IN UINT32 Attributes);
// Cuts String over two indices when it is longer than 50 characters (SetupMemFlags byte 0).
VOID SplitTwoLines(IN OUT CHAR16 *String, IN UINT32 FirstIndex, IN UINT32 SecondIndex);

// SMBIOS rules of the walk.
VOID ApplyBiosRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID ApplySystemRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID ApplyBaseboardRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID ApplyEnclosureRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID ApplyBatteryRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID ApplyProcessorRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID ApplyCacheRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
// Type 19 adds its range to the memory size, shown once the walk ends; type 17 the memory speed.
VOID ApplyMappedAddressRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID ApplyMemorySpeedRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record);
VOID WriteMemorySize(IN SETUP_ENTRY_WALK *Walk);

// Processors, caches and memory.
VOID GetProcessorTokens(IN UINTN ProcessorNumber, OUT UINT32 *Description OPTIONAL, OUT UINT32 *Stepping OPTIONAL,
                        OUT UINT32 *Speed OPTIONAL, OUT UINT32 *Cores OPTIONAL, OUT UINT32 *CacheSizes OPTIONAL,
                        OUT UINT32 *Microcode OPTIONAL);
// Installed Size word as text ("64 KB", "1 MB", "0"); Buffer holds BufferSize bytes.
VOID FormatCacheSize(IN UINT16 InstalledSize, OUT CHAR16 *Buffer, IN UINTN BufferSize);
EFI_STATUS WriteCpuFlags(IN CONST UINT8 *CpuFlags);
VOID WriteCacheStrings(IN SETUP_ENTRY_WALK *Walk);
// Memory-device size text; SizeKb 0 is "Empty".
VOID FormatMemorySize(IN UINT64 SizeKb, OUT CHAR16 *Buffer, IN UINTN BufferSize);
VOID WriteMemoryLines(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate);

// Identity: feature byte, build id, UUIDs.
VOID SplitFeatureLines(IN OUT CHAR16 *String, IN CONST UINT32 *Indices);
VOID WriteFeatureByteStrings(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate);
VOID WriteBuildIdString(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate);
VOID WriteIdentityStrings(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate);

// Dates.
VOID WriteBornOnDate(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate);
VOID WriteBiosInstallDate(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate);
