// The setup driver's SMM transport against the emulated SMM: buffers taken from the region
// table, released by the send, the two messages, the cached protocol, the bounded data copy.
#include "SmmTestSupport.h"

namespace {

// The transport uses a descriptor's Type as its allocation mark: conventional memory is free, and
// reserved memory is held by a request.
constexpr UINT32 kFree = EfiConventionalMemory;
constexpr UINT32 kHeld = EfiReservedMemoryType;

// Builds the text of the "smm" section. The default of 40 is the size of EFI_MEMORY_DESCRIPTOR; a
// larger value leaves a gap after each entry.
std::string Table(const std::string &Descriptors, unsigned DescriptorSize = 40) {
  return "{\"regionTable\": {\"descriptorSize\": " + std::to_string(DescriptorSize) +
         ", \"descriptors\": [" + Descriptors + "]}}";
}

// Which descriptor a request lands in, for region tables of different shapes.
struct ALLOCATION_CASE {
  const char *Name;
  std::string Smm;
  UINTN Size;
  EFI_STATUS Expected;
  UINT32 Taken;  // index of the descriptor handed out (when EFI_SUCCESS)
};
void PrintTo(const ALLOCATION_CASE &Case, std::ostream *Out) { *Out << Case.Name; }


class SmmAllocationTest : public ::testing::TestWithParam<ALLOCATION_CASE> {};

TEST_P(SmmAllocationTest, TakesTheFirstFreeDescriptorLargeEnough) {
  const ALLOCATION_CASE &Case = GetParam();
  SMM_BOOT S(Case.Smm);
  std::vector<UINT32> Before = S.Types();
  // A marker that is no real buffer, so a failed call that writes to its output is noticed.
  VOID *Buffer = (VOID *)0x1;
  EXPECT_EQ(AllocateSmmCommBuffer(&Buffer, Case.Size), Case.Expected);
  if (Case.Expected == EFI_SUCCESS) {
    EFI_MEMORY_DESCRIPTOR *Taken = S.Descriptor(Case.Taken);
    EXPECT_EQ(Buffer, (VOID *)(UINTN)Taken->PhysicalStart);
    EXPECT_EQ(Taken->Type, kHeld);
    // The upper half of Attribute records the size asked for and bit 0 is set. For 26 bytes the
    // value is 0x1A00000001.
    EXPECT_EQ(Taken->Attribute, ((UINT64)Case.Size << 32) | 1);
    std::vector<UINT32> Expected = Before;
    Expected[Case.Taken] = kHeld;
    EXPECT_EQ(S.Types(), Expected);
    // The memory handed out must be zero over the size asked for.
    std::vector<UINT8> Zero(Case.Size, 0);
    EXPECT_EQ(std::memcmp(Buffer, Zero.data(), Case.Size), 0);
  } else {
    EXPECT_EQ(Buffer, (VOID *)0x1);
    EXPECT_EQ(S.Types(), Before);
  }
  // Sent after failures as well: the marker address belongs to no descriptor, so nothing may be
  // released for it. In HeldDescriptorSkipped descriptor 1 starts out held and has to stay so,
  // which rules out a release that frees whatever is held.
  UINTN Size = 26;
  (VOID)SendSmmCommBuffer(Buffer, &Size);
  EXPECT_EQ(S.Types(), Before);  // released, and nothing else touched
}

// Descriptor 0 is passed over even when free, so a table of one entry can serve nobody. A page
// holds 4096 bytes exactly, and 4097 needs the two-page entry. With a stride of 48, descriptor 2
// lies at byte 96 and not 80, so indexing by the structure size would read the wrong fields.
INSTANTIATE_TEST_SUITE_P(
    RegionTables, SmmAllocationTest,
    ::testing::Values(
        ALLOCATION_CASE{"OneEntryOnly", Table("{}"), 26, EFI_OUT_OF_RESOURCES, 0},
        ALLOCATION_CASE{"NoRegionTable", "{\"regionTable\": null}", 26, EFI_OUT_OF_RESOURCES, 0},
        ALLOCATION_CASE{"DescriptorZeroNeverUsed", Table("{}, {}"), 26, EFI_SUCCESS, 1},
        ALLOCATION_CASE{"HeldDescriptorSkipped", Table("{}, {\"type\": 0}, {}"), 48, EFI_SUCCESS, 2},
        ALLOCATION_CASE{"OtherOwnersDescriptorSkipped", Table("{}, {\"type\": 4}, {}"), 48, EFI_SUCCESS, 2},
        ALLOCATION_CASE{"EmptyDescriptorSkipped", Table("{}, {\"pages\": 0}, {}"), 26, EFI_SUCCESS, 2},
        ALLOCATION_CASE{"ExactCapacityTaken", Table("{}, {\"pages\": 1}"), 4096, EFI_SUCCESS, 1},
        ALLOCATION_CASE{"OneByteTooLarge", Table("{}, {\"pages\": 1}, {\"pages\": 2}"), 4097, EFI_SUCCESS, 2},
        ALLOCATION_CASE{"NothingLargeEnough", Table("{}, {}, {}"), 4097, EFI_OUT_OF_RESOURCES, 0},
        ALLOCATION_CASE{"WiderDescriptorStride", Table("{}, {\"type\": 0}, {}", 48), 26, EFI_SUCCESS, 2},
        ALLOCATION_CASE{"ZeroSize", Table("{}, {}"), 0, EFI_INVALID_PARAMETER, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(SmmTransport, CopyAllocationCopiesTheSourceAndLeavesBufferOnFailure) {
  SMM_BOOT S(Table("{}, {}"));
  const UINT8 Source[5] = {1, 2, 3, 4, 5};
  VOID *Buffer = nullptr;
  ASSERT_EQ(AllocateSmmCommBufferCopy(&Buffer, sizeof(Source), Source), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, Source, sizeof(Source)), 0);
  VOID *Untouched = (VOID *)0x2;
  // Descriptor 1 is the only one that can be handed out and is still held, so the second copy
  // finds no room.
  EXPECT_EQ(AllocateSmmCommBufferCopy(&Untouched, sizeof(Source), Source), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Untouched, (VOID *)0x2);
  UINTN Size = 0;
  EXPECT_EQ(SendSmmCommBuffer(Buffer, nullptr), EFI_INVALID_PARAMETER);
  (VOID)SendSmmCommBuffer(Buffer, &Size);
}

TEST(SmmTransport, PlatformQueryCarriesTheHandlersAnswer) {
  SMM_BOOT S;
  SMM_RECORDER Handler(S, gPlatformQuerySmmGuid);
  // Byte 1 of the message is Answer and byte 0 is Request; the handler changes only the former.
  Handler.Reply = [](UINT8 *Message, UINTN) { Message[1] = 0x5A; };
  PLATFORM_QUERY_MESSAGE Message = {1, 0};
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Answer, 0x5A);
  EXPECT_EQ(Message.Request, 1);
  ASSERT_EQ(Handler.Seen.size(), 1u);
  EXPECT_EQ(Handler.Seen[0].Message, (std::vector<UINT8>{1, 0}));
  EXPECT_EQ(Handler.Seen[0].HeaderDescriptor, 1u);
  // The caller releases nothing itself: the buffer goes back to the region as part of the send.
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{kFree, kFree, kFree, kFree}));
}

TEST(SmmTransport, TwoAllocationsAreFreedByOneSend) {
  SMM_BOOT S;
  SMM_RECORDER Handler(S, gManufacturingDataSmmGuid);
  Handler.Reply = [](UINT8 *Message, UINTN) { ReplyStatus(Message, EFI_SUCCESS); };
  CHAR16 Text[] = u"3K7a";
  MANUFACTURING_WRITE_REQUEST Request = {1, {}, Text, EFI_INVALID_PARAMETER};
  EXPECT_EQ(SendManufacturingRequest(&Request, sizeof(Text)), EFI_SUCCESS);
  ASSERT_EQ(Handler.Seen.size(), 1u);
  const SMM_SEEN &Seen = Handler.Seen[0];
  EXPECT_EQ(Seen.HeaderDescriptor, 1u);
  EXPECT_EQ(Seen.DataDescriptor, 2u);
  EXPECT_EQ(Seen.Data, u"3K7a");
  // The recorder noted these types while the handler ran, when the header and the string were both
  // held. The check after the call shows both free again.
  EXPECT_EQ(Seen.Types, (std::vector<UINT32>{kFree, kHeld, kHeld, kFree}));
  // The header's 24 bytes and the 24-byte request make 48. The string is four characters and a
  // terminator, 10 bytes.
  EXPECT_EQ(Seen.Attributes[1], (48ull << 32) | 1);
  EXPECT_EQ(Seen.Attributes[2], (10ull << 32) | 1);
  EXPECT_EQ(Seen.Message[0], 1);
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{kFree, kFree, kFree, kFree}));
  EXPECT_EQ(S.Descriptor(2)->Attribute, (10ull << 32) | 1);  // left as it was on release
  // The handler got the address of the copy in the region. The caller's structure must keep its
  // own pointer while Status is taken from the reply.
  EXPECT_EQ(Request.Data, Text);
  EXPECT_EQ(Request.Status, EFI_SUCCESS);
}

TEST(SmmTransport, NullDataIsSentAsZero) {
  SMM_BOOT S;
  SMM_RECORDER Handler(S, gManufacturingDataSmmGuid);
  Handler.Reply = [](UINT8 *Message, UINTN) { ReplyStatus(Message, EFI_NOT_READY); };
  MANUFACTURING_WRITE_REQUEST Request = {2, {}, nullptr, EFI_INVALID_PARAMETER};
  // The size of 112 has no effect with a null pointer: one descriptor is held for the message and
  // none for data.
  EXPECT_EQ(SendManufacturingRequest(&Request, 112), EFI_NOT_READY);
  ASSERT_EQ(Handler.Seen.size(), 1u);
  EXPECT_EQ(Handler.Seen[0].DataAddress, 0u);
  EXPECT_EQ(Handler.Seen[0].Types, (std::vector<UINT32>{kFree, kHeld, kFree, kFree}));
  EXPECT_EQ(Request.Data, nullptr);
  EXPECT_EQ(Request.Status, EFI_NOT_READY);
}

// The copy never reads past the caller's buffer (each buffer is its own heap block, so ASan
// sees any overread) and is always terminated.
struct DATA_CASE {
  const char *Name;
  size_t BufferBytes;
  size_t Filled;  // characters written before the rest is zero
  size_t Expected;
};
void PrintTo(const DATA_CASE &Case, std::ostream *Out) { *Out << Case.Name; }


class SmmDataCopyTest : public ::testing::TestWithParam<DATA_CASE> {};

TEST_P(SmmDataCopyTest, CopyIsBoundedByTheCallersBuffer) {
  const DATA_CASE &Case = GetParam();
  SMM_BOOT S;
  SMM_RECORDER Handler(S, gManufacturingDataSmmGuid);
  auto Buffer = std::make_unique<UINT8[]>(Case.BufferBytes);
  std::memset(Buffer.get(), 0, Case.BufferBytes);
  for (size_t Index = 0; Index < Case.Filled; Index++) {
    CHAR16 Char = (CHAR16)(u'A' + Index % 26);
    std::memcpy(Buffer.get() + 2 * Index, &Char, 2);
  }
  // Only whole characters count. In a buffer of 5 bytes the last one has no partner, and a size
  // rounded up would read a sixth.
  if (Case.BufferBytes % 2 != 0) {
    Buffer[Case.BufferBytes - 1] = 'Z';  // half a character: never sent
  }
  MANUFACTURING_WRITE_REQUEST Request = {0, {}, (CHAR16 *)Buffer.get(), EFI_INVALID_PARAMETER};
  // The recorder has no Reply set, so the status comes back as it was sent; here that shows an
  // untouched request, not a refusal.
  EXPECT_EQ(SendManufacturingRequest(&Request, Case.BufferBytes), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Handler.Seen.size(), 1u);
  const SMM_SEEN &Seen = Handler.Seen[0];
  ASSERT_EQ(Seen.DataDescriptor, 2u);
  EXPECT_EQ(Seen.Data.size(), Case.Expected);
  // The size includes the terminator added by the copy. A full buffer of 500 bytes holds 250
  // characters and needs 502 in the region.
  EXPECT_EQ(Seen.Attributes[2], ((UINT64)(Case.Expected + 1) * 2 << 32) | 1);
  for (size_t Index = 0; Index < Seen.Data.size(); Index++) {
    EXPECT_EQ(Seen.Data[Index], (CHAR16)(u'A' + Index % 26));
  }
}

// The copy ends at the first zero character or at the end of the buffer, whichever comes first. So
// 500 bytes with 12 characters filled send 12, and 56 characters in 112 bytes are all sent. An
// empty buffer still takes a descriptor, as its pointer is not null, and sends just the
// terminator.
INSTANTIATE_TEST_SUITE_P(
    Buffers, SmmDataCopyTest,
    ::testing::Values(DATA_CASE{"FactoryConfigTerminated", 500, 12, 12},
                      DATA_CASE{"FactoryConfigUnterminated", 500, 250, 250},
                      DATA_CASE{"BuildIdUnterminated", 112, 56, 56},
                      DATA_CASE{"BuildIdShortVariable", 5, 2, 2},
                      DATA_CASE{"EmptyBuffer", 0, 0, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(SmmTransport, StringTooLargeForADescriptorIsNotSent) {
  SMM_BOOT S;
  SMM_RECORDER Handler(S, gManufacturingDataSmmGuid);
  // With the terminator this is 3001 characters or 6002 bytes, more than one page.
  std::vector<CHAR16> Long(3000, u'x');
  Long.push_back(0);
  MANUFACTURING_WRITE_REQUEST Request = {1, {}, Long.data(), EFI_INVALID_PARAMETER};
  EXPECT_EQ(SendManufacturingRequest(&Request, Long.size() * 2), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Handler.Seen.empty());
  // The failure is reported by the return value alone; the caller's structure keeps the status and
  // pointer it came with.
  EXPECT_EQ(Request.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Request.Data, Long.data());
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{kFree, kFree, kFree, kFree}));
  // The region is whole again: the next request takes descriptor 1.
  PLATFORM_QUERY_MESSAGE Message = {0, 0};
  SMM_RECORDER Query(S, gPlatformQuerySmmGuid);
  SendPlatformQuery(&Message);
  ASSERT_EQ(Query.Seen.size(), 1u);
  EXPECT_EQ(Query.Seen[0].HeaderDescriptor, 1u);
}

TEST(SmmTransport, RegionWithOneEntryFailsEveryRequest) {
  SMM_BOOT S(Table("{}"));
  SMM_RECORDER Handler(S, gManufacturingDataSmmGuid);
  CHAR16 Text[] = u"B1";
  MANUFACTURING_WRITE_REQUEST Request = {2, {}, Text, EFI_INVALID_PARAMETER};
  EXPECT_EQ(SendManufacturingRequest(&Request, sizeof(Text)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Request.Status, EFI_INVALID_PARAMETER);
  // The 7 is a marker: a query that cannot be sent must leave Answer untouched and not set it to
  // 0.
  PLATFORM_QUERY_MESSAGE Message = {0, 7};
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Answer, 7);
  EXPECT_TRUE(Handler.Seen.empty());
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{kFree}));
}

TEST(SmmTransport, NobodyAnsweringLeavesTheValuesSent) {
  SMM_BOOT S;
  PLATFORM_QUERY_MESSAGE Message = {0, 0};
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Answer, 0);
  CHAR16 Text[] = u"B1";
  MANUFACTURING_WRITE_REQUEST Request = {2, {}, Text, EFI_INVALID_PARAMETER};
  // With no handler registered the caller gets back the status it put in the request, not the one
  // from Communicate. Callers therefore have to preset Status to an error, or an unanswered
  // request would look like a success.
  EXPECT_EQ(SendManufacturingRequest(&Request, sizeof(Text)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{kFree, kFree, kFree, kFree}));
}

TEST(SmmTransport, MissingProtocolIsLookedUpAgainAndThenCached) {
  SMM_BOOT S;
  SMM_RECORDER Handler(S, gPlatformQuerySmmGuid);
  Handler.Reply = [](UINT8 *Message, UINTN) { Message[1] = 1; };
  S.Machine->Faults().HideProtocol(gEfiSmmCommunicationProtocolGuid);
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = nullptr;
  EXPECT_EQ(GetSmmCommunication(&Smm), EFI_NOT_FOUND);
  VOID *Buffer = nullptr;
  // Allocation needs only the region table, so it works while the protocol is hidden. The send
  // then fails, and must still give the buffer back.
  ASSERT_EQ(AllocateSmmCommBuffer(&Buffer, 26), EFI_SUCCESS);
  UINTN Size = 26;
  EXPECT_EQ(SendSmmCommBuffer(Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{kFree, kFree, kFree, kFree}));  // released without a send
  PLATFORM_QUERY_MESSAGE Message = {0, 0};
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Answer, 0);
  EXPECT_TRUE(Handler.Seen.empty());

  S.Machine->Faults().UnhideProtocol(gEfiSmmCommunicationProtocolGuid);
  // The failed lookup must not have been remembered, or this query would go unanswered as well.
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Answer, 1);
  EXPECT_NE(mSmmCommunication, nullptr);
  // Found once, the interface is kept: hiding the protocol again changes nothing.
  S.Machine->Faults().HideProtocol(gEfiSmmCommunicationProtocolGuid);
  // Answer is cleared first, so that the 1 below cannot be left over from the previous query.
  Message = {0, 0};
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Answer, 1);
  // Two messages arrived: one after the protocol reappeared and one through the kept pointer. The
  // query made while nothing was cached never got there.
  EXPECT_EQ(Handler.Seen.size(), 2u);
}

TEST(SmmTransport, MissingProtocolReturnsTheStatusSent) {
  SMM_BOOT S;
  S.Machine->Faults().HideProtocol(gEfiSmmCommunicationProtocolGuid);
  CHAR16 Text[] = u"B1";
  MANUFACTURING_WRITE_REQUEST Request = {2, {}, Text, EFI_INVALID_PARAMETER};
  // SendSmmCommBuffer reports EFI_NOT_FOUND when the protocol is hidden, but this call returns the
  // preset status. From the result alone a caller cannot tell a message that was not delivered
  // from a handler that answered with the same status.
  EXPECT_EQ(SendManufacturingRequest(&Request, sizeof(Text)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{kFree, kFree, kFree, kFree}));
}

}  // namespace
