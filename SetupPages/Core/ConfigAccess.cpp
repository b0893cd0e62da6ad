// Configuration access for the form browser: every buffer varstore of the four formsets is the
// UEFI variable its <ConfigHdr> names. "FactoryConfig" and "BuildId" are written by the SMM
// manufacturing service, "FactoryConfigFlags" never; a successful save commits the credential
// transaction left pending (the password actions commit their own changes at once).
//
// The request strings are the caller's and may be read-only: they are parsed in place, never
// written, and every scan stops at the terminator. The browser calls these for every varstore
// it loads or saves, so a call keeps the name and the variable's bytes on the stack when they
// are small (nearly all are) and reads a variable with a single GetVariable then.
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

// Bytes kept on the stack by a SCRATCH_BUFFER: every setup varstore name, and the data of all
// but the few large varstores.
#define SCRATCH_INLINE_SIZE 128

// A buffer in Inline while what it must hold fits, else in pool.
typedef struct {
  VOID *Data;
  UINTN Size;  // bytes at Data
  UINT64 Inline[SCRATCH_INLINE_SIZE / sizeof(UINT64)];
} SCRATCH_BUFFER;

STATIC VOID ScratchInit(OUT SCRATCH_BUFFER *Scratch) {
  Scratch->Data = Scratch->Inline;
  Scratch->Size = sizeof(Scratch->Inline);
}

STATIC VOID ScratchRelease(IN OUT SCRATCH_BUFFER *Scratch) {
  if (Scratch->Data != Scratch->Inline) {
    FreePool(Scratch->Data);
  }
  ScratchInit(Scratch);
}

// Makes room for Size bytes; the old contents are not kept. FALSE when the pool is exhausted.
STATIC BOOLEAN ScratchReserve(IN OUT SCRATCH_BUFFER *Scratch, IN UINTN Size) {
  if (Size <= Scratch->Size) {
    return TRUE;
  }
  VOID *Data = AllocatePool(Size);
  if (Data == NULL) {
    return FALSE;
  }
  ScratchRelease(Scratch);
  Scratch->Data = Data;
  Scratch->Size = Size;
  return TRUE;
}

// The value of each ASCII hex digit, HEX_NOT_DIGIT for every other character. Kept here and
// inline: it is looked up for every digit of every header the browser sends.
#define HEX_NOT_DIGIT 0x10
typedef struct {
  UINT8 Value[128];
} HEX_DIGIT_TABLE;

// constexpr: built by the compiler, the image runs no initializers.
STATIC constexpr HEX_DIGIT_TABLE mHexDigits = [] {
  HEX_DIGIT_TABLE Table = {};
  for (UINTN Code = 0; Code < ARRAY_SIZE(Table.Value); Code++) {
    Table.Value[Code] = HEX_NOT_DIGIT;
  }
  for (UINTN Digit = 0; Digit < 10; Digit++) {
    Table.Value[u'0' + Digit] = (UINT8)Digit;
  }
  for (UINTN Letter = 0; Letter < 6; Letter++) {
    Table.Value[u'A' + Letter] = (UINT8)(10 + Letter);
    Table.Value[u'a' + Letter] = (UINT8)(10 + Letter);
  }
  return Table;
}();

STATIC inline UINTN HexValue(IN CHAR16 Char) {
  return Char < ARRAY_SIZE(mHexDigits.Value) ? mHexDigits.Value[Char] : HEX_NOT_DIGIT;
}

// Converts exactly Count digits, two per byte, high nibble first; an odd count leaves the last
// byte with its high nibble only. FALSE at the first character that is not a hex digit (so never
// read past a terminator).
STATIC BOOLEAN DecodeHexDigits(OUT UINT8 *Buffer, IN CONST CHAR16 *Digits, IN UINTN Count) {
  UINTN Index;
  for (Index = 0; Index + 1 < Count; Index += 2) {
    UINTN High = HexValue(Digits[Index]);
    if (High == HEX_NOT_DIGIT) {
      return FALSE;
    }
    UINTN Low = HexValue(Digits[Index + 1]);
    if (Low == HEX_NOT_DIGIT) {
      return FALSE;
    }
    Buffer[Index / 2] = (UINT8)((High << 4) | Low);
  }
  if (Index < Count) {
    UINTN High = HexValue(Digits[Index]);
    if (High == HEX_NOT_DIGIT) {
      return FALSE;
    }
    Buffer[Index / 2] = (UINT8)(High << 4);
  }
  return TRUE;
}

// One name character from four digits, most significant first. FALSE at the first character
// that is not a hex digit.
STATIC inline BOOLEAN DecodeNameChar(IN CONST CHAR16 *Digits, OUT CHAR16 *Char) {
  // Variable names are nearly all ASCII: their "00" needs no lookups.
  if (Digits[0] == u'0' && Digits[1] == u'0') {
    UINTN High = HexValue(Digits[2]);
    UINTN Low = High == HEX_NOT_DIGIT ? HEX_NOT_DIGIT : HexValue(Digits[3]);
    *Char = (CHAR16)((High << 4) | Low);
    return Low != HEX_NOT_DIGIT;
  }
  UINTN Value = 0;
  for (UINTN Digit = 0; Digit < HEX_DIGITS_PER_CHAR; Digit++) {
    UINTN Nibble = HexValue(Digits[Digit]);
    if (Nibble == HEX_NOT_DIGIT) {
      return FALSE;
    }
    Value = (Value << 4) | Nibble;
  }
  *Char = (CHAR16)Value;
  return TRUE;
}

EFI_STATUS HexStringToBytes(OUT UINT8 *Buffer, IN OUT UINTN *Length, IN CONST CHAR16 *HexString,
                            OUT UINTN *DigitCount OPTIONAL) {
  if (Length == NULL || HexString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Digits = 0;
  while (HexValue(HexString[Digits]) != HEX_NOT_DIGIT) {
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

// Decodes Groups characters of four hex digits each and ends the name. FALSE at a group holding
// anything but hex digits, with the name ended before it.
STATIC BOOLEAN DecodeNameGroups(OUT CHAR16 *Name, IN CONST CHAR16 *Digits, IN UINTN Groups) {
  UINTN Group;
  for (Group = 0; Group < Groups; Group++) {
    if (!DecodeNameChar(Digits + Group * HEX_DIGITS_PER_CHAR, &Name[Group])) {
      break;
    }
  }
  Name[Group] = 0;
  return Group == Groups;
}

// The name in DigitLength characters of Digits; digits beyond the last whole group are ignored.
// A group holding anything but hex digits fails with EFI_INVALID_PARAMETER.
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
  if (!DecodeNameGroups(Name, Digits, Groups)) {
    return EFI_INVALID_PARAMETER;
  }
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

// Decodes the name digits up to the "&" that ends them into Name, at most Capacity characters.
// EFI_BUFFER_TOO_SMALL when the name is longer; EFI_INVALID_PARAMETER when it is empty, holds a
// NUL, a part group or anything but hex digits, or is not ended by an "&". *End: that "&".
STATIC EFI_STATUS DecodeHeaderName(IN CONST CHAR16 *Digits, OUT CHAR16 *Name, IN UINTN Capacity,
                                   OUT CONST CHAR16 **End) {
  UINTN Groups = 0;
  CONST CHAR16 *At = Digits;
  while (*At != u'&') {
    if (Groups == Capacity) {
      return EFI_BUFFER_TOO_SMALL;
    }
    // The terminator, an "&" inside a group and any other non-digit stop the decoding here.
    if (!DecodeNameChar(At, &Name[Groups]) || Name[Groups] == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Groups++;
    At += HEX_DIGITS_PER_CHAR;
  }
  Name[Groups] = 0;
  *End = At;
  return Groups == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Reads the <ConfigHdr> in one forward pass: the GUID, and the name into Name (made large enough
// when it does not fit). *Fault as for ParseConfigHeader.
STATIC EFI_STATUS DecodeConfigHeader(IN CONST CHAR16 *Request, OUT EFI_GUID *Guid, IN OUT SCRATCH_BUFFER *Name,
                                     OUT CONST CHAR16 **Fault) {
  *Fault = Request;
  // The GUID pair: a fault there is reported at the start, one in the NAME pair at its "&".
  if (!HasLiteral(Request, u"GUID=", HDR_GUID_VALUE)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Decoded;
  if (!DecodeHexDigits((UINT8 *)&Decoded, Request + HDR_GUID_VALUE, HDR_GUID_DIGITS) ||
      Request[HDR_NAME_PAIR] != u'&') {
    return EFI_INVALID_PARAMETER;
  }
  *Fault = Request + HDR_NAME_PAIR;
  if (!HasLiteral(Request + HDR_NAME_PAIR, u"&NAME=", HDR_NAME_VALUE - HDR_NAME_PAIR)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Digits = Request + HDR_NAME_VALUE;
  CONST CHAR16 *End = NULL;
  EFI_STATUS Status = DecodeHeaderName(Digits, (CHAR16 *)Name->Data, Name->Size / sizeof(CHAR16) - 1, &End);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Rare: a name too long for the scratch. Room for every digit before the "&", then again.
    UINTN DigitLength = 0;
    while (Digits[DigitLength] != u'&' && Digits[DigitLength] != 0) {
      DigitLength++;
    }
    UINTN Capacity = DigitLength / HEX_DIGITS_PER_CHAR;
    Status = ScratchReserve(Name, (Capacity + 1) * sizeof(CHAR16))
                 ? DecodeHeaderName(Digits, (CHAR16 *)Name->Data, Capacity, &End)
                 : EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    return EFI_INVALID_PARAMETER;
  }
  *Guid = Decoded;
  *Fault = End;
  return EFI_SUCCESS;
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
  SCRATCH_BUFFER Decoded;
  ScratchInit(&Decoded);
  CONST CHAR16 *At = Request;
  EFI_STATUS Status = DecodeConfigHeader(Request, Guid, &Decoded, &At);
  if (!EFI_ERROR(Status)) {
    *Name = (CHAR16 *)AllocateCopyPool(StrSize((CHAR16 *)Decoded.Data), Decoded.Data);
    Status = *Name == NULL ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  ScratchRelease(&Decoded);
  if (Fault != NULL) {
    *Fault = At;
  }
  return Status;
}

// Whether the request names blocks ("OFFSET" anywhere from At, the "&" after the name); when it
// does not, *End is its terminator. The browser's request is the header, a PATH of hex digits,
// then its first "&OFFSET=": that place is looked at first, anything else is searched whole.
STATIC BOOLEAN NamesBlocks(IN CONST CHAR16 *At, OUT CONST CHAR16 **End) {
  STATIC CONST CHAR16 PathPair[] = u"&PATH=";
  STATIC CONST CHAR16 Offset[] = u"OFFSET";
  if (HasLiteral(At, PathPair, ARRAY_SIZE(PathPair) - 1)) {
    CONST CHAR16 *Scan = At + ARRAY_SIZE(PathPair) - 1;
    while (HexValue(*Scan) != HEX_NOT_DIGIT) {
      Scan++;
    }
    if (*Scan == 0) {
      *End = Scan;
      return FALSE;
    }
    if (*Scan == u'&' && HasLiteral(Scan + 1, Offset, ARRAY_SIZE(Offset) - 1)) {
      return TRUE;
    }
  }
  if (StrStr(At, Offset) != NULL) {
    return TRUE;
  }
  *End = At + StrLen(At);
  return FALSE;
}

// Reads a variable into Data (made large enough): one GetVariable when it fits, a second one
// into pool of the size the first reported otherwise.
STATIC EFI_STATUS ReadVariable(IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, OUT UINT32 *Attributes OPTIONAL,
                               IN OUT SCRATCH_BUFFER *Data, OUT UINTN *Size) {
  *Size = Data->Size;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, Size, Data->Data);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Status = ScratchReserve(Data, *Size) ? gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, Size,
                                                            Data->Data)
                                         : EFI_OUT_OF_RESOURCES;
  }
  return Status;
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
  SCRATCH_BUFFER Name;
  SCRATCH_BUFFER Data;
  ScratchInit(&Name);
  ScratchInit(&Data);
  CONST CHAR16 *At = Request;
  UINTN DataSize = 0;
  EFI_STATUS Status = DecodeConfigHeader(Request, &Guid, &Name, &At);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)At;
  } else {
    Status = ReadVariable((CONST CHAR16 *)Name.Data, &Guid, NULL, &Data, &DataSize);
  }
  if (EFI_ERROR(Status)) {
    ScratchRelease(&Name);
    ScratchRelease(&Data);
    return Status;
  }

  CONST CHAR16 *End = NULL;
  if (NamesBlocks(At, &End)) {
    Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request, (CONST UINT8 *)Data.Data, DataSize, Results,
                                              Progress);
  } else {
    // A header alone asks for the whole varstore: every byte of the variable is answered.
    STATIC CONST CHAR16 WholeFormat[] = u"&OFFSET=0&WIDTH=%lx";
    UINTN RequestLength = (UINTN)(End - Request);
    UINTN WholeSize = (RequestLength + ARRAY_SIZE(WholeFormat) + 2 * sizeof(UINTN)) * sizeof(CHAR16);
    CHAR16 *Whole = (CHAR16 *)AllocatePool(WholeSize);
    if (Whole == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem(Whole, Request, RequestLength * sizeof(CHAR16));
      UnicodeSPrint(Whole + RequestLength, WholeSize - RequestLength * sizeof(CHAR16), WholeFormat, (UINT64)DataSize);
      EFI_STRING WholeProgress = NULL;
      Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Whole, (CONST UINT8 *)Data.Data, DataSize, Results,
                                                &WholeProgress);
      FreePool(Whole);
    }
    if (!EFI_ERROR(Status)) {
      *Progress = Request + RequestLength;
    }
  }
  ScratchRelease(&Name);
  ScratchRelease(&Data);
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
  SCRATCH_BUFFER Name;
  SCRATCH_BUFFER Buffer;
  SCRATCH_BUFFER Original;
  ScratchInit(&Name);
  ScratchInit(&Buffer);
  ScratchInit(&Original);
  CONST CHAR16 *At = Configuration;
  EFI_STATUS Status = DecodeConfigHeader(Configuration, &Guid, &Name, &At);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)At;
    ScratchRelease(&Name);
    return Status;
  }
  CONST CHAR16 *VariableName = (CONST CHAR16 *)Name.Data;
  // Read only: the browser may send it back, it is never written.
  if (StrCmp(VariableName, FACTORY_CONFIG_FLAGS_VARIABLE_NAME) == 0) {
    ScratchRelease(&Name);
    return EFI_SUCCESS;
  }

  UINT32 Attributes = 0;
  UINTN Size = 0;
  // A variable that does not exist is not routed: its EFI_NOT_FOUND is the answer.
  Status = ReadVariable(VariableName, &Guid, &Attributes, &Buffer, &Size);
  // Without the copy the data counts as changed.
  BOOLEAN HaveOriginal = FALSE;
  if (!EFI_ERROR(Status)) {
    HaveOriginal = ScratchReserve(&Original, Size);
    if (HaveOriginal) {
      CopyMem(Original.Data, Buffer.Data, Size);
    }
    // The variable keeps its size: BlockSize comes back as the highest byte written.
    UINTN BlockSize = Size;
    Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, (UINT8 *)Buffer.Data, &BlockSize,
                                              Progress);
  }
  if (!EFI_ERROR(Status) && (!HaveOriginal || (Size != 0 && CompareMem(Original.Data, Buffer.Data, Size) != 0))) {
    Status = WriteRoutedVariable(VariableName, &Guid, Attributes, Size, Buffer.Data);
  }
  // A failed save leaves the commit pending for the next one.
  if (!EFI_ERROR(Status) && mPendingSecurityOptions != 0) {
    UINT8 Commit = mPendingSecurityOptions;
    mPendingSecurityOptions = 0;
    EndCredentialTransaction(Commit);
  }
  ScratchRelease(&Original);
  ScratchRelease(&Buffer);
  ScratchRelease(&Name);
  return Status;
}
