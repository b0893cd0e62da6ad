// Identity lines from the manufacturing variables: the feature byte over up to five lines, the
// build id, the machine UUID and the SMBIOS UUID chosen in setup.
#include "SetupInfo.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>

#define FEATURE_LINE_CHARS 50
#define FEATURE_LINES 5
#define IDENTITY_TEXT_BUFFER 100

STATIC CONST UINT32 mFeatureLineIndices[FEATURE_LINES] = {15, 16, 17, 18, 19};

// The text at the start of a variable's data as a terminated pool copy of at most MaxChars
// characters: a text that fills its field without a terminator ends at the field's last character.
STATIC CHAR16 *BoundedText(IN CONST VOID *Data, IN UINTN DataSize, IN UINTN MaxChars) {
  UINTN Chars = DataSize / sizeof(CHAR16);
  UINTN Length = StrnLenS((CONST CHAR16 *)Data, Chars < MaxChars + 1 ? Chars : MaxChars + 1);
  if (Length > MaxChars) {
    Length = MaxChars;
  }
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool((Length + 1) * sizeof(CHAR16));
  if (Text != NULL) {
    CopyMem(Text, Data, Length * sizeof(CHAR16));
  }
  return Text;
}

VOID SplitFeatureLines(IN OUT CHAR16 *String, IN CONST UINT32 *Indices) {
  UINT8 Flags[MEM_FLAGS_SIZE];
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadMemFlags(Flags, &Attributes))) {
    return;
  }
  UINTN Length = StrLen(String);
  if (Length > FEATURE_LINES * FEATURE_LINE_CHARS - 1) {
    Length = FEATURE_LINES * FEATURE_LINE_CHARS - 1;
    String[Length] = 0;
  }
  if (Length <= FEATURE_LINE_CHARS) {
    Flags[MEM_FLAGS_FEATURE_LINES] = 1;
  } else {
    UINTN Lines = (Length + FEATURE_LINE_CHARS - 1) / FEATURE_LINE_CHARS;
    Flags[MEM_FLAGS_FEATURE_LINES] = (UINT8)Lines;
    UINTN Starts[FEATURE_LINES];
    UINTN Start = 0;
    for (UINTN Line = 0; Line < Lines; Line++) {
      Starts[Line] = Start;
      Start += Length / Lines + (Line < Length % Lines ? 1 : 0);
    }
    // From the last line back, so each line's text ends where the next one was cut off.
    for (UINTN Line = Lines; Line-- > 0;) {
      (VOID)SetTokenText(Indices[Line], String + Starts[Line]);
      String[Starts[Line]] = 0;
    }
  }
  (VOID)WriteMemFlags(Flags, Attributes);
}

VOID WriteFeatureByteStrings(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate) {
  VOID *Data = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(FACTORY_CONFIG_VARIABLE_NAME, &gManufacturingVariableGuid, &Data, &Size))) {
    return;
  }
  CHAR16 *Text = BoundedText(Data, Size, sizeof(FACTORY_CONFIG_DATA) / sizeof(CHAR16) - 1);
  FreePool(Data);
  if (Text == NULL) {
    return;
  }
  if (!EFI_ERROR(StringUpdate->UpdateString(15, Text))) {
    SplitFeatureLines(Text, mFeatureLineIndices);
  }
  FreePool(Text);
}

VOID WriteBuildIdString(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate) {
  VOID *Data = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(BUILD_ID_VARIABLE_NAME, &gManufacturingVariableGuid, &Data, &Size))) {
    return;
  }
  CHAR16 *Text = BoundedText(Data, Size, sizeof(BUILD_ID_DATA) / sizeof(CHAR16) - 1);
  FreePool(Data);
  (VOID)UpdateInfoString(StringUpdate, 20, Text);
}

// The 16 bytes at Offset of a variable as a GUID, when the variable holds them.
STATIC BOOLEAN ReadVariableGuid(IN CONST CHAR16 *Name, IN UINTN Offset, OUT EFI_GUID *Guid) {
  VOID *Data = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(Name, &gManufacturingVariableGuid, &Data, &Size))) {
    return FALSE;
  }
  BOOLEAN Found = Size >= Offset + sizeof(EFI_GUID);
  if (Found) {
    CopyMem(Guid, (UINT8 *)Data + Offset, sizeof(EFI_GUID));
  }
  FreePool(Data);
  return Found;
}

STATIC BOOLEAN IsUnsetUuid(IN CONST EFI_GUID *Guid) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Guid;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Bytes[Index] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID WriteIdentityStrings(IN SETUP_STRING_UPDATE_PROTOCOL *StringUpdate) {
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(IDENTITY_TEXT_BUFFER);
  if (Text == NULL) {
    return;
  }
  EFI_GUID Uuid;
  if (ReadVariableGuid(MACHINE_UNIQUE_DATA_VARIABLE_NAME, OFFSET_OF(MACHINE_UNIQUE_DATA, Uuid), &Uuid)) {
    UnicodeSPrint(Text, IDENTITY_TEXT_BUFFER, u"%g", &Uuid);
    (VOID)StringUpdate->UpdateString(8, Text);
  }
  BOOLEAN SmbiosUuidShown = FALSE;
  if (ReadVariableGuid(SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, 0, &Uuid) && !IsUnsetUuid(&Uuid)) {
    UnicodeSPrint(Text, IDENTITY_TEXT_BUFFER, u"%g", &Uuid);
    (VOID)StringUpdate->UpdateString(121, Text);
    SmbiosUuidShown = TRUE;
  }
  UINT8 Flags[MEM_FLAGS_SIZE];
  UINT32 Attributes = 0;
  if (!EFI_ERROR(ReadMemFlags(Flags, &Attributes))) {
    Flags[MEM_FLAGS_SMBIOS_UUID] = (QueryFactoryMode() || SmbiosUuidShown) ? 1 : 0;
    (VOID)WriteMemFlags(Flags, Attributes);
  }
  FreePool(Text);
}
