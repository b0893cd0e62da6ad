// The browser's pending changes saved from inside one of its callbacks. A browser offers no
// standard call to submit its own session, so the service does what its submit does: every
// buffer varstore the browser holds a copy of (HiiGetBrowserData, which works in the emulator's
// browser and in the firmware's alike) is compared with what its driver reports through config
// routing, and one that differs is routed back to that driver whole. The browser's copies stay
// as they are; the caller restarts the machine after a TRUE answer.
#include "BrowserControl.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// "<ConfigHdr>&OFFSET=0&WIDTH=<size>" in pool, or NULL.
STATIC EFI_STRING WholeStoreRequest(IN CONST CHAR16 *ConfigHdr, IN UINTN Size) {
  STATIC CONST CHAR16 Format[] = u"%s&OFFSET=0&WIDTH=%lx";
  UINTN Bytes = (StrLen(ConfigHdr) + ARRAY_SIZE(Format) + 2 * sizeof(UINT64)) * sizeof(CHAR16);
  EFI_STRING Request = (EFI_STRING)AllocatePool(Bytes);
  if (Request != NULL) {
    UnicodeSPrint(Request, Bytes, Format, ConfigHdr, (UINT64)Size);
  }
  return Request;
}

// TRUE when the driver reports exactly Bytes for the store. Default sections a router appends
// (ALTCFG) are cut off before the blocks are read.
STATIC BOOLEAN StoredCopyEquals(IN CONST CHAR16 *Request, IN CONST UINT8 *Bytes, IN UINTN Size) {
  EFI_STRING Progress = NULL;
  EFI_STRING Results = NULL;
  if (EFI_ERROR(gHiiConfigRouting->ExtractConfig(gHiiConfigRouting, (EFI_STRING)Request, &Progress, &Results)) ||
      Results == NULL) {
    return FALSE;
  }
  CHAR16 *Next = StrStr(Results + 1, u"&GUID=");
  if (Next != NULL) {
    *Next = u'\0';
  }
  BOOLEAN Equal = FALSE;
  UINT8 *Stored = (UINT8 *)AllocateZeroPool(Size);
  if (Stored != NULL) {
    UINTN StoredSize = Size;
    Equal = !EFI_ERROR(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Results, Stored, &StoredSize, &Progress)) &&
            CompareMem(Stored, Bytes, Size) == 0;
    FreePool(Stored);
  }
  FreePool(Results);
  return Equal;
}

STATIC BOOLEAN RouteWholeStore(IN CONST CHAR16 *Request, IN CONST UINT8 *Bytes, IN UINTN Size) {
  EFI_STRING Progress = NULL;
  EFI_STRING Config = NULL;
  if (EFI_ERROR(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, (EFI_STRING)Request, Bytes, Size, &Config, &Progress)) ||
      Config == NULL) {
    return FALSE;
  }
  BOOLEAN Saved = !EFI_ERROR(gHiiConfigRouting->RouteConfig(gHiiConfigRouting, Config, &Progress));
  FreePool(Config);
  return Saved;
}

// FALSE when a store the browser holds could not be saved; the others are still saved.
STATIC BOOLEAN SubmitStore(IN CONST HII_BUFFER_VARSTORE *Store) {
  UINT8 *Bytes = (UINT8 *)AllocateZeroPool(Store->Size);
  if (Bytes == NULL) {
    return FALSE;
  }
  BOOLEAN Saved = TRUE;
  if (HiiGetBrowserData(&Store->Guid, Store->Name, Store->Size, Bytes)) {
    EFI_HANDLE DriverHandle = NULL;
    EFI_STRING ConfigHdr = NULL;
    EFI_STRING Request = NULL;
    if (!EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Store->HiiHandle, &DriverHandle))) {
      ConfigHdr = HiiConstructConfigHdr(&Store->Guid, Store->Name, DriverHandle);
    }
    if (ConfigHdr != NULL) {
      Request = WholeStoreRequest(ConfigHdr, Store->Size);
    }
    Saved = Request != NULL &&
            (StoredCopyEquals(Request, Bytes, Store->Size) || RouteWholeStore(Request, Bytes, Store->Size));
    if (Request != NULL) {
      FreePool(Request);
    }
    if (ConfigHdr != NULL) {
      FreePool(ConfigHdr);
    }
  }
  FreePool(Bytes);
  return Saved;
}

BOOLEAN EFIAPI SubmitChanges(VOID) {
  if (gHiiConfigRouting == NULL || gHiiDatabase == NULL) {
    return FALSE;
  }
  HII_BUFFER_VARSTORE *Stores = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(HiiListBufferVarstores(&Stores, &Count))) {
    return FALSE;
  }
  BOOLEAN AllSaved = TRUE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!SubmitStore(&Stores[Index])) {
      AllSaved = FALSE;
    }
  }
  HiiFreeBufferVarstores(Stores, Count);
  return AllSaved;
}
