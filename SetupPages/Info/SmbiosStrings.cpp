// The SMBIOS string reader, the string helpers of the information pages, and the BIOS, system,
// board, chassis and battery lines.
#include "SetupInfo.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// "System BIOS": version, two blanks, release date.
#define BIOS_LINE_CHARS 100
#define BATTERY_LINE_SIZE 50
// Longer values are shown over two lines.
#define TWO_LINE_LIMIT 50

STATIC UINT64 RecordField(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset, IN UINTN Width) {
  if (Offset + Width > Record->Length) {
    return 0;
  }
  UINT64 Value = 0;
  CopyMem(&Value, (CONST UINT8 *)Record + Offset, Width);
  return Value;
}

UINT8 RecordUint8(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset) { return (UINT8)RecordField(Record, Offset, 1); }
UINT16 RecordUint16(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset) {
  return (UINT16)RecordField(Record, Offset, 2);
}
UINT32 RecordUint32(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset) {
  return (UINT32)RecordField(Record, Offset, 4);
}
UINT64 RecordUint64(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset) { return RecordField(Record, Offset, 8); }

EFI_STATUS GetSmbiosString(IN CONST CHAR8 *StringArea, IN UINT8 StringNumber, OUT CHAR16 **String) {
  *String = NULL;
  if (StringNumber == 0) {
    *String = (CHAR16 *)AllocateZeroPool(sizeof(CHAR16));
    return EFI_SUCCESS;
  }
  CONST CHAR8 *Current = StringArea;
  for (UINT8 Number = 1; Number < StringNumber; Number++) {
    if (*Current == 0) {
      return EFI_SUCCESS;  // the area ended (an empty area is a lone pair of NULs)
    }
    Current += AsciiStrLen(Current) + 1;
  }
  UINTN Length = AsciiStrLen(Current);
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *Copy = (CHAR16 *)AllocatePool((Length + 1) * sizeof(CHAR16));
  if (Copy != NULL && EFI_ERROR(AsciiStrToUnicodeStrS(Current, Copy, Length + 1))) {
    FreePool(Copy);
    Copy = NULL;
  }
  *String = Copy;
  return EFI_SUCCESS;
}

CHAR16 *GetRecordString(IN CONST SMBIOS_STRUCTURE *Record, IN UINTN Offset) {
  if (Offset >= Record->Length) {
    return NULL;
  }
  CHAR16 *String = NULL;
  (VOID)GetSmbiosString((CONST CHAR8 *)Record + Record->Length, ((CONST UINT8 *)Record)[Offset], &String);
  return String;
}

EFI_STATUS UpdateInfoString(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate, IN UINT32 Index,
                            IN CHAR16 *String OPTIONAL) {
  if (String == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = StringUpdate->UpdateString(Index, String);
  FreePool(String);
  return Status;
}

EFI_STATUS SetTokenText(IN UINT32 Index, IN CONST CHAR16 *Text) {
  EFI_HII_HANDLE HiiHandle = NULL;
  EFI_STRING_ID StringId = 0;
  EFI_STATUS Status = GetStringToken(Index, &HiiHandle, &StringId);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return HiiSetString(HiiHandle, StringId, (EFI_STRING)Text, NULL) != 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS ReadMemFlags(OUT UINT8 *Flags, OUT UINT32 *Attributes) {
  UINTN Size = MEM_FLAGS_SIZE;
  EFI_STATUS Status =
      gRT->GetVariable((CHAR16 *)SETUP_MEM_FLAGS_VARSTORE_NAME, &gSetupVariableGuid, Attributes, &Size, Flags);
  if (!EFI_ERROR(Status) && Size != MEM_FLAGS_SIZE) {
    return EFI_COMPROMISED_DATA;
  }
  return Status;
}

EFI_STATUS WriteMemFlags(IN UINT8 *Flags, IN UINT32 Attributes) {
  return gRT->SetVariable((CHAR16 *)SETUP_MEM_FLAGS_VARSTORE_NAME, &gSetupVariableGuid, Attributes, MEM_FLAGS_SIZE,
                          Flags);
}

VOID SplitTwoLines(IN OUT CHAR16 *String, IN UINT32 FirstIndex, IN UINT32 SecondIndex) {
  UINT8 Flags[MEM_FLAGS_SIZE];
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadMemFlags(Flags, &Attributes))) {
    return;
  }
  Flags[MEM_FLAGS_SECOND_LINE] = 0;
  UINTN Length = StrLen(String);
  if (Length > TWO_LINE_LIMIT) {
    Flags[MEM_FLAGS_SECOND_LINE] = 1;
    UINTN Cut = (Length + 1) / 2;
    (VOID)SetTokenText(SecondIndex, String + Cut);
    String[Cut] = 0;
    (VOID)SetTokenText(FirstIndex, String);
  }
  (VOID)WriteMemFlags(Flags, Attributes);
}

VOID ApplyBiosRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  CHAR16 *Line = (CHAR16 *)AllocateZeroPool(BIOS_LINE_CHARS * sizeof(CHAR16));
  if (Line == NULL) {
    return;
  }
  CHAR16 *Version = GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosVersion));
  if (Version != NULL) {
    (VOID)Walk->StringUpdate->UpdateString(40, Version);
    // A part that does not fit is left out.
    if (!EFI_ERROR(StrCatS(Line, BIOS_LINE_CHARS, Version))) {
      (VOID)StrCatS(Line, BIOS_LINE_CHARS, u"  ");
    }
    FreePool(Version);
  }
  CHAR16 *Date = GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosReleaseDate));
  if (Date != NULL) {
    (VOID)Walk->StringUpdate->UpdateString(41, Date);
    (VOID)StrCatS(Line, BIOS_LINE_CHARS, Date);
    FreePool(Date);
  }
  (VOID)UpdateInfoString(Walk->StringUpdate, 1, Line);
}

VOID ApplySystemRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  (VOID)UpdateInfoString(Walk->StringUpdate, 3, GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE1, ProductName)));
  (VOID)UpdateInfoString(Walk->StringUpdate, 4, GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE1, SerialNumber)));
  (VOID)UpdateInfoString(Walk->StringUpdate, 6, GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE1, SKUNumber)));
  (VOID)UpdateInfoString(Walk->StringUpdate, 21, GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE1, Family)));
}

VOID ApplyBaseboardRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  (VOID)UpdateInfoString(Walk->StringUpdate, 9, GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE2, SerialNumber)));
  (VOID)UpdateInfoString(Walk->StringUpdate, 22, GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE2, ProductName)));
}

VOID ApplyEnclosureRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  CHAR16 *AssetTag = GetRecordString(Record, OFFSET_OF(SMBIOS_TABLE_TYPE3, AssetTag));
  if (AssetTag != NULL) {
    if (!EFI_ERROR(Walk->StringUpdate->UpdateString(10, AssetTag))) {
      SplitTwoLines(AssetTag, 10, 11);
    }
    FreePool(AssetTag);
  }

  // The asset tracking number leads "DZ_TAGS"; one that fills its field without a terminator is
  // cut at the field's last character, so the ownership tag behind it never shows.
  ASSET_TAGS_DATA Tags;
  ZeroMem(&Tags, sizeof(Tags));
  UINTN Size = sizeof(Tags);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)ASSET_TAGS_VARIABLE_NAME, &gSetupVariableGuid, NULL, &Size, &Tags))) {
    ZeroMem(&Tags, sizeof(Tags));
  }
  Tags.AssetTrackingNumber[ASSET_TAG_CHARS - 1] = 0;
  if (!EFI_ERROR(Walk->StringUpdate->UpdateString(12, Tags.AssetTrackingNumber))) {
    SplitTwoLines(Tags.AssetTrackingNumber, 12, 13);
  }
}

VOID ApplyBatteryRecord(IN SETUP_ENTRY_WALK *Walk, IN CONST SMBIOS_STRUCTURE *Record) {
  UINTN Battery = Walk->BatteryCount;
  if (Battery >= 2) {
    return;
  }
  Walk->BatteryCount++;
  CHAR16 *Line = (CHAR16 *)AllocateZeroPool(BATTERY_LINE_SIZE);
  if (Line == NULL) {
    return;
  }
  UINT16 Date = RecordUint16(Record, OFFSET_OF(SMBIOS_TABLE_TYPE22, SBDSManufactureDate));
  UnicodeSPrint(Line, BATTERY_LINE_SIZE, u"%05d %04d/%02d/%02d",
                (INT32)RecordUint16(Record, OFFSET_OF(SMBIOS_TABLE_TYPE22, SBDSSerialNumber)),
                (INT32)((Date >> 9) + 1980), (INT32)((Date >> 5) & 0xF), (INT32)(Date & 0x1F));
  (VOID)UpdateInfoString(Walk->StringUpdate, Battery == 0 ? 28 : 29, Line);
}
