// Processor and cache lines: the first two processor records, their caches, the microcode
// revision, and the presence bytes of "DzCpuFlags".
#include "SetupInfo.h"

#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define MSR_BIOS_SIGN_ID 0x8B
#define CPUID_VERSION_INFO 1

// Fields of the type-4 and type-7 records read here.
#define TYPE4_PROCESSOR_ID 0x08
#define TYPE4_VERSION 0x10
#define TYPE4_CURRENT_SPEED 0x16
#define TYPE4_L1_CACHE_HANDLE 0x1A
#define TYPE4_L2_CACHE_HANDLE 0x1C
#define TYPE4_L3_CACHE_HANDLE 0x1E
#define TYPE4_CORE_COUNT 0x23
#define TYPE7_CONFIGURATION 0x05
#define TYPE7_INSTALLED_SIZE 0x09
#define TYPE7_SYSTEM_CACHE_TYPE 0x11
#define CACHE_TYPE_INSTRUCTION 3
#define CACHE_TYPE_DATA 4

#define STEPPING_CHARS 2
#define SPEED_CHARS 4
#define CORE_CHARS 2
#define CACHE_SIZE_BUFFER 24
#define CACHE_LINE_BUFFER 96

VOID GetProcessorTokens(IN UINTN ProcessorNumber, OUT UINT32 *Description OPTIONAL, OUT UINT32 *Stepping OPTIONAL,
                        OUT UINT32 *Speed OPTIONAL, OUT UINT32 *Cores OPTIONAL, OUT UINT32 *CacheSizes OPTIONAL,
                        OUT UINT32 *Microcode OPTIONAL) {
  if (ProcessorNumber >= SETUP_PROCESSOR_RECORDS) {
    return;
  }
  UINT32 Base = 44 + (UINT32)ProcessorNumber;
  if (Description != NULL) {
    *Description = Base;
  }
  if (Stepping != NULL) {
    *Stepping = Base + 4;
  }
  if (Speed != NULL) {
    *Speed = Base + 2;
  }
  if (Cores != NULL) {
    *Cores = Base + 73;
  }
  if (CacheSizes != NULL) {
    *CacheSizes = Base - 2;
  }
  if (Microcode != NULL) {
    *Microcode = Base + 6;
  }
}

// A number as text of at most Width characters (hexadecimal with RADIX_HEX), never padded.
STATIC CHAR16 *NumberText(IN UINT64 Value, IN UINTN Flags, IN UINTN Width) {
  UINTN Size = (Width + 1) * sizeof(CHAR16);
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(Size);
  if (Text != NULL && EFI_ERROR(UnicodeValueToStringS(Text, Size, Flags, (INT64)Value, Width))) {
    FreePool(Text);
    Text = NULL;
  }
  return Text;
}

// The revision of the running processor's microcode. Where the platform asks for it, the
// register is cleared and reloaded by CPUID as the processor documents; else it is read as is.
STATIC CHAR16 *MicrocodeText(VOID) {
  PLATFORM_SUPPORT_VARSTORE Support;
  UINTN Size = sizeof(Support);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)PLATFORM_SUPPORT_VARSTORE_NAME, &gSetupVariableGuid, NULL, &Size,
                                 &Support))) {
    return NULL;
  }
  if (Support.MePresent != 0) {
    AsmWriteMsr64(MSR_BIOS_SIGN_ID, 0);
    AsmCpuid(CPUID_VERSION_INFO, NULL, NULL, NULL, NULL);
    return NumberText(RShiftU64(AsmReadMsr64(MSR_BIOS_SIGN_ID), 32), RADIX_HEX, 8);
  }
  return NumberText(AsmReadMsr64(MSR_BIOS_SIGN_ID), RADIX_HEX, 16);
}

VOID ApplyProcessorRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  UINTN Number = Walk->ProcessorCount;
  if (Number >= SETUP_PROCESSOR_RECORDS) {
    return;
  }
  UINT32 Description = 0;
  UINT32 Stepping = 0;
  UINT32 Speed = 0;
  UINT32 Cores = 0;
  UINT32 Microcode = 0;
  GetProcessorTokens(Number, &Description, &Stepping, &Speed, &Cores, NULL, &Microcode);
  Walk->Processors[Number] = Record;
  Walk->CpuFlags[Number] = 1;
  Walk->ProcessorCount++;

  SETUP_STRING_UPDATE_PROTOCOL *Update = Walk->StringUpdate;
  (VOID)UpdateInfoString(Update, Description, GetRecordString(Record, TYPE4_VERSION));
  (VOID)UpdateInfoString(Update, Stepping, NumberText(RecordUint8(Record, TYPE4_PROCESSOR_ID) & 0xF, RADIX_HEX,
                                                      STEPPING_CHARS));

  CHAR16 *SpeedText = NumberText(RecordUint16(Record, TYPE4_CURRENT_SPEED), 0, SPEED_CHARS);
  if (SpeedText != NULL) {
    UINTN Size = (StrLen(u"XXXX MHz") + 1) * sizeof(CHAR16);
    CHAR16 *Line = (CHAR16 *)AllocateZeroPool(Size);
    if (Line != NULL) {
      UnicodeSPrint(Line, Size, u"%s MHz", SpeedText);
    }
    FreePool(SpeedText);
    (VOID)UpdateInfoString(Update, Speed, Line);
  }

  (VOID)UpdateInfoString(Update, Cores, NumberText(RecordUint8(Record, TYPE4_CORE_COUNT), 0, CORE_CHARS));
  (VOID)UpdateInfoString(Update, Microcode, MicrocodeText());
}

VOID ApplyCacheRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  UINT16 Level = RecordUint16(Record, TYPE7_CONFIGURATION) & 0x3;
  CACHE_LIST List;
  if (Level == 2) {
    List = CacheListL3;
  } else if (Level == 1) {
    List = CacheListL2;
  } else if (RecordUint8(Record, TYPE7_SYSTEM_CACHE_TYPE) == CACHE_TYPE_DATA) {
    List = CacheListL1Data;
  } else {
    List = CacheListL1Other;
  }
  if (Walk->CacheCount[List] < SETUP_CACHE_SLOTS) {
    Walk->Caches[List][Walk->CacheCount[List]++] = Record;
  }
}

VOID FormatCacheSize(IN UINT16 InstalledSize, OUT CHAR16 *Buffer, IN UINTN BufferSize) {
  STATIC CONST CHAR16 *CONST Units[] = {u"", u" KB", u" MB", u" GB"};
  UINT32 Size = (InstalledSize & 0x8000) != 0 ? (UINT32)(InstalledSize & 0x7FFF) * 64 : InstalledSize;
  UINTN Unit = 0;
  if (Size != 0) {
    Unit = 1;
    while ((Size & 0x3FF) == 0 && Unit + 1 < ARRAY_SIZE(Units)) {
      Size >>= 10;
      Unit++;
    }
  }
  UnicodeSPrint(Buffer, BufferSize, u"%d%s", (INT32)Size, Units[Unit]);
}

EFI_STATUS WriteCpuFlags(IN CONST UINT8 *CpuFlags) {
  return gRT->SetVariable((CHAR16 *)DZ_CPU_FLAGS_VARSTORE_NAME, &gSetupVariableGuid,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, CPU_FLAGS_SIZE,
                          (VOID *)CpuFlags);
}

// A cache record of a list belongs to the processor whose handle names it; an L1 record that
// no processor names but that says level 1 of the right kind is taken too.
STATIC BOOLEAN CacheMatches(IN CONST SMBIOS_STRUCTURE *Cache, IN UINT16 Handle, IN UINT8 UnnamedType) {
  if (Cache->Handle == Handle) {
    return TRUE;
  }
  return UnnamedType != 0 && (RecordUint16(Cache, TYPE7_CONFIGURATION) & 0x3) == 0 &&
         RecordUint8(Cache, TYPE7_SYSTEM_CACHE_TYPE) == UnnamedType;
}

STATIC UINT16 ListSize(IN SETUP_ENTRY_WALK *Walk, IN CACHE_LIST List, IN UINT16 Handle, IN UINT8 UnnamedType) {
  UINT16 Size = 0;
  for (UINTN Slot = 0; Slot < Walk->CacheCount[List]; Slot++) {
    if (CacheMatches(Walk->Caches[List][Slot], Handle, UnnamedType)) {
      Size = RecordUint16(Walk->Caches[List][Slot], TYPE7_INSTALLED_SIZE);
    }
  }
  return Size;
}

VOID WriteCacheStrings(IN SETUP_ENTRY_WALK *Walk) {
  for (UINTN Number = 0; Number < SETUP_PROCESSOR_RECORDS; Number++) {
    CONST SMBIOS_STRUCTURE *Processor = Walk->Processors[Number];
    if (Walk->CpuFlags[Number] == 0 || Processor == NULL) {
      continue;
    }
    UINT16 L1Handle = RecordUint16(Processor, TYPE4_L1_CACHE_HANDLE);
    UINT16 L1 = (UINT16)(ListSize(Walk, CacheListL1Data, L1Handle, CACHE_TYPE_DATA) +
                         ListSize(Walk, CacheListL1Other, L1Handle, CACHE_TYPE_INSTRUCTION));
    UINT16 L2 = ListSize(Walk, CacheListL2, RecordUint16(Processor, TYPE4_L2_CACHE_HANDLE), 0);
    UINT16 L3 = ListSize(Walk, CacheListL3, RecordUint16(Processor, TYPE4_L3_CACHE_HANDLE), 0);

    CHAR16 Sizes[3][CACHE_SIZE_BUFFER / sizeof(CHAR16)];
    FormatCacheSize(L1, Sizes[0], sizeof(Sizes[0]));
    FormatCacheSize(L2, Sizes[1], sizeof(Sizes[1]));
    FormatCacheSize(L3, Sizes[2], sizeof(Sizes[2]));
    CHAR16 *Line = (CHAR16 *)AllocateZeroPool(CACHE_LINE_BUFFER);
    if (Line == NULL) {
      continue;
    }
    UnicodeSPrint(Line, CACHE_LINE_BUFFER, u"%s / %s / %s", Sizes[0], Sizes[1], Sizes[2]);
    UINT32 Index = 0;
    GetProcessorTokens(Number, NULL, NULL, NULL, NULL, &Index, NULL);
    (VOID)UpdateInfoString(Walk->StringUpdate, Index, Line);
  }
}
