// Pool and page allocation from boot services, all of it boot-services data.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

VOID *EFIAPI AllocatePool(IN UINTN AllocationSize) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

VOID *EFIAPI AllocateZeroPool(IN UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID *EFIAPI AllocateCopyPool(IN UINTN AllocationSize, IN CONST VOID *Buffer) {
  VOID *Copy = AllocatePool(AllocationSize);
  if (Copy != NULL) {
    CopyMem(Copy, Buffer, AllocationSize);
  }
  return Copy;
}

// The new buffer is zeroed beyond the copied part; on failure OldBuffer stays allocated.
VOID *EFIAPI ReallocatePool(IN UINTN OldSize, IN UINTN NewSize, IN VOID *OldBuffer OPTIONAL) {
  VOID *NewBuffer = AllocateZeroPool(NewSize);
  if (NewBuffer != NULL && OldBuffer != NULL) {
    CopyMem(NewBuffer, OldBuffer, MIN(OldSize, NewSize));
    FreePool(OldBuffer);
  }
  return NewBuffer;
}

VOID EFIAPI FreePool(IN VOID *Buffer) { (VOID)gBS->FreePool(Buffer); }

VOID *EFIAPI AllocatePages(IN UINTN Pages) {
  if (Pages == 0) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Memory))) {
    return NULL;
  }
  return (VOID *)(UINTN)Memory;
}

VOID EFIAPI FreePages(IN VOID *Buffer, IN UINTN Pages) {
  if (Pages != 0) {
    (VOID)gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  }
}

VOID EFIAPI WipeAndFreeString(IN OUT CHAR16 **String, IN UINTN Length) {
  if (String == NULL || *String == NULL) {
    return;
  }
  // An editor may have cut the string short inside a longer buffer: wipe the longer of the two.
  UINTN Characters = 0;
  while ((*String)[Characters] != 0) {
    Characters++;
  }
  Characters = Characters > Length ? Characters : Length;
  volatile CHAR16 *Text = *String;
  for (UINTN Index = 0; Index <= Characters; Index++) {
    Text[Index] = 0;
  }
  FreePool(*String);
  *String = NULL;
}
