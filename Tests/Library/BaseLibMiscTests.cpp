// BaseLib arithmetic, unaligned access, lists and processor access; IoLib port access.
#include <Library/BaseLib.h>
#include <Library/HostMachineBridge.h>
#include <Library/IoLib.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

TEST(BaseLibMath, SwapAndArithmetic) {
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes32(0x12345678U), 0x78563412U);
  EXPECT_EQ(SwapBytes64(0x0102030405060708ULL), 0x0807060504030201ULL);

  struct DIVIDE {
    UINT64 Dividend;
    UINT32 Divisor;
    UINT64 Quotient;
    UINT32 Remainder;
  };
  // The last two rows need real 64-bit division: 2^64 - 1 by 16 leaves 15, and 2^32 by 2^32 - 1
  // gives 1 with remainder 1.
  const DIVIDE Divides[] = {{100, 7, 14, 2}, {0, 3, 0, 0}, {MAX_UINT64, 0x10, 0x0FFFFFFFFFFFFFFFULL, 15},
                            {0x100000000ULL, 0xFFFFFFFFU, 1, 1}};
  for (const DIVIDE &D : Divides) {
    // Starts at 99 so that a remainder of 0 that was not written would show.
    UINT32 Remainder = 99;
    EXPECT_EQ(DivU64x32Remainder(D.Dividend, D.Divisor, &Remainder), D.Quotient);
    EXPECT_EQ(Remainder, D.Remainder);
    EXPECT_EQ(DivU64x32(D.Dividend, D.Divisor), D.Quotient);
    // The remainder pointer is optional.
    EXPECT_EQ(DivU64x32Remainder(D.Dividend, D.Divisor, nullptr), D.Quotient);
  }
  EXPECT_EQ(MultU64x32(0x100000000ULL, 3), 0x300000000ULL);
  EXPECT_EQ(LShiftU64(1, 63), 0x8000000000000000ULL);
  // A C++ shift by 64 or more is undefined, and x86 hardware masks the count, which would turn 64
  // into 0 and 70 into 6. The library must return 0 instead.
  EXPECT_EQ(LShiftU64(1, 64), 0u);
  EXPECT_EQ(RShiftU64(0x8000000000000000ULL, 63), 1u);
  EXPECT_EQ(RShiftU64(MAX_UINT64, 70), 0u);
}

TEST(BaseLibMath, UnalignedAccessIsLittleEndian) {
  // Eleven bytes are just enough for the 8-byte write at offset 3, which ends at index 10.
  UINT8 Bytes[11] = {};
  WriteUnaligned16((UINT16 *)(Bytes + 1), 0xA1B2);
  EXPECT_EQ(Bytes[1], 0xB2);
  EXPECT_EQ(Bytes[2], 0xA1);
  EXPECT_EQ(ReadUnaligned16((UINT16 *)(Bytes + 1)), 0xA1B2);
  // The write functions return the value they stored.
  EXPECT_EQ(WriteUnaligned32((UINT32 *)(Bytes + 3), 0x11223344U), 0x11223344U);
  EXPECT_EQ(Bytes[3], 0x44);
  EXPECT_EQ(Bytes[6], 0x11);
  EXPECT_EQ(ReadUnaligned32((UINT32 *)(Bytes + 3)), 0x11223344U);
  WriteUnaligned64((UINT64 *)(Bytes + 3), 0x0102030405060708ULL);
  EXPECT_EQ(Bytes[3], 0x08);
  EXPECT_EQ(Bytes[10], 0x01);
  EXPECT_EQ(ReadUnaligned64((UINT64 *)(Bytes + 3)), 0x0102030405060708ULL);
  EXPECT_EQ(Bytes[1], 0xB2);  // neighbours untouched
}

// The list links the embedded Link fields, and BASE_CR gets back from a link to its ITEM by the
// field's offset.
struct ITEM {
  LIST_ENTRY Link;
  int Value;
};

// The list is circular, so the walk ends on returning to Head, not at a null pointer. It follows
// forward links only, which is why the test checks Head.BackLink separately.
std::vector<int> Walk(LIST_ENTRY *Head) {
  std::vector<int> Values;
  for (LIST_ENTRY *Node = GetFirstNode(Head); !IsNull(Head, Node); Node = GetNextNode(Head, Node)) {
    Values.push_back(BASE_CR(Node, ITEM, Link)->Value);
  }
  return Values;
}

TEST(BaseLibList, InsertRemoveAndWalk) {
  LIST_ENTRY Head;
  EXPECT_EQ(InitializeListHead(&Head), &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  ITEM Items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
  // 2 and 3 go in at the tail, 1 at the head and 4 at the tail, so a mix-up of the two insert
  // functions changes the order.
  InsertTailList(&Head, &Items[1].Link);
  InsertTailList(&Head, &Items[2].Link);
  InsertHeadList(&Head, &Items[0].Link);
  EXPECT_EQ(InsertTailList(&Head, &Items[3].Link), &Head);
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_EQ(Walk(&Head), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Head.BackLink, &Items[3].Link);

  // Removal returns the entry that followed the removed one.
  EXPECT_EQ(RemoveEntryList(&Items[1].Link), &Items[2].Link);
  EXPECT_EQ(Walk(&Head), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(RemoveEntryList(&Items[3].Link), &Head);  // the last entry is followed by the head
  EXPECT_EQ(Head.BackLink, &Items[2].Link);
  RemoveEntryList(&Items[0].Link);
  RemoveEntryList(&Items[2].Link);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(Walk(&Head), std::vector<int>{});
}

// A machine model for the processor and port functions.
struct FAKE_MACHINE {
  std::map<UINT64, UINT64> Msrs;
  std::vector<std::pair<UINT32, UINT64>> MsrWrites;
  std::vector<std::pair<UINT16, UINT8>> PortWrites;
  UINT32 LastLeaf = 0;
  UINT32 LastSubLeaf = 0;
};
// The bridge functions are plain function pointers without a context argument, so they reach the
// test's machine through this global. It must be set before a bridge call that records something
// or reads an MSR.
FAKE_MACHINE *mMachine = nullptr;

UINT8 EFIAPI FakeIoRead8(UINT16 Port) { return (UINT8)(Port ^ 0x5A); }
VOID EFIAPI FakeIoWrite8(UINT16 Port, UINT8 Value) { mMachine->PortWrites.push_back({Port, Value}); }
// The first two registers are derived from the arguments, so leaf 4 with sub-leaf 3 gives 5 and 5.
// The constants in the other two reveal swapped registers.
VOID EFIAPI FakeCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  mMachine->LastLeaf = Leaf;
  mMachine->LastSubLeaf = SubLeaf;
  Registers[0] = Leaf + 1;
  Registers[1] = SubLeaf + 2;
  Registers[2] = 0xCCCC;
  Registers[3] = 0xDDDD;
}
BOOLEAN EFIAPI FakeReadMsr(UINT32 Index, UINT64 *Value) {
  auto It = mMachine->Msrs.find(Index);
  if (It == mMachine->Msrs.end()) {
    *Value = 0xDEAD;  // must not leak out for a missing MSR
    return FALSE;
  }
  *Value = It->second;
  return TRUE;
}
// Logs the write and also stores it, so a later read of the same index finds the value.
BOOLEAN EFIAPI FakeWriteMsr(UINT32 Index, UINT64 Value) {
  mMachine->MsrWrites.push_back({Index, Value});
  mMachine->Msrs[Index] = Value;
  return TRUE;
}

// The functions are matched to the bridge's fields by position, so their order must follow the
// declaration of HOST_MACHINE_BRIDGE.
const HOST_MACHINE_BRIDGE mFakeBridge = {FakeIoRead8, FakeIoWrite8, FakeCpuid, FakeReadMsr, FakeWriteMsr,
                                         nullptr, nullptr, nullptr};

class MachineAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { mMachine = &Machine; }
  void TearDown() override {
    // The bridge is removed before the pointer is cleared, so no fake is still installed when
    // mMachine becomes null.
    HostSetMachineBridge(nullptr);
    mMachine = nullptr;
  }
  FAKE_MACHINE Machine;
};

TEST_F(MachineAccessTest, WithoutBridgeCpuidIsZeroMsrIsZeroPortsFloat) {
  HostSetMachineBridge(nullptr);
  // Set to 1 so that registers left unwritten would show in the OR below.
  UINT32 Eax = 1, Ebx = 1, Ecx = 1, Edx = 1;
  EXPECT_EQ(AsmCpuid(7, &Eax, &Ebx, &Ecx, &Edx), 7u);
  EXPECT_EQ(Eax | Ebx | Ecx | Edx, 0u);
  EXPECT_EQ(AsmReadMsr64(0x8B), 0u);
  // Without a bridge, MSR and port writes still return the value passed in.
  EXPECT_EQ(AsmWriteMsr64(0x8B, 5), 5u);
  EXPECT_EQ(IoRead8(0x72), 0xFF);
  EXPECT_EQ(IoWrite8(0x72, 0x5E), 0x5E);
  CpuPause();
}

TEST_F(MachineAccessTest, BridgeCarriesCpuidMsrAndPorts) {
  HostSetMachineBridge(&mFakeBridge);
  EXPECT_EQ(gHostMachineBridge, &mFakeBridge);

  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  EXPECT_EQ(AsmCpuidEx(4, 3, &Eax, &Ebx, &Ecx, &Edx), 4u);
  EXPECT_EQ(Machine.LastSubLeaf, 3u);
  EXPECT_EQ(Eax, 5u);
  EXPECT_EQ(Ebx, 5u);
  EXPECT_EQ(Ecx, 0xCCCCu);
  EXPECT_EQ(Edx, 0xDDDDu);
  // The previous call left sub-leaf 3 in the machine, so finding 0 afterwards proves that AsmCpuid
  // passes a sub-leaf of its own.
  AsmCpuid(1, &Eax, nullptr, nullptr, &Edx);  // registers not asked for are skipped
  EXPECT_EQ(Machine.LastLeaf, 1u);
  EXPECT_EQ(Machine.LastSubLeaf, 0u);
  EXPECT_EQ(Eax, 2u);

  // The fake stores 0xDEAD and returns FALSE here, so the result must come from the failure and
  // not from the output variable.
  EXPECT_EQ(AsmReadMsr64(0x8B), 0u);  // absent
  EXPECT_EQ(AsmWriteMsr64(0x8B, 0x1234567800000000ULL), 0x1234567800000000ULL);
  EXPECT_EQ(AsmReadMsr64(0x8B), 0x1234567800000000ULL);
  ASSERT_EQ(Machine.MsrWrites.size(), 1u);
  EXPECT_EQ(Machine.MsrWrites[0].first, 0x8Bu);

  EXPECT_EQ(IoRead8(0x73), 0x73 ^ 0x5A);
  EXPECT_EQ(IoWrite8(0x72, 0x6B), 0x6B);
  ASSERT_EQ(Machine.PortWrites.size(), 1u);
  EXPECT_EQ(Machine.PortWrites[0], (std::pair<UINT16, UINT8>{0x72, 0x6B}));
}

}  // namespace
