// The emulator's SMM component: the profile's "smm" section and what Communicate accepts.
#include "SmmTestSupport.h"

namespace {

// One bad "smm" section. Smm is JSON text placed as the value of the "smm" key, and Pointer is the
// path the error must report, so a case fails if the profile is rejected for some other key.
struct PROFILE_ERROR_CASE {
  const char *Name;
  const char *Smm;
  const char *Pointer;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const PROFILE_ERROR_CASE &Case, std::ostream *Out) { *Out << Case.Name; }


class SmmProfileErrorTest : public ::testing::TestWithParam<PROFILE_ERROR_CASE> {};

TEST_P(SmmProfileErrorTest, BadSectionFailsTheMachine) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = std::string("{\"smm\": ") + GetParam().Smm + "}";
  // Create has to throw. If it returns, FAIL ends the test with the accepted text; an exception of
  // another type passes this catch and is reported by GoogleTest as a failure.
  try {
    EMU_MACHINE::Create(Config);
    FAIL() << "accepted " << GetParam().Smm;
  } catch (const EMU_PROFILE_ERROR &Error) {
    EXPECT_EQ(Error.Pointer, GetParam().Pointer) << Error.what();
  }
}

// Each value breaks one rule. A descriptor size of 32 is below the 40 bytes of
// EFI_MEMORY_DESCRIPTOR, 44 is large enough but no multiple of 8, and 264 is 33 * 8, so only its
// size can be at fault. The type 0x100000000 is one more than a UINT32 holds. Array positions in
// the pointers count from zero, so the second descriptor is "/1".
INSTANTIATE_TEST_SUITE_P(
    Profiles, SmmProfileErrorTest,
    ::testing::Values(
        PROFILE_ERROR_CASE{"NotAnObject", "3", "/smm"},
        PROFILE_ERROR_CASE{"UnknownKey", "{\"regions\": 1}", "/smm/regions"},
        PROFILE_ERROR_CASE{"CommunicationNotBoolean", "{\"communication\": \"yes\"}", "/smm/communication"},
        PROFILE_ERROR_CASE{"UnknownJumper", "{\"clearPasswordJumper\": \"maybe\"}", "/smm/clearPasswordJumper"},
        PROFILE_ERROR_CASE{"TableWithoutSmm", "{\"communication\": false, \"regionTable\": {}}", "/smm/regionTable"},
        PROFILE_ERROR_CASE{"DescriptorSizeTooSmall", "{\"regionTable\": {\"descriptorSize\": 32}}",
                           "/smm/regionTable/descriptorSize"},
        PROFILE_ERROR_CASE{"DescriptorSizeUnaligned", "{\"regionTable\": {\"descriptorSize\": 44}}",
                           "/smm/regionTable/descriptorSize"},
        PROFILE_ERROR_CASE{"DescriptorSizeTooLarge", "{\"regionTable\": {\"descriptorSize\": 264}}",
                           "/smm/regionTable/descriptorSize"},
        PROFILE_ERROR_CASE{"NoDescriptors", "{\"regionTable\": {\"descriptors\": []}}", "/smm/regionTable/descriptors"},
        PROFILE_ERROR_CASE{"TooManyPages", "{\"regionTable\": {\"descriptors\": [{}, {\"pages\": 257}]}}",
                           "/smm/regionTable/descriptors/1/pages"},
        PROFILE_ERROR_CASE{"DescriptorUnknownKey", "{\"regionTable\": {\"descriptors\": [{\"start\": 0}]}}",
                           "/smm/regionTable/descriptors/0/start"},
        PROFILE_ERROR_CASE{"TypeTooLarge", "{\"regionTable\": {\"descriptors\": [{\"type\": \"0x100000000\"}]}}",
                           "/smm/regionTable/descriptors/0/type"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The list starts with one entry and the loop adds 64, giving 65 descriptors.
TEST(EmuSmm, TooManyDescriptorsIsAnError) {
  std::string List = "{}";
  for (int Index = 1; Index < 65; Index++) {
    List += ", {}";
  }
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = "{\"smm\": {\"regionTable\": {\"descriptors\": [" + List + "]}}}";
  EXPECT_THROW(EMU_MACHINE::Create(Config), EMU_PROFILE_ERROR);
}

TEST(EmuSmm, RegionTableFollowsTheProfile) {
  // The stride of 56 is wider than the 40-byte structure, so entries are found by DescriptorSize
  // and not by array indexing. Entries without a type come out as EfiConventionalMemory, type 4 is
  // EfiBootServicesData, and the entry with no pages has no memory behind it, hence its start of
  // 0.
  SMM_BOOT S("{\"regionTable\": {\"version\": 3, \"descriptorSize\": 56, \"descriptors\": "
             "[{\"pages\": 2}, {\"type\": 4, \"pages\": 1, \"attribute\": \"0x8\"}, {\"pages\": 0}]}}");
  auto *Table = S.Table();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table, EmuSmmRegionTable(*S.Boot));
  EXPECT_EQ(Table->Version, 3u);
  EXPECT_EQ(Table->NumberOfEntries, 3u);
  EXPECT_EQ(Table->DescriptorSize, 56u);
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{EfiConventionalMemory, EfiBootServicesData, EfiConventionalMemory}));
  EXPECT_EQ(S.Descriptor(0)->NumberOfPages, 2u);
  EXPECT_EQ(S.Descriptor(1)->Attribute, 8u);
  EXPECT_EQ(S.Descriptor(2)->PhysicalStart, 0u);
  EXPECT_EQ(S.Descriptor(0)->PhysicalStart % EFI_PAGE_SIZE, 0u);
  // Writable over its whole capacity.
  std::memset((VOID *)(UINTN)S.Descriptor(0)->PhysicalStart, 0xA5, 2 * EFI_PAGE_SIZE);
}

TEST(EmuSmm, NoSmmMeansNoProtocolRegistryOrTable) {
  // With communication off, the protocol, the handler registry, the table and the emulator's own
  // SMM object all have to be absent together.
  SMM_BOOT S("{\"communication\": false}");
  EXPECT_EQ(S.Table(), nullptr);
  EXPECT_EQ(S.Locate<VOID>(gEfiSmmCommunicationProtocolGuid), nullptr);
  EXPECT_EQ(S.Locate<VOID>(gSmmHandlerRegistryProtocolGuid), nullptr);
  EXPECT_EQ(EmuSmm(*S.Boot), nullptr);
}

// A handler whose reply is shorter than its message. It changes the first byte and sets the size
// to 1, so a test can see that both the data and the new length travel back to the caller.
EFI_STATUS EFIAPI ShortenReply(IN EFI_HANDLE, IN CONST VOID *, IN OUT VOID *CommBuffer, IN OUT UINTN *Size) {
  static_cast<UINT8 *>(CommBuffer)[0] = 0xEE;
  *Size = 1;
  return EFI_SUCCESS;
}

struct COMMUNICATE_CASE {
  const char *Name;
  size_t Offset;         // of the header inside descriptor 1; ~0: a buffer outside the region
  UINT64 MessageLength;
  bool PassSize;
  UINTN CommSize;
  EFI_STATUS Expected;
  UINTN SizeAfter;
};
void PrintTo(const COMMUNICATE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }


class SmmCommunicateTest : public ::testing::TestWithParam<COMMUNICATE_CASE> {};

TEST_P(SmmCommunicateTest, ChecksTheBufferBeforeDispatching) {
  const COMMUNICATE_CASE &Case = GetParam();
  SMM_BOOT S;
  auto *Registry = S.Locate<SMM_HANDLER_REGISTRY_PROTOCOL>(gSmmHandlerRegistryProtocolGuid);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Registry->Register(ShortenReply, &gPlatformQuerySmmGuid, &Handle), EFI_SUCCESS);
  // A GUID takes one handler at a time. The refused call must leave Handle usable, because the
  // first Unregister below still has to succeed with it.
  EXPECT_EQ(Registry->Register(ShortenReply, &gPlatformQuerySmmGuid, &Handle), EFI_ALREADY_STARTED);
  std::vector<UINT8> Outside(64, 0);
  UINT8 *Buffer = Case.Offset == ~size_t(0) ? Outside.data()
                                             : (UINT8 *)(UINTN)S.Descriptor(1)->PhysicalStart + Case.Offset;
  auto *Header = (EFI_MM_COMMUNICATE_HEADER *)Buffer;
  // Filling in the header is skipped when it would run over the page: at offset 4090 its 24 bytes
  // end at 4114, past 4096. That case must be refused on position alone.
  if (Case.Offset == ~size_t(0) || Case.Offset + SMM_COMMUNICATE_HEADER_SIZE <= EFI_PAGE_SIZE) {
    Header->HeaderGuid = gPlatformQuerySmmGuid;
    Header->MessageLength = Case.MessageLength;
  }
  UINTN Size = Case.CommSize;
  auto *Smm = S.Locate<EFI_MM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid);
  EXPECT_EQ(Smm->Communicate(Smm, Buffer, Case.PassSize ? &Size : nullptr), Case.Expected);
  // A refused buffer must not reach the handler, so the count stays at 0 unless the case expects
  // success.
  EXPECT_EQ(EmuSmmDispatchCount(*S.Boot), Case.Expected == EFI_SUCCESS ? 1u : 0u);
  if (Case.PassSize) {
    EXPECT_EQ(Size, Case.SizeAfter);
  }
  if (Case.Expected == EFI_SUCCESS) {
    EXPECT_EQ(Header->MessageLength, 1u);
    EXPECT_EQ(Header->Data[0], 0xEE);
  }
  EXPECT_EQ(Registry->Unregister(Handle), EFI_SUCCESS);
  EXPECT_EQ(Registry->Unregister(Handle), EFI_INVALID_PARAMETER);
}

// The header takes 24 bytes, so a 2-byte message needs 26, and the 1-byte reply brings the size to
// 25. From offset 4000, 24 + 100 ends at 4124, past the page, and the size comes back as the 96
// bytes left. The length ~0 would wrap to 23 when 24 is added, so a plain sum would let it
// through. In the last case 24 + 24 is 48, more than the 26 passed in.
INSTANTIATE_TEST_SUITE_P(
    Buffers, SmmCommunicateTest,
    ::testing::Values(COMMUNICATE_CASE{"Dispatched", 0, 2, true, 26, EFI_SUCCESS, 25},
                      COMMUNICATE_CASE{"SizeFromTheHeader", 0, 2, false, 0, EFI_SUCCESS, 0},
                      COMMUNICATE_CASE{"OutsideTheRegion", ~size_t(0), 2, true, 26, EFI_ACCESS_DENIED, 26},
                      COMMUNICATE_CASE{"HeaderCrossesTheEnd", 4090, 2, true, 26, EFI_ACCESS_DENIED, 26},
                      COMMUNICATE_CASE{"MessagePastTheEnd", 4000, 100, true, 124, EFI_BAD_BUFFER_SIZE, 96},
                      COMMUNICATE_CASE{"HugeMessageLength", 0, ~0ull, true, 26, EFI_BAD_BUFFER_SIZE, 4096},
                      COMMUNICATE_CASE{"CommSizeShorterThanMessage", 0, 24, true, 26, EFI_INVALID_PARAMETER, 26}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(EmuSmm, MessageWithoutHandlerIsNotFound) {
  SMM_BOOT S;
  auto *Header = (EFI_MM_COMMUNICATE_HEADER *)(UINTN)S.Descriptor(1)->PhysicalStart;
  Header->HeaderGuid = gManufacturingDataSmmGuid;
  Header->MessageLength = 24;
  auto *Smm = S.Locate<EFI_MM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid);
  // A null size is accepted here, as the length comes from the header; a null buffer is not.
  EXPECT_EQ(Smm->Communicate(Smm, Header, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Smm->Communicate(Smm, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(S.Boot->Log().Contains("smm: no handler for gManufacturingDataSmmGuid"));
}

}  // namespace
