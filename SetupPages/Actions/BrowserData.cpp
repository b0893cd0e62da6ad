// The browser's uncommitted copy of whole variable stores, read and written by the handlers.
#include "Dialogs.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

// Moves whole variable stores between the caller's buffer and the form browser's uncommitted copy,
// turning the HII library's BOOLEAN answers into status codes. Both directions reject null
// arguments and a zero size before calling the library. AllocateBrowserStoreCopy builds on
// GetBrowserStore and hands over a buffer only after a successful read.
EFI_STATUS GetBrowserStore(IN CONST EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                           OUT VOID *Buffer) {
  if (StoreGuid == NULL || StoreName == NULL || Buffer == NULL || StoreSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return HiiGetBrowserData(StoreGuid, StoreName, StoreSize, (UINT8 *)Buffer) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS SetBrowserStore(IN CONST EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                           IN CONST VOID *Buffer) {
  if (StoreGuid == NULL || StoreName == NULL || Buffer == NULL || StoreSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // No request element: the whole store, offset 0 and its full width.
  return HiiSetBrowserData(StoreGuid, StoreName, StoreSize, (CONST UINT8 *)Buffer, NULL) ? EFI_SUCCESS
                                                                                          : EFI_NOT_FOUND;
}

EFI_STATUS AllocateBrowserStoreCopy(IN CONST EFI_GUID *StoreGuid, IN CONST CHAR16 *StoreName, IN UINTN StoreSize,
                                    OUT VOID **Buffer) {
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = NULL;
  if (StoreSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Zeroed, so a byte the browser leaves unanswered reads as 0 and not as stale pool data.
  VOID *Copy = AllocateZeroPool(StoreSize);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = GetBrowserStore(StoreGuid, StoreName, StoreSize, Copy);
  // A null StoreGuid or StoreName is caught only inside GetBrowserStore, after the allocation, so
  // this path must free the copy too.
  if (EFI_ERROR(Status)) {
    FreePool(Copy);
    return Status;
  }
  *Buffer = Copy;
  return EFI_SUCCESS;
}
