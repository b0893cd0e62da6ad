// Pool and page memory with per-boot accounting; every block is host heap memory.
#include "EmuInternal.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr UINTN mMaxAllocation = 1ULL << 30;  // larger requests fail as out of resources
constexpr UINT8 mFreshPoolFill = 0xAF;        // new pool is not zeroed on real firmware either

bool ValidMemoryType(EFI_MEMORY_TYPE Type) {
  UINT32 Value = (UINT32)Type;
  if (Value >= 0x70000000U) {
    return true;  // OEM and OS ranges
  }
  return Value < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Buffer == nullptr || !ValidMemoryType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  if (S.Machine.Faults().TakeAllocationFault()) {
    S.Log.Add(EMU_LOG_KIND::Fault, "AllocatePool of " + std::to_string(Size) + " bytes failed (injected)");
    return EFI_OUT_OF_RESOURCES;
  }
  return S.Allocate(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  EMU_BOOT_STATE &S = EmuActive();
  auto It = S.Pool.find(Buffer);
  if (Buffer == nullptr || It == S.Pool.end()) {
    return EFI_INVALID_PARAMETER;
  }
  if (S.KeepFreedMemory) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
    S.FreedMemory.emplace_back(Bytes, Bytes + It->second.Size);
  }
  std::free(Buffer);
  S.Pool.erase(It);
  S.MemoryMapKey++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Memory == nullptr || (UINT32)Type >= MaxAllocateType || !ValidMemoryType(MemoryType) || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (S.Machine.Faults().TakeAllocationFault()) {
    S.Log.Add(EMU_LOG_KIND::Fault, "AllocatePages of " + std::to_string(Pages) + " pages failed (injected)");
    return EFI_OUT_OF_RESOURCES;
  }
  if (Type == AllocateAddress) {
    return EFI_NOT_FOUND;  // host memory cannot be placed at a chosen address
  }
  if (Pages > mMaxAllocation / EFI_PAGE_SIZE) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_PHYSICAL_ADDRESS Address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  if (Type == AllocateMaxAddress && Address + Pages * EFI_PAGE_SIZE - 1 > *Memory) {
    std::free(Block);
    return EFI_NOT_FOUND;
  }
  std::memset(Block, mFreshPoolFill, Pages * EFI_PAGE_SIZE);
  S.Pages[Address] = {Pages, MemoryType};
  S.MemoryMapKey++;
  *Memory = Address;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  EMU_BOOT_STATE &S = EmuActive();
  if ((Memory & EFI_PAGE_MASK) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = S.Pages.find(Memory);
  if (It == S.Pages.end() || It->second.Pages != Pages) {
    return EFI_NOT_FOUND;  // only whole allocations can be freed
  }
  if (S.KeepFreedMemory) {
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Memory);
    S.FreedMemory.emplace_back(Bytes, Bytes + Pages * EFI_PAGE_SIZE);
  }
  std::free(reinterpret_cast<void *>(Memory));
  S.Pages.erase(It);
  S.MemoryMapKey++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                               UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  EMU_BOOT_STATE &S = EmuActive();
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Needed = S.Pages.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (DescriptorSize != nullptr) {
    *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if ((MemoryMap == nullptr && Needed != 0) || MapKey == nullptr || DescriptorSize == nullptr ||
      DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Index = 0;
  for (const auto &[Address, Block] : S.Pages) {
    EFI_MEMORY_DESCRIPTOR &D = MemoryMap[Index++];
    D = {};
    D.Type = Block.Type;
    D.PhysicalStart = Address;
    D.NumberOfPages = Block.Pages;
    D.Attribute = EFI_MEMORY_WB;
  }
  *MemoryMapSize = Needed;
  *MapKey = S.MemoryMapKey;
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS EMU_BOOT_STATE::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Size > mMaxAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Block, mFreshPoolFill, Size == 0 ? 1 : Size);
  Pool[Block] = {Size, Type};
  MemoryMapKey++;
  *Buffer = Block;
  return EFI_SUCCESS;
}

void EmuInitMemoryServices(EFI_BOOT_SERVICES &Bs) {
  Bs.AllocatePool = AllocatePool;
  Bs.FreePool = FreePool;
  Bs.AllocatePages = AllocatePages;
  Bs.FreePages = FreePages;
  Bs.GetMemoryMap = GetMemoryMap;
}
