// Editors of the machine-identity fields: each edits one field of its whole store.
#include "MachineUniqueData.h"

#include "Dialogs.h"
#include "SetupForms.h"
#include "SetupPages.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupSmmMessages.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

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
    if (Field.FieldOffset + Field.MaxChars * sizeof(CHAR16) > Field.StoreSize || Field.FieldOffset % 2 != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(IdentityFieldsFit(), "mIdentityFields");

// These stores have no question in any formset, and a standard browser serves a store only
// through the bytes its questions show: it neither hands them out nor writes them on a save.
// So the editor starts from the browser's copy where the browser has one, else from the stored
// variable, and a confirmed edit is written at once, the way a save writes it, and handed to
// the browser's copy too where there is one, so that it shows what is stored.
STATIC EFI_STATUS ReadIdentityStore(IN EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                                    OUT UINT8 **Store) {
  EFI_STATUS Status = AllocateBrowserStoreCopy(StoreGuid, StoreName, StoreSize, (VOID **)Store);
  if (Status != EFI_NOT_FOUND) {
    return Status;
  }
  *Store = (UINT8 *)AllocateZeroPool(StoreSize);
  if (*Store == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A variable of another size is taken as far as it goes; a missing one reads as zeros.
  VOID *Data = NULL;
  UINTN DataSize = 0;
  Status = GetVariable2(StoreName, StoreGuid, &Data, &DataSize);
  if (Status == EFI_SUCCESS && Data != NULL) {
    CopyMem(*Store, Data, MIN(DataSize, StoreSize));
  } else if (Status != EFI_NOT_FOUND) {
    FreePool(*Store);
    *Store = NULL;
    return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  }
  if (Data != NULL) {
    FreePool(Data);
  }
  return EFI_SUCCESS;
}

STATIC EFI_STATUS WriteIdentityStore(IN EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                                     IN UINT8 *Store) {
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  UINTN Size = 0;
  (VOID)gRT->GetVariable((CHAR16 *)StoreName, StoreGuid, &Attributes, &Size, NULL);
  EFI_STATUS Status = WriteRoutedVariable(StoreName, StoreGuid, Attributes, StoreSize, Store);
  if (!EFI_ERROR(Status)) {
    (VOID)SetBrowserStore(StoreGuid, StoreName, StoreSize, Store);
  }
  return Status;
}

// The platform's verdict on a feature byte string (the SMM service checks its CRC): 0 is valid.
STATIC EFI_STATUS CheckFeatureByte(IN CHAR16 *Store, IN UINTN StoreSize) {
  MANUFACTURING_WRITE_REQUEST Request;
  ZeroMem(&Request, sizeof(Request));
  Request.Command = MANUFACTURING_COMMAND_CHECK_FEATURE_BYTES;
  Request.Data = Store;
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
  EFI_STATUS Status = ReadIdentityStore(Field->StoreGuid, Field->StoreName, Field->StoreSize, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Prompt = GetSharedSetupString(Field->PromptId);
  Status = EditSetupString((CHAR16 *)(Store + Field->FieldOffset), Field->MaxChars, Prompt, Field->ShowClearHint);
  if (Status == EFI_SUCCESS && Field->CheckFeatureByte) {
    if (CheckFeatureByte((CHAR16 *)Store, Field->StoreSize) != EFI_SUCCESS) {
      (VOID)ShowMessageBox(STR_FEATURE_BYTE, 0, 0, STR_OK, 1, (UINTN)STR_INVALID_FEATURE_BYTE);
      Status = EFI_CRC_ERROR;
    }
  }
  if (Status == EFI_SUCCESS) {
    Status = WriteIdentityStore(Field->StoreGuid, Field->StoreName, Field->StoreSize, Store);
  }
  if (Prompt != NULL) {
    FreePool(Prompt);
  }
  FreePool(Store);
  return Status;
}

EFI_STATUS BytesToHexString(OUT CHAR16 *Text, IN OUT UINTN *TextChars, IN CONST UINT8 *Bytes, IN UINTN Count) {
  STATIC CONST CHAR16 Digits[] = u"0123456789ABCDEF";
  if (TextChars == NULL || Bytes == NULL || Count > (MAX_UINTN - 1) / 2) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Room = *TextChars;
  *TextChars = 2 * Count + 1;
  if (Room < 2 * Count + 1) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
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
  EFI_STATUS Status = ReadIdentityStore(&gManufacturingVariableGuid, SMBIOS_UUID_OVERRIDE_VARIABLE_NAME,
                                        sizeof(SMBIOS_UUID_OVERRIDE_DATA), &Uuid);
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
    UINTN Length = sizeof(Bytes);
    ZeroMem(Bytes, sizeof(Bytes));
    if (HexStringToBytes(Bytes, &Length, Text, NULL) != EFI_SUCCESS || Length != MACHINE_UUID_SIZE ||
        AllBytesAre(Bytes, sizeof(Bytes), 0xFF) || AllBytesAre(Bytes, sizeof(Bytes), 0x00)) {
      Status = EFI_INVALID_PARAMETER;
      goto Done;
    }
    Status = WriteIdentityStore(&gManufacturingVariableGuid, SMBIOS_UUID_OVERRIDE_VARIABLE_NAME,
                                sizeof(SMBIOS_UUID_OVERRIDE_DATA), Bytes);
  }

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
