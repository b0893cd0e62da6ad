// The first-boot step of the reference platform: every buffer varstore of the setup formsets
// that does not exist yet is created from the generated varstore table, with its standard
// defaults, or, for the identity variables, with what the factory programmed. A variable that
// exists is never touched, whatever its size or contents.
#include "FirstBoot.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Variables the drivers create or write themselves, with attributes of their own (volatile ones
// rebuilt at every boot). A copy created first with other attributes would make their writes
// fail, so they are left to their writers.
static CONST CHAR16 *CONST mDriverOwnedVariables[] = {
    u"PlatformSupport",                  // SetupPages entry and End of DXE, volatile
    u"SetupMiscMemFlags",                // SetupPages entry, volatile
    u"SetupMemFlags",                    // SetupPages entry and setup entry, volatile
    u"SecurityMemFlags",                 // SetupPages entry, volatile
    u"MudAndSysIdsDisplay",              // SetupPages display variables, volatile
    u"RestoreApplyDisplay",
    u"PwDisplay",
    u"SecurePlatformManagementDisplay",
    u"DzCpuFlags",                       // setup entry, volatile
    u"BiosInstallDate",                  // setup entry creates it with the current date
};

// The custom-defaults snapshots: "<store>_CUSTOM_BS", boot-service access only.
static CONST CHAR16 mSnapshotSuffix[] = u"_CUSTOM_BS";

BOOLEAN IsDriverOwnedVariable(IN CONST CHAR16 *Name) {
  for (UINTN Index = 0; Index < ARRAY_SIZE(mDriverOwnedVariables); Index++) {
    if (StrCmp(Name, mDriverOwnedVariables[Index]) == 0) {
      return TRUE;
    }
  }
  UINTN Length = StrLen(Name);
  UINTN SuffixLength = ARRAY_SIZE(mSnapshotSuffix) - 1;
  return Length >= SuffixLength && StrCmp(Name + Length - SuffixLength, mSnapshotSuffix) == 0;
}

// A line on the standard error console (the firmware log on the serial port).
static VOID Report(IN CONST CHAR16 *Format, IN CONST CHAR16 *Name, IN EFI_STATUS Status) {
  CHAR16 Line[160];
  UnicodeSPrint(Line, sizeof(Line), Format, Name, Status);
  if (gST != NULL && gST->StdErr != NULL) {
    gST->StdErr->OutputString(gST->StdErr, Line);
  }
}

EFI_STATUS CreateMissingSetupVariables(VOID) {
  MACHINE_IDENTITY_BLOCK *Identity = (MACHINE_IDENTITY_BLOCK *)AllocateZeroPool(sizeof(MACHINE_IDENTITY_BLOCK));
  if (Identity == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  GetMachineIdentity(Identity);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < SETUP_VARSTORE_COUNT; Index++) {
    CONST SETUP_VARSTORE_ENTRY *Entry = &gSetupVarstoreTable[Index];
    if (IsDriverOwnedVariable(Entry->Name)) {
      continue;
    }
    // Only a variable known to be absent is created: a store that cannot be read may hold data.
    UINT8 Probe = 0;
    UINTN ProbeSize = 0;
    EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Entry->Name, (EFI_GUID *)&Entry->Guid, NULL, &ProbeSize, &Probe);
    if (Status != EFI_NOT_FOUND) {
      if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_SUCCESS) {
        Report(u"FirstBoot: %s not checked: %r\r\n", Entry->Name, Status);
        Result = EFI_ERROR(Result) ? Result : Status;
      }
      continue;
    }
    CONST UINT8 *Contents = IdentityContents(Identity, Entry->Name, &Entry->Guid);
    UINT8 *Zero = NULL;
    if (Contents == NULL) {
      Contents = Entry->Defaults[SETUP_VARSTORE_DEFAULTS_STANDARD];
    }
    if (Contents == NULL) {
      Zero = (UINT8 *)AllocateZeroPool(Entry->Size);
      if (Zero == NULL) {
        Report(u"FirstBoot: %s not created: %r\r\n", Entry->Name, EFI_OUT_OF_RESOURCES);
        Result = EFI_ERROR(Result) ? Result : EFI_OUT_OF_RESOURCES;
        continue;
      }
      Contents = Zero;
    }
    Status = gRT->SetVariable((CHAR16 *)Entry->Name, (EFI_GUID *)&Entry->Guid, FIRST_BOOT_VARIABLE_ATTRIBUTES,
                              Entry->Size, (VOID *)Contents);
    if (EFI_ERROR(Status)) {
      Report(u"FirstBoot: %s not created: %r\r\n", Entry->Name, Status);
      Result = EFI_ERROR(Result) ? Result : Status;
    }
    if (Zero != NULL) {
      FreePool(Zero);
    }
  }
  FreePool(Identity);
  return Result;
}

EFI_STATUS EFIAPI FirstBootEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  // A failure is reported per variable; the driver's status carries the first one.
  return CreateMissingSetupVariables();
}
