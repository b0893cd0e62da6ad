// MemoryAllocationLib over a fake boot-services table.
#include <Library/MemoryAllocationLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeUefi.h"

namespace {

TEST(MemoryAllocationLib, PoolsAreBootServicesDataAndFreed) {
  FAKE_UEFI Fake;
  VOID *Plain = AllocatePool(24);
  ASSERT_NE(Plain, nullptr);
  EXPECT_EQ(Fake.Pools.at(Plain), 24u);

  auto *Zeroed = static_cast<UINT8 *>(AllocateZeroPool(33));
  ASSERT_NE(Zeroed, nullptr);
  for (UINTN Index = 0; Index < 33; Index++) {
    EXPECT_EQ(Zeroed[Index], 0) << Index;
  }

  const char Source[] = "copy me";
  auto *Copy = static_cast<char *>(AllocateCopyPool(sizeof(Source), Source));
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Source);
  EXPECT_NE(Copy, Source);

  for (EFI_MEMORY_TYPE Type : Fake.PoolTypes) {
    EXPECT_EQ(Type, EfiBootServicesData);
  }
  FreePool(Plain);
  FreePool(Zeroed);
  FreePool(Copy);
  EXPECT_TRUE(Fake.Pools.empty());
  EXPECT_EQ(Fake.FreeErrors, 0);
}

TEST(MemoryAllocationLib, FailedAllocationsAnswerNull) {
  FAKE_UEFI Fake;
  Fake.FailAllocationAfter = 0;
  EXPECT_EQ(AllocatePool(8), nullptr);
  EXPECT_EQ(AllocateZeroPool(8), nullptr);
  EXPECT_EQ(AllocateCopyPool(4, "abc"), nullptr);
  EXPECT_EQ(AllocatePages(1), nullptr);
  EXPECT_TRUE(Fake.Pools.empty());
}

TEST(MemoryAllocationLib, ReallocateCopiesTheSmallerSizeAndZeroesTheRest) {
  FAKE_UEFI Fake;
  auto *Old = static_cast<UINT8 *>(AllocateCopyPool(4, "\x01\x02\x03\x04"));
  auto *Grown = static_cast<UINT8 *>(ReallocatePool(4, 8, Old));
  ASSERT_NE(Grown, nullptr);
  const UINT8 ExpectedGrown[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(Grown, ExpectedGrown, 8), 0);
  EXPECT_EQ(Fake.Pools.count(Old), 0u);  // the old block is freed

  auto *Shrunk = static_cast<UINT8 *>(ReallocatePool(8, 2, Grown));
  ASSERT_NE(Shrunk, nullptr);
  EXPECT_EQ(Fake.Pools.at(Shrunk), 2u);
  EXPECT_EQ(Shrunk[0], 1);
  EXPECT_EQ(Shrunk[1], 2);

  auto *Fresh = static_cast<UINT8 *>(ReallocatePool(0, 3, nullptr));
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(Fresh[0] | Fresh[1] | Fresh[2], 0);

  Fake.FailAllocationAfter = 0;
  EXPECT_EQ(ReallocatePool(2, 64, Shrunk), nullptr);
  EXPECT_EQ(Fake.Pools.count(Shrunk), 1u);  // kept on failure
  EXPECT_EQ(Shrunk[1], 2);
  EXPECT_EQ(Fake.FreeErrors, 0);
}

TEST(MemoryAllocationLib, Pages) {
  FAKE_UEFI Fake;
  EXPECT_EQ(AllocatePages(0), nullptr);
  VOID *Block = AllocatePages(3);
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ((UINTN)Block % EFI_PAGE_SIZE, 0u);
  EXPECT_EQ(Fake.Pages.at(Block), 3u);
  ASSERT_EQ(Fake.PageTypes.size(), 1u);
  EXPECT_EQ(Fake.PageTypes[0], EfiBootServicesData);
  FreePages(Block, 3);
  EXPECT_TRUE(Fake.Pages.empty());
  EXPECT_EQ(Fake.FreeErrors, 0);
}

// A typed secret is zeroed over the longer of the given length and its own, so text left past
// an edited-down terminator is gone too, and the caller's pointer is cleared.
TEST(MemoryAllocationLib, WipeAndFreeStringZeroesTheWholeSecret) {
  struct CASE {
    const char *What;
    std::u16string Text;   // the buffer's characters, a terminator inside where edited
    UINTN Length;          // the length the caller passes
  };
  const CASE Cases[] = {
      {"own length", u"Secret#1", 8},
      {"length beyond an edited terminator", std::u16string(u"Sec\0ret#1", 8), 8},
      {"own length beyond a short given one", u"Secret#1", 2},
      {"empty", u"", 0},
  };
  for (const CASE &Case : Cases) {
    FAKE_UEFI Fake;
    const UINTN Bytes = (Case.Text.size() + 1) * sizeof(CHAR16);
    auto *String = static_cast<CHAR16 *>(AllocateCopyPool(Bytes, Case.Text.c_str()));
    ASSERT_NE(String, nullptr) << Case.What;
    WipeAndFreeString(&String, Case.Length);
    EXPECT_EQ(String, nullptr) << Case.What;
    EXPECT_TRUE(Fake.Pools.empty()) << Case.What;
    ASSERT_EQ(Fake.FreedPools.size(), 1u) << Case.What;
    EXPECT_EQ(Fake.FreedPools[0], std::vector<uint8_t>(Bytes, 0)) << Case.What;
  }
  FAKE_UEFI Fake;
  CHAR16 *None = nullptr;
  WipeAndFreeString(&None, 4);
  WipeAndFreeString(nullptr, 4);
  EXPECT_TRUE(Fake.FreedPools.empty());
  EXPECT_EQ(Fake.FreeErrors, 0);
}

}  // namespace
