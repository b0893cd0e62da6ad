// Entry of the SMBIOS records driver: reads the machine-unique data, publishes the string
// package, runs the builders, turns each template and its strings into one SMBIOS record,
// adds it, releases everything and installs the marker protocol.
#include "SmbiosRecords.h"

#include <Guid/SmbiosRecords.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

MACHINE_UNIQUE_DATA *mMud = NULL;
EFI_SMBIOS_PROTOCOL *mSmbios = NULL;
PLATFORM_SERVICES_PROTOCOL *mPlatformServices = NULL;
EFI_HANDLE mSmbiosRecordsImageHandle = NULL;

// The driver's own constructor step: the protocols it uses throughout, located once.
VOID LocateSmbiosRecordsProtocols(IN EFI_HANDLE ImageHandle) {
  mSmbiosRecordsImageHandle = ImageHandle;
  mSmbios = NULL;
  mPlatformServices = NULL;
  (VOID)gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, NULL, (VOID **)&mSmbios);
  (VOID)gBS->LocateProtocol(&gPlatformServicesProtocolGuid, NULL, (VOID **)&mPlatformServices);
}

EFI_STATUS EFIAPI SmbiosRecordsModuleEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  LocateSmbiosRecordsProtocols(ImageHandle);
  return SmbiosRecordsEntryPoint(ImageHandle, SystemTable);
}

UINTN SmbiosRecordSize(IN CONST SMBIOS_STRUCTURE *Template, IN CHAR8 *CONST *Strings OPTIONAL, IN UINTN StringCount) {
  UINTN Size = Template->Length;
  UINTN Used = 0;
  for (UINTN Index = 0; Strings != NULL && Index < StringCount && Strings[Index] != NULL; Index++) {
    Size += AsciiStrLen(Strings[Index]) + 1;
    Used++;
  }
  // The string set ends with one more NUL; without strings the record ends in two.
  return Used == 0 ? Size + 2 : Size + 1;
}

BOOLEAN SmbiosRecordStringsComplete(IN CHAR8 *CONST *Strings OPTIONAL, IN UINTN StringCount) {
  for (UINTN Index = 0; Index < StringCount; Index++) {
    if (Strings == NULL || Strings[Index] == NULL) {
      return FALSE;
    }
  }
  return TRUE;
}

SMBIOS_STRUCTURE *AssembleSmbiosRecord(IN CONST SMBIOS_STRUCTURE *Template, IN CHAR8 *CONST *Strings OPTIONAL,
                                       IN UINTN StringCount, OUT UINTN *Size) {
  *Size = SmbiosRecordSize(Template, Strings, StringCount);
  UINT8 *Record = (UINT8 *)AllocateZeroPool(*Size);
  if (Record == NULL) {
    return NULL;
  }
  CopyMem(Record, Template, Template->Length);
  UINTN Offset = Template->Length;
  for (UINTN Index = 0; Strings != NULL && Index < StringCount && Strings[Index] != NULL; Index++) {
    UINTN Bytes = AsciiStrLen(Strings[Index]) + 1;
    CopyMem(Record + Offset, Strings[Index], Bytes);
    Offset += Bytes;
  }
  // The closing NUL (two without strings) is already zero.
  return (SMBIOS_STRUCTURE *)Record;
}

// Frees every string the builders produced, also those after a missing one, and clears the
// elements so the array can be filled again.
VOID FreeStringArray(IN CHAR8 **Strings, IN UINTN StringCount) {
  if (Strings == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < StringCount; Index++) {
    if (Strings[Index] != NULL) {
      FreePool(Strings[Index]);
      Strings[Index] = NULL;
    }
  }
}

// EFI_OUT_OF_RESOURCES when there is no memory for the copy; an absent or unreadable
// variable is no error (mMud stays NULL and the fields read as blanks).
static EFI_STATUS ReadMachineUniqueData(VOID) {
  mMud = (MACHINE_UNIQUE_DATA *)AllocateZeroPool(MUD_VARIABLE_SIZE);
  if (mMud == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN DataSize = MUD_VARIABLE_SIZE;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gManufacturingVariableGuid, NULL,
                                       &DataSize, mMud);
  if (EFI_ERROR(Status) || DataSize > MUD_VARIABLE_SIZE) {
    FreePool(mMud);
    mMud = NULL;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmbiosRecordsEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)SystemTable;
  if (mSmbios == NULL) {
    return EFI_NOT_FOUND;
  }

  // Without memory for the identity copy the records would carry blanks for real values:
  // nothing is published then.
  if (EFI_ERROR(ReadMachineUniqueData())) {
    return EFI_OUT_OF_RESOURCES;
  }
  (VOID)HiiAddPackages(&gSmbiosRecordsStringsPackageListGuid, NULL, gSmbiosRecordsStrings, NULL);

  for (SMBIOS_RECORD_ENTRY *Row = mSmbiosRecordTable; Row->Template != NULL; Row++) {
    if (Row->Build != NULL) {
      Row->Build();
    }
  }

  // A record goes in whole or not at all: one whose strings could not all be made (out of
  // memory) would carry string numbers past its string set.
  EFI_STATUS RecordStatus = EFI_SUCCESS;
  for (SMBIOS_RECORD_ENTRY *Row = mSmbiosRecordTable; Row->Template != NULL; Row++) {
    if (!SmbiosRecordStringsComplete(Row->Strings, Row->StringCount)) {
      RecordStatus = EFI_OUT_OF_RESOURCES;
      continue;
    }
    UINTN Size = 0;
    SMBIOS_STRUCTURE *Record = AssembleSmbiosRecord(Row->Template, Row->Strings, Row->StringCount, &Size);
    if (Record == NULL) {
      RecordStatus = EFI_OUT_OF_RESOURCES;
      continue;
    }
    EFI_SMBIOS_HANDLE SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_STATUS Status = mSmbios->Add(mSmbios, ImageHandle, &SmbiosHandle, Record);
    if (EFI_ERROR(Status) && !EFI_ERROR(RecordStatus)) {
      RecordStatus = Status;
    }
    FreePool(Record);
  }

  for (SMBIOS_RECORD_ENTRY *Row = mSmbiosRecordTable; Row->Template != NULL; Row++) {
    if (Row->Free != NULL) {
      Row->Free(Row->Strings, Row->StringCount);
    }
  }

  if (mMud != NULL) {
    FreePool(mMud);
    mMud = NULL;
  }

  // The marker goes up even when a record is missing: drivers waiting for it must not wait
  // forever, and the records that are there are complete. The entry then reports the loss.
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gSmbiosRecordsReadyProtocolGuid, NULL, NULL);
  return EFI_ERROR(RecordStatus) ? RecordStatus : Status;
}
