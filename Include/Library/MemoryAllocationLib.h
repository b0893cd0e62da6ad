// Pool and page allocation of the MemoryAllocationLib library class (boot-services data).
#pragma once
#include <Uefi/UefiBaseType.h>

VOID *EFIAPI AllocatePool(IN UINTN AllocationSize);
VOID *EFIAPI AllocateZeroPool(IN UINTN AllocationSize);
VOID *EFIAPI AllocateCopyPool(IN UINTN AllocationSize, IN CONST VOID *Buffer);
VOID *EFIAPI ReallocatePool(IN UINTN OldSize, IN UINTN NewSize, IN VOID *OldBuffer OPTIONAL);
VOID EFIAPI FreePool(IN VOID *Buffer);
// Zeroes a typed secret over MAX(Length, its own length) characters and its terminator, frees it
// and sets *String to NULL. NULL or *String NULL: nothing happens.
VOID EFIAPI WipeAndFreeString(IN OUT CHAR16 **String, IN UINTN Length);
VOID *EFIAPI AllocatePages(IN UINTN Pages);
VOID EFIAPI FreePages(IN VOID *Buffer, IN UINTN Pages);
