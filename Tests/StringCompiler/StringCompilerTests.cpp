// The string compiler on small in-memory inputs: package bytes and the diagnostics.
#include <gtest/gtest.h>

#include <map>

#include "StringCompiler.h"

namespace {

using StringCompiler::COMPILE_RESULT;

const char kTable[] =
    "# test table\n"
    "ids 1 6\n"
    "set small (3,1)\n"
    "language en-US \"English\"\n"
    "language xx-XX \"Xx\" small (5,1)\n";

const char kReference[] =
    "1 STR_NAME \"English\"\n"
    "2 STR_A \"A\"  # comment\n"
    "3 STR_B \"B\\r\\n\"\n"
    "     \"\\\"q\\\" \\\\ \\t\"\n"
    "4 STR_C \"C\" !invariant\n"
    "5 STR_D \"\"\n"
    "6 STR_E \"\\u00e9\\u4E2D\"\n";

const char kOther[] =
    "1 STR_NAME \"Xx\"\n"
    "2 STR_A \"a\"\n"
    "4 STR_C \"C\"\n"
    "6 STR_E \"\\u00e9\\u4E2D\" !untranslated\n";

COMPILE_RESULT CompileFiles(const std::map<std::string, std::string> &Files) {
  return StringCompiler::Compile("t/Languages.txt", "t", [&](const std::string &Path) -> std::optional<std::string> {
    auto Found = Files.find(Path);
    if (Found == Files.end()) return std::nullopt;
    return Found->second;
  });
}

std::map<std::string, std::string> BaseFiles() {
  return {{"t/Languages.txt", kTable}, {"t/en-US.str", kReference}, {"t/xx-XX.str", kOther}};
}

std::vector<uint8_t> Ucs2Block(const std::u16string &Text) {
  std::vector<uint8_t> Out{0x14};
  for (char16_t C : Text) {
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

std::vector<uint8_t> Header(const std::string &Code, size_t Length) {
  std::vector<uint8_t> Out{static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8),
                           static_cast<uint8_t>(Length >> 16), 0x04, 52, 0, 0, 0, 52, 0, 0, 0};
  Out.resize(Out.size() + 32, 0);
  Out.push_back(1);
  Out.push_back(0);
  Out.insert(Out.end(), Code.begin(), Code.end());
  Out.push_back(0);
  return Out;
}

TEST(StringCompiler, BuildsTheExactPackageBytes) {
  COMPILE_RESULT Result = CompileFiles(BaseFiles());
  ASSERT_TRUE(Result.Success) << (Result.Errors.empty() ? "" : Result.Errors[0].ToString());

  std::vector<uint8_t> EnBlocks;
  for (const std::u16string &Text : {std::u16string(u"English"), std::u16string(u"A"),
                                     std::u16string(u"B\r\n\"q\" \\ \t"), std::u16string(u"C"), std::u16string(u""),
                                     std::u16string(u"\u00e9\u4e2d")}) {
    auto Block = Ucs2Block(Text);
    EnBlocks.insert(EnBlocks.end(), Block.begin(), Block.end());
  }
  EnBlocks.push_back(0x00);
  std::vector<uint8_t> En = Header("en-US", 52 + EnBlocks.size());
  En.insert(En.end(), EnBlocks.begin(), EnBlocks.end());

  std::vector<uint8_t> XxBlocks;
  auto Append = [&](const std::vector<uint8_t> &Bytes) { XxBlocks.insert(XxBlocks.end(), Bytes.begin(), Bytes.end()); };
  Append(Ucs2Block(u"Xx"));
  Append(Ucs2Block(u"a"));
  Append({0x21, 0x01, 0x00});
  Append(Ucs2Block(u"C"));
  Append({0x21, 0x01, 0x00});
  Append(Ucs2Block(u"\u00e9\u4e2d"));
  Append({0x00});
  std::vector<uint8_t> Xx = Header("xx-XX", 52 + XxBlocks.size());
  Xx.insert(Xx.end(), XxBlocks.begin(), XxBlocks.end());

  const size_t Total = 4 + En.size() + Xx.size();
  std::vector<uint8_t> Expected{static_cast<uint8_t>(Total), static_cast<uint8_t>(Total >> 8), 0, 0};
  Expected.insert(Expected.end(), En.begin(), En.end());
  Expected.insert(Expected.end(), Xx.begin(), Xx.end());
  EXPECT_EQ(Result.Array, Expected);

  ASSERT_EQ(Result.Report.size(), 2u);
  EXPECT_EQ(Result.Report[0].Code, "en-US");
  EXPECT_EQ(Result.Report[0].Stored, 6u);
  EXPECT_EQ(Result.Report[0].Untranslated, 0u);
  EXPECT_EQ(Result.Report[1].Stored, 4u);
  EXPECT_EQ(Result.Report[1].Untranslated, 1u);
  EXPECT_EQ(Result.Report[1].PackageLength, Xx.size());
}

TEST(StringCompiler, GeneratedHeaderListsSymbolsInIdOrder) {
  auto Files = BaseFiles();
  Files["t/en-US.str"] = "2 STR_A \"A\"\n1 STR_NAME \"English\"\n3 STR_B \"\"\n4 STR_C \"C\" !invariant\n5 STR_D \"\"\n"
                         "6 STR_E \"\\u00e9\\u4E2D\"\n";
  COMPILE_RESULT Result = CompileFiles(Files);
  ASSERT_TRUE(Result.Success);
  const std::string Header = StringCompiler::GenerateHeader(Result.Reference, "gTestStrings");
  EXPECT_NE(Header.find("extern \"C\" const UINT8 gTestStrings[];"), std::string::npos);
  const size_t Name = Header.find("#define STR_NAME 1\n");
  const size_t A = Header.find("#define STR_A 2\n");
  ASSERT_NE(Name, std::string::npos);
  ASSERT_NE(A, std::string::npos);
  EXPECT_LT(Name, A);
  EXPECT_NE(Header.find("#define STR_E 6\n"), std::string::npos);
}

TEST(StringCompiler, GeneratedSourceEscapesEveryAwkwardByte) {
  const std::vector<uint8_t> Bytes{'A', 0, '"', '\\', '?', '7', 0x7F, 0xFF, '\n', '1'};
  const std::string Source = StringCompiler::GenerateSource(Bytes, "gX", "X.h");
  EXPECT_NE(Source.find("#include \"X.h\""), std::string::npos);
  // Octal escapes are always three digits, so a following digit cannot extend them.
  EXPECT_NE(Source.find("\"A\\000\\042\\134\\0777\\177\\377\\0121\""), std::string::npos);
}

struct ERROR_CASE {
  const char *Name;
  const char *File;  // replaced file
  const char *Text;
  const char *ExpectedFile;
  int ExpectedLine;
  const char *ExpectedMessage;
};

const ERROR_CASE kErrorCases[] = {
    {"StoredOmittedId", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a\"\n3 STR_B \"b\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n",
     "t/xx-XX.str", 3, "string 3 is omitted by xx-XX but stored here"},
    {"MissingStoredId", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a\"\n\n6 STR_E \"e\"\n", "t/xx-XX.str", 4,
     "string 4 (STR_C) is missing"},
    {"CharacterOutsideUcs2", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a \xF0\x9F\x98\x80\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n",
     "t/xx-XX.str", 2, "character U+1F600 is outside UCS-2"},
    {"SurrogateEscape", "t/en-US.str", "1 STR_NAME \"English\"\n2 STR_A \"A\"\n3 STR_B \"\\uD83D\"\n", "t/en-US.str", 3,
     "surrogate"},
    {"DuplicateId", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a\"\n4 STR_C \"C\"\n2 STR_A \"again\"\n6 STR_E \"e\"\n",
     "t/xx-XX.str", 4, "duplicate string id 2 (first at line 2)"},
    {"BadEscape", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n\n2 STR_A \"a\\q\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n", "t/xx-XX.str", 3,
     "bad escape \\q"},
    {"ShortUnicodeEscape", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"\\u12\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n",
     "t/xx-XX.str", 2, "\\u needs four hexadecimal digits"},
    {"UnknownId", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n7 STR_F \"f\"\n",
     "t/xx-XX.str", 5, "unknown string id 7 (ids run from 1 to 6)"},
    {"SymbolDiffersFromReference", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_OTHER \"a\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n",
     "t/xx-XX.str", 2, "string 2 is STR_OTHER here but STR_A in t/en-US.str"},
    {"DuplicateSymbol", "t/en-US.str",
     "1 STR_NAME \"English\"\n2 STR_A \"A\"\n3 STR_A \"B\"\n4 STR_C \"C\"\n5 STR_D \"\"\n6 STR_E \"\"\n", "t/en-US.str", 3,
     "duplicate symbol STR_A (first at line 2)"},
    {"WrongOwnName", "t/xx-XX.str", "1 STR_NAME \"Yy\"\n2 STR_A \"a\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n", "t/xx-XX.str", 1,
     "string 1 must be the language's own name \"Xx\""},
    {"InvariantChanged", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a\"\n4 STR_C \"c\"\n6 STR_E \"e\"\n", "t/xx-XX.str", 3,
     "string 4 is !invariant in t/en-US.str"},
    {"UnknownFlag", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a\" !draft\n4 STR_C \"C\"\n6 STR_E \"e\"\n",
     "t/xx-XX.str", 2, "unknown flag !draft"},
    {"UnterminatedText", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 STR_A \"a\n4 STR_C \"C\"\n6 STR_E \"e\"\n", "t/xx-XX.str", 2,
     "unterminated quoted text"},
    {"BadSymbol", "t/xx-XX.str", "1 STR_NAME \"Xx\"\n2 Str_a \"a\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n", "t/xx-XX.str", 2,
     "bad symbol 'Str_a'"},
    {"ReferenceMarkedUntranslated", "t/en-US.str",
     "1 STR_NAME \"English\"\n2 STR_A \"A\" !untranslated\n3 STR_B \"\"\n4 STR_C \"C\"\n5 STR_D \"\"\n6 STR_E \"\"\n",
     "t/en-US.str", 2, "cannot be marked !untranslated"},
    // Sources are UTF-8 without a byte-order mark, as for the form compiler.
    {"ByteOrderMarkInStringFile", "t/xx-XX.str", "\xEF\xBB\xBF" "1 STR_NAME \"Xx\"\n2 STR_A \"a\"\n4 STR_C \"C\"\n6 STR_E \"e\"\n",
     "t/xx-XX.str", 1, "UTF-8 byte-order mark"},
    {"ByteOrderMarkInTable", "t/Languages.txt", "\xEF\xBB\xBF" "ids 1 6\nlanguage en-US \"English\"\n", "t/Languages.txt", 1,
     "UTF-8 byte-order mark"},
    {"OverlappingRuns", "t/Languages.txt", "ids 1 6\nlanguage en-US \"English\"\nlanguage xx-XX \"Xx\" (3,2) (4,1)\n",
     "t/Languages.txt", 3, "omitted run (4,1) overlaps (3,2)"},
    {"UnknownSet", "t/Languages.txt", "ids 1 6\nlanguage en-US \"English\"\nlanguage xx-XX \"Xx\" common\n",
     "t/Languages.txt", 3, "unknown set 'common'"},
    {"RunBeyondLastId", "t/Languages.txt", "ids 1 6\nlanguage en-US \"English\"\nlanguage xx-XX \"Xx\" (6,2)\n",
     "t/Languages.txt", 3, "omitted run (6,2) lies beyond id 6"},
    {"ReferenceOmits", "t/Languages.txt", "ids 1 6\nlanguage en-US \"English\" (3,1)\nlanguage xx-XX \"Xx\" (3,1)\n",
     "t/Languages.txt", 2, "the first language is the reference"},
    {"MissingLanguageFile", "t/Languages.txt",
     "ids 1 6\nlanguage en-US \"English\"\nlanguage xx-XX \"Xx\" (3,1) (5,1)\nlanguage zz-ZZ \"Zz\"\n", "t/Languages.txt", 4,
     "cannot read the string file t/zz-ZZ.str"},
};

void PrintTo(const ERROR_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class StringCompilerErrors : public testing::TestWithParam<ERROR_CASE> {};

TEST_P(StringCompilerErrors, NamesFileAndLine) {
  const ERROR_CASE &Case = GetParam();
  auto Files = BaseFiles();
  Files[Case.File] = Case.Text;
  COMPILE_RESULT Result = CompileFiles(Files);
  EXPECT_FALSE(Result.Success);
  EXPECT_TRUE(Result.Array.empty());
  bool Found = false;
  std::string All;
  for (const auto &Error : Result.Errors) {
    All += Error.ToString() + "\n";
    Found = Found || (Error.File == Case.ExpectedFile && Error.Line == Case.ExpectedLine &&
                      Error.Message.find(Case.ExpectedMessage) != std::string::npos);
  }
  EXPECT_TRUE(Found) << "expected " << Case.ExpectedFile << ":" << Case.ExpectedLine << ": " << Case.ExpectedMessage
                     << "\ngot:\n"
                     << All;
}

INSTANTIATE_TEST_SUITE_P(Cases, StringCompilerErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ERROR_CASE> &Info) { return std::string(Info.param.Name); });

TEST(StringCompiler, DiagnosticFormat) {
  StringCompiler::DIAGNOSTIC Diagnostic{"a/b.str", 12, "duplicate string id 3"};
  EXPECT_EQ(Diagnostic.ToString(), "a/b.str:12: error: duplicate string id 3");
}

TEST(StringCompiler, ReportsEveryErrorOfAFile) {
  auto Files = BaseFiles();
  Files["t/xx-XX.str"] = "1 STR_NAME \"Xx\"\n2 STR_A \"a\\q\"\n4 STR_C \"C\xF0\x9F\x98\x80\"\n6 STR_E \"e\"\n";
  COMPILE_RESULT Result = CompileFiles(Files);
  ASSERT_EQ(Result.Errors.size(), 2u);
  EXPECT_EQ(Result.Errors[0].Line, 2);
  EXPECT_EQ(Result.Errors[1].Line, 3);
}

TEST(StringCompiler, AdjacentOmittedRunsBecomeOneSkipBlock) {
  auto Files = BaseFiles();
  Files["t/Languages.txt"] = "ids 1 6\nlanguage en-US \"English\"\nlanguage xx-XX \"Xx\" (3,1) (4,2)\n";
  Files["t/xx-XX.str"] = "1 STR_NAME \"Xx\"\n2 STR_A \"a\"\n6 STR_E \"e\"\n";
  Files["t/en-US.str"] = "1 STR_NAME \"English\"\n2 STR_A \"A\"\n3 STR_B \"\"\n4 STR_C \"C\"\n5 STR_D \"\"\n6 STR_E \"E\"\n";
  COMPILE_RESULT Result = CompileFiles(Files);
  ASSERT_TRUE(Result.Success) << (Result.Errors.empty() ? "" : Result.Errors[0].ToString());
  std::vector<HiiPackage::STRING_PACKAGE> Packages;
  std::string Error;
  ASSERT_TRUE(HiiPackage::ParseStringPackageArray(Result.Array.data(), Result.Array.size(), Packages, Error)) << Error;
  ASSERT_EQ(Packages.size(), 2u);
  EXPECT_EQ(Packages[1].Skips, (std::vector<HiiPackage::SKIP_RUN>{{3, 3}}));
}

}  // namespace
