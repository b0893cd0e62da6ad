// HiiLib on the HII database, string, config routing and form browser protocols.
#include <Library/HiiLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Uefi/Protocol/FormBrowser2.h>

namespace {

// ConfigToBlock and BlockToConfig need a <ConfigHdr>; the browser's copy needs none, so a
// placeholder header frames the body.
CONST CHAR16 mConfigHdrTemplate[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// A pool copy of the first Length characters of Text, NUL-terminated.
CHAR8 *CopyAsciiPrefix(CONST CHAR8 *Text, UINTN Length) {
  CHAR8 *Copy = static_cast<CHAR8 *>(AllocatePool(Length + 1));
  if (Copy != NULL) {
    CopyMem(Copy, Text, Length);
    Copy[Length] = '\0';
  }
  return Copy;
}

UINTN FirstLanguageLength(CONST CHAR8 *Languages) {
  UINTN Length = 0;
  while (Languages[Length] != '\0' && Languages[Length] != ';') {
    Length++;
  }
  return Length;
}

EFI_STRING GetStringInLanguage(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR8 *Language) {
  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetString(gHiiString, Language, HiiHandle, StringId, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  EFI_STRING String = static_cast<EFI_STRING>(AllocateZeroPool(Size));
  if (String == NULL) {
    return NULL;
  }
  Status = gHiiString->GetString(gHiiString, Language, HiiHandle, StringId, String, &Size, NULL);
  if (EFI_ERROR(Status)) {
    FreePool(String);
    return NULL;
  }
  return String;
}

// The package-list GUID of a handle, read from its export.
BOOLEAN PackageListHasGuid(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *Guid) {
  UINTN Size = 0;
  if (gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &Size, NULL) != EFI_BUFFER_TOO_SMALL ||
      Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return FALSE;
  }
  EFI_HII_PACKAGE_LIST_HEADER *List = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool(Size));
  if (List == NULL) {
    return FALSE;
  }
  BOOLEAN Match = !EFI_ERROR(gHiiDatabase->ExportPackageLists(gHiiDatabase, HiiHandle, &Size, List)) &&
                  CompareGuid(&List->PackageListGuid, Guid);
  FreePool(List);
  return Match;
}

// "&OFFSET=0&WIDTH=<BufferSize in hex>" into Out (48 characters are enough). Written out here so
// that HiiLib needs no formatting library.
VOID WholeRequestElement(OUT CHAR16 *Out, IN UINTN BufferSize) {
  CONST CHAR16 Prefix[] = u"&OFFSET=0&WIDTH=";
  CopyMem(Out, Prefix, sizeof(Prefix));
  CHAR16 *Digits = Out + ARRAY_SIZE(Prefix) - 1;
  UINTN Count = 0;
  do {
    Count++;
  } while (Count < 16 && (BufferSize >> (4 * Count)) != 0);
  for (UINTN Index = 0; Index < Count; Index++) {
    Digits[Index] = u"0123456789abcdef"[(BufferSize >> (4 * (Count - 1 - Index))) & 0xF];
  }
  Digits[Count] = u'\0';
}

EFI_FORM_BROWSER2_PROTOCOL *LocateFormBrowser() {
  VOID *Interface = NULL;
  if (gBS == NULL || EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, &Interface))) {
    return NULL;
  }
  return static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
}

}  // namespace

EFI_HII_HANDLE EFIAPI HiiAddPackages(IN CONST EFI_GUID *PackageListGuid, IN EFI_HANDLE DeviceHandle OPTIONAL, ...) {
  if (PackageListGuid == NULL || gHiiDatabase == NULL) {
    return NULL;
  }
  VA_LIST Args;
  UINT64 Length = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  VA_START(Args, DeviceHandle);
  for (CONST UINT8 *Array = VA_ARG(Args, CONST UINT8 *); Array != NULL; Array = VA_ARG(Args, CONST UINT8 *)) {
    UINT32 ArrayLength = ReadUnaligned32(reinterpret_cast<CONST UINT32 *>(Array));
    if (ArrayLength < sizeof(UINT32)) {
      VA_END(Args);
      return NULL;
    }
    Length += ArrayLength - sizeof(UINT32);
  }
  VA_END(Args);
  if (Length > MAX_UINT32) {
    return NULL;
  }

  EFI_HII_PACKAGE_LIST_HEADER *List = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool((UINTN)Length));
  if (List == NULL) {
    return NULL;
  }
  CopyGuid(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = (UINT32)Length;
  UINT8 *Out = reinterpret_cast<UINT8 *>(List + 1);
  VA_START(Args, DeviceHandle);
  for (CONST UINT8 *Array = VA_ARG(Args, CONST UINT8 *); Array != NULL; Array = VA_ARG(Args, CONST UINT8 *)) {
    UINT32 Payload = ReadUnaligned32(reinterpret_cast<CONST UINT32 *>(Array)) - sizeof(UINT32);
    CopyMem(Out, Array + sizeof(UINT32), Payload);
    Out += Payload;
  }
  VA_END(Args);
  EFI_HII_PACKAGE_HEADER End;
  End.Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End.Type = EFI_HII_PACKAGE_END;
  CopyMem(Out, &End, sizeof(End));

  EFI_HII_HANDLE HiiHandle = NULL;
  EFI_STATUS Status = gHiiDatabase->NewPackageList(gHiiDatabase, List, DeviceHandle, &HiiHandle);
  FreePool(List);
  return EFI_ERROR(Status) ? NULL : HiiHandle;
}

VOID EFIAPI HiiRemovePackages(IN EFI_HII_HANDLE HiiHandle) {
  if (HiiHandle != NULL && gHiiDatabase != NULL) {
    gHiiDatabase->RemovePackageList(gHiiDatabase, HiiHandle);
  }
}

EFI_HII_HANDLE *EFIAPI HiiGetHiiHandles(IN CONST EFI_GUID *PackageListGuid OPTIONAL) {
  if (gHiiDatabase == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  if (gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, NULL) !=
      EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  // One spare slot for the NULL that ends the array.
  EFI_HII_HANDLE *Handles = static_cast<EFI_HII_HANDLE *>(AllocateZeroPool(Size + sizeof(EFI_HII_HANDLE)));
  if (Handles == NULL) {
    return NULL;
  }
  if (EFI_ERROR(gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, Handles))) {
    FreePool(Handles);
    return NULL;
  }
  if (PackageListGuid == NULL) {
    return Handles;
  }
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); Index++) {
    if (PackageListHasGuid(Handles[Index], PackageListGuid)) {
      Handles[Kept++] = Handles[Index];
    }
  }
  if (Kept == 0) {
    FreePool(Handles);
    return NULL;
  }
  for (UINTN Index = Kept; Index <= Size / sizeof(EFI_HII_HANDLE); Index++) {
    Handles[Index] = NULL;
  }
  return Handles;
}

CHAR8 *EFIAPI HiiGetSupportedLanguages(IN EFI_HII_HANDLE HiiHandle) {
  if (HiiHandle == NULL || gHiiString == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  if (gHiiString->GetLanguages(gHiiString, HiiHandle, NULL, &Size) != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  CHAR8 *Languages = static_cast<CHAR8 *>(AllocateZeroPool(Size));
  if (Languages == NULL) {
    return NULL;
  }
  if (EFI_ERROR(gHiiString->GetLanguages(gHiiString, HiiHandle, Languages, &Size))) {
    FreePool(Languages);
    return NULL;
  }
  return Languages;
}

EFI_STRING EFIAPI HiiGetString(IN EFI_HII_HANDLE HiiHandle, IN EFI_STRING_ID StringId,
                               IN CONST CHAR8 *Language OPTIONAL) {
  if (HiiHandle == NULL || StringId == 0 || gHiiString == NULL) {
    return NULL;
  }
  CHAR8 *Supported = HiiGetSupportedLanguages(HiiHandle);
  if (Supported == NULL) {
    return NULL;
  }
  UINTN FirstLength = FirstLanguageLength(Supported);
  CHAR8 *Wanted = NULL;
  if (Language == NULL) {
    VOID *PlatformLang = NULL;
    UINTN PlatformLangSize = 0;
    if (!EFI_ERROR(GetVariable2(u"PlatformLang", &gEfiGlobalVariableGuid, &PlatformLang, &PlatformLangSize))) {
      // The variable need not end in NUL.
      Wanted = CopyAsciiPrefix(static_cast<CHAR8 *>(PlatformLang),
                               AsciiStrnLenS(static_cast<CHAR8 *>(PlatformLang), PlatformLangSize));
      FreePool(PlatformLang);
    }
  } else {
    Wanted = CopyAsciiPrefix(Language, AsciiStrLen(Language));
  }
  UINTN MatchLength = 0;
  CONST CHAR8 *Match = Wanted != NULL ? HiiMatchLanguage(Supported, Wanted, &MatchLength) : NULL;
  if (Match == NULL) {
    Match = Supported;
    MatchLength = FirstLength;
  }
  CHAR8 *Chosen = CopyAsciiPrefix(Match, MatchLength);
  CHAR8 *First = CopyAsciiPrefix(Supported, FirstLength);
  EFI_STRING String = NULL;
  if (Chosen != NULL && First != NULL) {
    String = GetStringInLanguage(HiiHandle, StringId, Chosen);
    // The platform language may omit the string; the package list's first language has it.
    if (String == NULL && Language == NULL && Match != Supported) {
      String = GetStringInLanguage(HiiHandle, StringId, First);
    }
  }
  if (Wanted != NULL) {
    FreePool(Wanted);
  }
  if (Chosen != NULL) {
    FreePool(Chosen);
  }
  if (First != NULL) {
    FreePool(First);
  }
  FreePool(Supported);
  return String;
}

EFI_STRING_ID EFIAPI HiiSetString(IN EFI_HII_HANDLE HiiHandle, IN EFI_STRING_ID StringId OPTIONAL,
                                  IN CONST EFI_STRING String, IN CONST CHAR8 *SupportedLanguages OPTIONAL) {
  if (HiiHandle == NULL || String == NULL || gHiiString == NULL) {
    return 0;
  }
  CHAR8 *Languages = SupportedLanguages == NULL ? HiiGetSupportedLanguages(HiiHandle)
                                                : CopyAsciiPrefix(SupportedLanguages, AsciiStrLen(SupportedLanguages));
  if (Languages == NULL) {
    return 0;
  }
  EFI_STRING_ID Id = StringId;
  BOOLEAN Stored = FALSE;
  BOOLEAN Failed = FALSE;
  for (CHAR8 *Entry = Languages; *Entry != '\0' && !Failed;) {
    UINTN Length = FirstLanguageLength(Entry);
    CHAR8 Saved = Entry[Length];
    Entry[Length] = '\0';
    EFI_STATUS Status;
    if (Id == 0) {
      // A new string: the database gives it the next id in every language of the list.
      Status = gHiiString->NewString(gHiiString, HiiHandle, &Id, Entry, NULL, String, NULL);
    } else {
      Status = gHiiString->SetString(gHiiString, HiiHandle, Id, Entry, String, NULL);
    }
    Entry[Length] = Saved;
    if (Status == EFI_SUCCESS) {
      Stored = TRUE;
    } else if (Status != EFI_NOT_FOUND || Id == 0) {
      Failed = TRUE;  // a language that omits the id is skipped; any other failure fails the call
    }
    Entry += Length;
    if (*Entry == ';') {
      Entry++;
    }
  }
  FreePool(Languages);
  return (Stored && !Failed) ? Id : 0;
}

BOOLEAN EFIAPI HiiGetBrowserData(IN CONST EFI_GUID *VariableGuid OPTIONAL, IN CONST CHAR16 *VariableName OPTIONAL,
                                 IN UINTN BufferSize, OUT UINT8 *Buffer) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = LocateFormBrowser();
  if (Browser == NULL || gHiiConfigRouting == NULL || Buffer == NULL) {
    return FALSE;
  }
  // The browser answers with the <ConfigResp> body of the storage: OFFSET=...&WIDTH=...&VALUE=...
  // A size of 0 asks for the size; OVMF's browser refuses a NULL buffer even then.
  UINTN ResultsSize = 0;
  CHAR16 Probe = 0;
  if (Browser->BrowserCallback(Browser, &ResultsSize, &Probe, TRUE, VariableGuid, VariableName) !=
      EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  // Room for ResultsSize characters: browsers differ on whether the size counts bytes or characters.
  UINTN HdrLength = ARRAY_SIZE(mConfigHdrTemplate) - 1;
  UINTN ConfigSize = (HdrLength + 1 + ResultsSize + 1) * sizeof(CHAR16);
  CHAR16 *ConfigResp = static_cast<CHAR16 *>(AllocateZeroPool(ConfigSize));
  if (ConfigResp == NULL) {
    return FALSE;
  }
  CopyMem(ConfigResp, mConfigHdrTemplate, HdrLength * sizeof(CHAR16));
  ConfigResp[HdrLength] = u'&';
  CHAR16 *Results = ConfigResp + HdrLength + 1;
  BOOLEAN Ok = FALSE;
  if (!EFI_ERROR(Browser->BrowserCallback(Browser, &ResultsSize, Results, TRUE, VariableGuid, VariableName))) {
    UINTN BlockSize = BufferSize;
    EFI_STRING Progress = NULL;
    Ok = !EFI_ERROR(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, ConfigResp, Buffer, &BlockSize, &Progress));
  }
  FreePool(ConfigResp);
  return Ok;
}

BOOLEAN EFIAPI HiiSetBrowserData(IN CONST EFI_GUID *VariableGuid OPTIONAL, IN CONST CHAR16 *VariableName OPTIONAL,
                                 IN UINTN BufferSize, IN CONST UINT8 *Buffer,
                                 IN CONST CHAR16 *RequestElement OPTIONAL) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = LocateFormBrowser();
  if (Browser == NULL || gHiiConfigRouting == NULL || Buffer == NULL) {
    return FALSE;
  }
  // The request: the placeholder header, then the given elements or the whole buffer.
  CHAR16 WholeBuffer[48];
  if (RequestElement == NULL) {
    WholeRequestElement(WholeBuffer, BufferSize);
    RequestElement = WholeBuffer;
  }
  UINTN HdrLength = ARRAY_SIZE(mConfigHdrTemplate) - 1;
  UINTN RequestSize = (HdrLength + StrLen(RequestElement) + 1) * sizeof(CHAR16);
  CHAR16 *Request = static_cast<CHAR16 *>(AllocateZeroPool(RequestSize));
  if (Request == NULL) {
    return FALSE;
  }
  CopyMem(Request, mConfigHdrTemplate, HdrLength * sizeof(CHAR16));
  CopyMem(Request + HdrLength, RequestElement, StrSize(RequestElement));
  EFI_STRING ConfigResp = NULL;
  EFI_STRING Progress = NULL;
  BOOLEAN Ok = FALSE;
  if (!EFI_ERROR(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request, Buffer, BufferSize, &ConfigResp,
                                                  &Progress)) &&
      ConfigResp != NULL) {
    // The browser takes the body without the header.
    CHAR16 *Body = StrStr(ConfigResp, u"&OFFSET=");
    if (Body != NULL) {
      Body++;
      UINTN BodySize = StrSize(Body);
      Ok = !EFI_ERROR(Browser->BrowserCallback(Browser, &BodySize, Body, FALSE, VariableGuid, VariableName));
    }
    FreePool(ConfigResp);
  }
  FreePool(Request);
  return Ok;
}
