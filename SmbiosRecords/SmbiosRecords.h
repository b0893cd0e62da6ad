// Internal interfaces of the SMBIOS records driver: the record table, the module state and the
// builders that fill the records of types 0, 1, 2, 3, 11 and 13.
#pragma once
#include <Uefi.h>
#include <Uefi/IndustryStandard/SmBios.h>
#include <Uefi/Protocol/Smbios.h>
#include <Guid/MachineIdentity.h>
#include <Protocol/FirmwareIdBlock.h>
#include <Protocol/PlatformServices.h>

#define SMBIOS_RECORD_TABLE_ROWS 6
#define MUD_VARIABLE_SIZE sizeof(MACHINE_UNIQUE_DATA)
#define ASSET_TAGS_VARIABLE_SIZE sizeof(ASSET_TAGS_DATA)
// Replaces a character a record string cannot carry (outside printable ASCII).
#define SMBIOS_REPLACEMENT_CHAR '?'

typedef VOID (*SMBIOS_RECORD_BUILD)(VOID);
typedef VOID (*SMBIOS_RECORD_FREE)(IN CHAR8 **Strings, IN UINTN StringCount);

// One row of mSmbiosRecordTable. Strings has StringCount elements and a NULL after them;
// string number k of the record is Strings[k - 1].
typedef struct {
  SMBIOS_STRUCTURE *Template;
  CHAR8 **Strings;
  UINTN StringCount;
  SMBIOS_RECORD_BUILD Build;
  SMBIOS_RECORD_FREE Free;
} SMBIOS_RECORD_ENTRY;

// The table ends with a row whose Template is NULL.
extern SMBIOS_RECORD_ENTRY mSmbiosRecordTable[SMBIOS_RECORD_TABLE_ROWS + 1];
// Pool copy of "DZ_MUD" (zero-filled to its full size) while the records are built; NULL when
// the variable could not be read.
extern MACHINE_UNIQUE_DATA *mMud;
// Located before the entry runs; NULL when absent.
extern EFI_SMBIOS_PROTOCOL *mSmbios;
extern PLATFORM_SERVICES_PROTOCOL *mPlatformServices;
extern EFI_HANDLE mSmbiosRecordsImageHandle;

// The driver's string package array (UINT32 total length, then 15 string packages).
extern "C" const UINT8 gSmbiosRecordsStrings[];

// Entry and record assembly.
EFI_STATUS EFIAPI SmbiosRecordsModuleEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
VOID LocateSmbiosRecordsProtocols(IN EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI SmbiosRecordsEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
UINTN SmbiosRecordSize(IN CONST SMBIOS_STRUCTURE *Template, IN CHAR8 *CONST *Strings OPTIONAL, IN UINTN StringCount);
// A pool buffer holding the formatted area, the strings and the closing NUL; NULL when out of
// memory. *Size receives the record's size.
// TRUE when every one of the StringCount strings exists.
BOOLEAN SmbiosRecordStringsComplete(IN CHAR8 *CONST *Strings OPTIONAL, IN UINTN StringCount);
SMBIOS_STRUCTURE *AssembleSmbiosRecord(IN CONST SMBIOS_STRUCTURE *Template, IN CHAR8 *CONST *Strings OPTIONAL,
                                       IN UINTN StringCount, OUT UINTN *Size);
VOID FreeStringArray(IN CHAR8 **Strings, IN UINTN StringCount);

// String helpers of the builders.
CHAR16 *GetMakerString(VOID);
EFI_STATUS UnicodeToSmbiosAscii(IN CONST CHAR16 *Text, IN UINTN MaxChars, OUT CHAR8 **Out);
EFI_STATUS MudStringToAscii(IN CONST CHAR16 *Field OPTIONAL, IN UINTN CheckLength, IN UINTN FieldChars,
                            OUT CHAR8 **Out);
EFI_STATUS BuildTaggedAsciiString(IN CONST CHAR16 *Tag, IN CONST CHAR16 *Text, OUT CHAR8 **Out);
CHAR16 *VariableDataToString(IN CONST VOID *Data OPTIONAL, IN UINTN Size);
VOID PublishBuildNumber(IN CONST FIRMWARE_ID_VERSION *Version);

// The builders, in table order.
VOID BuildBiosInformation(VOID);
VOID BuildSystemInformation(VOID);
VOID BuildBaseboardInformation(VOID);
VOID BuildChassisInformation(VOID);
VOID BuildOemStrings(VOID);
VOID BuildBiosLanguageInformation(VOID);

// Templates and string arrays (patched and filled by the builders).
extern SMBIOS_TABLE_TYPE0 mBiosInformation;
extern SMBIOS_TABLE_TYPE1 mSystemInformation;
extern SMBIOS_TABLE_TYPE2 mBaseboardInformation;
extern SMBIOS_TABLE_TYPE3 mChassisInformation;
extern SMBIOS_TABLE_TYPE11 mOemStrings;
extern SMBIOS_TABLE_TYPE13 mBiosLanguageInformation;
extern CHAR8 *mBiosInformationStrings[3 + 1];
extern CHAR8 *mSystemInformationStrings[6 + 1];
extern CHAR8 *mBaseboardInformationStrings[6 + 1];
extern CHAR8 *mChassisInformationStrings[4 + 1];
extern CHAR8 *mOemStringsStrings[4 + 1];
extern CHAR8 *mBiosLanguageStrings[15 + 1];
