// HiiPackageLib: parsing of well-formed and malformed string packages, the dump, text helpers.
#include <gtest/gtest.h>

#include "HiiPackageLib.h"

namespace {

using HiiPackage::STRING_PACKAGE;

// Builds a package "xx" with the given block bytes; Length is patched unless Override is set.
std::vector<uint8_t> Package(const std::vector<uint8_t> &Blocks, int LengthOverride = -1) {
  std::vector<uint8_t> Out{0, 0, 0, 0x04, 49, 0, 0, 0, 49, 0, 0, 0};
  Out.resize(Out.size() + 32, 0);
  Out.insert(Out.end(), {1, 0, 'x', 'x', 0});
  Out.insert(Out.end(), Blocks.begin(), Blocks.end());
  const size_t Length = LengthOverride >= 0 ? static_cast<size_t>(LengthOverride) : Out.size();
  Out[0] = static_cast<uint8_t>(Length);
  Out[1] = static_cast<uint8_t>(Length >> 8);
  Out[2] = static_cast<uint8_t>(Length >> 16);
  return Out;
}

std::vector<uint8_t> Array(const std::vector<std::vector<uint8_t>> &Packages) {
  std::vector<uint8_t> Out(4, 0);
  for (const auto &P : Packages) Out.insert(Out.end(), P.begin(), P.end());
  const size_t Total = Out.size();
  for (int K = 0; K < 4; K++) Out[K] = static_cast<uint8_t>(Total >> (8 * K));
  return Out;
}

TEST(StringPackage, ParsesEveryAcceptedBlockType) {
  const std::vector<uint8_t> Bytes = Package({
      0x14, 'a', 0, 0, 0,                          // 1 "a"
      0x15, 7, 'b', 0, 0, 0,                       // 2 "b" (font 7)
      0x16, 2, 0, 'c', 0, 0, 0, 'd', 0, 0, 0,      // 3 "c", 4 "d"
      0x17, 1, 1, 0, 0xAC, 0x20, 0, 0,             // 5 U+20AC
      0x21, 3, 0,                                  // 6-8 skipped
      0x22, 2,                                     // 9-10 skipped
      0x20, 3, 0,                                  // 11 = string 3
      0x30, 0x99, 4, 0xEE,                         // extension block, 4 bytes
      0x31, 0x40, 6, 0, 0xEE, 0xEE,                // extension block (font), 6 bytes
      0x32, 0x99, 7, 0, 0, 0, 0xEE,                // extension block, 7 bytes
      0x14, 0, 0,                                  // 12 ""
      0x00});
  STRING_PACKAGE Parsed;
  std::string Error;
  ASSERT_TRUE(HiiPackage::ParseStringPackage(Bytes.data(), Bytes.size(), Parsed, Error)) << Error;
  EXPECT_EQ(Parsed.Language, "xx");
  EXPECT_EQ(Parsed.LanguageName, 1);
  EXPECT_EQ(Parsed.HdrSize, 49u);
  EXPECT_EQ(Parsed.Strings, (std::map<uint16_t, std::u16string>{{1, u"a"}, {2, u"b"}, {3, u"c"}, {4, u"d"},
                                                                 {5, u"\u20ac"}, {11, u"c"}, {12, u""}}));
  EXPECT_EQ(Parsed.Skips, (std::vector<HiiPackage::SKIP_RUN>{{6, 3}, {9, 2}}));
  EXPECT_EQ(Parsed.LastId, 12);
  EXPECT_EQ(Parsed.EndOffset, Bytes.size() - 1);
}

struct MALFORMED_CASE {
  const char *Name;
  std::vector<uint8_t> Bytes;
  const char *ExpectedError;
};

void PrintTo(const MALFORMED_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class MalformedStringPackage : public testing::TestWithParam<MALFORMED_CASE> {};

TEST_P(MalformedStringPackage, IsRefusedWithAReason) {
  const MALFORMED_CASE &Case = GetParam();
  // A copy of exactly the case's size, so a read past the end is caught by the sanitizer.
  std::vector<uint8_t> Exact(Case.Bytes);
  STRING_PACKAGE Parsed;
  std::string Error;
  EXPECT_FALSE(HiiPackage::ParseStringPackage(Exact.data(), Exact.size(), Parsed, Error));
  EXPECT_NE(Error.find(Case.ExpectedError), std::string::npos) << Error;
}

std::vector<uint8_t> WithType(uint8_t Type) {
  auto Bytes = Package({0x00});
  Bytes[3] = Type;
  return Bytes;
}

std::vector<uint8_t> WithHdrSize(uint8_t HdrSize) {
  auto Bytes = Package({0x00});
  Bytes[4] = HdrSize;
  return Bytes;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> Bytes, size_t Drop) {
  Bytes.resize(Bytes.size() - Drop);
  const size_t Length = Bytes.size();
  Bytes[0] = static_cast<uint8_t>(Length);
  Bytes[1] = static_cast<uint8_t>(Length >> 8);
  return Bytes;
}

const MALFORMED_CASE kMalformed[] = {
    {"ShorterThanHeader", {0x04, 0, 0, 0x04}, "shorter than its header"},
    {"WrongType", WithType(0x02), "is not EFI_HII_PACKAGE_STRINGS"},
    {"LengthDiffers", Package({0x00}, 60), "differs from the"},
    {"HdrSizeTooSmall", WithHdrSize(40), "HdrSize 40 is out of range"},
    {"EndNotLast", Package({0x00, 0x00}), "SIBT_END is not the last byte"},
    {"NoEnd", Package({0x14, 'a', 0, 0, 0}), "without SIBT_END"},
    {"UnterminatedString", Package({0x14, 'a', 0, 'b'}), "unterminated UCS-2 string"},
    {"TruncatedSkip2", Truncated(Package({0x21, 1, 0}), 1), "runs past the package end"},
    {"SkipOfZero", Package({0x21, 0, 0, 0x00}), "skip block with count 0"},
    {"SkipPastLastId", Package({0x21, 0xFF, 0xFF, 0x21, 0x02, 0x00, 0x00}), "runs past string id 65535"},
    {"DuplicateOfUndefined", Package({0x20, 5, 0, 0x00}), "SIBT_DUPLICATE of string 5"},
    {"UnknownBlockType", Package({0x50, 0x00}), "unsupported string block type 0x50"},
    {"ExtensionTooShort", Package({0x30, 0x99, 1, 0x00}), "shorter than its header"},
    {"ExtensionPastEnd", Package({0x32, 0x99, 0xFF, 0xFF, 0, 0, 0x00}), "runs past the package end"},
    {"LanguageUnterminated",
     [] {
       auto Bytes = Package({0x00});
       Bytes[4] = Bytes[8] = 48;  // HdrSize ends before the NUL of "xx"
       return Bytes;
     }(),
     "Language is not NUL-terminated"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MalformedStringPackage, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MALFORMED_CASE> &Info) { return std::string(Info.param.Name); });

TEST(StringPackageArray, ParsesPackagesBackToBack) {
  const auto A = Package({0x14, 'a', 0, 0, 0, 0x00});
  const auto B = Package({0x21, 1, 0, 0x14, 'b', 0, 0, 0, 0x00});
  const auto Bytes = Array({A, B});
  std::vector<STRING_PACKAGE> Packages;
  std::string Error;
  ASSERT_TRUE(HiiPackage::ParseStringPackageArray(Bytes.data(), Bytes.size(), Packages, Error)) << Error;
  ASSERT_EQ(Packages.size(), 2u);
  EXPECT_EQ(Packages[0].Offset, 4u);
  EXPECT_EQ(Packages[1].Offset, 4 + A.size());
  EXPECT_EQ(Packages[1].Strings.at(2), u"b");
}

TEST(StringPackageArray, RefusesBadLengths) {
  const auto A = Package({0x00});
  std::vector<STRING_PACKAGE> Packages;
  std::string Error;

  auto WrongTotal = Array({A});
  WrongTotal[0] += 1;
  EXPECT_FALSE(HiiPackage::ParseStringPackageArray(WrongTotal.data(), WrongTotal.size(), Packages, Error));
  EXPECT_NE(Error.find("array length field"), std::string::npos) << Error;

  auto Overlong = Array({A});
  Overlong[4] = 0xFF;  // first package claims more than the array holds
  EXPECT_FALSE(HiiPackage::ParseStringPackageArray(Overlong.data(), Overlong.size(), Packages, Error));
  EXPECT_NE(Error.find("runs past the array end"), std::string::npos) << Error;

  auto BadInner = Array({A, Package({0x14, 'a', 0, 0, 0})});
  EXPECT_FALSE(HiiPackage::ParseStringPackageArray(BadInner.data(), BadInner.size(), Packages, Error));
  EXPECT_NE(Error.find("package 2 at offset"), std::string::npos) << Error;

  const std::vector<uint8_t> Tiny{3, 0, 0};
  EXPECT_FALSE(HiiPackage::ParseStringPackageArray(Tiny.data(), Tiny.size(), Packages, Error));
}

TEST(StringPackage, DumpShowsHeaderStringsAndSkipsInIdOrder) {
  const auto Bytes = Package({0x14, 'a', 0, '"', 0, 0, 0, 0x21, 2, 0, 0x14, '\r', 0, '\n', 0, 0xE9, 0, 0, 0, 0x00});
  STRING_PACKAGE Parsed;
  std::string Error;
  ASSERT_TRUE(HiiPackage::ParseStringPackage(Bytes.data(), Bytes.size(), Parsed, Error)) << Error;
  EXPECT_EQ(HiiPackage::DumpStringPackage(Parsed),
            "\"xx\": length " + std::to_string(Bytes.size()) +
                ", type 0x04, HdrSize 49, StringInfoOffset 49, LanguageWindow 0, LanguageName 1, strings 2\n"
                "  1: \"a\\\"\"\n"
                "  2-3: skipped\n"
                "  4: \"\\r\\n\xC3\xA9\"\n");
}

TEST(StringPackageText, EscapeText) {
  EXPECT_EQ(HiiPackage::EscapeText(u"a\"b\\c\td\x01\u2019"), "a\\\"b\\\\c\\td\\u0001\xE2\x80\x99");
}

}  // namespace
