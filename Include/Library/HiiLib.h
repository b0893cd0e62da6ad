// Helpers of the HiiLib library class, written on the HII protocols so that they work the
// same on the emulator and on real firmware.
#pragma once
#include <Uefi.h>
#include <Uefi/UefiHii.h>

// The entry of Supported (";"-separated RFC 4646 codes) that best matches Language (one code,
// ended by NUL or ';'): the entry equal to it ignoring case, else the first entry with the same
// primary subtag ("en" and "en-GB" both match "en-US"). Returns the entry within Supported and
// its length in *MatchLength, or NULL when none matches.
CONST CHAR8 *EFIAPI HiiMatchLanguage(IN CONST CHAR8 *Supported, IN CONST CHAR8 *Language, OUT UINTN *MatchLength);

// Adds a package list built from the length-prefixed package arrays given after DeviceHandle
// (UINT32 total length, then packages), terminated by NULL. Returns NULL on failure.
EFI_HII_HANDLE EFIAPI HiiAddPackages(IN CONST EFI_GUID *PackageListGuid, IN EFI_HANDLE DeviceHandle OPTIONAL, ...);
VOID EFIAPI HiiRemovePackages(IN EFI_HII_HANDLE HiiHandle);
// Sets the string in one language, or in every language of the package list when Languages
// is NULL. StringId 0 adds a new string. Returns the string id, or 0 on failure.
EFI_STRING_ID EFIAPI HiiSetString(IN EFI_HII_HANDLE HiiHandle, IN EFI_STRING_ID StringId OPTIONAL,
                                  IN CONST EFI_STRING String, IN CONST CHAR8 *SupportedLanguages OPTIONAL);
// Returns a pool copy of the string (caller frees). Language NULL: the "PlatformLang"
// language, falling back to the first language of the package list.
EFI_STRING EFIAPI HiiGetString(IN EFI_HII_HANDLE HiiHandle, IN EFI_STRING_ID StringId,
                               IN CONST CHAR8 *Language OPTIONAL);
// NULL-terminated pool array of the handles whose package list carries PackageListGuid
// (every package list when NULL); NULL when there is none. Caller frees.
EFI_HII_HANDLE *EFIAPI HiiGetHiiHandles(IN CONST EFI_GUID *PackageListGuid OPTIONAL);
// The languages of a package list as a pool ASCII string "en-US;de-DE;..." (caller frees).
CHAR8 *EFIAPI HiiGetSupportedLanguages(IN EFI_HII_HANDLE HiiHandle);
// Reads the browser's current copy of a buffer varstore into Buffer (BufferSize bytes).
BOOLEAN EFIAPI HiiGetBrowserData(IN CONST EFI_GUID *VariableGuid OPTIONAL, IN CONST CHAR16 *VariableName OPTIONAL,
                                 IN UINTN BufferSize, OUT UINT8 *Buffer);
// Writes Buffer to the browser's copy of a buffer varstore.
BOOLEAN EFIAPI HiiSetBrowserData(IN CONST EFI_GUID *VariableGuid OPTIONAL, IN CONST CHAR16 *VariableName OPTIONAL,
                                 IN UINTN BufferSize, IN CONST UINT8 *Buffer, IN CONST CHAR16 *RequestElement OPTIONAL);

// One buffer varstore (EFI_IFR_VARSTORE) of the formsets in the HII database.
typedef struct {
  EFI_GUID Guid;
  CHAR16 *Name;               // pool, widened from the opcode's ASCII name
  UINT16 Size;                // from the first opcode that declares it
  EFI_HII_HANDLE HiiHandle;   // the first package list that declares it
} HII_BUFFER_VARSTORE;

// The buffer varstores of every package list of the database, in the database's order: from the
// first forms package of each list that holds a formset, one entry per (name, GUID), in order of
// first appearance. No varstore: EFI_SUCCESS with *List NULL and *Count 0. Free the list with
// HiiFreeBufferVarstores.
EFI_STATUS EFIAPI HiiListBufferVarstores(OUT HII_BUFFER_VARSTORE **List, OUT UINTN *Count);
VOID EFIAPI HiiFreeBufferVarstores(IN HII_BUFFER_VARSTORE *List, IN UINTN Count);
// "GUID=...&NAME=...&PATH=..." of a varstore served by DriverHandle (its device path), as config
// routing takes it; pool, caller frees. NULL when the handle has no device path or on no memory.
EFI_STRING EFIAPI HiiConstructConfigHdr(IN CONST EFI_GUID *Guid, IN CONST CHAR16 *Name, IN EFI_HANDLE DriverHandle);
