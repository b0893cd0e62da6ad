// The platform's SMM handlers (the SmmHandlers image) reached through the setup driver's
// transport, on the emulator's SMM and on the platform's boot-time stand-in.
#include "SmmTestSupport.h"
#include "SmmHandlers.h"

#include <Guid/MachineIdentity.h>

namespace {

// A feature-byte string with its check value appended.
std::u16string WithCheck(const std::u16string &Body) {
  // Room for the dot, four hex digits and the terminator, 6 bytes in all. For u"123456789" the
  // text is ".29B1".
  char Suffix[8];
  std::snprintf(Suffix, sizeof(Suffix), ".%04X", FeatureBytesCrc16((const CHAR16 *)Body.c_str(), Body.size()));
  // Widens the five ASCII characters one by one and leaves out the terminator.
  return Body + std::u16string(Suffix, Suffix + 5);
}

// The 16-bit characters must give the same value as the plain byte string "123456789". With no
// characters the result is the start value, 0xFFFF.
TEST(FeatureBytes, CrcIsCcittWithTheStandardCheckValue) {
  std::u16string Check = u"123456789";
  EXPECT_EQ(FeatureBytesCrc16((const CHAR16 *)Check.c_str(), Check.size()), 0x29B1);
  EXPECT_EQ(FeatureBytesCrc16((const CHAR16 *)Check.c_str(), 0), 0xFFFF);
}

// Request 0 is answered 1 when the board has the jumper, fitted or removed; request 1 is answered
// 1 only when it is removed. StandIn turns the emulator's SMM off so that the SmmHandlers image
// has to answer by itself.
struct QUERY_CASE {
  const char *Name;
  const char *Jumper;
  bool StandIn;
  UINT8 Request;
  UINT8 Expected;
};
void PrintTo(const QUERY_CASE &Case, std::ostream *Out) { *Out << Case.Name; }


class PlatformQueryTest : public ::testing::TestWithParam<QUERY_CASE> {};

TEST_P(PlatformQueryTest, AnswersFromTheBoardStraps) {
  const QUERY_CASE &Case = GetParam();
  std::string Smm = std::string("{\"clearPasswordJumper\": \"") + Case.Jumper + "\"" +
                    (Case.StandIn ? ", \"communication\": false}" : "}");
  SMM_BOOT S(Smm, true);
  PLATFORM_QUERY_MESSAGE Message = {Case.Request, 0};
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Request, Case.Request);
  EXPECT_EQ(Message.Answer, Case.Expected);
  EXPECT_EQ(S.Boot->Log().Contains("smm: gPlatformQuerySmmGuid handled"), !Case.StandIn);
}

// The message goes out with Answer 0, so the unknown request 7 shows that the handler leaves the
// field alone or clears it, not which of the two.
INSTANTIATE_TEST_SUITE_P(
    Straps, PlatformQueryTest,
    ::testing::Values(QUERY_CASE{"NoJumperHeader", "none", false, 0, 0},
                      QUERY_CASE{"JumperFitted", "fitted", false, 0, 1},
                      QUERY_CASE{"JumperRemovedHasJumper", "removed", false, 0, 1},
                      QUERY_CASE{"FittedNotRemoved", "fitted", false, 1, 0},
                      QUERY_CASE{"Removed", "removed", false, 1, 1},
                      QUERY_CASE{"NoHeaderNeverRemoved", "none", false, 1, 0},
                      QUERY_CASE{"UnknownRequestUnanswered", "removed", false, 7, 0},
                      QUERY_CASE{"StandInRemoved", "removed", true, 1, 1},
                      QUERY_CASE{"StandInNoJumper", "none", true, 0, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(PlatformQuery, FloatingStrapPortMeansNoJumper) {
  SMM_BOOT S("", true);
  // Reads of the port now give 0xFF, all bits high. Taken as real straps this could pass for a
  // jumper, yet the answer must be 0.
  S.Machine->SetPortHandler(0x06A0, {[] { return (UINT8)0xFF; }, nullptr});
  PLATFORM_QUERY_MESSAGE Message = {0, 0};
  SendPlatformQuery(&Message);
  EXPECT_EQ(Message.Answer, 0);
}

// StoredSize counts the bytes of the whole variable, padding included, not the length of the text.
struct MANUFACTURING_CASE {
  const char *Name;
  UINT8 Command;
  std::u16string Data;
  bool NullData;
  EFI_STATUS Expected;
  const char16_t *StoredVariable;  // the variable the command writes, or nullptr
  size_t StoredSize;
};
void PrintTo(const MANUFACTURING_CASE &Case, std::ostream *Out) { *Out << Case.Name; }


class ManufacturingDataTest : public ::testing::TestWithParam<MANUFACTURING_CASE> {};

TEST_P(ManufacturingDataTest, ChecksOrStores) {
  const MANUFACTURING_CASE &Case = GetParam();
  SMM_BOOT S("", true);
  std::vector<CHAR16> Buffer(Case.Data.begin(), Case.Data.end());
  // The terminator is part of the size passed below, which is in bytes. With NullData the size is
  // still 2 while the pointer is null.
  Buffer.push_back(0);
  // Status starts as an error, so EFI_SUCCESS afterwards can only have come from the reply.
  MANUFACTURING_WRITE_REQUEST Request = {Case.Command, {}, Case.NullData ? nullptr : Buffer.data(),
                                         EFI_INVALID_PARAMETER};
  EXPECT_EQ(SendManufacturingRequest(&Request, Buffer.size() * 2), Case.Expected);
  EXPECT_EQ(Request.Status, Case.Expected);
  // Both variables are looked up in every case. A check, a refused write or an unknown command
  // must leave both absent, and a good write must create its own and not the other.
  for (const char16_t *Name : {u"FactoryConfig", u"BuildId"}) {
    const EMU_VARIABLE *Stored = S.Machine->Variables().Find(Name, gManufacturingVariableGuid);
    if (Case.StoredVariable == nullptr || std::u16string(Name) != Case.StoredVariable) {
      EXPECT_EQ(Stored, nullptr) << EmuUtf8FromUcs2(Name);
      continue;
    }
    ASSERT_NE(Stored, nullptr);
    EXPECT_EQ(Stored->Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS);
    ASSERT_EQ(Stored->Data.size(), Case.StoredSize);
    // The stored value has a fixed size and a zero tail. For u"3K7a 6J" the check value brings 7
    // characters to 12, so 24 bytes of text are followed by 476 zeros.
    std::vector<UINT8> Expected(Case.StoredSize, 0);
    std::memcpy(Expected.data(), Case.Data.data(), Case.Data.size() * 2);
    EXPECT_EQ(Stored->Data, Expected);
  }
}

// The two limits differ by the terminator. A feature string of 244 characters plus 5 for the check
// value makes 249, and with the terminator fills the 500 bytes exactly; 245 is refused, even by
// the command that stores nothing. A build id may use all 56 characters of its 112 bytes without a
// terminator. The value in ".FFFF" is right for an empty body, so it is the empty body that is
// refused, and the tab case has a matching value, so only the character is wrong.
INSTANTIATE_TEST_SUITE_P(
    Commands, ManufacturingDataTest,
    ::testing::Values(
        MANUFACTURING_CASE{"CheckValid", 0, WithCheck(u"3K7a 6J aB"), false, EFI_SUCCESS, nullptr, 0},
        MANUFACTURING_CASE{"CheckWrongValue", 0, u"3K7a 6J aB.0000", false, EFI_CRC_ERROR, nullptr, 0},
        MANUFACTURING_CASE{"CheckLowerCaseDigits", 0, u"123456789.29b1", false, EFI_SUCCESS, nullptr, 0},
        MANUFACTURING_CASE{"CheckNoSuffix", 0, u"3K7a", false, EFI_CRC_ERROR, nullptr, 0},
        MANUFACTURING_CASE{"CheckOnlySuffix", 0, u".FFFF", false, EFI_CRC_ERROR, nullptr, 0},
        MANUFACTURING_CASE{"CheckBadDigit", 0, u"3K7a.29G1", false, EFI_CRC_ERROR, nullptr, 0},
        MANUFACTURING_CASE{"CheckControlCharacter", 0, WithCheck(u"3K\t7a"), false, EFI_INVALID_PARAMETER, nullptr, 0},
        MANUFACTURING_CASE{"CheckLongestThatFits", 0, WithCheck(std::u16string(244, u'F')), false, EFI_SUCCESS,
                           nullptr, 0},
        MANUFACTURING_CASE{"CheckTooLongToStore", 0, WithCheck(std::u16string(245, u'F')), false,
                           EFI_BAD_BUFFER_SIZE, nullptr, 0},
        MANUFACTURING_CASE{"CheckNullData", 0, u"", true, EFI_INVALID_PARAMETER, nullptr, 0},
        MANUFACTURING_CASE{"WriteFactoryConfig", 1, WithCheck(u"3K7a 6J"), false, EFI_SUCCESS, u"FactoryConfig", 500},
        MANUFACTURING_CASE{"WriteFactoryConfigBadCheck", 1, u"3K7a 6J.0000", false, EFI_CRC_ERROR, nullptr, 0},
        MANUFACTURING_CASE{"WriteBuildId", 2, u"22WWSAT6ap#SABA", false, EFI_SUCCESS, u"BuildId", 112},
        MANUFACTURING_CASE{"WriteBuildIdFillingTheField", 2, std::u16string(56, u'B'), false, EFI_SUCCESS, u"BuildId",
                           112},
        MANUFACTURING_CASE{"WriteBuildIdTooLong", 2, std::u16string(57, u'B'), false, EFI_BAD_BUFFER_SIZE, nullptr, 0},
        MANUFACTURING_CASE{"WriteBuildIdNotPrintable", 2, u"B1\u00e9", false, EFI_INVALID_PARAMETER, nullptr, 0},
        MANUFACTURING_CASE{"WriteBuildIdNullData", 2, u"", true, EFI_INVALID_PARAMETER, nullptr, 0},
        MANUFACTURING_CASE{"UnknownCommand", 3, u"x", false, EFI_UNSUPPORTED, nullptr, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Sends a hand-made request through the protocol: the handler takes Data only from inside a
// region buffer and only when the string ends there.
EFI_STATUS SendRaw(SMM_BOOT &S, UINT64 DataAddress) {
  // Writes into the region directly instead of going through the setup driver's transport, which
  // would copy the string into the region and replace the pointer under test.
  EFI_MM_COMMUNICATE_HEADER *Header = (EFI_MM_COMMUNICATE_HEADER *)(UINTN)S.Descriptor(1)->PhysicalStart;
  Header->HeaderGuid = gManufacturingDataSmmGuid;
  Header->MessageLength = sizeof(MANUFACTURING_WRITE_REQUEST);
  MANUFACTURING_WRITE_REQUEST Request = {0, {}, (CHAR16 *)(UINTN)DataAddress, EFI_INVALID_PARAMETER};
  std::memcpy(Header->Data, &Request, sizeof(Request));
  auto *Smm = S.Locate<EFI_MM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid);
  UINTN Size = SMM_COMMUNICATE_HEADER_SIZE + sizeof(Request);
  // Communicate succeeds even when the handler refuses the string; the verdict is in the Status
  // field, so the request is copied back out of the buffer.
  EXPECT_EQ(Smm->Communicate(Smm, Header, &Size), EFI_SUCCESS);
  std::memcpy(&Request, Header->Data, sizeof(Request));
  return Request.Status;
}

TEST(ManufacturingData, StringOutsideTheRegionOrRunningPastItIsRefused) {
  for (bool StandIn : {false, true}) {
    SMM_BOOT S(StandIn ? "{\"communication\": false}" : "", true);
    std::u16string Valid = WithCheck(u"3K7a");
    // The string is well formed and its check value matches, so its address outside the region is
    // the only ground for refusal.
    EXPECT_EQ(SendRaw(S, (UINT64)(UINTN)Valid.c_str()), EFI_ACCESS_DENIED) << StandIn;
    // Inside descriptor 2, unterminated up to its end.
    UINT8 *Buffer = (UINT8 *)(UINTN)S.Descriptor(2)->PhysicalStart;
    // Each character reads as 0x4646, so no terminator turns up before the page ends.
    std::memset(Buffer, 'F', EFI_PAGE_SIZE);
    EXPECT_EQ(SendRaw(S, (UINT64)(UINTN)Buffer), EFI_ACCESS_DENIED) << StandIn;
    // From an odd address 4095 bytes are left, 2047 characters and half of another. The search
    // must stop there and not read the second half from beyond the page.
    EXPECT_EQ(SendRaw(S, (UINT64)(UINTN)Buffer + 1), EFI_ACCESS_DENIED) << StandIn;
    // Nine characters and a terminator take 20 bytes, so the copy starts at offset 4076 and its
    // terminator ends on the last byte of the page. This is the last position that must still be
    // accepted.
    std::memcpy(Buffer + EFI_PAGE_SIZE - (Valid.size() + 1) * 2, Valid.c_str(), (Valid.size() + 1) * 2);
    EXPECT_EQ(SendRaw(S, (UINT64)(UINTN)Buffer + EFI_PAGE_SIZE - (Valid.size() + 1) * 2), EFI_SUCCESS) << StandIn;
  }
}

TEST(BootTimeSmm, StandsInOnlyWhereTheFirmwareHasNoSmm) {
  {
  // The inner block ends this boot before Foreign is built. The test runs the image itself, so the
  // table can be seen to be absent before and present after.
  SMM_BOOT S("{\"communication\": false}");
  EXPECT_EQ(S.Table(), nullptr);
  ASSERT_EQ(S.Boot->RunImage("SmmHandlers"), EFI_SUCCESS);
  ASSERT_NE(S.Table(), nullptr);
  EXPECT_EQ(S.Table()->NumberOfEntries, 4u);
  EXPECT_EQ(S.Table()->DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(S.Types(), (std::vector<UINT32>{EfiConventionalMemory, EfiConventionalMemory, EfiConventionalMemory,
                                             EfiConventionalMemory}));
  auto *Smm = S.Locate<EFI_MM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid);
  ASSERT_NE(Smm, nullptr);
  UINT8 Outside[64] = {};
  UINTN Size = sizeof(Outside);
  // The buffer is all zeros and names no known handler, yet the status is about its location, so
  // that check comes before the search for a handler.
  EXPECT_EQ(Smm->Communicate(Smm, Outside, &Size), EFI_ACCESS_DENIED);
  // A second copy finds the registry taken.
  EXPECT_EQ(S.Boot->RunImage("SmmHandlers"), EFI_ALREADY_STARTED);
  }

  // On firmware with its own SMM communication but no registry, the image stays out.
  SMM_BOOT Foreign;
  Foreign.Machine->Faults().HideProtocol(gSmmHandlerRegistryProtocolGuid);
  EXPECT_EQ(Foreign.Boot->RunImage("SmmHandlers"), EFI_UNSUPPORTED);
}

}  // namespace
