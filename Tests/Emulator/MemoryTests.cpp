// Pool and page memory: accounting, bad frees, injected allocation failures.
#include "EmuTestFixture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {
using EmuMemory = EmuTest;

TEST_F(EmuMemory, AccountingByTypeAndRelease) {
  EMU_ALLOCATION_STATS Empty = Boot->Allocations();
  VOID *A = nullptr, *B = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 100, &A), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiRuntimeServicesData, 28, &B), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Pages % EFI_PAGE_SIZE, 0u);
  EMU_ALLOCATION_STATS Stats = Boot->Allocations();
  EXPECT_EQ(Stats.PoolCount - Empty.PoolCount, 2u);
  EXPECT_EQ(Stats.PoolBytes - Empty.PoolBytes, 128u);
  EXPECT_EQ(Stats.PoolBytesByType[EfiRuntimeServicesData], 28u);
  EXPECT_EQ(Stats.Pages - Empty.Pages, 3u);
  EXPECT_EQ(Stats.PagesByType[EfiBootServicesData], 3u);

  EXPECT_EQ(Bs->FreePages(Pages, 2), EFI_NOT_FOUND) << "only whole allocations";
  EXPECT_EQ(Bs->FreePages(Pages + 1, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePages(Pages, 3), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(A), EFI_INVALID_PARAMETER) << "double free";
  int Stack = 0;
  EXPECT_EQ(Bs->FreePool(&Stack), EFI_INVALID_PARAMETER) << "not from the pool";
  EXPECT_EQ(Bs->FreePool(static_cast<UINT8 *>(B) + 1), EFI_INVALID_PARAMETER) << "inside a block";
  EXPECT_EQ(Bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(B), EFI_SUCCESS);
  EXPECT_EQ(Boot->Allocations().PoolCount, Empty.PoolCount);
  EXPECT_EQ(Boot->Allocations().Pages, Empty.Pages);
}

TEST_F(EmuMemory, BadRequests) {
  VOID *Buffer = nullptr;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiConventionalMemory, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool((EFI_MEMORY_TYPE)0x1000, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 1ULL << 40, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &Address), EFI_INVALID_PARAMETER);
  Address = 0x1000;
  EXPECT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Address), EFI_NOT_FOUND);
  EXPECT_EQ(Boot->Allocations().Pages, 0u);
}

TEST_F(EmuMemory, NthAllocationFails) {
  Machine->Faults().FailAllocation(3);
  std::vector<EFI_STATUS> Results;
  std::vector<VOID *> Blocks;
  for (int Index = 0; Index < 4; Index++) {
    VOID *Block = nullptr;
    EFI_PHYSICAL_ADDRESS Address = 0;
    if (Index == 1) {
      Results.push_back(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Address));
      Bs->FreePages(Address, 1);
      continue;
    }
    Results.push_back(Bs->AllocatePool(EfiBootServicesData, 16, &Block));
    if (Block != nullptr) {
      Blocks.push_back(Block);
    }
  }
  EXPECT_EQ(Results, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS}));
  for (VOID *Block : Blocks) {
    Bs->FreePool(Block);
  }
  EXPECT_TRUE(Boot->Log().Contains("AllocatePool of 16 bytes failed (injected)"));
}

TEST_F(EmuMemory, BootEndReleasesWhatWasLeft) {
  VOID *Leak = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 64, &Leak), EFI_SUCCESS);
  EXPECT_EQ(Boot->Allocations().PoolCount, 1u);
  Reboot();  // ASan would report the block if the end of the boot did not free it
  EXPECT_EQ(Boot->Allocations().PoolCount, 0u);
}
}  // namespace

namespace {
TEST_F(EmuMemory, MemoryMapListsPageAllocationsAndItsKeyGuardsExitBootServices) {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &Pages), EFI_SUCCESS);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EFI_MEMORY_DESCRIPTOR Map[2];
  Size = sizeof(Map);
  ASSERT_EQ(Bs->GetMemoryMap(&Size, Map, &Key, &DescriptorSize, &Version), EFI_SUCCESS);
  EXPECT_EQ(Map[0].PhysicalStart, Pages);
  EXPECT_EQ(Map[0].NumberOfPages, 2u);
  EXPECT_EQ(Map[0].Type, (UINT32)EfiRuntimeServicesData);
  EXPECT_EQ(Version, (UINT32)EFI_MEMORY_DESCRIPTOR_VERSION);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Boot->LoadImage("EmuTestImage", &Image), EFI_SUCCESS);
  VOID *Block = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  EXPECT_EQ(Bs->ExitBootServices(Image, Key), EFI_INVALID_PARAMETER) << "the map changed since";
  ASSERT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePages(Pages, 2), EFI_SUCCESS);
}
}  // namespace

// Secret scans see the last contents of freed pool and pages only while kept, and the contents
// of the blocks still allocated.
TEST_F(EmuMemory, FreedAndAllocatedContentsCanBeScanned) {
  auto Holds = [](const std::vector<std::vector<UINT8>> &Blocks, const std::string &Text) {
    for (const auto &Block : Blocks) {
      if (std::search(Block.begin(), Block.end(), Text.begin(), Text.end()) != Block.end()) {
        return true;
      }
    }
    return false;
  };
  VOID *Before = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Before), EFI_SUCCESS);
  std::memcpy(Before, "not-kept-secret", 16);
  ASSERT_EQ(Bs->FreePool(Before), EFI_SUCCESS);
  Boot->KeepFreedMemory(true);
  VOID *Pool = nullptr, *Live = nullptr;
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Pool), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Live), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page), EFI_SUCCESS);
  std::memcpy(Pool, "pool-secret-one", 16);
  std::memcpy(Live, "live-secret-two", 16);
  std::memcpy(reinterpret_cast<void *>(Page), "page-secret-3", 14);
  EXPECT_TRUE(Holds(Boot->AllocatedMemory(), "pool-secret-one"));
  ASSERT_EQ(Bs->FreePool(Pool), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePages(Page, 1), EFI_SUCCESS);
  EXPECT_TRUE(Holds(Boot->FreedMemory(), "pool-secret-one"));
  EXPECT_TRUE(Holds(Boot->FreedMemory(), "page-secret-3"));
  EXPECT_FALSE(Holds(Boot->FreedMemory(), "not-kept-secret"));
  EXPECT_FALSE(Holds(Boot->FreedMemory(), "live-secret-two"));
  EXPECT_TRUE(Holds(Boot->AllocatedMemory(), "live-secret-two"));
  EXPECT_FALSE(Holds(Boot->AllocatedMemory(), "pool-secret-one"));
  ASSERT_EQ(Bs->FreePool(Live), EFI_SUCCESS);
}
