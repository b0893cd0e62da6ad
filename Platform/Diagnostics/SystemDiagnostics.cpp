// System diagnostics: gathers what it can read without changing anything, runs a short memory
// test on pages it allocates itself, shows the results and returns to its caller on a key.
#include "SystemDiagnostics.h"

#include <Library/ConsoleBoxLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Uefi/Guid/SmBios.h>
#include <Uefi/IndustryStandard/SmBios.h>
#include <Uefi/Protocol/MpService.h>

// Builds a one-screen health report from four independent probes: the UEFI memory map, CPUID with
// MP services, the SMBIOS table and a pattern test on freshly allocated pages.
// SystemDiagnosticsMain runs them in turn, prints each result as it arrives and then waits for a
// key. The three summaries zero their caller's structure before filling it, so whatever could not
// be read stays 0 or an empty string. They share no state with one another, and a failed probe
// costs only its own line on the screen.
EFI_STATUS SummarizeMemoryMap(OUT DIAGNOSTICS_MEMORY_SUMMARY *Summary) {
  ZeroMem(Summary, sizeof(*Summary));
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_STATUS Status = gBS->GetMemoryMap(&MapSize, NULL, &MapKey, &DescriptorSize, &DescriptorVersion);
  // The call with a zero-sized buffer is expected to fail with EFI_BUFFER_TOO_SMALL, which
  // supplies MapSize and DescriptorSize. A success here would mean there is no map to walk, so it
  // becomes EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_MEMORY_DESCRIPTOR *Map = NULL;
  // The pool allocation can itself split regions and lengthen the map, so the size just learnt may
  // already be short. Each EFI_BUFFER_TOO_SMALL puts the newly needed size in MapSize, and the
  // next attempt adds its slack to that. After four attempts the last status goes to the caller.
  for (UINTN Attempt = 0; Attempt < 4; Attempt++) {
    MapSize += 4 * DescriptorSize;  // room for the descriptors this allocation adds
    Map = (EFI_MEMORY_DESCRIPTOR *)AllocatePool(MapSize);
    if (Map == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gBS->GetMemoryMap(&MapSize, Map, &MapKey, &DescriptorSize, &DescriptorVersion);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      break;
    }
    FreePool(Map);
    Map = NULL;
  }
  if (Map == NULL) {
    return Status;
  }
  // This check also keeps the loop below finite, since a DescriptorSize of 0 would never advance
  // Offset.
  if (!EFI_ERROR(Status) && DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    // The stride is the firmware's DescriptorSize, not sizeof(EFI_MEMORY_DESCRIPTOR), because
    // firmware may use longer entries. With 48-byte entries and a MapSize of 96, offsets 0 and 48
    // are read and 96 ends the loop.
    for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
      CONST EFI_MEMORY_DESCRIPTOR *Descriptor = (CONST EFI_MEMORY_DESCRIPTOR *)((CONST UINT8 *)Map + Offset);
      Summary->Regions++;
      // Every descriptor type counts here, reserved and memory-mapped I/O ranges included, so the
      // total can exceed the installed RAM.
      Summary->TotalPages += Descriptor->NumberOfPages;
      if (Descriptor->Type == EfiConventionalMemory) {
        Summary->FreePages += Descriptor->NumberOfPages;
      }
    }
  } else if (!EFI_ERROR(Status)) {
    Status = EFI_UNSUPPORTED;
  }
  FreePool(Map);
  return Status;
}

// Unpacks each register lowest byte first, the order in which CPUID packs its text: 0x756E6547
// gives "Genu". Text needs Count * 4 + 1 bytes, which is 13 for the vendor and 49 for the brand.
STATIC VOID CopyRegisters(OUT CHAR8 *Text, IN CONST UINT32 *Registers, IN UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    for (UINTN Byte = 0; Byte < 4; Byte++) {
      Text[Index * 4 + Byte] = (CHAR8)(Registers[Index] >> (8 * Byte));
    }
  }
  Text[Count * 4] = 0;
}

// Takes the names from CPUID, then prefers the processor counts of MP services, which can tell
// enabled processors from disabled ones. If the protocol is absent, fails or reports 0, the counts
// come from CPUID leaf 1 instead.
VOID SummarizeProcessors(OUT DIAGNOSTICS_PROCESSOR_SUMMARY *Summary) {
  ZeroMem(Summary, sizeof(*Summary));
  UINT32 MaxLeaf = 0;
  UINT32 Registers[12];
  // The vendor string is EBX, EDX, ECX.
  AsmCpuid(0, &MaxLeaf, &Registers[0], &Registers[2], &Registers[1]);
  CopyRegisters(Summary->Vendor, Registers, 3);
  UINT32 MaxExtended = 0;
  AsmCpuid(0x80000000, &MaxExtended, NULL, NULL, NULL);
  // The brand string takes all three leaves 0x80000002 to 0x80000004, 16 bytes each. Without the
  // last of them Brand stays empty.
  if (MaxExtended >= 0x80000004) {
    for (UINT32 Leaf = 0; Leaf < 3; Leaf++) {
      AsmCpuid(0x80000002 + Leaf, &Registers[Leaf * 4], &Registers[Leaf * 4 + 1], &Registers[Leaf * 4 + 2],
               &Registers[Leaf * 4 + 3]);
    }
    CopyRegisters(Summary->Brand, Registers, 12);
  }
  EFI_MP_SERVICES_PROTOCOL *Mp = NULL;
  UINTN Count = 0;
  UINTN Enabled = 0;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiMpServiceProtocolGuid, NULL, (VOID **)&Mp)) && Mp != NULL &&
      !EFI_ERROR(Mp->GetNumberOfProcessors(Mp, &Count, &Enabled)) && Count != 0) {
    Summary->Count = Count;
    Summary->Enabled = Enabled;
    Summary->FromMpServices = TRUE;
    return;
  }
  // Without MP services: the logical processors CPUID reports for this package.
  UINT32 Ebx = 0;
  UINT32 Edx = 0;
  if (MaxLeaf >= 1) {
    AsmCpuid(1, NULL, &Ebx, NULL, &Edx);
  }
  // EBX bits 16 to 23 hold a count only when EDX bit 28 is set; otherwise one processor is
  // assumed. For example, EBX 0x00100800 with the bit set gives 0x10, so 16.
  Summary->Count = (Edx & BIT28) != 0 && ((Ebx >> 16) & 0xFF) != 0 ? (Ebx >> 16) & 0xFF : 1;
  Summary->Enabled = Summary->Count;
}

// String Number (1-based) of the structure at Record, cut to Size - 1 characters.
STATIC VOID CopySmbiosString(IN CONST UINT8 *Record, IN CONST UINT8 *End, IN UINT8 Number, OUT CHAR8 *Text,
                             IN UINTN Size) {
  Text[0] = 0;
  // SMBIOS uses string number 0 for a field that has no string.
  if (Number == 0) {
    return;
  }
  // The strings follow the formatted part of the structure, whose size is Length. They are packed
  // one after another, so number 2 is reached only by stepping over number 1. A number past the
  // last string leaves Text empty.
  CONST UINT8 *String = Record + ((CONST SMBIOS_STRUCTURE *)Record)->Length;
  for (UINT8 Index = 1; String < End && *String != 0; Index++) {
    CONST UINT8 *Next = String;
    while (Next < End && *Next != 0) {
      Next++;
    }
    if (Index == Number) {
      UINTN Length = (UINTN)(Next - String) < Size - 1 ? (UINTN)(Next - String) : Size - 1;
      CopyMem(Text, String, Length);
      Text[Length] = 0;
      return;
    }
    String = Next + 1;
  }
}

EFI_STATUS SummarizeSmbios(OUT DIAGNOSTICS_SMBIOS_SUMMARY *Summary) {
  ZeroMem(Summary, sizeof(*Summary));
  CONST UINT8 *Table = NULL;
  UINTN Length = 0;
  VOID *EntryPoint = NULL;
  // The SMBIOS 3 entry point is tried first because its table address is 64 bits wide, while the
  // older one holds 32 bits.
  if (!EFI_ERROR(EfiGetSystemConfigurationTable(&gEfiSmbios3TableGuid, &EntryPoint)) && EntryPoint != NULL) {
    CONST SMBIOS_TABLE_3_0_ENTRY_POINT *Entry3 = (CONST SMBIOS_TABLE_3_0_ENTRY_POINT *)EntryPoint;
    Summary->MajorVersion = Entry3->MajorVersion;
    Summary->MinorVersion = Entry3->MinorVersion;
    Table = (CONST UINT8 *)(UINTN)Entry3->TableAddress;
    // This is an upper bound rather than the exact length, so the walk below also relies on the
    // end-of-table structure to stop.
    Length = Entry3->TableMaximumSize;
  } else if (!EFI_ERROR(EfiGetSystemConfigurationTable(&gEfiSmbiosTableGuid, &EntryPoint)) && EntryPoint != NULL) {
    CONST SMBIOS_TABLE_ENTRY_POINT *Entry = (CONST SMBIOS_TABLE_ENTRY_POINT *)EntryPoint;
    Summary->MajorVersion = Entry->MajorVersion;
    Summary->MinorVersion = Entry->MinorVersion;
    Table = (CONST UINT8 *)(UINTN)Entry->TableAddress;
    Length = Entry->TableLength;
  }
  if (Table == NULL) {
    return EFI_NOT_FOUND;
  }
  CONST UINT8 *End = Table + Length;
  CONST UINT8 *Record = Table;
  while (Record + sizeof(SMBIOS_STRUCTURE) <= End) {
    CONST SMBIOS_STRUCTURE *Header = (CONST SMBIOS_STRUCTURE *)Record;
    // A Length below the header size is malformed, and one reaching past End would let the field
    // reads below leave the table.
    if (Header->Length < sizeof(SMBIOS_STRUCTURE) || Record + Header->Length > End) {
      break;  // a damaged table ends the walk
    }
    Summary->Structures++;
    // Older structures may be shorter, so the string number is read only if Length covers its
    // offset.
    if (Header->Type == SMBIOS_TYPE_BIOS_INFORMATION && Header->Length > OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosVersion)) {
      CopySmbiosString(Record, End, ((CONST SMBIOS_TABLE_TYPE0 *)Record)->BiosVersion, Summary->BiosVersion,
                       sizeof(Summary->BiosVersion));
    }
    if (Header->Type == SMBIOS_TYPE_SYSTEM_INFORMATION &&
        Header->Length > OFFSET_OF(SMBIOS_TABLE_TYPE1, ProductName)) {
      CopySmbiosString(Record, End, ((CONST SMBIOS_TABLE_TYPE1 *)Record)->ProductName, Summary->ProductName,
                       sizeof(Summary->ProductName));
    }
    // The strings end with two NULs.
    CONST UINT8 *Next = Record + Header->Length;
    // A structure without strings still carries both NULs, so the search then stops at once and
    // the next structure begins at Length + 2.
    while (Next + 1 < End && (Next[0] != 0 || Next[1] != 0)) {
      Next++;
    }
    // The end-of-table structure has already been counted in Structures. The second condition
    // means that no terminator was found before End.
    if (Header->Type == SMBIOS_TYPE_END_OF_TABLE || Next + 1 >= End) {
      break;
    }
    Record = Next + 2;
  }
  return EFI_SUCCESS;
}

// Overwrites Buffer and returns the mismatches summed over five passes, so one bad byte can count
// more than once. Each pass fills the whole buffer before reading any of it back, as a write that
// lands on another address shows only once both have been written. The volatile pointer keeps the
// compiler from dropping the reads.
UINTN TestMemoryPatterns(IN OUT VOID *Buffer, IN UINTN Size) {
  STATIC CONST UINT8 Patterns[] = {0x00, 0xFF, 0x55, 0xAA};
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  UINTN Errors = 0;
  for (UINTN Pattern = 0; Pattern < ARRAY_SIZE(Patterns); Pattern++) {
    for (UINTN Index = 0; Index < Size; Index++) {
      Bytes[Index] = Patterns[Pattern];
    }
    for (UINTN Index = 0; Index < Size; Index++) {
      Errors += Bytes[Index] != Patterns[Pattern] ? 1 : 0;
    }
  }
  // Each byte its own address's low bits: catches address lines that alias.
  for (UINTN Index = 0; Index < Size; Index++) {
    // Folding in the next eight bits makes offsets 256 apart differ: 0x0034 stores 0x34, while
    // 0x0134 stores 0x35.
    Bytes[Index] = (UINT8)(Index ^ (Index >> 8));
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    Errors += Bytes[Index] != (UINT8)(Index ^ (Index >> 8)) ? 1 : 0;
  }
  return Errors;
}

// Address is still set after the pages are freed, so the caller may print it but must not access
// it.
EFI_STATUS RunMemoryTest(OUT EFI_PHYSICAL_ADDRESS *Address, OUT UINTN *Errors) {
  *Errors = 0;
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, DIAGNOSTICS_TEST_PAGES, Address);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Errors = TestMemoryPatterns((VOID *)(UINTN)*Address, EFI_PAGES_TO_SIZE(DIAGNOSTICS_TEST_PAGES));
  return gBS->FreePages(*Address, DIAGNOSTICS_TEST_PAGES);
}

// Line holds 159 characters and a NUL; UnicodeVSPrint takes the size in bytes and cuts longer
// text. EFIAPI is needed for the variable arguments to match VA_LIST.
STATIC VOID EFIAPI PrintLine(IN CONST CHAR16 *Format, ...) {
  CHAR16 Line[160];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrint(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  gST->ConOut->OutputString(gST->ConOut, Line);
  gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)u"\r\n");
}

EFI_STATUS EFIAPI SystemDiagnosticsMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  gST->ConOut->ClearScreen(gST->ConOut);
  PrintLine(u"System Diagnostics");
  PrintLine(u"");

  DIAGNOSTICS_MEMORY_SUMMARY Memory;
  EFI_STATUS Status = SummarizeMemoryMap(&Memory);
  if (!EFI_ERROR(Status)) {
    // Pages are 4 KiB, so 256 of them make 1 MiB after the shift by 20.
    PrintLine(u"Memory map: %lu regions, %lu MiB described, %lu MiB free", (UINT64)Memory.Regions,
              EFI_PAGES_TO_SIZE(Memory.TotalPages) >> 20, EFI_PAGES_TO_SIZE(Memory.FreePages) >> 20);
  } else {
    PrintLine(u"Memory map: not available (%r)", Status);
  }

  DIAGNOSTICS_PROCESSOR_SUMMARY Processors;
  SummarizeProcessors(&Processors);
  PrintLine(u"Processors: %lu (%lu enabled, %s)", (UINT64)Processors.Count, (UINT64)Processors.Enabled,
            Processors.FromMpServices ? u"MP services" : u"CPUID");
  PrintLine(u"Processor: %a %a", Processors.Vendor, Processors.Brand);

  DIAGNOSTICS_SMBIOS_SUMMARY Smbios;
  if (!EFI_ERROR(SummarizeSmbios(&Smbios))) {
    PrintLine(u"SMBIOS %u.%u: %lu structures; BIOS version \"%a\"; product \"%a\"", Smbios.MajorVersion,
              Smbios.MinorVersion, (UINT64)Smbios.Structures, Smbios.BiosVersion, Smbios.ProductName);
  } else {
    PrintLine(u"SMBIOS: no table");
  }

  EFI_PHYSICAL_ADDRESS Address = 0;
  UINTN Errors = 0;
  Status = RunMemoryTest(&Address, &Errors);
  if (EFI_ERROR(Status)) {
    PrintLine(u"Memory test: not run (%r)", Status);
  } else {
    PrintLine(u"Memory test: %u KiB at 0x%lx, %lu bytes wrong: %s", EFI_PAGES_TO_SIZE(DIAGNOSTICS_TEST_PAGES) >> 10,
              Address, (UINT64)Errors, Errors == 0 ? u"PASSED" : u"FAILED");
  }
  PrintLine(u"");
  PrintLine(u"Press any key to return.");
  EFI_INPUT_KEY Key;
  (VOID)ReadConsoleKey(&Key);
  // Only memory mismatches make the return value an error; the other probes report their failures
  // on the screen alone.
  return Errors == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
