// Splitting package lists, exports of several lists and length-prefixed package arrays.
#include <gtest/gtest.h>

#include "HiiPackageLib.h"

#include <cstdint>
#include <vector>

namespace {

using BYTES = std::vector<uint8_t>;

// The header is a 24-bit little-endian length and then the type. The length counts the 4 header
// bytes: a body of 10 gives 0E 00 00.
BYTES Package(uint8_t Type, size_t BodySize) {
  const size_t Length = 4 + BodySize;
  BYTES Out = {uint8_t(Length), uint8_t(Length >> 8), uint8_t(Length >> 16), Type};
  Out.resize(Length, 0xA5);
  return Out;
}

// Overwrites four existing bytes with a little-endian 32-bit length; the buffer must already reach
// At + 4.
void PutLength(BYTES &Bytes, size_t At, uint32_t Length) {
  for (size_t Index = 0; Index < 4; Index++) Bytes[At + Index] = uint8_t(Length >> (8 * Index));
}

// A list with GUID bytes 1..16, the packages given, then END.
BYTES List(const std::vector<BYTES> &Packages) {
  // 20 bytes are the 16 GUID bytes and the 4-byte length.
  BYTES Out(20);
  for (size_t Index = 0; Index < 16; Index++) Out[Index] = uint8_t(Index + 1);
  for (const BYTES &P : Packages) Out.insert(Out.end(), P.begin(), P.end());
  BYTES End = Package(0xDF, 0);
  Out.insert(Out.end(), End.begin(), End.end());
  // The length covers the whole list including END, so it can only be filled in after all packages
  // are appended.
  PutLength(Out, 16, uint32_t(Out.size()));
  return Out;
}

// Offsets count from the start of the list: the first package follows the header at 20, and its 4
// + 10 bytes put the second at 34. END counts towards Length but is not listed in Packages.
TEST(PackageList, SplitsAListIntoItsPackagesWithoutEnd) {
  const BYTES Bytes = List({Package(0x04, 10), Package(0x02, 0)});
  HiiPackage::PACKAGE_LIST_VIEW View;
  std::string Error;
  ASSERT_TRUE(HiiPackage::SplitPackageList(Bytes.data(), Bytes.size(), View, Error)) << Error;
  EXPECT_EQ(View.Length, Bytes.size());
  EXPECT_EQ(View.Guid[0], 1);
  EXPECT_EQ(View.Guid[15], 16);
  ASSERT_EQ(View.Packages.size(), 2u);
  EXPECT_EQ(View.Packages[0].Offset, 20u);
  EXPECT_EQ(View.Packages[0].Type, 0x04);
  EXPECT_EQ(View.Packages[0].Length, 14u);
  EXPECT_EQ(View.Packages[1].Offset, 34u);
  // The view points into the caller's buffer, so Bytes must outlive it.
  EXPECT_EQ(View.Packages[1].Data, Bytes.data() + 34);
  EXPECT_EQ(View.Packages[1].Length, 4u);
}

// Each row breaks one framing rule of a 38-byte list (20 + 14 + 4), and the message must name that
// rule. The smallest possible list is 24 bytes, header plus END, so a length of 23 is refused.
TEST(PackageList, RejectsEveryFramingFault) {
  const BYTES Good = List({Package(0x04, 10)});
  auto Patched = [](BYTES Bytes, size_t At, std::vector<uint8_t> With) {
    std::copy(With.begin(), With.end(), Bytes.begin() + At);
    return Bytes;
  };
  // Rewrites only the length field, so the stated length and the bytes really present can be made
  // to differ.
  auto WithLength = [](BYTES Bytes, uint32_t Length) {
    PutLength(Bytes, 16, Length);
    return Bytes;
  };
  // Both variants get their length corrected in the table; otherwise the length check would fail
  // first and hide the END fault.
  BYTES NoEnd(Good.begin(), Good.end() - 4);
  BYTES Trailing = Good;
  Trailing.insert(Trailing.end(), {0, 0, 0, 0});
  struct CASE {
    const char *Name;
    BYTES Bytes;
    size_t Size;  // readable bytes
    const char *Error;
  } const Cases[] = {
      {"shorter than its header", BYTES(Good.begin(), Good.begin() + 19), 19, "shorter than its header"},
      {"length below header and END", WithLength(Good, 23), Good.size(), "shorter than its header and END"},
      {"length past the bytes", WithLength(Good, uint32_t(Good.size() + 1)), Good.size(), "runs past the"},
      {"no END package", WithLength(NoEnd, uint32_t(NoEnd.size())), NoEnd.size(), "without an END package"},
      {"bytes after END", WithLength(Trailing, uint32_t(Trailing.size())), Trailing.size(), "END package is not the last"},
      {"package below its header", Patched(Good, 20, {2, 0, 0}), Good.size(), "at offset 20 has a bad length 2"},
      {"package past the list", Patched(Good, 20, {0xFF, 0xFF, 0}), Good.size(), "bad length 65535"},
      {"END of 8 bytes", List({Package(0xDF, 4)}), Good.size(), "END package is not the last"},
  };
  for (const CASE &Case : Cases) {
    HiiPackage::PACKAGE_LIST_VIEW View;
    std::string Error;
    // The list with an 8-byte END holds only 32 bytes while its row says 38; the minimum keeps the
    // size within the vector.
    EXPECT_FALSE(HiiPackage::SplitPackageList(Case.Bytes.data(), std::min(Case.Size, Case.Bytes.size()), View, Error))
        << Case.Name;
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Case.Name << ": " << Error;
  }
}

TEST(PackageList, SplitsAnExportOfListsAndNamesTheBadOne) {
  const BYTES A = List({Package(0x04, 2)});
  const BYTES B = List({});
  BYTES Export = A;
  Export.insert(Export.end(), B.begin(), B.end());
  std::vector<HiiPackage::PACKAGE_LIST_VIEW> Lists;
  std::string Error;
  ASSERT_TRUE(HiiPackage::SplitPackageLists(Export.data(), Export.size(), Lists, Error)) << Error;
  ASSERT_EQ(Lists.size(), 2u);
  EXPECT_EQ(Lists[1].Data, Export.data() + A.size());
  EXPECT_EQ(Lists[1].Packages.size(), 0u);
  // The second list still states 24 bytes but only 23 remain. The message numbers lists from 1,
  // while its offset, 30 here, is that of the failing list.
  Export.pop_back();  // the second list's END is cut short
  EXPECT_FALSE(HiiPackage::SplitPackageLists(Export.data(), Export.size(), Lists, Error));
  EXPECT_NE(Error.find("package list 2 at offset " + std::to_string(A.size()) + ": "), std::string::npos) << Error;
}

TEST(PackageList, SplitsALengthPrefixedArray) {
  BYTES Array(4);
  for (const BYTES &P : {Package(0x04, 3), Package(0x02, 1)}) Array.insert(Array.end(), P.begin(), P.end());
  // The prefix counts itself: 4 + 7 + 5 makes 16, and the second package starts at 11.
  PutLength(Array, 0, uint32_t(Array.size()));
  std::vector<HiiPackage::PACKAGE_VIEW> Packages;
  std::string Error;
  ASSERT_TRUE(HiiPackage::SplitPackageArray(Array.data(), Array.size(), Packages, Error)) << Error;
  ASSERT_EQ(Packages.size(), 2u);
  EXPECT_EQ(Packages[1].Offset, 11u);
  EXPECT_EQ(Packages[1].Type, 0x02);
  BYTES Overlong = Array;
  // Byte 11 is the low length byte of the second package. 64 bytes from there run far beyond the
  // 16 of the array.
  Overlong[11] = 0x40;
  EXPECT_FALSE(HiiPackage::SplitPackageArray(Overlong.data(), Overlong.size(), Packages, Error));
  EXPECT_NE(Error.find("offset 0x0B: package length 64 runs past the array end"), std::string::npos) << Error;
  // With one byte held back, the prefix says 16 and the buffer 15, so the fault belongs to the
  // array's length field and not to a package.
  EXPECT_FALSE(HiiPackage::SplitPackageArray(Array.data(), Array.size() - 1, Packages, Error));
  EXPECT_NE(Error.find("array length field"), std::string::npos) << Error;
}

}  // namespace
