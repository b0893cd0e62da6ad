// Memory lines: the memory size and speed, and one line per memory device of the first two
// memory arrays, with the device counts the forms use in "DzCpuFlags".
#include "SetupInfo.h"

#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define TYPE16_DEVICE_COUNT 0x0D
#define TYPE17_ARRAY_HANDLE 0x04
#define TYPE17_SIZE 0x0C
#define TYPE17_LOCATOR 0x10
#define TYPE17_SPEED 0x15
#define TYPE17_MANUFACTURER 0x17
#define TYPE17_EXTENDED_SIZE 0x1C
#define TYPE17_CONFIGURED_SPEED 0x20
#define TYPE19_STARTING_ADDRESS 0x04
#define TYPE19_ENDING_ADDRESS 0x08
#define TYPE19_EXTENDED_STARTING_ADDRESS 0x0F
#define TYPE19_EXTENDED_ENDING_ADDRESS 0x17

#define MEMORY_DEVICE_SIZE_UNKNOWN 0xFFFF
#define MEMORY_DEVICE_SIZE_EXTENDED 0x7FFF
#define MEMORY_DEVICE_SIZE_IN_KB 0x8000
// The manufacturer text of a module that does not report one.
#define MANUFACTURER_NOT_REPORTED u"0000"

#define MEMORY_ARRAYS 2
#define MEMORY_LINES 8
// Slots 9-16 of an array reuse lines 1-8; later slots are not shown.
#define MEMORY_SLOTS 16
#define MEMORY_TEXT_BUFFER 100
#define MEMORY_SIZE_TEXT_CHARS 16

#define NO_ARRAY_HANDLE 0xFFFF
#define KB_PER_MB 1024
#define KB_PER_GB (1024 * 1024)

VOID ApplyMappedAddressRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  UINT32 Start = RecordUint32(Record, TYPE19_STARTING_ADDRESS);
  UINT32 End = RecordUint32(Record, TYPE19_ENDING_ADDRESS);
  UINT64 Kb;
  if (Start == 0xFFFFFFFF && End == 0xFFFFFFFF) {
    // A range beyond 4 TB is given in bytes in the extended fields.
    UINT64 ExtendedStart = RecordUint64(Record, TYPE19_EXTENDED_STARTING_ADDRESS);
    UINT64 ExtendedEnd = RecordUint64(Record, TYPE19_EXTENDED_ENDING_ADDRESS);
    if (ExtendedEnd < ExtendedStart) {
      return;
    }
    Kb = RShiftU64(ExtendedEnd - ExtendedStart + 1, 10);
  } else {
    if (End < Start) {
      return;
    }
    Kb = (UINT64)End - Start + 1;
  }
  // Each range is one piece of the installed memory (below and above the 4 GB hole, say).
  Walk->MemoryKb += Kb;
  Walk->MemoryMapped = TRUE;
}

VOID WriteMemorySize(IN SETUP_ENTRY_WALK *Walk) {
  if (!Walk->MemoryMapped) {
    return;
  }
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(MEMORY_TEXT_BUFFER);
  if (Text != NULL) {
    UnicodeSPrint(Text, MEMORY_TEXT_BUFFER, u"%ld MB", RShiftU64(Walk->MemoryKb, 10));
  }
  (VOID)UpdateInfoString(Walk->StringUpdate, 14, Text);
}

VOID ApplyMemorySpeedRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  if (RecordUint16(Record, TYPE17_SPEED) == 0) {
    return;
  }
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(MEMORY_TEXT_BUFFER);
  if (Text != NULL) {
    UnicodeSPrint(Text, MEMORY_TEXT_BUFFER, u"%d MHz", (INT32)RecordUint16(Record, TYPE17_CONFIGURED_SPEED));
  }
  (VOID)UpdateInfoString(Walk->StringUpdate, 52, Text);
}

// The device's size in KB from its Size word (and Extended Size).
STATIC UINT64 MemoryDeviceKb(IN CONST SMBIOS_STRUCTURE *Record) {
  UINT16 Size = RecordUint16(Record, TYPE17_SIZE);
  if (Size == MEMORY_DEVICE_SIZE_UNKNOWN) {
    return 0;
  }
  if (Size == MEMORY_DEVICE_SIZE_EXTENDED) {
    return LShiftU64(RecordUint32(Record, TYPE17_EXTENDED_SIZE) & 0x7FFFFFFF, 10);
  }
  if ((Size & MEMORY_DEVICE_SIZE_IN_KB) != 0) {
    return Size & 0x7FFF;
  }
  return LShiftU64(Size, 10);
}

VOID FormatMemorySize(IN UINT64 SizeKb, OUT CHAR16 *Buffer, IN UINTN BufferSize) {
  if (SizeKb == 0) {
    UnicodeSPrint(Buffer, BufferSize, u"Empty");
  } else if (SizeKb >= KB_PER_GB) {
    UnicodeSPrint(Buffer, BufferSize, u"%ld GB", RShiftU64(SizeKb, 20));
  } else if (SizeKb >= KB_PER_MB) {
    // Modules below 1 GB would otherwise show as empty.
    UnicodeSPrint(Buffer, BufferSize, u"%ld MB", RShiftU64(SizeKb, 10));
  } else {
    UnicodeSPrint(Buffer, BufferSize, u"%ld KB", SizeKb);
  }
}

// "8 GB Samsung"; the size alone for a module that names no maker; "Empty".
STATIC CHAR16 *MemoryValueText(IN UINT64 SizeKb, IN CONST CHAR16 *Manufacturer OPTIONAL) {
  CHAR16 SizeText[MEMORY_SIZE_TEXT_CHARS];
  FormatMemorySize(SizeKb, SizeText, sizeof(SizeText));
  if (SizeKb == 0 || Manufacturer == NULL || Manufacturer[0] == 0 ||
      StrCmp(Manufacturer, MANUFACTURER_NOT_REPORTED) == 0) {
    return (CHAR16 *)AllocateCopyPool(StrSize(SizeText), SizeText);
  }
  UINTN Size = (StrLen(SizeText) + 1 + StrLen(Manufacturer) + 1) * sizeof(CHAR16);
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(Size);
  if (Text != NULL) {
    UnicodeSPrint(Text, Size, u"%s %s", SizeText, Manufacturer);
  }
  return Text;
}

typedef struct {
  UINT64 SizeKb[MEMORY_SLOTS];
  UINT16 ArrayHandles[MEMORY_ARRAYS];
  UINTN ArrayCount;
  UINTN SlotCount;  // devices met since the current array's record
  BOOLEAN Stopped;  // "DzCpuFlags" could not be kept up to date
} MEMORY_WALK;

STATIC VOID ApplyMemoryArray(IN OUT MEMORY_WALK *Memory, IN CONST SMBIOS_STRUCTURE *Record) {
  UINT8 CpuFlags[CPU_FLAGS_SIZE];
  UINTN Size = sizeof(CpuFlags);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)DZ_CPU_FLAGS_VARSTORE_NAME, &gSetupVariableGuid, NULL, &Size, CpuFlags)) ||
      Size != sizeof(CpuFlags)) {
    Memory->Stopped = TRUE;
    return;
  }
  if (Memory->ArrayCount < MEMORY_ARRAYS) {
    UINT16 Devices = RecordUint16(Record, TYPE16_DEVICE_COUNT);
    CopyMem(&CpuFlags[Memory->ArrayCount == 0 ? CPU_FLAGS_FIRST_ARRAY_DEVICES : CPU_FLAGS_SECOND_ARRAY_DEVICES],
            &Devices, sizeof(Devices));
    Memory->ArrayHandles[Memory->ArrayCount++] = Record->Handle;
    Memory->SlotCount = 0;
  }
  if (EFI_ERROR(WriteCpuFlags(CpuFlags))) {
    Memory->Stopped = TRUE;
  }
}

STATIC VOID ApplyMemoryDevice(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate, IN OUT MEMORY_WALK *Memory,
                              IN CONST SMBIOS_STRUCTURE *Record) {
  UINTN Slot = Memory->SlotCount++;  // 0-based slot of this device
  UINT64 SizeKb = MemoryDeviceKb(Record);
  if (Slot >= MEMORY_SLOTS) {
    return;
  }
  Memory->SizeKb[Slot] = SizeKb;
  UINT32 Line = (UINT32)(Slot % MEMORY_LINES) + 1;
  BOOLEAN FirstArray = Memory->ArrayCount > 0 && RecordUint16(Record, TYPE17_ARRAY_HANDLE) == Memory->ArrayHandles[0];
  UINT32 PromptIndex = (FirstArray ? 52 : 60) + Line;
  UINT32 ValueIndex = (FirstArray ? 68 : 76) + Line;

  CHAR16 *Manufacturer = GetRecordString(Record, TYPE17_MANUFACTURER);
  (VOID)UpdateInfoString(StringUpdate, PromptIndex, GetRecordString(Record, TYPE17_LOCATOR));
  (VOID)UpdateInfoString(StringUpdate, ValueIndex, MemoryValueText(Memory->SizeKb[Slot], Manufacturer));
  if (Manufacturer != NULL) {
    FreePool(Manufacturer);
  }
}

VOID WriteMemoryLines(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate) {
  MEMORY_WALK *Memory = (MEMORY_WALK *)AllocateZeroPool(sizeof(MEMORY_WALK));
  if (Memory == NULL) {
    return;
  }
  Memory->ArrayHandles[0] = NO_ARRAY_HANDLE;
  Memory->ArrayHandles[1] = NO_ARRAY_HANDLE;
  EFI_SMBIOS_PROTOCOL *Smbios = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios)) || Smbios == NULL) {
    FreePool(Memory);
    return;
  }
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = NULL;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, NULL, &Record, NULL))) {
    if (Memory->Stopped) {
      continue;
    }
    if (Record->Type == SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY) {
      ApplyMemoryArray(Memory, Record);
    } else if (Record->Type == SMBIOS_TYPE_MEMORY_DEVICE) {
      ApplyMemoryDevice(StringUpdate, Memory, Record);
    }
  }
  FreePool(Memory);
}
