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

// The driver's bytes of the store into Stored (Size bytes; zero when they cannot be read). Default sections a router appends
// (ALTCFG) are cut off before the blocks are read.
STATIC BOOLEAN ReadStoredCopy(IN CONST CHAR16 *Request, OUT UINT8 *Stored, IN UINTN Size) {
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
  UINTN StoredSize = Size;
  BOOLEAN Read = !EFI_ERROR(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Results, Stored, &StoredSize, &Progress));
  FreePool(Results);
  if (!Read) {
    ZeroMem(Stored, Size);
  }
  return Read;
}

STATIC BOOLEAN RouteWholeStore(IN CONST CHAR16 *Request, IN CONST UINT8 *Bytes, IN UINTN Size) {
  EFI_STRING Progress = NULL;
  EFI_STRING Config = NULL;
  if (EFI_ERROR(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, (EFI_STRING)Request, Bytes, Size, &Config,
                                                 &Progress)) ||
      Config == NULL) {
    return FALSE;
  }
  BOOLEAN Saved = !EFI_ERROR(gHiiConfigRouting->RouteConfig(gHiiConfigRouting, Config, &Progress));
  FreePool(Config);
  return Saved;
}

// The routing request for the whole store, addressed to the driver of its package list.
STATIC EFI_STRING StoreRequest(IN CONST HII_BUFFER_VARSTORE *Store) {
  EFI_HANDLE DriverHandle = NULL;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Store->HiiHandle, &DriverHandle))) {
    return NULL;
  }
  EFI_STRING ConfigHdr = HiiConstructConfigHdr(&Store->Guid, Store->Name, DriverHandle);
  if (ConfigHdr == NULL) {
    return NULL;
  }
  EFI_STRING Request = WholeStoreRequest(ConfigHdr, Store->Size);
  FreePool(ConfigHdr);
  return Request;
}

// One store: SAVED when the browser's copy was routed or equals what is stored, FAILED when it
// could not be saved, SKIPPED when the browser holds no copy. A browser may answer only the bytes
// its questions cover (OVMF's does), so its answer is laid over the stored bytes: a byte no
// question covers is written back as it is stored.
typedef enum { STORE_SKIPPED, STORE_SAVED, STORE_FAILED } STORE_RESULT;

STATIC STORE_RESULT SubmitStore(IN CONST HII_BUFFER_VARSTORE *Store) {
  UINT8 *Stored = (UINT8 *)AllocateZeroPool(Store->Size);
  UINT8 *Bytes = (UINT8 *)AllocateZeroPool(Store->Size);
  EFI_STRING Request = StoreRequest(Store);
  STORE_RESULT Result = STORE_FAILED;
  if (Stored != NULL && Bytes != NULL) {
    // Asked first, so that stores of other sessions' formsets are not read from their drivers.
    if (!HiiGetBrowserData(&Store->Guid, Store->Name, Store->Size, Bytes)) {
      Result = STORE_SKIPPED;
    } else if (Request != NULL) {
      BOOLEAN Known = ReadStoredCopy(Request, Stored, Store->Size);
      CopyMem(Bytes, Stored, Store->Size);
      if (HiiGetBrowserData(&Store->Guid, Store->Name, Store->Size, Bytes) &&
          ((Known && CompareMem(Stored, Bytes, Store->Size) == 0) || RouteWholeStore(Request, Bytes, Store->Size))) {
        Result = STORE_SAVED;
      }
    }
  }
  if (Request != NULL) {
    FreePool(Request);
  }
  if (Bytes != NULL) {
    FreePool(Bytes);
  }
  if (Stored != NULL) {
    FreePool(Stored);
  }
  return Result;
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
  // A browser that holds none of them has nothing of its session saved.
  BOOLEAN AnySaved = FALSE;
  BOOLEAN AnyFailed = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    STORE_RESULT Result = SubmitStore(&Stores[Index]);
    AnySaved = AnySaved || Result == STORE_SAVED;
    AnyFailed = AnyFailed || Result == STORE_FAILED;
  }
  HiiFreeBufferVarstores(Stores, Count);
  return AnySaved && !AnyFailed;
}
