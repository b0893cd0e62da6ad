// The system diagnostics application: a summary of memory, processors and SMBIOS, and a
// pattern test over a bounded block of free memory.
#pragma once
#include <Uefi.h>

// How much free memory the pattern test takes.
#define DIAGNOSTICS_TEST_PAGES 256  // 1 MiB

typedef struct {
  UINTN Regions;
  UINT64 TotalPages;
  UINT64 FreePages;  // conventional memory
} DIAGNOSTICS_MEMORY_SUMMARY;

typedef struct {
  UINTN Count;
  UINTN Enabled;
  BOOLEAN FromMpServices;  // else from CPUID (logical processors of the package)
  CHAR8 Vendor[13];
  CHAR8 Brand[49];
} DIAGNOSTICS_PROCESSOR_SUMMARY;

typedef struct {
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINTN Structures;
  CHAR8 BiosVersion[65];  // type 0, cut to fit
  CHAR8 ProductName[65];  // type 1, cut to fit
} DIAGNOSTICS_SMBIOS_SUMMARY;

EFI_STATUS SummarizeMemoryMap(OUT DIAGNOSTICS_MEMORY_SUMMARY *Summary);
VOID SummarizeProcessors(OUT DIAGNOSTICS_PROCESSOR_SUMMARY *Summary);
// EFI_NOT_FOUND without an SMBIOS table.
EFI_STATUS SummarizeSmbios(OUT DIAGNOSTICS_SMBIOS_SUMMARY *Summary);
// Writes and checks walking patterns over Buffer; returns the number of bytes found wrong.
UINTN TestMemoryPatterns(IN OUT VOID *Buffer, IN UINTN Size);
// Allocates DIAGNOSTICS_TEST_PAGES, tests them and frees them. *Errors: the wrong bytes.
EFI_STATUS RunMemoryTest(OUT EFI_PHYSICAL_ADDRESS *Address, OUT UINTN *Errors);

EFI_STATUS EFIAPI SystemDiagnosticsMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
