// The six record builders: each fills the strings of its row and patches its template, from the
// driver's string package, the firmware identification block, the machine-identity variables,
// dynamic PCDs and platform services.
#include "SmbiosRecords.h"

#include <Guid/PlatformTokenSpace.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SetupLanguage.h>
#include <Protocol/SetupStringUpdate.h>

#define PRINT_BUFFER_SIZE 200
#define BUILD_NUMBER_TEXT_SIZE 10  // four CHAR16 digits and NUL
#define MUD_VARIABLE_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// A text field of the pool copy of "DZ_MUD", or NULL without one. The copy is pool memory and
// every field starts at an even offset, so the CHAR16 view is aligned.
#define MUD_FIELD(Field) \
  (mMud != NULL ? (CONST CHAR16 *)((CONST UINT8 *)mMud + OFFSET_OF(MACHINE_UNIQUE_DATA, Field)) : NULL)

static BOOLEAN IsUuidUnassigned(IN CONST UINT8 *Uuid) {
  for (UINTN Index = 0; Index < MACHINE_UUID_SIZE; Index++) {
    if (Uuid[Index] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

static CHAR8 *AllocateAsciiCopy(IN CONST CHAR8 *Text) { return (CHAR8 *)AllocateCopyPool(AsciiStrSize(Text), Text); }

// The maker's name as the record's string 1, a blank when the package has none (the record
// keeps its string numbers); the slot stays NULL only when memory runs out.
static VOID SetMakerString(IN OUT CHAR8 **Slot, OUT CHAR16 **Maker OPTIONAL) {
  CHAR16 *Text = GetMakerString();
  (VOID)UnicodeToSmbiosAscii(Text != NULL ? Text : u"", MAX_UINTN, Slot);
  if (Maker != NULL) {
    *Maker = Text;
  } else if (Text != NULL) {
    FreePool(Text);
  }
}

static BOOLEAN GetFirmwareIdVersion(OUT FIRMWARE_ID_VERSION *Version) {
  FIRMWARE_ID_BLOCK_PROTOCOL *Block = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gFirmwareIdBlockProtocolGuid, NULL, (VOID **)&Block)) || Block == NULL ||
      Block->GetVersion == NULL) {
    return FALSE;
  }
  return !EFI_ERROR(Block->GetVersion(Version));
}

VOID PublishBuildNumber(IN CONST FIRMWARE_ID_VERSION *Version) {
  SETUP_STRING_UPDATE_PROTOCOL *StringUpdate = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gSetupStringUpdateProtocolGuid, NULL, (VOID **)&StringUpdate)) ||
      StringUpdate == NULL) {
    return;
  }
  CHAR16 *Text = (CHAR16 *)AllocateZeroPool(BUILD_NUMBER_TEXT_SIZE);
  if (Text == NULL) {
    return;
  }
  UnicodeSPrint(Text, BUILD_NUMBER_TEXT_SIZE, u"%04d", (UINT32)Version->BuildNumber);
  (VOID)StringUpdate->UpdateString(SETUP_STRING_INDEX_BUILD_NUMBER, Text);
  UINTN Size = BUILD_NUMBER_TEXT_SIZE;
  (VOID)LibPcdSetPtrS(PCD_TOKEN_BUILD_NUMBER_STRING, &Size, Text);
  FreePool(Text);
}

VOID BuildBiosInformation(VOID) {
  mBiosInformation.BiosSize = 0xFF;           // the size is in Extended BIOS ROM Size
  mBiosInformation.ExtendedBiosSize = 0x0020; // 32 MiB

  CHAR16 *Maker = NULL;
  SetMakerString(&mBiosInformationStrings[0], &Maker);
  if (Maker != NULL) {
    UINTN Size = StrSize(Maker);
    (VOID)LibPcdSetPtrS(PCD_TOKEN_VENDOR_NAME_STRING, &Size, Maker);
  }

  FIRMWARE_ID_VERSION Version;
  if (GetFirmwareIdVersion(&Version)) {
    (VOID)LibPcdSet16S(PCD_TOKEN_LEADING_VERSION, Version.LeadingVersion);
    (VOID)LibPcdSet16S(PCD_TOKEN_MAJOR_VERSION, Version.MajorVersion);
    mBiosInformation.SystemBiosMajorRelease = (UINT8)Version.MajorVersion;
    mBiosInformation.SystemBiosMinorRelease = (UINT8)Version.MinorVersion;
    UINT32 Packed = ((((UINT32)Version.LeadingVersion << 8) | Version.MajorVersion) << 8) | Version.MinorVersion;
    (VOID)LibPcdSet32S(PCD_TOKEN_FIRMWARE_VERSION, Packed);

    // The family id is bounded by its field; bytes a record string cannot carry are replaced.
    CHAR8 FamilyId[FIRMWARE_ID_FAMILY_ID_SIZE + 1];
    UINTN Length = 0;
    while (Length < FIRMWARE_ID_FAMILY_ID_SIZE && Version.FamilyId[Length] != 0) {
      UINT8 Byte = (UINT8)Version.FamilyId[Length];
      FamilyId[Length] = (Byte >= 0x20 && Byte <= 0x7E) ? (CHAR8)Byte : SMBIOS_REPLACEMENT_CHAR;
      Length++;
    }
    FamilyId[Length] = 0;

    UINTN VersionSize = Length + PRINT_BUFFER_SIZE + 1;
    CHAR8 *VersionText = (CHAR8 *)AllocateZeroPool(VersionSize);
    if (VersionText != NULL) {
      AsciiSPrint(VersionText, VersionSize, "%a Ver. %02d.%02d.%02d", FamilyId, (UINT32)Version.LeadingVersion,
                  (UINT32)Version.MajorVersion, (UINT32)Version.MinorVersion);
      mBiosInformationStrings[1] = VersionText;
    }
    CHAR8 *DateText = (CHAR8 *)AllocateZeroPool(PRINT_BUFFER_SIZE);
    if (DateText != NULL) {
      AsciiSPrint(DateText, PRINT_BUFFER_SIZE, "%02d/%02d/%04d", (UINT32)Version.ReleaseMonth,
                  (UINT32)Version.ReleaseDay, Version.ReleaseYear);
      mBiosInformationStrings[2] = DateText;
    }
    PublishBuildNumber(&Version);
  } else {
    // No identification block on this platform: blank version and date keep the record whole.
    mBiosInformationStrings[1] = AllocateAsciiCopy(" ");
    mBiosInformationStrings[2] = AllocateAsciiCopy(" ");
  }

  if (Maker != NULL) {
    FreePool(Maker);
  }
}

VOID BuildSystemInformation(VOID) {
  SetMakerString(&mSystemInformationStrings[0], NULL);
  (VOID)MudStringToAscii(MUD_FIELD(ProductName), MUD_PRODUCT_NAME_CHARS, MUD_PRODUCT_NAME_CHARS,
                         &mSystemInformationStrings[1]);
  mSystemInformationStrings[2] = AllocateAsciiCopy("TQVMR");
  (VOID)MudStringToAscii(MUD_FIELD(SerialNumber), MUD_SERIAL_NUMBER_CHARS, MUD_SERIAL_NUMBER_CHARS,
                         &mSystemInformationStrings[3]);
  (VOID)MudStringToAscii(MUD_FIELD(SkuNumber), MUD_SKU_NUMBER_CHARS, MUD_SKU_NUMBER_CHARS,
                         &mSystemInformationStrings[4]);
  (VOID)MudStringToAscii(MUD_FIELD(ProductFamily), MUD_PRODUCT_FAMILY_CHARS, MUD_PRODUCT_FAMILY_CHARS,
                         &mSystemInformationStrings[5]);

  if (mMud == NULL) {
    return;  // the UUID stays zero
  }
  UINT8 *MudUuid = mMud->Uuid;
  if (IsUuidUnassigned(MudUuid) && mPlatformServices != NULL && mPlatformServices->GenerateUniqueId != NULL) {
    // A generator that fails may have written part of the field: that is no UUID to keep.
    if (EFI_ERROR(mPlatformServices->GenerateUniqueId(MudUuid, MACHINE_UUID_SIZE))) {
      SetMem(MudUuid, MACHINE_UUID_SIZE, 0xFF);
    }
    // Stored once, so the machine keeps this UUID on later boots.
    if (!IsUuidUnassigned(MudUuid)) {
      (VOID)gRT->SetVariable((CHAR16 *)MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gManufacturingVariableGuid,
                             MUD_VARIABLE_ATTRIBUTES, MUD_VARIABLE_SIZE, mMud);
    }
  }

  VOID *Override = NULL;
  UINTN OverrideSize = 0;
  CONST UINT8 *Chosen = MudUuid;
  EFI_STATUS Status = GetVariable2(SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, &gManufacturingVariableGuid, &Override,
                                   &OverrideSize);
  if (!EFI_ERROR(Status) && Override != NULL && OverrideSize >= MACHINE_UUID_SIZE &&
      !IsUuidUnassigned((CONST UINT8 *)Override)) {
    Chosen = (CONST UINT8 *)Override;
  } else if (Status == EFI_OUT_OF_RESOURCES && mSystemInformationStrings[0] != NULL) {
    // An override that exists but could not be read would publish the wrong UUID: the
    // record is left out (an empty string slot keeps it from being assembled).
    FreePool(mSystemInformationStrings[0]);
    mSystemInformationStrings[0] = NULL;
  }
  CopyMem(mSystemInformation.Uuid, Chosen, MACHINE_UUID_SIZE);  // stored order, unchanged
  if (Override != NULL) {
    FreePool(Override);
  }
}

VOID BuildBaseboardInformation(VOID) {
  SetMakerString(&mBaseboardInformationStrings[0], NULL);
  UINT16 BoardId = LibPcdGet16(PCD_TOKEN_BOARD_ID);
  if (BoardId != 0) {
    CHAR8 *Product = (CHAR8 *)AllocateZeroPool(PRINT_BUFFER_SIZE);
    if (Product != NULL) {
      AsciiSPrint(Product, PRINT_BUFFER_SIZE, "%04x", (UINT32)BoardId);
      mBaseboardInformationStrings[1] = Product;
    }
  } else {
    mBaseboardInformationStrings[1] = AllocateAsciiCopy(" ");
  }
  mBaseboardInformationStrings[2] = AllocateAsciiCopy(" ");
  (VOID)MudStringToAscii(MUD_FIELD(SystemBoardCtNumber), MUD_BOARD_CT_NUMBER_CHARS, MUD_BOARD_CT_NUMBER_CHARS,
                         &mBaseboardInformationStrings[3]);
  mBaseboardInformationStrings[4] = AllocateAsciiCopy(" ");
  mBaseboardInformationStrings[5] = AllocateAsciiCopy(" ");
}

VOID BuildChassisInformation(VOID) {
  SetMakerString(&mChassisInformationStrings[0], NULL);
  mChassisInformationStrings[1] = AllocateAsciiCopy(" ");
  (VOID)MudStringToAscii(MUD_FIELD(SerialNumber), MUD_SERIAL_NUMBER_CHARS, MUD_SERIAL_NUMBER_CHARS,
                         &mChassisInformationStrings[2]);

  ASSET_TAGS_DATA *Tags = (ASSET_TAGS_DATA *)AllocateZeroPool(ASSET_TAGS_VARIABLE_SIZE);
  CONST CHAR16 *AssetTag = NULL;
  if (Tags != NULL) {
    UINTN DataSize = ASSET_TAGS_VARIABLE_SIZE;
    if (!EFI_ERROR(gRT->GetVariable((CHAR16 *)ASSET_TAGS_VARIABLE_NAME, &gSetupVariableGuid, NULL, &DataSize, Tags))) {
      AssetTag = (CONST CHAR16 *)((CONST UINT8 *)Tags + OFFSET_OF(ASSET_TAGS_DATA, AssetTrackingNumber));
    }
  }
  // Without memory for the copy the slot stays empty and the record is left out, rather than
  // published with a blank tag.
  if (Tags != NULL) {
    (VOID)MudStringToAscii(AssetTag, ASSET_TAG_CHARS, ASSET_TAG_CHARS, &mChassisInformationStrings[3]);
    FreePool(Tags);
  }
}

VOID BuildOemStrings(VOID) {
  VOID *FactoryConfig = NULL;
  UINTN FactoryConfigSize = 0;
  VOID *BuildId = NULL;
  UINTN BuildIdSize = 0;
  // A variable that exists but could not be copied for lack of memory leaves its string out
  // (and so the record), rather than publishing it as empty.
  BOOLEAN FactoryConfigRead =
      GetVariable2(FACTORY_CONFIG_VARIABLE_NAME, &gManufacturingVariableGuid, &FactoryConfig, &FactoryConfigSize) !=
      EFI_OUT_OF_RESOURCES;
  BOOLEAN BuildIdRead =
      GetVariable2(BUILD_ID_VARIABLE_NAME, &gManufacturingVariableGuid, &BuildId, &BuildIdSize) != EFI_OUT_OF_RESOURCES;

  // Each text is bounded by its field, whatever size the variable has.
  CHAR16 *Text =
      FactoryConfigRead ? VariableDataToString(FactoryConfig, MIN(FactoryConfigSize, sizeof(FACTORY_CONFIG_DATA))) : NULL;
  if (Text != NULL) {
    (VOID)BuildTaggedAsciiString(u"FBYTE#", Text, &mOemStringsStrings[0]);
    FreePool(Text);
  }
  Text = BuildIdRead ? VariableDataToString(BuildId, MIN(BuildIdSize, sizeof(BUILD_ID_DATA))) : NULL;
  if (Text != NULL) {
    (VOID)BuildTaggedAsciiString(u"BUILDID#", Text, &mOemStringsStrings[1]);
    FreePool(Text);
  }
  mOemStringsStrings[2] = AllocateAsciiCopy("EDK2_1");
  mOemStringsStrings[3] = AllocateAsciiCopy("Buff=2");

  if (FactoryConfig != NULL) {
    FreePool(FactoryConfig);
  }
  if (BuildId != NULL) {
    FreePool(BuildId);
  }
}

VOID BuildBiosLanguageInformation(VOID) {
  SETUP_LANGUAGE_PROTOCOL *Language = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gSetupLanguageProtocolGuid, NULL, (VOID **)&Language)) || Language == NULL ||
      Language->GetLanguageIndex == NULL) {
    return;
  }
  UINT8 Index = 0;
  // An index outside the language table would name a string the record does not have.
  if (!EFI_ERROR(Language->GetLanguageIndex(&Index)) && Index < SETUP_LANGUAGE_COUNT) {
    mBiosLanguageInformation.CurrentLanguages = (UINT8)(Index + 1);
  }
}
