// BaseLib string functions, Unicode and ASCII through the same tables of cases.
#include <Library/BaseLib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The largest size or length, in characters, that the bounded functions accept. The tables below
// use it and the value one above it to test both sides of the limit.
constexpr UINTN mMaxLength = MAXIMUM_STRING_LENGTH;
static_assert(mMaxLength == 1000000, "the documented default limit");

// Turns a narrow test string into the width under test. The step through unsigned char matters for
// bytes above 0x7F: E9 becomes 00E9, where a signed char would extend to FFE9.
template <typename CHAR_T>
std::basic_string<CHAR_T> Widen(const char *Text) {
  std::basic_string<CHAR_T> Result;
  for (const char *P = Text; *P != 0; P++) {
    Result.push_back((CHAR_T)(unsigned char)*P);
  }
  return Result;
}

// The two widths of each function, so one table drives both.
struct UNICODE_FUNCTIONS {
  using CHAR_T = CHAR16;
  // The wrappers keep the parameter order of the library functions and add no checks, so a status
  // seen by a test is the library's own. The member names must match those of ASCII_FUNCTIONS,
  // because the templates below call them through their type parameter.
  static RETURN_STATUS Cpy(CHAR_T *D, UINTN M, const CHAR_T *S) { return StrCpyS(D, M, S); }
  static RETURN_STATUS NCpy(CHAR_T *D, UINTN M, const CHAR_T *S, UINTN L) { return StrnCpyS(D, M, S, L); }
  static RETURN_STATUS Cat(CHAR_T *D, UINTN M, const CHAR_T *S) { return StrCatS(D, M, S); }
  static RETURN_STATUS NCat(CHAR_T *D, UINTN M, const CHAR_T *S, UINTN L) { return StrnCatS(D, M, S, L); }
  static UINTN LenS(const CHAR_T *S, UINTN M) { return StrnLenS(S, M); }
  static UINTN SizeS(const CHAR_T *S, UINTN M) { return StrnSizeS(S, M); }
  static UINTN Len(const CHAR_T *S) { return StrLen(S); }
  static UINTN Size(const CHAR_T *S) { return StrSize(S); }
  static INTN Cmp(const CHAR_T *A, const CHAR_T *B) { return StrCmp(A, B); }
  static INTN NCmp(const CHAR_T *A, const CHAR_T *B, UINTN L) { return StrnCmp(A, B, L); }
  // The match is returned as a non-const pointer into the first string, which lets the search test
  // compare addresses.
  static CHAR_T *Str(const CHAR_T *A, const CHAR_T *B) { return StrStr(A, B); }
  static RETURN_STATUS DecS(const CHAR_T *S, CHAR_T **E, UINTN *D) { return StrDecimalToUintnS(S, E, D); }
  static RETURN_STATUS HexS(const CHAR_T *S, CHAR_T **E, UINTN *D) { return StrHexToUintnS(S, E, D); }
  static UINTN Dec(const CHAR_T *S) { return StrDecimalToUintn(S); }
  static UINTN Hex(const CHAR_T *S) { return StrHexToUintn(S); }
  static CHAR_T Upper(CHAR_T C) { return CharToUpper(C); }
};

// The 8-bit counterpart, with the same member names and parameter order as UNICODE_FUNCTIONS.
struct ASCII_FUNCTIONS {
  using CHAR_T = CHAR8;
  static RETURN_STATUS Cpy(CHAR_T *D, UINTN M, const CHAR_T *S) { return AsciiStrCpyS(D, M, S); }
  static RETURN_STATUS NCpy(CHAR_T *D, UINTN M, const CHAR_T *S, UINTN L) { return AsciiStrnCpyS(D, M, S, L); }
  static RETURN_STATUS Cat(CHAR_T *D, UINTN M, const CHAR_T *S) { return AsciiStrCatS(D, M, S); }
  static RETURN_STATUS NCat(CHAR_T *D, UINTN M, const CHAR_T *S, UINTN L) { return AsciiStrnCatS(D, M, S, L); }
  static UINTN LenS(const CHAR_T *S, UINTN M) { return AsciiStrnLenS(S, M); }
  static UINTN SizeS(const CHAR_T *S, UINTN M) { return AsciiStrnSizeS(S, M); }
  static UINTN Len(const CHAR_T *S) { return AsciiStrLen(S); }
  static UINTN Size(const CHAR_T *S) { return AsciiStrSize(S); }
  static INTN Cmp(const CHAR_T *A, const CHAR_T *B) { return AsciiStrCmp(A, B); }
  static INTN NCmp(const CHAR_T *A, const CHAR_T *B, UINTN L) { return AsciiStrnCmp(A, B, L); }
  static CHAR_T *Str(const CHAR_T *A, const CHAR_T *B) { return AsciiStrStr(A, B); }
  static RETURN_STATUS DecS(const CHAR_T *S, CHAR_T **E, UINTN *D) {
    // The ASCII class has no ...S parsers; the plain ones must agree with the Unicode rules.
    (VOID)E;
    *D = AsciiStrDecimalToUintn(S);
    return RETURN_SUCCESS;
  }
  static RETURN_STATUS HexS(const CHAR_T *S, CHAR_T **E, UINTN *D) {
    (VOID)E;
    *D = AsciiStrHexToUintn(S);
    return RETURN_SUCCESS;
  }
  static UINTN Dec(const CHAR_T *S) { return AsciiStrDecimalToUintn(S); }
  static UINTN Hex(const CHAR_T *S) { return AsciiStrHexToUintn(S); }
  static CHAR_T Upper(CHAR_T C) { return AsciiCharToUpper(C); }
};

// Selects the function that RunSafeCase calls; a new value needs its own branch in the switch
// there.
enum class SAFE_OP { Cpy, NCpy, Cat, NCat };

// One call of a copy or concatenate function with its expected status and buffer. DestMax and
// Length count characters, not bytes, so a row holds for both widths.
struct SAFE_CASE {
  const char *Name;
  SAFE_OP Op;
  UINTN DestMax;
  const char *Initial;  // nullptr: the whole buffer filled with 'x', unterminated
  const char *Source;   // nullptr: a NULL source
  UINTN Length;         // for the n-forms
  RETURN_STATUS Expected;
  const char *Result;  // nullptr: Destination must be left exactly as it was
  bool NullDestination = false;
  // When this is 0 or more it replaces the Source text, so the empty Source in the overlap rows is
  // not what the function receives.
  int SourceInDestination = -1;  // source = Destination + this offset (overlap cases)
};

// DestMax includes the terminator: "abc" fits in 4 and fails in 3. Concatenation adds both lengths
// and one, so "ab" and "cd" need 5, and "ab" with "cde" needs 6 and fails in 5. For the n-forms
// only the characters really taken count: Length 10 with source "cd" still fits in 8. The overlap
// rows go by the whole DestMax range: NCatOverlap starts at offset 5, beyond the terminator of
// "ab", and is still refused.
const SAFE_CASE mSafeCases[] = {
    {"CpyFits", SAFE_OP::Cpy, 4, "", "abc", 0, RETURN_SUCCESS, "abc"},
    {"CpyEmpty", SAFE_OP::Cpy, 1, "", "", 0, RETURN_SUCCESS, ""},
    {"CpyOverwrites", SAFE_OP::Cpy, 8, "zzzzzz", "ab", 0, RETURN_SUCCESS, "ab"},
    {"CpyNoRoomForTerminator", SAFE_OP::Cpy, 3, "q", "abc", 0, RETURN_BUFFER_TOO_SMALL, nullptr},
    {"CpyMuchTooLong", SAFE_OP::Cpy, 2, "q", "abcdefgh", 0, RETURN_BUFFER_TOO_SMALL, nullptr},
    {"CpyNullDestination", SAFE_OP::Cpy, 4, "", "abc", 0, RETURN_INVALID_PARAMETER, nullptr, true},
    {"CpyNullSource", SAFE_OP::Cpy, 4, "q", nullptr, 0, RETURN_INVALID_PARAMETER, nullptr},
    {"CpyDestMaxZero", SAFE_OP::Cpy, 0, "q", "abc", 0, RETURN_INVALID_PARAMETER, nullptr},
    {"CpyDestMaxAboveLimit", SAFE_OP::Cpy, mMaxLength + 1, "q", "abc", 0, RETURN_INVALID_PARAMETER, nullptr},
    {"CpyDestMaxAtLimit", SAFE_OP::Cpy, mMaxLength, "q", "abc", 0, RETURN_SUCCESS, "abc"},
    {"CpySourceInsideDestination", SAFE_OP::Cpy, 8, "abcdef", "", 0, RETURN_ACCESS_DENIED, nullptr, false, 2},
    {"CpySourceIsDestination", SAFE_OP::Cpy, 8, "abc", "", 0, RETURN_ACCESS_DENIED, nullptr, false, 0},

    {"NCpyWhole", SAFE_OP::NCpy, 8, "", "abc", 5, RETURN_SUCCESS, "abc"},
    {"NCpyPrefix", SAFE_OP::NCpy, 8, "zzzzzzz", "abcdef", 2, RETURN_SUCCESS, "ab"},
    {"NCpyPrefixOfLongerSource", SAFE_OP::NCpy, 3, "", "abcdef", 2, RETURN_SUCCESS, "ab"},
    {"NCpyLengthZero", SAFE_OP::NCpy, 3, "zz", "abc", 0, RETURN_SUCCESS, ""},
    {"NCpyTooSmall", SAFE_OP::NCpy, 3, "q", "abcdef", 3, RETURN_BUFFER_TOO_SMALL, nullptr},
    {"NCpyLengthAboveLimit", SAFE_OP::NCpy, 8, "q", "abc", mMaxLength + 1, RETURN_INVALID_PARAMETER, nullptr},
    {"NCpyNullSource", SAFE_OP::NCpy, 8, "q", nullptr, 2, RETURN_INVALID_PARAMETER, nullptr},
    {"NCpyDestMaxZero", SAFE_OP::NCpy, 0, "q", "abc", 2, RETURN_INVALID_PARAMETER, nullptr},
    {"NCpyOverlap", SAFE_OP::NCpy, 8, "abcdef", "", 2, RETURN_ACCESS_DENIED, nullptr, false, 1},

    {"CatFits", SAFE_OP::Cat, 5, "ab", "cd", 0, RETURN_SUCCESS, "abcd"},
    {"CatToEmpty", SAFE_OP::Cat, 3, "", "cd", 0, RETURN_SUCCESS, "cd"},
    {"CatEmptySource", SAFE_OP::Cat, 3, "ab", "", 0, RETURN_SUCCESS, "ab"},
    {"CatTooSmall", SAFE_OP::Cat, 5, "ab", "cde", 0, RETURN_BUFFER_TOO_SMALL, nullptr},
    {"CatFullDestination", SAFE_OP::Cat, 3, "ab", "c", 0, RETURN_BUFFER_TOO_SMALL, nullptr},
    {"CatUnterminatedDestination", SAFE_OP::Cat, 4, nullptr, "c", 0, RETURN_BAD_BUFFER_SIZE, nullptr},
    {"CatNullDestination", SAFE_OP::Cat, 4, "", "c", 0, RETURN_INVALID_PARAMETER, nullptr, true},
    {"CatNullSource", SAFE_OP::Cat, 4, "a", nullptr, 0, RETURN_INVALID_PARAMETER, nullptr},
    {"CatDestMaxZero", SAFE_OP::Cat, 0, "a", "c", 0, RETURN_INVALID_PARAMETER, nullptr},
    {"CatDestMaxAboveLimit", SAFE_OP::Cat, mMaxLength + 1, "a", "c", 0, RETURN_INVALID_PARAMETER, nullptr},
    {"CatSourceInsideDestination", SAFE_OP::Cat, 10, "ab", "", 0, RETURN_ACCESS_DENIED, nullptr, false, 2},
    {"CatSourceIsDestination", SAFE_OP::Cat, 10, "ab", "", 0, RETURN_ACCESS_DENIED, nullptr, false, 0},

    {"NCatPrefix", SAFE_OP::NCat, 6, "ab", "cdefgh", 2, RETURN_SUCCESS, "abcd"},
    {"NCatFillsExactly", SAFE_OP::NCat, 5, "ab", "cdefgh", 2, RETURN_SUCCESS, "abcd"},
    {"NCatWholeSource", SAFE_OP::NCat, 8, "ab", "cd", 10, RETURN_SUCCESS, "abcd"},
    {"NCatTooSmall", SAFE_OP::NCat, 4, "ab", "cdef", 2, RETURN_BUFFER_TOO_SMALL, nullptr},
    {"NCatUnterminated", SAFE_OP::NCat, 4, nullptr, "c", 1, RETURN_BAD_BUFFER_SIZE, nullptr},
    {"NCatLengthAboveLimit", SAFE_OP::NCat, 8, "ab", "c", mMaxLength + 1, RETURN_INVALID_PARAMETER, nullptr},
    {"NCatOverlap", SAFE_OP::NCat, 10, "ab", "", 1, RETURN_ACCESS_DENIED, nullptr, false, 5},
};

// Runs one row for one width: prepare the buffer, keep a copy, choose the pointers, call the
// function, then compare the status and the contents.
template <typename FUNCTIONS>
void RunSafeCase(const SAFE_CASE &Case) {
  using CHAR_T = typename FUNCTIONS::CHAR_T;
  SCOPED_TRACE(Case.Name);
  // Exactly DestMax characters (a few for the huge limits), so a write past it trips ASan.
  UINTN Allocated = Case.DestMax == 0 ? 4 : (Case.DestMax > 64 ? 64 : Case.DestMax);
  // The array comes from the heap at its exact size so that a stray write lands outside the
  // allocation. With the huge limits the buffer is smaller than DestMax claims, which works only
  // because those rows touch a few characters at most.
  std::unique_ptr<CHAR_T[]> Buffer(new CHAR_T[Allocated]);
  // The fill contains no terminator. If Initial is null it stays this way, which gives the
  // unterminated destinations that must return RETURN_BAD_BUFFER_SIZE.
  for (UINTN Index = 0; Index < Allocated; Index++) {
    Buffer[Index] = (CHAR_T)'x';
  }
  if (Case.Initial != nullptr) {
    auto Initial = Widen<CHAR_T>(Case.Initial);
    // Strictly less, so that the terminator written below still fits.
    ASSERT_LT(Initial.size(), Allocated);
    std::copy(Initial.begin(), Initial.end(), Buffer.get());
    Buffer[Initial.size()] = 0;
  }
  // Taken after the initial text is in place and over the whole allocation, so it also covers the
  // characters behind the terminator.
  std::vector<CHAR_T> Before(Buffer.get(), Buffer.get() + Allocated);

  // Source points into this string, so it has to stay alive until the call is done.
  auto SourceText = Widen<CHAR_T>(Case.Source != nullptr ? Case.Source : "");
  const CHAR_T *Source = Case.Source != nullptr ? SourceText.c_str() : nullptr;
  if (Case.SourceInDestination >= 0) {
    Source = Buffer.get() + Case.SourceInDestination;
  }
  // Only the argument becomes null. Buffer still exists, and the check for an unchanged
  // destination can run as usual.
  CHAR_T *Destination = Case.NullDestination ? nullptr : Buffer.get();

  RETURN_STATUS Status = RETURN_SUCCESS;
  switch (Case.Op) {
    case SAFE_OP::Cpy:
      Status = FUNCTIONS::Cpy(Destination, Case.DestMax, Source);
      break;
    case SAFE_OP::NCpy:
      Status = FUNCTIONS::NCpy(Destination, Case.DestMax, Source, Case.Length);
      break;
    case SAFE_OP::Cat:
      Status = FUNCTIONS::Cat(Destination, Case.DestMax, Source);
      break;
    case SAFE_OP::NCat:
      Status = FUNCTIONS::NCat(Destination, Case.DestMax, Source, Case.Length);
      break;
  }
  EXPECT_EQ(Status, Case.Expected);
  if (Case.Result == nullptr) {
    // A failed call must not even clear the first character. Comparing the full copy catches that
    // as well as a partial copy made before the error was noticed.
    EXPECT_EQ(std::vector<CHAR_T>(Buffer.get(), Buffer.get() + Allocated), Before) << "destination modified";
  } else {
    // The string is built up to the first terminator, so old characters behind it are allowed to
    // remain, as in CpyOverwrites, where "ab" replaces "zzzzzz".
    EXPECT_EQ(std::basic_string<CHAR_T>(Buffer.get()), Widen<CHAR_T>(Case.Result));
  }
}

template <typename FUNCTIONS>
class StringFunctionTest : public ::testing::Test {};
using StringWidths = ::testing::Types<UNICODE_FUNCTIONS, ASCII_FUNCTIONS>;
// Each TYPED_TEST of this suite runs once per listed type, with TypeParam naming the set of
// functions.
TYPED_TEST_SUITE(StringFunctionTest, StringWidths);

TYPED_TEST(StringFunctionTest, SafeCopyAndConcatenateResults) {
  for (const SAFE_CASE &Case : mSafeCases) {
    RunSafeCase<TypeParam>(Case);
  }
}

// MaxSize limits how many characters may be examined. Without a terminator in that range the
// length is MaxSize itself: "abc" with 2 gives 2.
TYPED_TEST(StringFunctionTest, BoundedLengthAndSize) {
  using CHAR_T = typename TypeParam::CHAR_T;
  struct CASE {
    const char *Text;
    UINTN MaxSize;
    UINTN Length;
  };
  const CASE Cases[] = {{"abc", 10, 3}, {"abc", 4, 3}, {"abc", 3, 3}, {"abc", 2, 2}, {"", 5, 0}, {"abc", 0, 0}};
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Text) + " max " + std::to_string(Case.MaxSize));
    auto Text = Widen<CHAR_T>(Case.Text);
    EXPECT_EQ(TypeParam::LenS(Text.c_str(), Case.MaxSize), Case.Length);
    // The size is that of the length plus a terminator, even if none was seen: "abc" with a
    // maximum of 3 gives 4 characters, or 8 bytes in the wide form. A maximum of 0 is the
    // exception and gives 0.
    UINTN Size = Case.MaxSize == 0 ? 0 : (Case.Length + 1) * sizeof(CHAR_T);
    EXPECT_EQ(TypeParam::SizeS(Text.c_str(), Case.MaxSize), Size);
  }
  // A null string counts as empty here and is not an error; its size is 0 as well, without a
  // terminator.
  EXPECT_EQ(TypeParam::LenS(nullptr, 5), 0u);
  EXPECT_EQ(TypeParam::SizeS(nullptr, 5), 0u);

  // An unterminated buffer of exactly MaxSize characters is never read past.
  std::unique_ptr<CHAR_T[]> Unterminated(new CHAR_T[3]{'a', 'b', 'c'});
  EXPECT_EQ(TypeParam::LenS(Unterminated.get(), 3), 3u);
  // One character more than the buffer holds, so this result is not a count of bytes that may be
  // read.
  EXPECT_EQ(TypeParam::SizeS(Unterminated.get(), 3), 4 * sizeof(CHAR_T));

  auto Text = Widen<CHAR_T>("hello");
  EXPECT_EQ(TypeParam::Len(Text.c_str()), 5u);
  EXPECT_EQ(TypeParam::Size(Text.c_str()), 6 * sizeof(CHAR_T));
}

// Comparison functions promise only the sign of their result, so the tables hold -1, 0 and 1 and
// the results are reduced to that.
int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TYPED_TEST(StringFunctionTest, CompareAndSearch) {
  using CHAR_T = typename TypeParam::CHAR_T;
  // Full is the expected sign of the unbounded comparison and Bounded that of the one limited to
  // Length characters.
  struct CASE {
    const char *First;
    const char *Second;
    UINTN Length;
    int Full;
    int Bounded;
  };
  // A limit of 2 hides the difference between "abc" and "abd", and a limit of 0 makes any two
  // strings equal. A limit beyond the end changes nothing, since the comparison stops at the
  // terminator: "ab" stays below "abc" with 5. "B" sorts before "a" because character codes are
  // compared without regard to case.
  const CASE Cases[] = {
      {"abc", "abc", 3, 0, 0}, {"abc", "abd", 2, -1, 0}, {"abd", "abc", 3, 1, 1}, {"ab", "abc", 5, -1, -1},
      {"abc", "ab", 5, 1, 1},  {"", "", 1, 0, 0},        {"B", "a", 1, -1, -1},   {"abc", "xyz", 0, -1, 0},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(std::string(Case.First) + " vs " + Case.Second);
    auto A = Widen<CHAR_T>(Case.First);
    auto B = Widen<CHAR_T>(Case.Second);
    EXPECT_EQ(Sign(TypeParam::Cmp(A.c_str(), B.c_str())), Case.Full);
    EXPECT_EQ(Sign(TypeParam::NCmp(A.c_str(), B.c_str(), Case.Length)), Case.Bounded);
  }

  struct FIND {
    const char *String;
    const char *Search;
    int Offset;  // -1: not found
  };
  // In "aaab" the search for "aab" fails on its third character and must resume at index 1; going
  // on from the mismatch would miss the match. An empty search string matches at the start, and
  // one longer than the text is not found.
  const FIND Finds[] = {{"System Information", "Info", 7}, {"OFFSET=0010", "OFFSET", 0}, {"aaab", "aab", 1},
                        {"abc", "", 0},                   {"abc", "abcd", -1},        {"", "a", -1},
                        {"abcabc", "ca", 2}};
  for (const FIND &Find : Finds) {
    SCOPED_TRACE(std::string(Find.String) + " / " + Find.Search);
    auto S = Widen<CHAR_T>(Find.String);
    auto Q = Widen<CHAR_T>(Find.Search);
    CHAR_T *Found = TypeParam::Str(S.c_str(), Q.c_str());
    if (Find.Offset < 0) {
      EXPECT_EQ(Found, nullptr);
    } else {
      // The result must point into the searched string itself, not to a copy.
      EXPECT_EQ(Found, S.c_str() + Find.Offset);
    }
  }

  EXPECT_EQ(TypeParam::Upper('a'), (CHAR_T)'A');
  EXPECT_EQ(TypeParam::Upper('z'), (CHAR_T)'Z');
  EXPECT_EQ(TypeParam::Upper('A'), (CHAR_T)'A');
  EXPECT_EQ(TypeParam::Upper('1'), (CHAR_T)'1');
  // '{' comes directly after 'z', so it catches an upper bound that is one too high.
  EXPECT_EQ(TypeParam::Upper('{'), (CHAR_T)'{');
}

// Both parsers skip leading blanks and tabs, stop at the first character that is not a digit and
// return 0 if there was none.
TYPED_TEST(StringFunctionTest, NumberParsing) {
  using CHAR_T = typename TypeParam::CHAR_T;
  struct CASE {
    const char *Text;
    UINTN Radix;
    UINTN Value;
  };
  // The largest decimal value is 2^64 - 1, so the table expects a 64-bit UINTN. One more, or a
  // 17th significant hex digit, gives MAX_UINTN and does not wrap. The hex prefix needs a zero
  // before its x: "000x10" is 0x10, as extra zeros are allowed, but "x10" is 0.
  const CASE Cases[] = {
      {"123", 10, 123},
      {"  \t42abc", 10, 42},
      {"007", 10, 7},
      {"", 10, 0},
      {"abc", 10, 0},
      {"18446744073709551615", 10, MAX_UINTN},
      {"18446744073709551616", 10, MAX_UINTN},
      {"1F", 16, 0x1F},
      {"0x1f", 16, 0x1F},
      {"  0X0aB", 16, 0xAB},
      {"000x10", 16, 0x10},
      {"x10", 16, 0},
      {"ffffffffffffffff", 16, MAX_UINTN},
      {"1ffffffffffffffff", 16, MAX_UINTN},
      {"12g4", 16, 0x12},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    auto Text = Widen<CHAR_T>(Case.Text);
    EXPECT_EQ(Case.Radix == 10 ? TypeParam::Dec(Text.c_str()) : TypeParam::Hex(Text.c_str()), Case.Value);
  }
}

// The status forms also say where parsing stopped and whether the number was too large, neither of
// which the plain forms can report.
TEST(UnicodeNumberParsing, EndPointerAndStatus) {
  struct CASE {
    const char16_t *Text;
    bool Hex;
    RETURN_STATUS Status;
    UINTN Value;
    UINTN End;  // offset of the end pointer
  };
  // The end is the first character not used: two blanks and three digits give 5. Without digits it
  // is the start of the text, and this still counts as success. On overflow it stays on the digit
  // that did not fit: the 20-digit decimal stops at index 19 and the 17-digit hex number at 16.
  const CASE Cases[] = {
      {u"  123abc", false, RETURN_SUCCESS, 123, 5},
      {u"abc", false, RETURN_SUCCESS, 0, 0},
      {u"0", false, RETURN_SUCCESS, 0, 1},
      {u"18446744073709551615", false, RETURN_SUCCESS, MAX_UINTN, 20},
      {u"18446744073709551616", false, RETURN_UNSUPPORTED, MAX_UINTN, 19},
      {u"0x1Fz", true, RETURN_SUCCESS, 0x1F, 4},
      {u"x1F", true, RETURN_SUCCESS, 0, 0},
      {u"10000000000000000", true, RETURN_UNSUPPORTED, MAX_UINTN, 16},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(std::u16string(Case.Text).size());
    CHAR16 *End = nullptr;
    // Set to a value that no row expects, so a result that was not written shows.
    // RETURN_UNSUPPORTED must store MAX_UINTN too.
    UINTN Value = 12345;
    RETURN_STATUS Status = Case.Hex ? StrHexToUintnS(Case.Text, &End, &Value) : StrDecimalToUintnS(Case.Text, &End, &Value);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Value, Case.Value);
    EXPECT_EQ(End, Case.Text + Case.End);
  }
  UINTN Value = 0;
  // The string and the result pointer are required, but the end pointer may be null, as the third
  // call shows.
  EXPECT_EQ(StrDecimalToUintnS(nullptr, nullptr, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrHexToUintnS(u"1", nullptr, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrDecimalToUintnS(u"77", nullptr, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 77u);
}

// Conversions between the widths.

TEST(UnicodeNumberParsing, HexDigitToValue) {
  // The rejected characters are mostly neighbours of the valid ranges: '/' and ':' around the
  // digits, '@' and 'G' around the capitals, '`' and 'g' around the small letters. 0xFF10 is the
  // full-width zero, which must not count as a digit.
  const std::pair<CHAR16, INTN> Cases[] = {{u'0', 0},  {u'9', 9},  {u'a', 10}, {u'f', 15}, {u'A', 10},
                                           {u'F', 15}, {u'g', -1}, {u'G', -1}, {u'/', -1}, {u':', -1},
                                           {u'@', -1}, {u'`', -1}, {0, -1},    {0xFF10, -1}};
  for (auto [Char, Value] : Cases) {
    EXPECT_EQ(HexDigitToValue(Char), Value) << (unsigned)Char;
  }
}

// Length counts hex digits and MaxBufferSize counts bytes, so 4 digits need 2 bytes.
TEST(UnicodeNumberParsing, StrHexToBytes) {
  struct CASE {
    const char *Name;
    std::u16string Text;
    UINTN Length;
    UINTN MaxBufferSize;
    RETURN_STATUS Status;
    std::vector<UINT8> Bytes;  // on success
  };
  // "1234zz" with Length 4 succeeds because the z characters are outside the range. "12" with
  // Length 4 fails because the terminator turns up where a digit is due. Bad digits are tried in
  // both the high and the low half of a byte.
  const CASE Cases[] = {
      {"BothCases", u"00a1B2fF", 8, 4, RETURN_SUCCESS, {0x00, 0xA1, 0xB2, 0xFF}},
      {"OnlyLength", u"1234zz", 4, 2, RETURN_SUCCESS, {0x12, 0x34}},
      {"Nothing", u"", 0, 0, RETURN_SUCCESS, {}},
      {"OddLength", u"123", 3, 4, RETURN_INVALID_PARAMETER, {}},
      {"NotAHighDigit", u"12g4", 4, 2, RETURN_UNSUPPORTED, {}},
      {"NotALowDigit", u"123g", 4, 2, RETURN_UNSUPPORTED, {}},
      {"StopsAtTheTerminator", u"12", 4, 2, RETURN_UNSUPPORTED, {}},
      {"TooSmall", u"1234", 4, 1, RETURN_BUFFER_TOO_SMALL, {}},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The buffer is larger than any result, and its 0xEE fill shows how far the function wrote.
    std::vector<UINT8> Buffer(8, 0xEE);
    EXPECT_EQ(StrHexToBytes(Case.Text.c_str(), Case.Length, Buffer.data(), Case.MaxBufferSize), Case.Status);
    if (Case.Status == RETURN_SUCCESS) {
      EXPECT_EQ(std::vector<UINT8>(Buffer.begin(), Buffer.begin() + Case.Bytes.size()), Case.Bytes);
      EXPECT_EQ(Buffer[Case.Bytes.size()], 0xEE) << "nothing past Length / 2";
    }
    // Only the size error is required to leave the buffer alone. For the other errors the contents
    // are not checked, so callers should not rely on them.
    if (Case.Status == RETURN_BUFFER_TOO_SMALL) {
      EXPECT_EQ(Buffer, std::vector<UINT8>(8, 0xEE));
    }
  }
  UINT8 Byte = 0;
  EXPECT_EQ(StrHexToBytes(nullptr, 2, &Byte, 1), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(StrHexToBytes(u"12", 2, nullptr, 1), RETURN_INVALID_PARAMETER);
}

TEST(StringConversion, UnicodeToAscii) {
  struct CASE {
    const char *Name;
    std::u16string Source;
    UINTN DestMax;
    RETURN_STATUS Status;
    const char *Result;  // nullptr: destination untouched
  };
  // Characters up to U+00FF keep their value as one byte, so é becomes E9. U+0100 is refused, and
  // although an 'a' comes before it, the destination must stay untouched. The characters therefore
  // have to be checked before the first write.
  const CASE Cases[] = {
      {"Fits", u"Hello", 6, RETURN_SUCCESS, "Hello"},
      {"Latin1", u"caf\u00e9", 5, RETURN_SUCCESS, "caf\xe9"},
      {"Empty", u"", 1, RETURN_SUCCESS, ""},
      {"NoRoomForTerminator", u"Hello", 5, RETURN_BUFFER_TOO_SMALL, nullptr},
      {"AboveLatin1", u"a\u0100b", 4, RETURN_INVALID_PARAMETER, nullptr},
      {"DestMaxZero", u"a", 0, RETURN_INVALID_PARAMETER, nullptr},
      {"DestMaxAboveLimit", u"a", mMaxLength + 1, RETURN_INVALID_PARAMETER, nullptr},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Ordinary rows get exactly DestMax characters. The sizes that must be rejected, 0 and the one
    // above the limit, get 8 so that the buffer can still be inspected.
    UINTN Allocated = Case.DestMax == 0 || Case.DestMax > 64 ? 8 : Case.DestMax;
    std::unique_ptr<CHAR8[]> Buffer(new CHAR8[Allocated]);
    std::fill(Buffer.get(), Buffer.get() + Allocated, '#');
    EXPECT_EQ(UnicodeStrToAsciiStrS(Case.Source.c_str(), Buffer.get(), Case.DestMax), Case.Status);
    if (Case.Result == nullptr) {
      // Compares the whole allocation, so a terminator written on failure would be noticed too.
      EXPECT_EQ(std::string(Buffer.get(), Allocated), std::string(Allocated, '#'));
    } else {
      EXPECT_STREQ(Buffer.get(), Case.Result);
    }
  }
  CHAR8 Out[8];
  EXPECT_EQ(UnicodeStrToAsciiStrS(nullptr, Out, 8), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"a", nullptr, 8), RETURN_INVALID_PARAMETER);
  // The destination bytes lie inside the source string.
  CHAR16 Shared[16] = u"abcdef";
  // Shared + 2 is 4 bytes into a source that takes 14 with its terminator, so the ranges overlap
  // although the pointers and character widths differ.
  EXPECT_EQ(UnicodeStrToAsciiStrS(Shared, (CHAR8 *)(Shared + 2), 8), RETURN_ACCESS_DENIED);
}

TEST(StringConversion, AsciiToUnicode) {
  CHAR16 Out[6];
  // Five characters and the terminator fill the 6 places exactly; "Hello!" below needs 7 and
  // fails.
  EXPECT_EQ(AsciiStrToUnicodeStrS("Hello", Out, 6), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Out), u"Hello");
  EXPECT_EQ(AsciiStrToUnicodeStrS("caf\xe9", Out, 6), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Out), u"caf\u00e9");  // bytes widen unsigned
  std::fill(std::begin(Out), std::end(Out), u'#');
  EXPECT_EQ(AsciiStrToUnicodeStrS("Hello!", Out, 6), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Out[0], u'#');
  EXPECT_EQ(AsciiStrToUnicodeStrS(nullptr, Out, 6), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToUnicodeStrS("a", Out, 0), RETURN_INVALID_PARAMETER);
  // The array is also used as a CHAR16 destination, which needs an even address.
  alignas(2) CHAR8 Shared[16] = "abcdefgh";
  // Eight wide characters cover all 16 bytes of the array, so the source at byte 1 is inside the
  // destination.
  EXPECT_EQ(AsciiStrToUnicodeStrS(Shared + 1, (CHAR16 *)Shared, 8), RETURN_ACCESS_DENIED);
}

// The space needed is the smaller of Length and the source length, plus one. Length 10 takes 6
// characters and fits in 7; Length 3 needs 4 and fails in 3.
TEST(StringConversion, LengthLimitedForms) {
  struct CASE {
    UINTN Length;
    UINTN DestMax;
    RETURN_STATUS Status;
    const char *Result;
  };
  // Source "abcdef" (6 characters).
  const CASE Cases[] = {
      {3, 4, RETURN_SUCCESS, "abc"},  {10, 7, RETURN_SUCCESS, "abcdef"}, {2, 3, RETURN_SUCCESS, "ab"},
      {0, 1, RETURN_SUCCESS, ""},     {6, 6, RETURN_BUFFER_TOO_SMALL, nullptr},
      {10, 4, RETURN_BUFFER_TOO_SMALL, nullptr}, {3, 3, RETURN_BUFFER_TOO_SMALL, nullptr},
      {mMaxLength + 1, 8, RETURN_INVALID_PARAMETER, nullptr},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Length) + "/" + std::to_string(Case.DestMax));
    // Both buffers have exactly DestMax characters, so writing a terminator one place too far
    // leaves the allocation.
    std::unique_ptr<CHAR8[]> Narrow(new CHAR8[Case.DestMax]);
    std::unique_ptr<CHAR16[]> Wide(new CHAR16[Case.DestMax]);
    // 99 marks an unwritten length: after an error, both functions must leave the caller's
    // variable as it was.
    UINTN NarrowLength = 99;
    UINTN WideLength = 99;
    EXPECT_EQ(UnicodeStrnToAsciiStrS(u"abcdef", Case.Length, Narrow.get(), Case.DestMax, &NarrowLength), Case.Status);
    EXPECT_EQ(AsciiStrnToUnicodeStrS("abcdef", Case.Length, Wide.get(), Case.DestMax, &WideLength), Case.Status);
    if (Case.Result != nullptr) {
      EXPECT_STREQ(Narrow.get(), Case.Result);
      EXPECT_EQ(std::u16string(Wide.get()), Widen<CHAR16>(Case.Result));
      // The reported length excludes the terminator, so it is 0 for an empty result.
      EXPECT_EQ(NarrowLength, std::string(Case.Result).size());
      EXPECT_EQ(WideLength, std::string(Case.Result).size());
    } else {
      EXPECT_EQ(NarrowLength, 99u);
      EXPECT_EQ(WideLength, 99u);
    }
  }
  CHAR8 Narrow[4];
  CHAR16 Wide[4];
  // Unlike the end pointer of the number parsers, the length pointer is required.
  EXPECT_EQ(UnicodeStrnToAsciiStrS(u"ab", 2, Narrow, 4, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrnToUnicodeStrS("ab", 2, Wide, 4, nullptr), RETURN_INVALID_PARAMETER);
  UINTN Length = 0;
  // U+0101 does not fit in one byte and lies within Length here, so it is an error.
  EXPECT_EQ(UnicodeStrnToAsciiStrS(u"a\u0101", 2, Narrow, 4, &Length), RETURN_INVALID_PARAMETER);
  // Characters beyond Length are not examined.
  EXPECT_EQ(UnicodeStrnToAsciiStrS(u"a\u0101", 1, Narrow, 4, &Length), RETURN_SUCCESS);
  EXPECT_STREQ(Narrow, "a");
}

// Letters are equal in either case, and the sign is that of the first real difference. When one
// string is the start of the other, the longer one is greater, so "abcd" is above "ABC" and the
// empty string is below "a".
TEST(AsciiCompare, CaseInsensitive) {
  EXPECT_EQ(AsciiStriCmp("en-US", "EN-us"), 0);
  EXPECT_LT(AsciiStriCmp("abc", "ABD"), 0);
  EXPECT_GT(AsciiStriCmp("abcd", "ABC"), 0);
  EXPECT_LT(AsciiStriCmp("", "a"), 0);
}

}  // namespace
