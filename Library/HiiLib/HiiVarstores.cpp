// The buffer varstores of the HII database's formsets, and the <ConfigHdr> that routes to one.
#include <Library/HiiLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace {

CONST UINTN kPackageListHeaderSize = sizeof(EFI_GUID) + sizeof(UINT32);

UINT32 ReadUint32(CONST UINT8 *Bytes) {
  UINT32 Value;
  CopyMem(&Value, Bytes, sizeof(Value));
  return Value;
}

// The opcodes from the formset opcode to the end of the first forms package that has one, or
// FALSE. Every length is checked against the export; a zero-length opcode ends the walk.
BOOLEAN FindFormsetOpcodes(CONST UINT8 *List, UINTN ListSize, CONST UINT8 **Start, UINTN *Length) {
  UINTN Offset = kPackageListHeaderSize;
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListSize) {
    UINT32 Header = ReadUint32(List + Offset);
    UINTN PackageLength = Header & 0xFFFFFF;
    UINT8 Type = (UINT8)(Header >> 24);
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > ListSize - Offset ||
        Type == EFI_HII_PACKAGE_END) {
      return FALSE;
    }
    if (Type == EFI_HII_PACKAGE_FORMS) {
      CONST UINT8 *Package = List + Offset;
      UINTN At = sizeof(EFI_HII_PACKAGE_HEADER);
      while (At + sizeof(EFI_IFR_OP_HEADER) <= PackageLength) {
        UINTN OpLength = Package[At + 1] & 0x7F;
        if (OpLength < sizeof(EFI_IFR_OP_HEADER) || OpLength > PackageLength - At) {
          break;
        }
        if (Package[At] == EFI_IFR_FORM_SET_OP) {
          *Start = Package + At;
          *Length = PackageLength - At;
          return TRUE;
        }
        At += OpLength;
      }
    }
    Offset += PackageLength;
  }
  return FALSE;
}

BOOLEAN IsListed(CONST HII_BUFFER_VARSTORE *List, UINTN Count, CONST EFI_GUID *Guid, CONST CHAR16 *Name) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (CompareGuid(&List[Index].Guid, Guid) && StrCmp(List[Index].Name, Name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Adds the varstore opcode's store unless it is listed; FALSE only when out of memory.
BOOLEAN AddVarstore(CONST UINT8 *Op, UINTN OpLength, EFI_HII_HANDLE HiiHandle, HII_BUFFER_VARSTORE **List,
                    UINTN *Count, UINTN *Capacity) {
  UINTN NameOffset = OFFSET_OF(EFI_IFR_VARSTORE, Name);
  if (OpLength <= NameOffset) {
    return TRUE;
  }
  UINTN NameLength = 0;
  while (NameOffset + NameLength < OpLength && Op[NameOffset + NameLength] != '\0') {
    NameLength++;
  }
  if (NameOffset + NameLength == OpLength) {
    return TRUE;  // no terminator within the opcode
  }
  CHAR16 *Name = (CHAR16 *)AllocateZeroPool((NameLength + 1) * sizeof(CHAR16));
  if (Name == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < NameLength; Index++) {
    Name[Index] = Op[NameOffset + Index];
  }
  EFI_GUID Guid;
  CopyMem(&Guid, Op + OFFSET_OF(EFI_IFR_VARSTORE, Guid), sizeof(Guid));
  if (IsListed(*List, *Count, &Guid, Name)) {
    FreePool(Name);
    return TRUE;
  }
  if (*Count == *Capacity) {
    UINTN NewCapacity = *Capacity == 0 ? 16 : *Capacity * 2;
    HII_BUFFER_VARSTORE *Grown = (HII_BUFFER_VARSTORE *)ReallocatePool(
        *Capacity * sizeof(HII_BUFFER_VARSTORE), NewCapacity * sizeof(HII_BUFFER_VARSTORE), *List);
    if (Grown == NULL) {
      FreePool(Name);
      return FALSE;
    }
    *List = Grown;
    *Capacity = NewCapacity;
  }
  HII_BUFFER_VARSTORE *Entry = &(*List)[(*Count)++];
  Entry->Guid = Guid;
  Entry->Name = Name;
  CopyMem(&Entry->Size, Op + OFFSET_OF(EFI_IFR_VARSTORE, Size), sizeof(UINT16));
  Entry->HiiHandle = HiiHandle;
  return TRUE;
}

// The export of one package list (pool), or NULL.
UINT8 *ExportList(EFI_HII_HANDLE HiiHandle, UINTN *Size) {
  *Size = 0;
  if (gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, Size, NULL) != EFI_BUFFER_TOO_SMALL ||
      *Size < kPackageListHeaderSize) {
    return NULL;
  }
  UINT8 *Buffer = (UINT8 *)AllocatePool(*Size);
  if (Buffer != NULL &&
      EFI_ERROR(gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, Size, (EFI_HII_PACKAGE_LIST_HEADER *)Buffer))) {
    FreePool(Buffer);
    Buffer = NULL;
  }
  return Buffer;
}

CHAR16 HexDigit(UINTN Value) { return (CHAR16)(Value < 10 ? u'0' + Value : u'a' + Value - 10); }

CHAR16 *AppendHexBytes(CHAR16 *At, CONST UINT8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    *At++ = HexDigit(Bytes[Index] >> 4);
    *At++ = HexDigit(Bytes[Index] & 0xF);
  }
  return At;
}

CHAR16 *AppendText(CHAR16 *At, CONST CHAR16 *Text) {
  while (*Text != u'\0') {
    *At++ = *Text++;
  }
  return At;
}

}  // namespace

EFI_STATUS EFIAPI HiiListBufferVarstores(OUT HII_BUFFER_VARSTORE **List, OUT UINTN *Count) {
  if (List == NULL || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *List = NULL;
  *Count = 0;
  if (gHiiDatabase == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_HANDLE *Handles = HiiGetHiiHandles(NULL);
  if (Handles == NULL) {
    return EFI_SUCCESS;
  }
  UINTN Capacity = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Handles[Index] != NULL && !EFI_ERROR(Status); Index++) {
    UINTN ExportSize = 0;
    UINT8 *Export = ExportList(Handles[Index], &ExportSize);
    CONST UINT8 *Ops = NULL;
    UINTN OpsLength = 0;
    if (Export != NULL && FindFormsetOpcodes(Export, ExportSize, &Ops, &OpsLength)) {
      UINTN At = 0;
      while (At + sizeof(EFI_IFR_OP_HEADER) <= OpsLength) {
        UINTN OpLength = Ops[At + 1] & 0x7F;
        if (OpLength < sizeof(EFI_IFR_OP_HEADER) || OpLength > OpsLength - At) {
          break;
        }
        if (Ops[At] == EFI_IFR_VARSTORE_OP && !AddVarstore(Ops + At, OpLength, Handles[Index], List, Count, &Capacity)) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        At += OpLength;
      }
    }
    if (Export != NULL) {
      FreePool(Export);
    }
  }
  FreePool(Handles);
  if (EFI_ERROR(Status)) {
    HiiFreeBufferVarstores(*List, *Count);
    *List = NULL;
    *Count = 0;
  }
  return Status;
}

VOID EFIAPI HiiFreeBufferVarstores(IN HII_BUFFER_VARSTORE *List, IN UINTN Count) {
  if (List == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (List[Index].Name != NULL) {
      FreePool(List[Index].Name);
    }
  }
  FreePool(List);
}

EFI_STRING EFIAPI HiiConstructConfigHdr(IN CONST EFI_GUID *Guid, IN CONST CHAR16 *Name, IN EFI_HANDLE DriverHandle) {
  if (Guid == NULL || Name == NULL || DriverHandle == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath)) ||
      DevicePath == NULL) {
    return NULL;
  }
  UINTN PathSize = GetDevicePathSize(DevicePath);
  UINTN NameLength = StrLen(Name);
  // "GUID=" 32 digits "&NAME=" 4 per character "&PATH=" 2 per byte, NUL.
  UINTN Length = 5 + 32 + 6 + 4 * NameLength + 6 + 2 * PathSize + 1;
  CHAR16 *Hdr = (CHAR16 *)AllocatePool(Length * sizeof(CHAR16));
  if (Hdr == NULL) {
    return NULL;
  }
  CHAR16 *At = AppendText(Hdr, u"GUID=");
  At = AppendHexBytes(At, (CONST UINT8 *)Guid, sizeof(EFI_GUID));
  At = AppendText(At, u"&NAME=");
  for (UINTN Index = 0; Index < NameLength; Index++) {
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      *At++ = HexDigit((Name[Index] >> Shift) & 0xF);
    }
  }
  At = AppendText(At, u"&PATH=");
  At = AppendHexBytes(At, (CONST UINT8 *)DevicePath, PathSize);
  *At = u'\0';
  return Hdr;
}
