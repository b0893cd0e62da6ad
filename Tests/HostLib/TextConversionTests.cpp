// UTF-8 <-> UCS-2: the checked and the lossy forms agree on what is invalid.
#include <gtest/gtest.h>

#include "TextConversion.h"

namespace {

TEST(TextConversion, ValidTextRoundTrips) {
  // The third row takes the edges of the encoded lengths: U+007F is the last one-byte character,
  // U+0080 and U+07FF bound two bytes, and U+0800 and U+FFFF bound three.
  const std::pair<std::string, std::u16string> Cases[] = {
      {"", u""},
      {"A\xC3\xA9\xE4\xB8\xAD", u"A\u00e9\u4e2d"},
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", u"\u007f\u0080\u07ff\u0800\uffff"},
      {"\xED\x9F\xBF\xEE\x80\x80", u"\ud7ff\ue000"},  // either side of the surrogates
  };
  for (const auto &[Utf8, Ucs2] : Cases) {
    std::u16string Decoded;
    std::string Encoded, Error;
    EXPECT_TRUE(TextConversion::Utf8ToUcs2(Utf8, Decoded, Error)) << Error;
    EXPECT_EQ(Decoded, Ucs2);
    EXPECT_EQ(TextConversion::Ucs2FromUtf8Lossy(Utf8), Ucs2);
    EXPECT_TRUE(TextConversion::Ucs2ToUtf8(Ucs2, Encoded, Error)) << Error;
    EXPECT_EQ(Encoded, Utf8);
    EXPECT_EQ(TextConversion::Utf8FromUcs2Lossy(Ucs2), Utf8);
  }
}

// Each invalid sequence: the checked form's reason, and the lossy form's U+FFFD for it (the
// bytes around it decode as before).
TEST(TextConversion, InvalidUtf8IsRejectedOrReplaced) {
  // Positions count from 0, so the 'a' puts the faults at byte 1. A whole bad sequence becomes one
  // U+FFFD, even the four bytes of U+1F600. A byte that cannot continue a sequence is not
  // swallowed: in E4 B8 'X', the X is decoded again as text.
  struct {
    const char *Input;
    const char *Error;
    std::u16string Lossy;
  } const Cases[] = {
      {"a\xF0\x9F\x98\x80z", "character U+1F600 is outside UCS-2", u"a\ufffdz"},
      {"a\xC0\xAFz", "overlong UTF-8 sequence at byte 1", u"a\ufffdz"},
      {"a\xE0\x80\xAFz", "overlong UTF-8 sequence at byte 1", u"a\ufffdz"},
      {"a\xE4\xB8", "truncated UTF-8 sequence at byte 1", u"a\ufffd"},
      {"a\xF0", "truncated UTF-8 sequence at byte 1", u"a\ufffd"},
      {"a\x80z", "malformed UTF-8 at byte 1", u"a\ufffdz"},
      {"a\xFFz", "malformed UTF-8 at byte 1", u"a\ufffdz"},
      {"a\xE4Xyz", "malformed UTF-8 at byte 1", u"a\ufffdXyz"},
      {"a\xE4\xB8Xyz", "malformed UTF-8 at byte 1", u"a\ufffdXyz"},
      {"a\xED\xA0\x80z", "UTF-8 encodes a surrogate at byte 1", u"a\ufffdz"},
  };
  for (const auto &Case : Cases) {
    std::u16string Out;
    std::string Error;
    EXPECT_FALSE(TextConversion::Utf8ToUcs2(Case.Input, Out, Error)) << Case.Input;
    EXPECT_EQ(Error, Case.Error) << Case.Input;
    EXPECT_EQ(TextConversion::Ucs2FromUtf8Lossy(Case.Input), Case.Lossy) << Case.Input;
  }
}

TEST(TextConversion, SurrogateCodeUnitsAreRejectedOrReplaced) {
  // In UTF-16 these two units would form U+1F600. UCS-2 has no pairs, so the checked form stops at
  // the first unit and the lossy form writes EF BF BD for each.
  const std::u16string Text = {u'a', char16_t(0xD83D), char16_t(0xDE00), u'z'};
  std::string Out, Error;
  EXPECT_FALSE(TextConversion::Ucs2ToUtf8(Text, Out, Error));
  EXPECT_EQ(Error, "surrogate U+D83D at character 1 is not UCS-2");
  EXPECT_EQ(TextConversion::Utf8FromUcs2Lossy(Text), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(TextConversion, OnlyALeadingByteOrderMarkIsFound) {
  const std::pair<std::string, size_t> Cases[] = {
      {"", 0}, {"ids 1 6\n", 0}, {"\xEF\xBB", 0}, {"\xEF\xBB\xBE", 0}, {"x\xEF\xBB\xBF", 0}, {"\xEF\xBB\xBF", 3},
      {"\xEF\xBB\xBFids 1 6\n", 3},
  };
  for (const auto &[Text, Length] : Cases) {
    // Declared inside the loop so that each row starts with an empty Error.
    std::string Error;
    EXPECT_EQ(TextConversion::ByteOrderMarkLength(Text, Error), Length) << Text;
    // Finding a mark is reported in both ways: a length of 3 comes with a message, and a length of
    // 0 leaves Error empty.
    EXPECT_EQ(Error.empty(), Length == 0) << Text;
  }
}

}  // namespace
