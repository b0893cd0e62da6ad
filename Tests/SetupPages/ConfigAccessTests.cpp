// Configuration access: the header parser and hex converters (on read-only requests), the
// driver's ExtractConfig and RouteConfig linked into the test and bound to a boot, the SMM
// route of the manufacturing variables with the platform's handlers, the credential commit,
// and a save through the form browser that the next boot finds.
#include "SetupPagesTestSupport.h"

#include "FormBrowser.h"
#include "ImageLibraries.h"
#include "SetupPages.h"
#include "SmmHandlers.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupVariable.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/CredentialStore.h>
#include <Protocol/PlatformFeature.h>

#include <sys/mman.h>
#include <unistd.h>

#include <optional>

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Writes bytes in memory order, high nibble first, in lower case: 0x1B becomes "1b". A GUID
// therefore starts with the low byte of its first field, so kTestGuid's 0x8f3a61c2 reads
// "c2613a8f".
std::u16string HexOf(const UINT8 *Bytes, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::u16string Text;
  for (size_t Index = 0; Index < Size; Index++) {
    Text += (char16_t)Digits[Bytes[Index] >> 4];
    Text += (char16_t)Digits[Bytes[Index] & 0xF];
  }
  return Text;
}

// Each character gives four digits with the high byte first, unlike the memory order used for the
// GUID: 'B' (0x0042) becomes "0042". The 7 characters of "BuildId" make 28 digits.
std::u16string NameDigits(const std::u16string &Name) {
  std::u16string Text;
  for (char16_t Char : Name) {
    UINT8 Be[2] = {(UINT8)(Char >> 8), (UINT8)Char};
    Text += HexOf(Be, 2);
  }
  return Text;
}

// GUID and NAME as a browser writes them, then a PATH the driver does not look at.
std::u16string Hdr(const EFI_GUID &Guid, const std::u16string &Name) {
  // The positions in the header tests follow from this layout: "GUID=" takes 0 to 4, the 32 digits
  // 5 to 36, the "&" stands at 37, "NAME=" at 38 to 42, and the name digits begin at 43.
  return u"GUID=" + HexOf((const UINT8 *)&Guid, sizeof(Guid)) + u"&NAME=" + NameDigits(Name) + u"&PATH=0104";
}

// Widens one char to one UTF-16 unit, which is correct for ASCII text only.
std::u16string U16(const std::string &Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

// A copy of Text in a page that cannot be written: a parser writing into it crashes the test.
class READ_ONLY_STRING {
public:
  explicit READ_ONLY_STRING(const std::u16string &Text) {
    long Page = sysconf(_SC_PAGESIZE);
    // Rounds the text and its terminator up to whole pages, since mprotect works on pages. With
    // 4096-byte pages, 71 characters need 144 bytes and get 4096.
    mSize = ((Text.size() + 1) * sizeof(char16_t) + Page - 1) / Page * Page;
    mBase = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mBase, MAP_FAILED);
    // The copy has to come before mprotect takes write access away.
    std::memcpy(mBase, Text.c_str(), (Text.size() + 1) * sizeof(char16_t));
    EXPECT_EQ(mprotect(mBase, mSize, PROT_READ), 0);
  }
  ~READ_ONLY_STRING() { munmap(mBase, mSize); }
  // The pointer is not const because the driver's entry points take a plain EFI_STRING; the page
  // protection is what enforces reading only. It is valid as long as this object lives.
  CHAR16 *Get() const { return static_cast<CHAR16 *>(mBase); }

private:
  void *mBase = nullptr;
  size_t mSize = 0;
};

// Several digits are letters, so the test that turns the GUID digits into upper case really
// changes the text.
const EFI_GUID kTestGuid = {0x8f3a61c2, 0x0d47, 0x4b15, {0x9e, 0x21, 0x5c, 0x70, 0xaa, 0x13, 0x42, 0xbe}};

// A boot with the driver's configuration access linked into the test and bound to it.
class CONFIG_BOOT {
public:
  // The order matters: the machine, then the boot, then the linked libraries bound to that boot,
  // then the driver's module state, and last the optional handler image. Without SmmHandlers
  // nothing from that image is there to answer a manufacturing write.
  explicit CONFIG_BOOT(bool SmmHandlers = false) {
    Machine = EMU_MACHINE::Create();
    Boot = Machine->StartBoot();
    InitImageLibraries(Boot->CoreImageHandle(), Boot->SystemTable());
    // Module state of the linked driver code, fresh per boot.
    mSmmCommunication = nullptr;
    // A value left over from an earlier test would make the next successful RouteConfig try to
    // commit a credential transaction.
    mPendingSecurityOptions = 0;
    if (SmmHandlers) {
      EXPECT_EQ(Boot->RunImage("SmmHandlers"), EFI_SUCCESS);
    }
  }

  // Goes through SetVariable and not straight into the store, so the write appears in the boot's
  // log and SetsOf counts it. A test that counts writes has to allow for its own Put.
  void Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const std::vector<UINT8> &Data) {
    ASSERT_EQ(Boot->RuntimeServices()->SetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&Guid, Attributes, Data.size(),
                                                   (VOID *)Data.data()),
              EFI_SUCCESS);
  }
  // Returns a copy, so the result stays usable after a later write replaces or removes the
  // variable in the store.
  std::optional<EMU_VARIABLE> Get(const std::u16string &Name, const EFI_GUID &Guid) {
    const EMU_VARIABLE *Found = Machine->Variables().Find(Name, Guid);
    return Found != nullptr ? std::optional<EMU_VARIABLE>(*Found) : std::nullopt;
  }
  // Every variable of the store, to show that a call changed none.
  std::vector<std::tuple<std::u16string, UINT32, std::vector<UINT8>>> Snapshot() {
    std::vector<std::tuple<std::u16string, UINT32, std::vector<UINT8>>> All;
    for (const EMU_VARIABLE &V : Machine->Variables().All()) {
      // The GUID is joined to the name, so two variables that share a name under different GUIDs
      // stay distinct. Attributes and data are included, so a change to either makes two snapshots
      // differ.
      All.emplace_back(V.Name + u"@" + HexOf((const UINT8 *)&V.Guid, 16), V.Attributes, V.Data);
    }
    return All;
  }
  size_t SetsOf(const std::string &Name) {
    size_t Count = 0;
    for (const std::string &Line : Boot->Log().Lines(EMU_LOG_KIND::Variable)) {
      // A prefix match on the log line. The closing quote belongs to the prefix, so counting
      // "DzTest" does not pick up a longer name such as "DzTest2".
      Count += Line.rfind("set '" + Name + "'", 0) == 0 ? 1 : 0;
    }
    return Count;
  }

  // The <ConfigResp> the routing protocol makes of Block for Request.
  std::u16string Config(const std::u16string &Request, const std::vector<UINT8> &Block) {
    // The result is a pool buffer that the caller owns, so it is copied into a string and freed
    // here. Block only has to reach the end of the last requested element: a request for offset 2,
    // width 1 needs three bytes.
    EFI_STRING Result = nullptr;
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, (EFI_STRING)Request.c_str(), Block.data(),
                                               Block.size(), &Result, &Progress),
              EFI_SUCCESS);
    std::u16string Text = Result != nullptr ? std::u16string(Result) : u"";
    if (Result != nullptr) {
      Boot->BootServices()->FreePool(Result);
    }
    return Text;
  }

  // RouteConfig of the linked driver on a read-only copy; Progress as an index.
  EFI_STATUS Route(const std::u16string &Configuration, size_t *ProgressAt = nullptr) {
    // Progress points into this copy, so it is turned into an index before the function returns
    // and the page is unmapped. A null Progress becomes the largest size_t, which cannot be taken
    // for a position.
    READ_ONLY_STRING Text(Configuration);
    EFI_STRING Progress = nullptr;
    EFI_STATUS Status = SetupRouteConfig(nullptr, Text.Get(), &Progress);
    if (ProgressAt != nullptr) {
      *ProgressAt = Progress != nullptr ? (size_t)(Progress - Text.Get()) : ~size_t(0);
    }
    return Status;
  }
  EFI_STATUS Extract(const std::u16string &Request, std::u16string &Results, size_t *ProgressAt = nullptr) {
    READ_ONLY_STRING Text(Request);
    EFI_STRING Progress = nullptr;
    EFI_STRING Out = nullptr;
    // Results is replaced on failure too: it becomes empty when the driver hands nothing back. A
    // returned string is pool memory, freed after copying.
    EFI_STATUS Status = SetupExtractConfig(nullptr, Text.Get(), &Progress, &Out);
    if (ProgressAt != nullptr) {
      *ProgressAt = Progress != nullptr ? (size_t)(Progress - Text.Get()) : ~size_t(0);
    }
    Results = Out != nullptr ? std::u16string(Out) : u"";
    if (Out != nullptr) {
      Boot->BootServices()->FreePool(Out);
    }
    return Status;
  }

  // Members are destroyed in reverse order, so Boot, declared second, goes away while its machine
  // still exists.
  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
};

// ---------------------------------------------------------------------------------------------
// Hex converters.

struct BYTES_CASE {
  const char *Label;
  std::u16string Text;
  // The buffer size in bytes offered to the converter. The same variable comes back holding
  // Needed, even when the buffer was too small.
  UINTN Length;  // in
  EFI_STATUS Status;
  UINTN Needed;
  // Counts the hex digits found before the first other character, so an odd count is possible and
  // is not rounded.
  UINTN Digits;
  std::vector<UINT8> Bytes;  // what the buffer holds afterwards (0xEE: untouched)
};

class HexStringToBytesCases : public ::testing::TestWithParam<BYTES_CASE> {};

TEST_P(HexStringToBytesCases, ConvertsTheLeadingDigits) {
  CONFIG_BOOT Setup;
  const BYTES_CASE &Case = GetParam();
  // The fill value shows which bytes were written, and Digits starts at 99 so that a count of 0
  // must have been stored by the converter.
  std::vector<UINT8> Buffer(4, 0xEE);
  UINTN Length = Case.Length;
  UINTN Digits = 99;
  EXPECT_EQ(HexStringToBytes(Buffer.data(), &Length, Case.Text.c_str(), &Digits), Case.Status);
  EXPECT_EQ(Length, Case.Needed);
  EXPECT_EQ(Digits, Case.Digits);
  EXPECT_EQ(Buffer, Case.Bytes);
}

// The byte count is the digit count halved and rounded up: "ABC" has 3 digits, needs 2 bytes, and
// its last digit lands in the high nibble as 0xC0. "123456" needs 3 bytes, so a 2-byte buffer
// stays untouched while 3 and 6 are still reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexStringToBytesCases,
    ::testing::Values(BYTES_CASE{"Empty", u"", 4, EFI_SUCCESS, 0, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
                      BYTES_CASE{"BothCases", u"0A1bFf", 4, EFI_SUCCESS, 3, 6, {0x0A, 0x1B, 0xFF, 0xEE}},
                      BYTES_CASE{"OddCountKeepsAHighNibble", u"ABC", 4, EFI_SUCCESS, 2, 3, {0xAB, 0xC0, 0xEE, 0xEE}},
                      BYTES_CASE{"StopsAtANonDigit", u"12G4", 4, EFI_SUCCESS, 1, 2, {0x12, 0xEE, 0xEE, 0xEE}},
                      // U+0130 has the low byte of '0': only ASCII digits count.
                      BYTES_CASE{"StopsAtANonAsciiCharacter", u"12\u01304", 4, EFI_SUCCESS, 1, 2,
                                 {0x12, 0xEE, 0xEE, 0xEE}},
                      BYTES_CASE{"TooSmallConvertsNothing", u"123456", 2, EFI_BUFFER_TOO_SMALL, 3, 6,
                                 {0xEE, 0xEE, 0xEE, 0xEE}},
                      BYTES_CASE{"ExactFit", u"12345678", 4, EFI_SUCCESS, 4, 8, {0x12, 0x34, 0x56, 0x78}}),
    [](const auto &Info) { return std::string(Info.param.Label); });

TEST(HexStringToBytes, RefusesMissingArguments) {
  CONFIG_BOOT Setup;
  UINT8 Byte = 0;
  UINTN Length = 1;
  // The length and the text are both required. The buffer is required as well once the length
  // claims room for a byte, here 1.
  EXPECT_EQ(HexStringToBytes(&Byte, nullptr, u"12", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexStringToBytes(&Byte, &Length, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexStringToBytes(nullptr, &Length, u"12", nullptr), EFI_INVALID_PARAMETER);
  // A size probe needs no buffer.
  Length = 0;
  // With a length of 0 a null buffer is accepted: the four digits of "1234" report that 2 bytes
  // are needed. A null digit count is accepted here too.
  EXPECT_EQ(HexStringToBytes(nullptr, &Length, u"1234", nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 2u);
}

struct NAME_CASE {
  const char *Label;
  std::u16string Digits;
  // Bytes available for the name, with its 2-byte terminator counted in.
  UINTN Size;
  EFI_STATUS Status;
  // Two bytes for each whole group of four digits plus two for the terminator: 28 digits are 7
  // groups, so 7 * 2 + 2 = 16.
  UINTN Needed;
  std::u16string Name;  // compared when the status is EFI_SUCCESS
};

class HexStringToNameCases : public ::testing::TestWithParam<NAME_CASE> {};

TEST_P(HexStringToNameCases, DecodesWholeGroups) {
  CONFIG_BOOT Setup;
  const NAME_CASE &Case = GetParam();
  // 32 characters match the 64 bytes most rows offer. The '#' fill means the terminator that ends
  // the compared name has to come from the converter.
  std::vector<CHAR16> Name(32, u'#');
  UINTN Size = Case.Size;
  EXPECT_EQ(HexStringToName(Name.data(), &Size, Case.Digits.c_str()), Case.Status);
  EXPECT_EQ(Size, Case.Needed);
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(std::u16string(Name.data()), Case.Name);
  }
}

// An incomplete last group is dropped: 27 digits hold 6 whole groups, giving "BuildI" in 14 bytes.
// With no whole group at all the status is EFI_BUFFER_TOO_SMALL although 64 bytes were offered. A
// bad digit inside a group is an error, yet the size for both groups, 6, is still reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexStringToNameCases,
    ::testing::Values(NAME_CASE{"TwentyEightDigits", NameDigits(u"BuildId"), 64, EFI_SUCCESS, 16, u"BuildId"},
                      NAME_CASE{"TwentySevenDigitsLoseTheLastGroup", NameDigits(u"BuildId").substr(0, 27), 64,
                                EFI_SUCCESS, 14, u"BuildI"},
                      NAME_CASE{"UpperCaseDigits", u"00420075", 64, EFI_SUCCESS, 6, u"Bu"},
                      NAME_CASE{"NoWholeGroup", u"004", 64, EFI_BUFFER_TOO_SMALL, 2, u""},
                      NAME_CASE{"SizeTooSmall", NameDigits(u"BuildId"), 15, EFI_BUFFER_TOO_SMALL, 16, u""},
                      NAME_CASE{"BadDigitInAGroup", u"00420x75", 64, EFI_INVALID_PARAMETER, 6, u""}),
    [](const auto &Info) { return std::string(Info.param.Label); });

// ---------------------------------------------------------------------------------------------
// The header parser.

// A valid header for "BuildId" under kTestGuid; rows edit it.
std::u16string BuildIdHdr() { return Hdr(kTestGuid, u"BuildId"); }

struct HEADER_CASE {
  const char *Label;
  std::u16string Request;
  EFI_STATUS Status;
  size_t Fault;  // where Progress points after a rejection
};

// Text is taken by value, so the row builder's good header is not altered. At has to lie inside
// the string.
std::u16string WithChar(std::u16string Text, size_t At, char16_t Char) {
  Text[At] = Char;
  return Text;
}

// Two fault positions cover the rows. Anything wrong up to and including the "&" at 37 is reported
// at 0, and anything wrong after it is reported at 37, the "&" that opens the name element.
std::vector<HEADER_CASE> HeaderCases() {
  const std::u16string Good = BuildIdHdr();
  const std::u16string Head = Good.substr(0, 43);  // up to "NAME="
  // Some rows differ from a good header by one character. Position 45 is the third digit of the
  // first name group and 46 the fourth, so "0042" becomes "00Z2" or "004g". An 80-character name
  // has 320 digits; keeping 319 and adding 'x' puts the bad digit at the very end. U+0130 has the
  // low byte of '0', so a parser that narrowed characters would accept it.
  return {
      {"Empty", u"", EFI_INVALID_PARAMETER, 0},
      {"GuidOnly", Good.substr(0, 37), EFI_INVALID_PARAMETER, 0},
      {"EndsAfterTheAmpersand", Good.substr(0, 38), EFI_INVALID_PARAMETER, 37},
      {"EndsAtNameEquals", Head, EFI_INVALID_PARAMETER, 37},
      {"NoAmpersandAt37", WithChar(Good, 37, u'X'), EFI_INVALID_PARAMETER, 0},
      {"GuidDigitAt37", WithChar(Good, 37, u'0'), EFI_INVALID_PARAMETER, 0},
      {"BadGuidDigit", WithChar(Good, 10, u'g'), EFI_INVALID_PARAMETER, 0},
      {"GuidKeyword", WithChar(Good, 0, u'g'), EFI_INVALID_PARAMETER, 0},
      {"NameKeyword", WithChar(Good, 40, u'X'), EFI_INVALID_PARAMETER, 37},
      {"TwentySevenNameDigits", Head + NameDigits(u"BuildId").substr(0, 27) + u"&PATH=00", EFI_INVALID_PARAMETER, 37},
      {"NameWithoutAmpersand", Head + NameDigits(u"BuildId"), EFI_INVALID_PARAMETER, 37},
      {"EmptyName", Head + u"&PATH=00", EFI_INVALID_PARAMETER, 37},
      {"BadNameDigit", WithChar(Good, 45, u'Z'), EFI_INVALID_PARAMETER, 37},
      {"NulCharacterInName", Head + u"00420000" + u"&PATH=00", EFI_INVALID_PARAMETER, 37},
      {"BadDigitAfterLeadingZeros", WithChar(Good, 46, u'g'), EFI_INVALID_PARAMETER, 37},
      {"NonAsciiNameDigit", WithChar(Good, 44, u'\u0130'), EFI_INVALID_PARAMETER, 37},
      {"EndsInsideAGroup", Head + u"004", EFI_INVALID_PARAMETER, 37},
      // Longer than the driver keeps on the stack: still checked to its end.
      {"LongNameWithoutAmpersand", Head + NameDigits(std::u16string(80, u'L')), EFI_INVALID_PARAMETER, 37},
      {"LongNameWithABadLastDigit", Head + NameDigits(std::u16string(80, u'L')).substr(0, 319) + u"x&PATH=00",
       EFI_INVALID_PARAMETER, 37},
  };
}

TEST(ParseConfigHeader, ReadsGuidAndNameFromAReadOnlyRequest) {
  CONFIG_BOOT Setup;
  // Lower and upper case digits alike; the rest of the request is left alone.
  std::u16string Text = BuildIdHdr() + u"&OFFSET=0&WIDTH=2";
  // Covers exactly the 32 GUID digits. The name digits keep their lower case, for example "006c"
  // for 'l', so one request exercises both cases.
  for (size_t Index = 5; Index < 37; Index++) {
    Text[Index] = (char16_t)std::toupper(Text[Index]);
  }
  READ_ONLY_STRING Request(Text);
  EFI_GUID Guid{};
  CHAR16 *Name = nullptr;
  CONST CHAR16 *End = nullptr;
  ASSERT_EQ(ParseConfigHeader(Request.Get(), &Guid, &Name, &End), EFI_SUCCESS);
  EXPECT_TRUE(GuidEq(Guid, kTestGuid));
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::u16string(Name), u"BuildId");
  // The end pointer stops right after the last name digit, at 43 + 28 = 71, where "&PATH" begins.
  // PATH and the elements behind it are not part of what the parser consumes.
  EXPECT_EQ((size_t)(End - Request.Get()), 43u + 28u);
  EXPECT_EQ(std::u16string(Request.Get()), Text);
  // The name comes from the pool and belongs to the caller on success.
  Setup.Boot->BootServices()->FreePool(Name);
  EXPECT_EQ(ParseConfigHeader(Request.Get(), nullptr, &Name, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseConfigHeader(Request.Get(), &Guid, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(ParseConfigHeader, ANameLongerThanTheStackScratchIsReadWhole) {
  CONFIG_BOOT Setup;
  // With the terminator, 63 characters fill 64 units and 64 characters need 65, so the first two
  // lengths lie on either side of a 64-unit buffer. The third is far beyond it.
  for (size_t Length : {63u, 64u, 200u}) {
    std::u16string Long(Length, u'v');
    // The last character encodes as "20ac", with both bytes non-zero, so a parser that dropped the
    // high byte or cut the name short would be noticed.
    Long[Length - 1] = u'\u20ac';  // a non-ASCII last character as well
    READ_ONLY_STRING Request(Hdr(kTestGuid, Long));
    EFI_GUID Guid{};
    CHAR16 *Name = nullptr;
    CONST CHAR16 *End = nullptr;
    ASSERT_EQ(ParseConfigHeader(Request.Get(), &Guid, &Name, &End), EFI_SUCCESS) << Length;
    EXPECT_EQ(std::u16string(Name), Long);
    EXPECT_EQ((size_t)(End - Request.Get()), 43u + 4 * Length);
    Setup.Boot->BootServices()->FreePool(Name);
  }
}

class MalformedHeader : public ::testing::TestWithParam<HEADER_CASE> {};

TEST_P(MalformedHeader, IsRejectedAtItsFaultAndChangesNothing) {
  CONFIG_BOOT Setup;
  const HEADER_CASE &Case = GetParam();
  READ_ONLY_STRING Request(Case.Request);
  EFI_GUID Guid{};
  // A non-null start value shows that a rejected header sets the name to null instead of leaving
  // the caller's old pointer, which a caller might otherwise free.
  CHAR16 *Name = (CHAR16 *)u"stale";
  CONST CHAR16 *Fault = nullptr;
  // Counted before the call, so that any pool memory taken for a long name must have been given
  // back by the time the header is rejected.
  UINTN Pools = Setup.Boot->Allocations().PoolCount;
  EXPECT_EQ(ParseConfigHeader(Request.Get(), &Guid, &Name, &Fault), Case.Status);
  EXPECT_EQ(Name, nullptr);
  EXPECT_EQ((size_t)(Fault - Request.Get()), Case.Fault);
  EXPECT_EQ(Setup.Boot->Allocations().PoolCount, Pools);

  // The same header as a routed configuration and as a request: the same status and
  // Progress, and no variable written.
  Setup.Put(u"BuildId", kTestGuid, kNvBsRt, {1, 2, 3, 4});
  // Taken after the Put, so the snapshot contains BuildId under the same GUID the rows are built
  // from. A header wrongly accepted could then reach an existing variable.
  auto Before = Setup.Snapshot();
  size_t At = 0;
  EXPECT_EQ(Setup.Route(Case.Request, &At), Case.Status);
  EXPECT_EQ(At, Case.Fault);
  std::u16string Results;
  EXPECT_EQ(Setup.Extract(Case.Request, Results, &At), Case.Status);
  EXPECT_EQ(At, Case.Fault);
  EXPECT_EQ(Setup.Snapshot(), Before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedHeader, ::testing::ValuesIn(HeaderCases()),
                         [](const auto &Info) { return std::string(Info.param.Label); });

// ---------------------------------------------------------------------------------------------
// ExtractConfig.

std::vector<UINT8> BlockOf(const std::u16string &Config, size_t Size) {
  // Bytes that the configuration does not name stay 0, so comparing the block shows which offsets
  // were answered as well as their values.
  std::vector<UINT8> Block(Size, 0);
  UINTN BlockSize = Size;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, (EFI_STRING)Config.c_str(), Block.data(), &BlockSize,
                                             &Progress),
            EFI_SUCCESS)
      << EmuUtf8FromUcs2(Config);
  return Block;
}

TEST(SetupExtractConfig, AHeaderAloneAnswersTheWholeVariableWithProgressAtTheEnd) {
  CONFIG_BOOT Setup;
  std::vector<UINT8> Data = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  Setup.Put(u"DzTest", kTestGuid, kBs, Data);
  std::u16string Request = Hdr(kTestGuid, u"DzTest");
  std::u16string Results;
  size_t At = 0;
  ASSERT_EQ(Setup.Extract(Request, Results, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Request.size());
  // The answer must repeat the request's header unchanged, PATH included, before its first block
  // element.
  EXPECT_EQ(Results.rfind(Request + u"&OFFSET=", 0), 0u) << EmuUtf8FromUcs2(Results);
  EXPECT_EQ(BlockOf(Results, Data.size()), Data);
}

TEST(SetupExtractConfig, RequestElementsAnswerTheirBytes) {
  CONFIG_BOOT Setup;
  Setup.Put(u"DzTest", kTestGuid, kBs, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
  // Offset 2, width 2 selects 0x30 and 0x40, and offset 5, width 1 selects 0x60. The remaining
  // bytes of the decoded block are therefore expected as 0.
  std::u16string Request = Hdr(kTestGuid, u"DzTest") + u"&OFFSET=2&WIDTH=2&OFFSET=5&WIDTH=1";
  std::u16string Results;
  size_t At = 0;
  ASSERT_EQ(Setup.Extract(Request, Results, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Request.size());
  EXPECT_EQ(BlockOf(Results, 6), (std::vector<UINT8>{0, 0, 0x30, 0x40, 0, 0x60}));
  // A block past the variable's end: the routing protocol's status and Progress at its "&".
  std::u16string Past = Hdr(kTestGuid, u"DzTest") + u"&OFFSET=5&WIDTH=2";
  // Offset 5 plus width 2 ends at 7 in a 6-byte variable. Progress stops at the "&" before OFFSET,
  // which is where the header ends.
  EXPECT_EQ(Setup.Extract(Past, Results, &At), EFI_DEVICE_ERROR);
  EXPECT_EQ(At, Hdr(kTestGuid, u"DzTest").size());
}

// Whether a request names blocks or asks for the whole variable, wherever "OFFSET" stands. A
// request naming blocks goes to the routing protocol as it is (a fault: Progress at it); a whole
// variable's request is the driver's own (a fault: Progress at the start).
TEST(SetupExtractConfig, BlocksAreAskedForWhereverOffsetStands) {
  CONFIG_BOOT Setup;
  std::vector<UINT8> Data = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  Setup.Put(u"DzTest", kTestGuid, kBs, Data);
  // Built without Hdr because the rows need to vary or omit PATH. The six characters of "DzTest"
  // give 24 digits, so NameEnd is 43 + 24 = 67 and PathEnd is 77.
  const std::u16string Name = u"GUID=" + HexOf((const UINT8 *)&kTestGuid, sizeof(kTestGuid)) + u"&NAME=" +
                              NameDigits(u"DzTest");
  const size_t NameEnd = Name.size();
  const size_t PathEnd = NameEnd + 10;  // "&PATH=0104"
  struct {
    const char *Label;
    std::u16string Tail;
    EFI_STATUS Status;
    size_t Progress;  // SIZE_MAX: the end of the request
    std::vector<UINT8> Block;  // what the answer holds, when it succeeds
  } Rows[] = {
      {"PathThenEnd", u"&PATH=0104", EFI_SUCCESS, SIZE_MAX, Data},
      {"PathThenOffset", u"&PATH=0104&OFFSET=1&WIDTH=1", EFI_SUCCESS, SIZE_MAX, {0, 0x20, 0, 0, 0, 0}},
      {"NoPathThenOffset", u"&OFFSET=1&WIDTH=1", EFI_INVALID_PARAMETER, NameEnd, {}},
      {"OffsetAfterAnotherElement", u"&PATH=0104&X=1&OFFSET=1&WIDTH=1", EFI_INVALID_PARAMETER, PathEnd, {}},
      {"OffsetInsidePath", u"&PATH=01OFFSET", EFI_INVALID_PARAMETER, NameEnd, {}},
      {"AnotherElementWithoutOffset", u"&PATH=0104&X=1", EFI_INVALID_PARAMETER, 0, {}},
  };
  // The fault position tells which route a request took. "01OFFSET" inside PATH counts as naming
  // blocks, so the routing protocol reports its fault at NameEnd. "&X=1" without OFFSET is refused
  // by the driver itself, with Progress at 0.
  for (const auto &Row : Rows) {
    std::u16string Request = Name + Row.Tail;
    std::u16string Results;
    size_t At = 0;
    EXPECT_EQ(Setup.Extract(Request, Results, &At), Row.Status) << Row.Label;
    EXPECT_EQ(At, Row.Progress == SIZE_MAX ? Request.size() : Row.Progress) << Row.Label;
    if (Row.Status == EFI_SUCCESS) {
      EXPECT_EQ(BlockOf(Results, Data.size()), Row.Block) << Row.Label;
    }
  }
}

TEST(SetupExtractConfig, MissingVariableAndArguments) {
  CONFIG_BOOT Setup;
  std::u16string Results;
  EXPECT_EQ(Setup.Extract(Hdr(kTestGuid, u"NeverMade"), Results), EFI_NOT_FOUND);
  // A null request returns EFI_NOT_FOUND before either output is touched, which these marker
  // strings make visible.
  EFI_STRING Progress = (EFI_STRING)u"untouched";
  EFI_STRING Out = (EFI_STRING)u"untouched";
  EXPECT_EQ(SetupExtractConfig(nullptr, nullptr, &Progress, &Out), EFI_NOT_FOUND);
  EXPECT_EQ(std::u16string(Progress), u"untouched");
  EXPECT_EQ(std::u16string(Out), u"untouched");
  std::u16string Request = Hdr(kTestGuid, u"NeverMade");
  // A missing Progress or Results pointer gives a different status from a missing variable, though
  // the variable named here does not exist either.
  EXPECT_EQ(SetupExtractConfig(nullptr, (EFI_STRING)Request.c_str(), nullptr, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetupExtractConfig(nullptr, (EFI_STRING)Request.c_str(), &Progress, nullptr), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// RouteConfig.

TEST(SetupRouteConfig, WritesTheChangedBytesKeepingSizeAndAttributes) {
  CONFIG_BOOT Setup;
  Setup.Put(u"DzTest", kTestGuid, kBs, {1, 2, 3, 4, 5, 6, 7, 8});
  // The zeros at offsets 0 and 1 are only padding. The request names offset 2 alone, so only 0x77
  // enters the configuration, and the variable keeps its other seven bytes.
  std::u16string Config = Setup.Config(Hdr(kTestGuid, u"DzTest") + u"&OFFSET=2&WIDTH=1", {0, 0, 0x77});
  size_t At = 0;
  ASSERT_EQ(Setup.Route(Config, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Config.size());
  auto After = Setup.Get(u"DzTest", kTestGuid);
  ASSERT_TRUE(After);
  EXPECT_EQ(After->Data, (std::vector<UINT8>{1, 2, 0x77, 4, 5, 6, 7, 8}));
  EXPECT_EQ(After->Attributes, kBs);
}

TEST(SetupRouteConfig, UnchangedDataWritesNothing) {
  CONFIG_BOOT Setup;
  Setup.Put(u"DzTest", kTestGuid, kNvBsRt, {1, 2, 3, 4});
  // Read after the Put, so the test's own write is already in the count.
  size_t Sets = Setup.SetsOf("DzTest");
  // Any write would fail now.
  Setup.Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, u"DzTest", EFI_DEVICE_ERROR);
  // Offsets 1 and 2 already hold 2 and 3, so the save succeeds even with writes set to fail.
  EXPECT_EQ(Setup.Route(Setup.Config(Hdr(kTestGuid, u"DzTest") + u"&OFFSET=1&WIDTH=2", {0, 2, 3})), EFI_SUCCESS);
  EXPECT_EQ(Setup.SetsOf("DzTest"), Sets);
  // Changing one byte from 3 to 9 runs into the prepared failure. This proves that the fault was
  // active for the save before it, and that a write error reaches the caller.
  EXPECT_EQ(Setup.Route(Setup.Config(Hdr(kTestGuid, u"DzTest") + u"&OFFSET=1&WIDTH=2", {0, 2, 9})), EFI_DEVICE_ERROR);
}

TEST(SetupRouteConfig, FactoryConfigFlagsIsNeverWritten) {
  CONFIG_BOOT Setup;
  std::vector<UINT8> Flags(26, 0);
  Setup.Put(FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gManufacturingVariableGuid, kNvBsRt, Flags);
  std::u16string Request = Hdr(gManufacturingVariableGuid, FACTORY_CONFIG_FLAGS_VARIABLE_NAME) + u"&OFFSET=0&WIDTH=4";
  // The save reports success although nothing is stored, so a form that contains this variable can
  // still be saved as a whole.
  EXPECT_EQ(Setup.Route(Setup.Config(Request, {1, 1, 1, 1})), EFI_SUCCESS);
  EXPECT_EQ(Setup.Get(FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gManufacturingVariableGuid)->Data, Flags);
  EXPECT_EQ(Setup.SetsOf("FactoryConfigFlags"), 1u);  // the test's own
}

TEST(SetupRouteConfig, AVariableNeverCreatedIsNotRouted) {
  CONFIG_BOOT Setup;
  auto Before = Setup.Snapshot();
  // BlockToConfig works from the block it is given, so a configuration can be built for a variable
  // that does not exist. Routing it must fail and must not create the variable.
  EXPECT_EQ(Setup.Route(Setup.Config(Hdr(kTestGuid, u"NeverMade") + u"&OFFSET=0&WIDTH=1", {5})), EFI_NOT_FOUND);
  EXPECT_EQ(Setup.Snapshot(), Before);
}

TEST(SetupRouteConfig, RejectedConfigurationsChangeNoVariable) {
  CONFIG_BOOT Setup;
  Setup.Put(u"DzTest", kTestGuid, kBs, {1, 2, 3, 4});
  const std::u16string H = Hdr(kTestGuid, u"DzTest");
  auto Before = Setup.Snapshot();
  // The first body ends at 3 + 2 = 5 in a 4-byte variable. The second has a valid block before a
  // bad one, so the unchanged snapshot shows that blocks are not written one at a time: the whole
  // configuration has to convert before the variable is touched.
  struct {
    std::u16string Body;
    EFI_STATUS Status;
  } Cases[] = {
      {u"&OFFSET=3&WIDTH=2&VALUE=0909", EFI_BUFFER_TOO_SMALL},  // past the variable's end
      {u"&OFFSET=0&WIDTH=1&VALUE=09&OFFSET=1&WIDTH=1&VALUE=zz", EFI_INVALID_PARAMETER},
      {u"&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER},  // no VALUE
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Setup.Route(H + Case.Body), Case.Status) << EmuUtf8FromUcs2(Case.Body);
    EXPECT_EQ(Setup.Snapshot(), Before) << EmuUtf8FromUcs2(Case.Body);
  }
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(SetupRouteConfig(nullptr, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetupRouteConfig(nullptr, (EFI_STRING)H.c_str(), nullptr), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// The credential commit.

std::vector<UINT8> *mCommits = nullptr;
// Keeps the argument of each call in order, so a test can check both the number of commits and
// their values. mCommits must point to a live vector while this function is installed.
EFI_STATUS EFIAPI RecordEndTransaction(IN UINT8 Commit) {
  mCommits->push_back(Commit);
  return EFI_SUCCESS;
}

TEST(SetupRouteConfig, ASaveCommitsThePendingTransactionOnce) {
  CONFIG_BOOT Setup;
  std::vector<UINT8> Commits;
  mCommits = &Commits;
  // All other members are null, so the driver can use nothing of this store but EndTransaction.
  CREDENTIAL_STORE_PROTOCOL Store{};
  Store.EndTransaction = RecordEndTransaction;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Setup.Boot->BootServices()->InstallProtocolInterface(&Handle, &gCredentialStoreProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, &Store),
            EFI_SUCCESS);
  Setup.Put(u"DzTest", kTestGuid, kBs, {1, 2});
  // Offset 0 already holds 1, so routing this text leaves the variable alone. Any commit it
  // triggers comes from the pending flag and not from a write.
  std::u16string Same = Setup.Config(Hdr(kTestGuid, u"DzTest") + u"&OFFSET=0&WIDTH=1", {1});
  mPendingSecurityOptions = 1;
  // A failed save keeps it pending.
  EXPECT_EQ(Setup.Route(Setup.Config(Hdr(kTestGuid, u"NeverMade") + u"&OFFSET=0&WIDTH=1", {1})), EFI_NOT_FOUND);
  EXPECT_TRUE(Commits.empty());
  EXPECT_EQ(mPendingSecurityOptions, 1);
  // An unchanged save commits; the next one has nothing pending.
  EXPECT_EQ(Setup.Route(Same), EFI_SUCCESS);
  EXPECT_EQ(Commits, std::vector<UINT8>{1});
  EXPECT_EQ(mPendingSecurityOptions, 0);
  EXPECT_EQ(Setup.Route(Same), EFI_SUCCESS);
  EXPECT_EQ(Commits, std::vector<UINT8>{1});
  // The direct call passes its argument on to the store, here 0, even though no options are
  // pending any more.
  EndCredentialTransaction(0);
  EXPECT_EQ(Commits, (std::vector<UINT8>{1, 0}));
  mCommits = nullptr;
}

TEST(SetupRouteConfig, WithoutACredentialStoreThePendingCommitIsDropped) {
  CONFIG_BOOT Setup;
  Setup.Put(u"DzTest", kTestGuid, kBs, {1, 2});
  mPendingSecurityOptions = 1;
  // The missing store does not fail the save: offset 0 becomes 7 and the flag is cleared, so a
  // later save does not try the commit again.
  EXPECT_EQ(Setup.Route(Setup.Config(Hdr(kTestGuid, u"DzTest") + u"&OFFSET=0&WIDTH=1", {7})), EFI_SUCCESS);
  EXPECT_EQ(mPendingSecurityOptions, 0);
  EXPECT_EQ(Setup.Get(u"DzTest", kTestGuid)->Data, (std::vector<UINT8>{7, 2}));
}

// ---------------------------------------------------------------------------------------------
// FactoryConfig and BuildId through the platform's SMM handler.

std::vector<UINT8> FieldBytes(const std::u16string &Text, size_t Size) {
  // Produces a fixed-size field: longer text is cut at Size bytes, and shorter text is padded with
  // zeros, which also end the string.
  std::vector<UINT8> Bytes(Size, 0);
  std::memcpy(Bytes.data(), Text.data(), std::min(Size, Text.size() * sizeof(char16_t)));
  return Bytes;
}

std::u16string WithCheck(const std::u16string &Body) {
  char Digits[8];
  // The CRC is given the length in characters, not bytes, and is added as four upper-case digits
  // after a dot. The 10 characters of "3K7a 6J aB" thus become 15.
  std::snprintf(Digits, sizeof(Digits), "%04X", FeatureBytesCrc16((const CHAR16 *)Body.c_str(), Body.size()));
  return Body + u"." + U16(Digits);
}

struct SMM_WRITE_CASE {
  const char *Label;
  const CHAR16 *Name;
  // False puts the variable under kTestGuid, which shows that the special rules depend on the GUID
  // as well as the name.
  bool ManufacturingGuid;
  // Whether the SmmHandlers image runs in this boot. Without it the request for a manufacturing
  // variable goes unanswered, and the save has to fail.
  bool Handlers;
  std::u16string NewText;
  EFI_STATUS Status;
};

class ManufacturingWrite : public ::testing::TestWithParam<SMM_WRITE_CASE> {};

TEST_P(ManufacturingWrite, GoesThroughTheSmmServiceUnderItsRules) {
  const SMM_WRITE_CASE &Case = GetParam();
  CONFIG_BOOT Setup(Case.Handlers);
  const EFI_GUID &Guid = Case.ManufacturingGuid ? gManufacturingVariableGuid : kTestGuid;
  // The structure size follows from the name, since the request below replaces the variable from
  // offset 0 to its end.
  size_t Size = std::u16string(Case.Name) == FACTORY_CONFIG_VARIABLE_NAME ? sizeof(FACTORY_CONFIG_DATA)
                                                                          : sizeof(BUILD_ID_DATA);
  // The starting text carries a correct check and is stored by SetVariable, not by RouteConfig. It
  // differs from each row's new text, so the final comparison tells a write from a refusal.
  std::vector<UINT8> Old = FieldBytes(WithCheck(u"OLD"), Size);
  Setup.Put(Case.Name, Guid, kNvBsRt, Old);
  std::vector<UINT8> New = FieldBytes(Case.NewText, Size);
  wchar_t Width[8];
  // WIDTH is written as four hex digits. They are formatted as wide characters and then converted
  // one by one to UTF-16, which is enough for plain digits.
  std::swprintf(Width, 8, L"%04zx", Size);
  std::u16string Request = Hdr(Guid, Case.Name) + u"&OFFSET=0&WIDTH=" + std::u16string(Width, Width + 4);
  EXPECT_EQ(Setup.Route(Setup.Config(Request, New)), Case.Status);
  EXPECT_EQ(Setup.Get(Case.Name, Guid)->Data, Case.Status == EFI_SUCCESS ? New : Old);
}

// FactoryConfig must end in a matching check, so a wrong one and a missing one both give
// EFI_CRC_ERROR. BuildId has no check but refuses the tab. The same text with a tab is stored
// under the other GUID, because that variable takes the ordinary path.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManufacturingWrite,
    ::testing::Values(
        SMM_WRITE_CASE{"FactoryConfigRightCheck", FACTORY_CONFIG_VARIABLE_NAME, true, true, WithCheck(u"3K7a 6J aB"),
                       EFI_SUCCESS},
        SMM_WRITE_CASE{"FactoryConfigWrongCheck", FACTORY_CONFIG_VARIABLE_NAME, true, true, u"3K7a 6J aB.0000",
                       EFI_CRC_ERROR},
        SMM_WRITE_CASE{"FactoryConfigNoCheck", FACTORY_CONFIG_VARIABLE_NAME, true, true, u"3K7a 6J aB", EFI_CRC_ERROR},
        SMM_WRITE_CASE{"FactoryConfigNobodyAnswers", FACTORY_CONFIG_VARIABLE_NAME, true, false,
                       WithCheck(u"3K7a 6J aB"), EFI_INVALID_PARAMETER},
        SMM_WRITE_CASE{"BuildIdPrintable", BUILD_ID_VARIABLE_NAME, true, true, u"DZQ71-BUILD 0042", EFI_SUCCESS},
        SMM_WRITE_CASE{"BuildIdControlCharacter", BUILD_ID_VARIABLE_NAME, true, true, u"DZQ71\tBUILD",
                       EFI_INVALID_PARAMETER},
        // Another GUID's variable of the same name is an ordinary variable.
        SMM_WRITE_CASE{"BuildIdOfAnotherGuid", BUILD_ID_VARIABLE_NAME, false, true, u"DZQ71\tBUILD", EFI_SUCCESS}),
    [](const auto &Info) { return std::string(Info.param.Label); });

// ---------------------------------------------------------------------------------------------
// The browser on a booted machine: every formset opened, its varstores loaded through the
// driver, one question of each changed and saved, found again by the next boot.

void RunDefaultImages(EMU_BOOT &Boot) {
  // A failed image is reported and the loop goes on; the end-of-DXE signal follows once the last
  // image has been tried.
  for (const std::string &Image : EmuDefaultImages()) {
    EXPECT_EQ(Boot.RunImage(Image), EFI_SUCCESS) << Image;
  }
  Boot.SignalEndOfDxe();
}

// A checkbox without a callback in a buffer varstore; nullptr when the formset has none.
const EMU_BROWSER_STATEMENT *PlainCheckbox(const EMU_BROWSER_FORMSET &Formset) {
  for (const EMU_BROWSER_STATEMENT &S : Formset.Statements) {
    // The varstore is looked up for questions only; other statements get a null store and are
    // skipped by the test below.
    const EMU_BROWSER_VARSTORE *Store = S.IsQuestion ? Formset.FindVarstore(S.VarStoreId) : nullptr;
    // Leaving out callbacks keeps the change a matter of storage alone. The pointer returned is to
    // the first match and refers into the formset, so it must not outlive it.
    if (Store != nullptr && S.Kind == EMU_STATEMENT_KIND::Checkbox && !S.IsCallback() &&
        Store->Kind == EMU_VARSTORE_KIND::Buffer) {
      return &S;
    }
  }
  return nullptr;
}

// Varstores the setup driver itself writes when setup is entered, which this test never does;
// the first-boot step leaves them to the driver.
const std::set<std::string> kWrittenAtSetupEntry = {"DzCpuFlags"};

TEST(ConfigAccessBoot, EveryFormsetLoadsThroughTheDriverAndASaveOutlivesTheBoot) {
  // The first boot's platform creates every buffer varstore the forms need.
  auto Machine = EMU_MACHINE::Create();
  {
    // The inner scope ends this boot before the next one starts on the same machine. What carries
    // over is the machine's variable store.
    auto Boot = Machine->StartBoot();
    RunDefaultImages(*Boot);
    EMU_FORM_BROWSER &Browser = *EmuFormBrowser(*Boot);
    for (const EMU_BROWSER_FORMSET *Formset : Browser.Formsets()) {
      for (const EMU_BROWSER_VARSTORE &Store : Formset->Varstores) {
        if (Store.Kind == EMU_VARSTORE_KIND::Buffer && kWrittenAtSetupEntry.count(Store.Name) == 0) {
          EXPECT_NE(Machine->Variables().Find(U16(Store.Name), Store.Guid), nullptr) << Store.Name;
        }
      }
    }
  }

  // Holds plain copies, because the formset, question and varstore pointers belong to the second
  // boot's browser, which is gone when the third boot checks the values.
  struct CHANGE {
    EFI_GUID Formset;
    EFI_QUESTION_ID Question;
    std::string Store;
    EFI_GUID Guid;
    UINT16 Offset;
    UINT8 Value;
  };
  std::vector<CHANGE> Changes;
  {
    auto Boot = Machine->StartBoot();
    RunDefaultImages(*Boot);
    EMU_FORM_BROWSER &Browser = *EmuFormBrowser(*Boot);
    std::vector<const EMU_BROWSER_FORMSET *> Formsets = Browser.Formsets();
    ASSERT_EQ(Formsets.size(), 4u);
    for (const EMU_BROWSER_FORMSET *Formset : Formsets) {
      EMU_BROWSER_SESSION Session(Browser, {Formset->HiiHandle}, &Formset->Guid, 0);
      ASSERT_EQ(Session.Status(), EFI_SUCCESS);
      // Collects the exact load errors this formset should give. Comparing the whole text means
      // that an unexpected error fails the test just as a missing one does.
      std::string Expected;
      for (const EMU_BROWSER_VARSTORE &Store : Formset->Varstores) {
        if (kWrittenAtSetupEntry.count(Store.Name) != 0) {
          Expected += "varstore " + Store.Name + " could not be loaded: EFI_NOT_FOUND\n";
        } else {
          EXPECT_TRUE(Browser.Storage(*Formset, Store).Present) << Store.Name;
        }
      }
      EXPECT_EQ(Browser.LoadErrors(*Formset), Expected);
      const EMU_BROWSER_STATEMENT *Question = PlainCheckbox(*Formset);
      // This check must stay ahead of the assertion below: with no varstores PlainCheckbox finds
      // nothing and returns null, which is correct for that formset.
      if (Formset->Varstores.empty()) {
        continue;  // UEFI Drivers: a ref only
      }
      ASSERT_NE(Question, nullptr);
      const EMU_BROWSER_VARSTORE *Store = Formset->FindVarstore(Question->VarStoreId);
      // Reads the stored byte and picks the opposite, 0 to 1 or non-zero to 0, so the save always
      // has a change to write whatever the default is.
      UINT8 Flipped = Machine->Variables().Find(U16(Store->Name), Store->Guid)->Data.at(Question->VarOffset) == 0 ? 1 : 0;
      ASSERT_EQ(Session.Change(Question->QuestionId, Flipped), EFI_SUCCESS);
      ASSERT_EQ(Session.Save(), EFI_SUCCESS) << Browser.LastError();
      // Saved through RouteConfig into the store the driver reads.
      EXPECT_EQ(Machine->Variables().Find(U16(Store->Name), Store->Guid)->Data.at(Question->VarOffset), Flipped);
      Changes.push_back({Formset->Guid, Question->QuestionId, Store->Name, Store->Guid, Question->VarOffset, Flipped});
    }
  }
  // Four formsets are opened and one has no varstores, so three changes must have been recorded. A
  // smaller number would leave the loop below checking too little.
  ASSERT_EQ(Changes.size(), 3u);

  // The third boot runs the same images again, so the test also shows that the platform and the
  // driver do not put their defaults back over saved values.
  auto Boot = Machine->StartBoot();
  RunDefaultImages(*Boot);
  EMU_FORM_BROWSER &Browser = *EmuFormBrowser(*Boot);
  for (const CHANGE &Change : Changes) {
    const EMU_VARIABLE *Variable = Machine->Variables().Find(U16(Change.Store), Change.Guid);
    ASSERT_NE(Variable, nullptr) << Change.Store;
    EXPECT_EQ(Variable->Data.at(Change.Offset), Change.Value) << Change.Store;
    EXPECT_NE(Variable->Attributes & EFI_VARIABLE_NON_VOLATILE, 0u);
    const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(Change.Formset);
    ASSERT_NE(Formset, nullptr);
    // The value is checked twice, as the raw byte in the store and here as the browser sees it, so
    // an error in loading the question is caught as well.
    EXPECT_EQ(Browser.QuestionValue(*Formset, Change.Question), Change.Value) << Change.Store;
  }
}

}  // namespace
