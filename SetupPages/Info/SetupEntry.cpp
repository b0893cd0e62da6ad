// Runs when the user enters setup: fills the information strings of the setup pages from the
// SMBIOS table and the identity variables, once per boot (the event is closed on every path).
#include "SetupInfo.h"

#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define BORN_ON_DATE_VARIABLE_NAME u"BornOnDate"
#define BIOS_INSTALL_DATE_VARIABLE_NAME u"BiosInstallDate"
#define BIOS_INSTALL_DATE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define BORN_ON_DATE_DIGITS 8
#define UNKNOWN_DATE_TEXT "00/00/0000"
#define DATE_TEXT_SIZE 22

STATIC VOID ApplyRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  switch (Record->Type) {
    case SMBIOS_TYPE_BIOS_INFORMATION:
      ApplyBiosRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_SYSTEM_INFORMATION:
      ApplySystemRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_BASEBOARD_INFORMATION:
      ApplyBaseboardRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_SYSTEM_ENCLOSURE:
      ApplyEnclosureRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_PROCESSOR_INFORMATION:
      ApplyProcessorRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_CACHE_INFORMATION:
      ApplyCacheRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS:
      ApplyMappedAddressRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_MEMORY_DEVICE:
      ApplyMemorySpeedRecord(Walk, Record);
      break;
    case SMBIOS_TYPE_PORTABLE_BATTERY:
      ApplyBatteryRecord(Walk, Record);
      break;
    default:
      break;
  }
}

// Eight ASCII digits YYYYMMDD; anything else (shorter, or not digits) shows as the unknown date.
STATIC BOOLEAN IsBornOnDate(IN CONST CHAR8 *Data, IN UINTN Size) {
  if (Size < BORN_ON_DATE_DIGITS) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < BORN_ON_DATE_DIGITS; Index++) {
    if (Data[Index] < '0' || Data[Index] > '9') {
      return FALSE;
    }
  }
  return TRUE;
}

VOID WriteBornOnDate(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate) {
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(sizeof(UNKNOWN_DATE_TEXT) * sizeof(CHAR16));
  if (Text == NULL) {
    return;
  }
  CHAR8 *Data = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariable2(BORN_ON_DATE_VARIABLE_NAME, &gBornOnDateVariableGuid, (VOID **)&Data, &Size);
  if (EFI_ERROR(Status) || Data == NULL || !IsBornOnDate(Data, Size)) {
    (VOID)AsciiStrToUnicodeStrS(UNKNOWN_DATE_TEXT, Text, sizeof(UNKNOWN_DATE_TEXT));
  } else {
    CHAR8 Year[5];
    CHAR8 Month[3];
    CHAR8 Day[3];
    CopyMem(Year, Data, 4);
    Year[4] = 0;
    CopyMem(Month, Data + 4, 2);
    Month[2] = 0;
    CopyMem(Day, Data + 6, 2);
    Day[2] = 0;
    CHAR8 *Ascii = (CHAR8 *)AllocateZeroPool(sizeof(UNKNOWN_DATE_TEXT));
    if (Ascii != NULL) {
      AsciiSPrint(Ascii, sizeof(UNKNOWN_DATE_TEXT), "%a/%a/%a", Month, Day, Year);
      (VOID)AsciiStrToUnicodeStrS(Ascii, Text, sizeof(UNKNOWN_DATE_TEXT));
      FreePool(Ascii);
    }
  }
  if (Data != NULL) {
    FreePool(Data);
  }
  (VOID)UpdateInfoString(StringUpdate, 38, Text);
}

VOID WriteBiosInstallDate(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate) {
  EFI_TIME *Date = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariable2(BIOS_INSTALL_DATE_VARIABLE_NAME, &gSetupVariableGuid, (VOID **)&Date, &Size);
  if (Status == EFI_NOT_FOUND) {
    // The first entry into setup after the variable went away records today.
    Date = (EFI_TIME *)AllocateZeroPool(sizeof(EFI_TIME));
    if (Date == NULL) {
      return;
    }
    Size = sizeof(EFI_TIME);
    if (EFI_ERROR(gRT->GetTime(Date, NULL)) ||
        EFI_ERROR(gRT->SetVariable((CHAR16 *)BIOS_INSTALL_DATE_VARIABLE_NAME, &gSetupVariableGuid,
                                   BIOS_INSTALL_DATE_ATTRIBUTES, sizeof(EFI_TIME), Date))) {
      FreePool(Date);
      return;
    }
  } else if (EFI_ERROR(Status) || Date == NULL) {
    return;
  }
  // The form keeps its "UNKNOWN" for a variable too short to hold the date.
  if (Size > OFFSET_OF(EFI_TIME, Day)) {
    CHAR16 *Text = (CHAR16 *)AllocateZeroPool(DATE_TEXT_SIZE);
    if (Text != NULL &&
        UnicodeSPrint(Text, DATE_TEXT_SIZE, u"%02d/%02d/%04d", (INT32)Date->Month, (INT32)Date->Day,
                      (INT32)Date->Year) == 0) {
      FreePool(Text);
      Text = NULL;
    }
    (VOID)UpdateInfoString(StringUpdate, 39, Text);
  }
  FreePool(Date);
}

VOID EFIAPI SetupEntryNotify(IN EFI_EVENT Event, IN VOID *Context) {
  SETUP_ENTRY_WALK Walk;
  ZeroMem(&Walk, sizeof(Walk));
  EFI_SMBIOS_PROTOCOL *Smbios = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios)) && Smbios != NULL &&
      !EFI_ERROR(gBS->LocateProtocol(&gSetupStringUpdateProtocolGuid, NULL, (VOID **)&Walk.StringUpdate)) &&
      Walk.StringUpdate != NULL) {
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER *Record = NULL;
    while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, NULL, &Record, NULL))) {
      ApplyRecord(&Walk, Record);
    }
    WriteMemorySize(&Walk);
    (VOID)WriteCpuFlags(Walk.CpuFlags);
    if (Context != NULL) {
      WriteCacheStrings(&Walk);
      WriteFeatureByteStrings(Walk.StringUpdate);
      WriteBuildIdString(Walk.StringUpdate);
    }
    WriteBornOnDate(Walk.StringUpdate);
    WriteMemoryLines(Walk.StringUpdate);
    WriteBiosInstallDate(Walk.StringUpdate);
    WriteIdentityStrings(Walk.StringUpdate);
  }
  gBS->CloseEvent(Event);
}
