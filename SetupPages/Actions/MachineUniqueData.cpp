// Editors of the machine-identity fields on the browser's copy of their stores; the browser
// writes a store when the user saves.
#include "MachineUniqueData.h"

#include "Dialogs.h"
#include "SetupForms.h"
#include "SetupPages.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupSmmMessages.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

// One row ties a question to the string it edits: which store to copy, where the string lies in it
// and what the edit must pass. StoreSize covers the whole store because stores are read and
// written whole. FieldOffset counts bytes but MaxChars counts CHAR16 units, so MaxChars must be
// doubled before the two are added.
typedef struct {
  EFI_QUESTION_ID QuestionId;
  EFI_STRING_ID PromptId;
  EFI_GUID *StoreGuid;
  CONST CHAR16 *StoreName;
  UINT16 StoreSize;
  UINT16 FieldOffset;  // bytes
  UINT16 MaxChars;     // the editor's width, terminator included
  UINT8 ShowClearHint;
  BOOLEAN CheckFeatureByte;  // the platform's SMM service must accept the string
} IDENTITY_FIELD;

// A further text field needs only a row here. The MACHINE_UNIQUE_DATA rows share one store and
// differ in offset and width. Being constexpr, the table can be checked while compiling.
STATIC constexpr IDENTITY_FIELD mIdentityFields[] = {
    {0x1008, STR_FEATURE_BYTE, &gManufacturingVariableGuid, FACTORY_CONFIG_VARIABLE_NAME, sizeof(FACTORY_CONFIG_DATA),
     OFFSET_OF(FACTORY_CONFIG_DATA, FeatureBytes), sizeof(FACTORY_CONFIG_DATA) / sizeof(CHAR16), 0, TRUE},
    {0x1009, STR_BUILD_ID, &gManufacturingVariableGuid, BUILD_ID_VARIABLE_NAME, sizeof(BUILD_ID_DATA),
     OFFSET_OF(BUILD_ID_DATA, BuildId), BUILD_ID_EDIT_CHARS, 1, FALSE},
    {0x100a, STR_SERIAL_NUMBER, &gManufacturingVariableGuid, MACHINE_UNIQUE_DATA_VARIABLE_NAME,
     sizeof(MACHINE_UNIQUE_DATA), OFFSET_OF(MACHINE_UNIQUE_DATA, SerialNumber), MUD_SERIAL_NUMBER_CHARS, 1, FALSE},
    {0x100b, STR_SKU_NUMBER, &gManufacturingVariableGuid, MACHINE_UNIQUE_DATA_VARIABLE_NAME,
     sizeof(MACHINE_UNIQUE_DATA), OFFSET_OF(MACHINE_UNIQUE_DATA, SkuNumber), MUD_SKU_NUMBER_CHARS, 1, FALSE},
    {0x100c, STR_PRODUCT_FAMILY_EDIT, &gManufacturingVariableGuid, MACHINE_UNIQUE_DATA_VARIABLE_NAME,
     sizeof(MACHINE_UNIQUE_DATA), OFFSET_OF(MACHINE_UNIQUE_DATA, ProductFamily), MUD_PRODUCT_FAMILY_CHARS, 1, FALSE},
    {0x100d, STR_SYSTEM_BOARD_CT_NUMBER, &gManufacturingVariableGuid, MACHINE_UNIQUE_DATA_VARIABLE_NAME,
     sizeof(MACHINE_UNIQUE_DATA), OFFSET_OF(MACHINE_UNIQUE_DATA, SystemBoardCtNumber), MUD_BOARD_CT_NUMBER_CHARS, 1,
     FALSE},
    {0x100e, STR_PRODUCT_NAME, &gManufacturingVariableGuid, MACHINE_UNIQUE_DATA_VARIABLE_NAME,
     sizeof(MACHINE_UNIQUE_DATA), OFFSET_OF(MACHINE_UNIQUE_DATA, ProductName), MUD_PRODUCT_NAME_CHARS, 1, FALSE},
    {0x2000, STR_ASSET_TRACKING_NUMBER, &gSetupVariableGuid, ASSET_TAGS_VARIABLE_NAME, sizeof(ASSET_TAGS_DATA),
     OFFSET_OF(ASSET_TAGS_DATA, AssetTrackingNumber), ASSET_TAG_CHARS, 1, FALSE},
    {0x2005, STR_OWNERSHIP_TAG, &gSetupVariableGuid, ASSET_TAGS_VARIABLE_NAME, sizeof(ASSET_TAGS_DATA),
     OFFSET_OF(ASSET_TAGS_DATA, OwnershipTag), ASSET_TAG_CHARS, 1, FALSE},
};

// Every field lies inside its store.
STATIC constexpr BOOLEAN IdentityFieldsFit() {
  for (CONST IDENTITY_FIELD &Field : mIdentityFields) {
    // A 16-character field at offset 32 ends at 32 + 16 * 2 = 64, so it fits a 64-byte store but
    // fails a 62-byte one. An even offset keeps the CHAR16 pointer made from it aligned.
    if (Field.FieldOffset + Field.MaxChars * sizeof(CHAR16) > Field.StoreSize || Field.FieldOffset % 2 != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(IdentityFieldsFit(), "mIdentityFields");

// The platform's verdict on a feature byte string (the SMM service checks its CRC): 0 is valid.
STATIC EFI_STATUS CheckFeatureByte(IN CHAR16 *Store, IN UINTN StoreSize) {
  MANUFACTURING_WRITE_REQUEST Request;
  ZeroMem(&Request, sizeof(Request));
  Request.Command = MANUFACTURING_COMMAND_CHECK_FEATURE_BYTES;
  Request.Data = Store;
  // Preset to a refusal: the result of the send is ignored, so a request that is not answered must
  // still read as an invalid string.
  Request.Status = EFI_INVALID_PARAMETER;
  (VOID)SendManufacturingRequest(&Request, StoreSize);
  return Request.Status;
}

EFI_STATUS EditMachineIdentityField(IN EFI_QUESTION_ID QuestionId) {
  CONST IDENTITY_FIELD *Field = NULL;
  for (UINTN Row = 0; Row < ARRAY_SIZE(mIdentityFields); Row++) {
    if (mIdentityFields[Row].QuestionId == QuestionId) {
      Field = &mIdentityFields[Row];
      break;
    }
  }
  if (Field == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  UINT8 *Store = NULL;
  // The whole store is copied, not just the field, because it is also written back whole: changing
  // the serial number must carry the SKU number and its other neighbours along unchanged.
  EFI_STATUS Status = AllocateBrowserStoreCopy(Field->StoreGuid, Field->StoreName, Field->StoreSize, (VOID **)&Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Prompt = GetSharedSetupString(Field->PromptId);
  Status = EditSetupString((CHAR16 *)(Store + Field->FieldOffset), Field->MaxChars, Prompt, Field->ShowClearHint);
  if (Status == EFI_SUCCESS && Field->CheckFeatureByte) {
    // The check gets the start of the store, not the field. Both are the same here: this row's
    // MaxChars spans the whole store, so the static_assert admits only offset 0.
    if (CheckFeatureByte((CHAR16 *)Store, Field->StoreSize) != EFI_SUCCESS) {
      (VOID)ShowMessageBox(STR_FEATURE_BYTE, 0, 0, STR_OK, 1, (UINTN)STR_INVALID_FEATURE_BYTE);
      Status = EFI_CRC_ERROR;
    }
  }
  if (Status == EFI_SUCCESS) {
    // Reached only after a confirmed edit and, where asked for, an accepted check, so a cancelled
    // or refused string stays in the private copy and is dropped with it.
    Status = SetBrowserStore(Field->StoreGuid, Field->StoreName, Field->StoreSize, Store);
  }
  if (Prompt != NULL) {
    FreePool(Prompt);
  }
  FreePool(Store);
  return Status;
}

EFI_STATUS BytesToHexString(OUT CHAR16 *Text, IN OUT UINTN *TextChars, IN CONST UINT8 *Bytes, IN UINTN Count) {
  STATIC CONST CHAR16 Digits[] = u"0123456789ABCDEF";
  // The limit on Count keeps 2 * Count + 1 from wrapping around, which would let a huge Count pass
  // the room check below.
  if (TextChars == NULL || Bytes == NULL || Count > (MAX_UINTN - 1) / 2) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Room = *TextChars;
  *TextChars = 2 * Count + 1;
  if (Room < 2 * Count + 1) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked only after the room, so a caller can pass NULL with a room of 0 to learn the size: 16
  // bytes answer 33.
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // 0x3F gives '3' from the high nibble and 'F' from the low one.
    Text[2 * Index] = Digits[Bytes[Index] >> 4];
    Text[2 * Index + 1] = Digits[Bytes[Index] & 0x0F];
  }
  Text[2 * Count] = CHAR_NULL;
  return EFI_SUCCESS;
}

// TRUE when all Size bytes equal Value.
STATIC BOOLEAN AllBytesAre(IN CONST UINT8 *Bytes, IN UINTN Size, IN UINT8 Value) {
  for (UINTN Index = 0; Index < Size; Index++) {
    if (Bytes[Index] != Value) {
      return FALSE;
    }
  }
  return TRUE;
}

#define UUID_TEXT_CHARS (2 * MACHINE_UUID_SIZE + 1)

EFI_STATUS EditSmbiosUuid(VOID) {
  UINT8 *Uuid = NULL;
  EFI_STATUS Status = AllocateBrowserStoreCopy(&gManufacturingVariableGuid, SMBIOS_UUID_OVERRIDE_VARIABLE_NAME,
                                               sizeof(SMBIOS_UUID_OVERRIDE_DATA), (VOID **)&Uuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(UUID_TEXT_CHARS * sizeof(CHAR16));
  CHAR16 *Prompt = NULL;
  if (Text == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }
  // None chosen yet: an empty current setting.
  if (!AllBytesAre(Uuid, MACHINE_UUID_SIZE, 0xFF)) {
    // An all-0xFF UUID skips this block and leaves the zeroed Text as an empty string.
    UINTN TextChars = UUID_TEXT_CHARS;
    Status = BytesToHexString(Text, &TextChars, Uuid, MACHINE_UUID_SIZE);
    if (EFI_ERROR(Status)) {
      goto Done;
    }
  }
  Prompt = GetSharedSetupString(STR_SMBIOS_UUID);
  Status = EditSetupString(Text, UUID_TEXT_CHARS, Prompt, 1);
  if (Status != EFI_SUCCESS) {
    goto Done;
  }

  {
    // Exactly 16 bytes: 31 or 32 leading digits (the text holds at most 32).
    UINT8 Bytes[MACHINE_UUID_SIZE];
    // In: the room in Bytes; out: the bytes decoded. The block around these variables lets the
    // earlier jumps to Done compile, as C++ forbids jumping past an initialised variable in the
    // same scope.
    UINTN Length = sizeof(Bytes);
    ZeroMem(Bytes, sizeof(Bytes));
    // 30 digits make only 15 bytes and are refused. SMBIOS reserves all 0xFF and all 0x00 for a
    // UUID that is not present, so neither can be entered as a real one.
    if (HexStringToBytes(Bytes, &Length, Text, NULL) != EFI_SUCCESS || Length != MACHINE_UUID_SIZE ||
        AllBytesAre(Bytes, sizeof(Bytes), 0xFF) || AllBytesAre(Bytes, sizeof(Bytes), 0x00)) {
      Status = EFI_INVALID_PARAMETER;
      goto Done;
    }
    Status = SetBrowserStore(&gManufacturingVariableGuid, SMBIOS_UUID_OVERRIDE_VARIABLE_NAME,
                             sizeof(SMBIOS_UUID_OVERRIDE_DATA), Bytes);
  }

// Uuid is allocated on every path to this label, while Text and Prompt may still be NULL.
Done:
  if (Prompt != NULL) {
    FreePool(Prompt);
  }
  if (Text != NULL) {
    FreePool(Text);
  }
  FreePool(Uuid);
  return Status;
}
