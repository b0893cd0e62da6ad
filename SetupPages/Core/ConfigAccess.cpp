// Configuration access for the form browser: every buffer varstore of the four formsets is the
// UEFI variable its <ConfigHdr> names. "FactoryConfig" and "BuildId" are written by the SMM
// manufacturing service, "FactoryConfigFlags" never; a successful save commits the credential
// transaction left pending (the password actions commit their own changes at once).
//
// The request strings are the caller's and may be read-only: they are parsed in place, never
// written, and every scan stops at the terminator.
#include "SetupPages.h"
#include "SetupForms.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/CredentialStore.h>

UINT8 mPendingSecurityOptions = 0;

// Fixed positions of the <ConfigHdr>, in characters.
#define HDR_GUID_VALUE 5
#define HDR_GUID_DIGITS 32
#define HDR_NAME_PAIR 37  // the "&" before "NAME="
#define HDR_NAME_VALUE 43
#define HEX_DIGITS_PER_CHAR 4

// Converts exactly Count digits, two per byte, high nibble first; an odd count leaves the last
// byte with its high nibble only. FALSE at the first character that is not a hex digit.
STATIC BOOLEAN DecodeHexDigits(OUT UINT8 *Buffer, IN CONST CHAR16 *Digits, IN UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    INTN Value = HexDigitToValue(Digits[Index]);
    if (Value < 0) {
      return FALSE;
    }
    if (Index % 2 == 0) {
      Buffer[Index / 2] = (UINT8)(Value << 4);
    } else {
      Buffer[Index / 2] |= (UINT8)Value;
    }
  }
  return TRUE;
}

EFI_STATUS HexStringToBytes(OUT UINT8 *Buffer, IN OUT UINTN *Length, IN CONST CHAR16 *HexString,
                            OUT UINTN *DigitCount OPTIONAL) {
  if (Length == NULL || HexString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Digits = 0;
  while (HexDigitToValue(HexString[Digits]) >= 0) {
    Digits++;
  }
  UINTN Needed = Digits / 2 + Digits % 2;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Needed > *Length) {
    Status = EFI_BUFFER_TOO_SMALL;
  } else if (Needed != 0 && Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  } else {
    (VOID)DecodeHexDigits(Buffer, HexString, Digits);
  }
  *Length = Needed;
  if (DigitCount != NULL) {
    *DigitCount = Digits;
  }
  return Status;
}

// The name in DigitLength characters of Digits, four hex digits per CHAR16, most significant
// first; digits beyond the last whole group are ignored. A group holding anything but hex
// digits fails with EFI_INVALID_PARAMETER and leaves the name ended before it.
STATIC EFI_STATUS DecodeName(OUT CHAR16 *Name, IN OUT UINTN *Size, IN CONST CHAR16 *Digits, IN UINTN DigitLength) {
  UINTN Groups = DigitLength / HEX_DIGITS_PER_CHAR;
  UINTN Needed = (Groups + 1) * sizeof(CHAR16);
  UINTN Available = *Size;
  *Size = Needed;
  if (Available < Needed) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Group = 0; Group < Groups; Group++) {
    UINT8 Bytes[2];
    if (!DecodeHexDigits(Bytes, Digits + Group * HEX_DIGITS_PER_CHAR, HEX_DIGITS_PER_CHAR)) {
      Name[Group] = 0;
      return EFI_INVALID_PARAMETER;
    }
    Name[Group] = (CHAR16)((Bytes[0] << 8) | Bytes[1]);
  }
  Name[Groups] = 0;
  // An empty name names no variable.
  return Groups == 0 ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS HexStringToName(OUT CHAR16 *Name, IN OUT UINTN *Size, IN CONST CHAR16 *HexString) {
  if (Size == NULL || HexString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return DecodeName(Name, Size, HexString, StrLen(HexString));
}

// Compares Length characters of Text with Literal, stopping at Text's terminator.
STATIC BOOLEAN HasLiteral(IN CONST CHAR16 *Text, IN CONST CHAR16 *Literal, IN UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] != Literal[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS ParseConfigHeader(IN CONST CHAR16 *Request, OUT EFI_GUID *Guid, OUT CHAR16 **Name,
                             OUT CONST CHAR16 **Fault OPTIONAL) {
  if (Fault != NULL) {
    *Fault = Request;
  }
  if (Request == NULL || Guid == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = NULL;
  // The GUID pair: a fault there is reported at the start, one in the NAME pair at its "&".
  if (!HasLiteral(Request, u"GUID=", HDR_GUID_VALUE)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 GuidBytes[sizeof(EFI_GUID)];
  if (!DecodeHexDigits(GuidBytes, Request + HDR_GUID_VALUE, HDR_GUID_DIGITS) || Request[HDR_NAME_PAIR] != u'&') {
    return EFI_INVALID_PARAMETER;
  }
  if (Fault != NULL) {
    *Fault = Request + HDR_NAME_PAIR;
  }
  if (!HasLiteral(Request + HDR_NAME_PAIR, u"&NAME=", HDR_NAME_VALUE - HDR_NAME_PAIR)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Digits = Request + HDR_NAME_VALUE;
  UINTN DigitLength = 0;
  while (HexDigitToValue(Digits[DigitLength]) >= 0) {
    DigitLength++;
  }
  // The name ends at an "&" (the PATH follows), fills whole characters and holds no NUL.
  if (Digits[DigitLength] != u'&' || DigitLength == 0 || DigitLength % HEX_DIGITS_PER_CHAR != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = (DigitLength / HEX_DIGITS_PER_CHAR + 1) * sizeof(CHAR16);
  CHAR16 *Decoded = (CHAR16 *)AllocatePool(Size);
  if (Decoded == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(DecodeName(Decoded, &Size, Digits, DigitLength)) ||
      StrLen(Decoded) != DigitLength / HEX_DIGITS_PER_CHAR) {
    FreePool(Decoded);
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Guid, GuidBytes, sizeof(EFI_GUID));
  *Name = Decoded;
  if (Fault != NULL) {
    *Fault = Digits + DigitLength;
  }
  return EFI_SUCCESS;
}

// Pushes up to MaxSize bytes of a stored variable into the browser's copy of its varstore; a
// shorter variable is pushed as stored. Failures are of no consequence to the caller.
STATIC VOID RefreshBrowserCopy(IN CONST CHAR16 *Name, IN UINTN MaxSize) {
  VOID *Data = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(Name, &gSetupVariableGuid, &Data, &Size)) || Data == NULL) {
    return;
  }
  (VOID)HiiSetBrowserData(&gSetupVariableGuid, Name, MIN(Size, MaxSize), (CONST UINT8 *)Data, NULL);
  FreePool(Data);
}

VOID EndCredentialTransaction(IN UINT8 Commit) {
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store)) || Store == NULL ||
      Store->EndTransaction == NULL) {
    return;
  }
  BOOLEAN WasFactoryMode = QueryFactoryMode();
  (VOID)Store->EndTransaction(Commit);
  // Leaving factory mode may have rewritten the security options; the forms show the new ones.
  if (WasFactoryMode && !QueryFactoryMode()) {
    RefreshBrowserCopy(DZ_SECURITY_OPTIONS_VARSTORE_NAME, DZ_SECURITY_OPTIONS_VARSTORE_SIZE);
  }
}

EFI_STATUS EFIAPI SetupExtractConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                     OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  (VOID)This;
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A request for every varstore at once is not served.
  if (Request == NULL) {
    return EFI_NOT_FOUND;
  }
  *Progress = Request;
  *Results = NULL;
  EFI_GUID Guid;
  CHAR16 *Name = NULL;
  CONST CHAR16 *At = NULL;
  EFI_STATUS Status = ParseConfigHeader(Request, &Guid, &Name, &At);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)At;
    return Status;
  }
  VOID *Data = NULL;
  UINTN DataSize = 0;
  Status = GetVariable2(Name, &Guid, &Data, &DataSize);
  FreePool(Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (StrStr(At, u"OFFSET") != NULL) {
    Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request, (CONST UINT8 *)Data, DataSize, Results,
                                              Progress);
  } else {
    // A header alone asks for the whole varstore: every byte of the variable is answered.
    STATIC CONST CHAR16 WholeFormat[] = u"&OFFSET=0&WIDTH=%lx";
    UINTN RequestLength = StrLen(Request);
    UINTN WholeSize = (RequestLength + ARRAY_SIZE(WholeFormat) + 2 * sizeof(UINTN)) * sizeof(CHAR16);
    CHAR16 *Whole = (CHAR16 *)AllocatePool(WholeSize);
    if (Whole == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem(Whole, Request, RequestLength * sizeof(CHAR16));
      UnicodeSPrint(Whole + RequestLength, WholeSize - RequestLength * sizeof(CHAR16), WholeFormat, (UINT64)DataSize);
      EFI_STRING WholeProgress = NULL;
      Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Whole, (CONST UINT8 *)Data, DataSize, Results,
                                                &WholeProgress);
      FreePool(Whole);
    }
    if (!EFI_ERROR(Status)) {
      *Progress = Request + RequestLength;
    }
  }
  FreePool(Data);
  return Status;
}

STATIC BOOLEAN IsManufacturingVariable(IN CONST EFI_GUID *Guid, IN CONST CHAR16 *Name, IN CONST CHAR16 *Wanted) {
  return CompareGuid(Guid, &gManufacturingVariableGuid) && StrCmp(Name, Wanted) == 0;
}

// Writes the new contents of a routed variable: the two manufacturing strings through the SMM
// service (which checks them), anything else with the attributes it already has.
EFI_STATUS WriteRoutedVariable(IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, IN UINT32 Attributes,
                                      IN UINTN Size, IN VOID *Buffer) {
  MANUFACTURING_WRITE_REQUEST Request;
  ZeroMem(&Request, sizeof(Request));
  Request.Data = (CHAR16 *)Buffer;
  Request.Status = EFI_INVALID_PARAMETER;
  if (IsManufacturingVariable(Guid, Name, FACTORY_CONFIG_VARIABLE_NAME)) {
    Request.Command = MANUFACTURING_COMMAND_WRITE_FACTORY_CONFIG;
    EFI_STATUS Status = SendManufacturingRequest(&Request, Size);
    // The manufacturing write may change these two as well, whatever it answered.
    RefreshBrowserCopy(TPM_OPTIONS_VARSTORE_NAME, TPM_OPTIONS_VARSTORE_SIZE);
    RefreshBrowserCopy(DZ_CPR_VARSTORE_NAME, MAX_UINTN);
    return Status;
  }
  if (IsManufacturingVariable(Guid, Name, BUILD_ID_VARIABLE_NAME)) {
    Request.Command = MANUFACTURING_COMMAND_WRITE_BUILD_ID;
    return SendManufacturingRequest(&Request, Size);
  }
  return gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, Size, Buffer);
}

EFI_STATUS EFIAPI SetupRouteConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                   IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress) {
  (VOID)This;
  if (Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  EFI_GUID Guid;
  CHAR16 *Name = NULL;
  CONST CHAR16 *At = NULL;
  EFI_STATUS Status = ParseConfigHeader(Configuration, &Guid, &Name, &At);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)At;
    return Status;
  }
  // Read only: the browser may send it back, it is never written.
  if (StrCmp(Name, FACTORY_CONFIG_FLAGS_VARIABLE_NAME) == 0) {
    FreePool(Name);
    return EFI_SUCCESS;
  }

  UINT8 *Buffer = NULL;
  UINT8 *Original = NULL;
  UINT32 Attributes = 0;
  UINTN Size = 0;
  Status = gRT->GetVariable(Name, &Guid, &Attributes, &Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Buffer = (UINT8 *)AllocateZeroPool(Size);
    Status = Buffer == NULL ? EFI_OUT_OF_RESOURCES : gRT->GetVariable(Name, &Guid, &Attributes, &Size, Buffer);
  } else if (!EFI_ERROR(Status)) {
    Status = EFI_NOT_FOUND;  // an empty variable cannot exist
  }
  if (!EFI_ERROR(Status)) {
    // Without the copy the data counts as changed.
    Original = (UINT8 *)AllocateCopyPool(Size, Buffer);
    // The variable keeps its size: BlockSize comes back as the highest byte written.
    UINTN BlockSize = Size;
    Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, Buffer, &BlockSize, Progress);
  }
  if (!EFI_ERROR(Status) && (Original == NULL || (Size != 0 && CompareMem(Original, Buffer, Size) != 0))) {
    Status = WriteRoutedVariable(Name, &Guid, Attributes, Size, Buffer);
  }
  // A failed save leaves the commit pending for the next one.
  if (!EFI_ERROR(Status) && mPendingSecurityOptions != 0) {
    UINT8 Commit = mPendingSecurityOptions;
    mPendingSecurityOptions = 0;
    EndCredentialTransaction(Commit);
  }
  if (Original != NULL) {
    FreePool(Original);
  }
  if (Buffer != NULL) {
    FreePool(Buffer);
  }
  FreePool(Name);
  return Status;
}
