// The HII string protocol of the emulator, the string-package encoder, and language matching.
#include "HiiTestPackages.h"

#include <Library/HiiLib.h>

#include <gtest/gtest.h>

namespace {

class HiiStringTest : public ::testing::Test {
protected:
  void SetUp() override {
    // English stores 1-5; German omits 3 and 4 (a skip run) and stops at 5.
    BYTES English = MakeStringPackage("en-US", {{1, u"English"}, {2, u"Hello"}, {3, u"Three"}, {4, u"Four"},
                                                {5, u"Five"}});
    BYTES German = MakeStringPackage("de-DE", {{1, u"Deutsch"}, {2, u"Hallo"}, {5, u"F\u00fcnf"}});
    EXPECT_EQ(mDatabase.NewPackageList(AsList(MakePackageList(kListGuidA, {English, German})), nullptr, &mList),
              EFI_SUCCESS);
  }

  // GetString with a size probe first; the status of the real call, or of the probe when it fails.
  EFI_STATUS Get(const char *Language, EFI_STRING_ID Id, std::u16string *Text = nullptr) {
    UINTN Size = 0;
    EFI_STATUS Status = Str->GetString(Str, Language, mList, Id, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    std::u16string Buffer(Size / sizeof(CHAR16), u'\0');
    Status = Str->GetString(Str, Language, mList, Id, Buffer.data(), &Size, nullptr);
    if (Text != nullptr) {
      *Text = Buffer.c_str();
    }
    return Status;
  }

  std::string Languages() {
    UINTN Size = 0;
    EXPECT_EQ(Str->GetLanguages(Str, mList, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
    std::string Out(Size, '\0');
    EXPECT_EQ(Str->GetLanguages(Str, mList, Out.data(), &Size), EFI_SUCCESS);
    return Out.c_str();
  }

  EMU_HII_DATABASE mDatabase{nullptr};
  EFI_HII_STRING_PROTOCOL *Str = mDatabase.StringProtocol();
  EFI_HII_HANDLE mList = nullptr;
};

TEST_F(HiiStringTest, GetStringProbesTheSizeInBytesWithTheNul) {
  UINTN Size = 0;
  EXPECT_EQ(Str->GetString(Str, "en-US", mList, 2, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6 * sizeof(CHAR16));
  CHAR16 Buffer[6];
  Size = 5 * sizeof(CHAR16);
  EXPECT_EQ(Str->GetString(Str, "en-US", mList, 2, Buffer, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6 * sizeof(CHAR16));
  Size = sizeof(Buffer);
  EFI_FONT_INFO *Font = reinterpret_cast<EFI_FONT_INFO *>(&Size);
  EXPECT_EQ(Str->GetString(Str, "en-US", mList, 2, Buffer, &Size, &Font), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"Hello");
  EXPECT_EQ(Size, 6 * sizeof(CHAR16));
  EXPECT_EQ(Font, nullptr);
}

TEST_F(HiiStringTest, GetStringMatchesLanguagesAndReportsOmittedIds) {
  struct CASE {
    const char *Language;
    EFI_STRING_ID Id;
    EFI_STATUS Status;
    std::u16string Text;
  } Cases[] = {
      {"en-US", 1, EFI_SUCCESS, u"English"},
      {"de-DE", 1, EFI_SUCCESS, u"Deutsch"},
      {"de-DE", 5, EFI_SUCCESS, u"F\u00fcnf"},
      {"DE-de", 2, EFI_SUCCESS, u"Hallo"},        // codes compare without case
      {"de", 2, EFI_SUCCESS, u"Hallo"},           // primary language
      {"de-AT", 2, EFI_SUCCESS, u"Hallo"},        // same primary language
      {"de-DE", 3, EFI_NOT_FOUND, u""},           // in the skip run
      {"de-DE", 6, EFI_NOT_FOUND, u""},           // past the last block
      {"en-US", 6, EFI_NOT_FOUND, u""},
      {"fr-FR", 1, EFI_INVALID_LANGUAGE, u""},
      {"en-US", 0, EFI_INVALID_PARAMETER, u""},
  };
  for (const CASE &Case : Cases) {
    std::u16string Text;
    EXPECT_EQ(Get(Case.Language, Case.Id, &Text), Case.Status) << Case.Language << " " << Case.Id;
    EXPECT_EQ(Text, Case.Text) << Case.Language << " " << Case.Id;
  }
  UINTN Size = 0;
  int Foreign;
  EXPECT_EQ(Str->GetString(Str, "en-US", &Foreign, 1, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->GetString(Str, nullptr, mList, 1, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetString(Str, "en-US", mList, 1, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiStringTest, SetStringChangesOneLanguageAndKeepsTheSkips) {
  EXPECT_EQ(Str->SetString(Str, mList, 2, "de-DE", (EFI_STRING)u"Guten Tag", nullptr), EFI_SUCCESS);
  std::u16string Text;
  EXPECT_EQ(Get("de-DE", 2, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Guten Tag");
  EXPECT_EQ(Get("en-US", 2, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Hello");
  EXPECT_EQ(Get("de-DE", 3), EFI_NOT_FOUND);
  EXPECT_EQ(Get("de-DE", 5, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"F\u00fcnf");

  // The exported package is rebuilt: same header, the new text, the same skip run.
  BYTES Expected = MakeStringPackage("de-DE", {{1, u"Deutsch"}, {2, u"Guten Tag"}, {5, u"F\u00fcnf"}});
  EMU_HII_PACKAGE_LIST *List = mDatabase.Find(mList);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->Packages[1].Bytes, Expected);
  EXPECT_EQ(List->Export().size(), List->ExportSize());

  EXPECT_EQ(Str->SetString(Str, mList, 3, "de-DE", (EFI_STRING)u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, mList, 9, "en-US", (EFI_STRING)u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, mList, 1, "fr-FR", (EFI_STRING)u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, mList, 1, "en-US", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiStringTest, GetLanguagesListsPackagesInOrder) {
  EXPECT_EQ(Languages(), "en-US;de-DE");
  UINTN Size = 5;
  CHAR8 Small[5];
  EXPECT_EQ(Str->GetLanguages(Str, mList, Small, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 12u);
  int Foreign;
  EXPECT_EQ(Str->GetLanguages(Str, &Foreign, Small, &Size), EFI_NOT_FOUND);
}

TEST_F(HiiStringTest, SecondaryLanguagesComeFromTheLanguageField) {
  UINTN Size = 0;
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, mList, "en-US", nullptr, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, mList, "fr-FR", nullptr, &Size), EFI_INVALID_LANGUAGE);
  EFI_HII_HANDLE Both = nullptr;
  ASSERT_EQ(mDatabase.NewPackageList(
                AsList(MakePackageList(kListGuidB, {MakeStringPackage("en-US;fr-FR", {{1, u"English"}})})), nullptr,
                &Both),
            EFI_SUCCESS);
  CHAR8 Buffer[16];
  Size = sizeof(Buffer);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, Both, "en-US", Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "fr-FR");
  EXPECT_EQ(Size, 6u);
}

TEST_F(HiiStringTest, NewStringTakesTheNextIdInEveryLanguage) {
  EFI_STRING_ID Id = 0;
  EXPECT_EQ(Str->NewString(Str, mList, &Id, "de-DE", nullptr, (EFI_STRING)u"Neu", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 6);
  std::u16string Text;
  EXPECT_EQ(Get("de-DE", 6, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Neu");
  EXPECT_EQ(Get("en-US", 6, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Neu");
  // A new language gets its own package holding only the new string.
  EXPECT_EQ(Str->NewString(Str, mList, &Id, "fr-FR", nullptr, (EFI_STRING)u"Nouveau", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 7);
  EXPECT_EQ(Languages(), "en-US;de-DE;fr-FR");
  EXPECT_EQ(Get("fr-FR", 7, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Nouveau");
  EXPECT_EQ(Get("fr-FR", 1), EFI_NOT_FOUND);
}

// Language tags compare without case, and an empty tag names no language.
TEST_F(HiiStringTest, AnEmptyLanguageIsAnInvalidParameterForEveryCall) {
  EFI_STRING_ID Id = 0;
  UINTN Size = 0;
  EXPECT_EQ(Str->NewString(Str, mList, &Id, "", nullptr, (EFI_STRING)u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetString(Str, "", mList, 1, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->SetString(Str, mList, 1, "", (EFI_STRING)u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, mList, "", nullptr, &Size), EFI_INVALID_PARAMETER);
  // Nothing was added or changed.
  EXPECT_EQ(Languages(), "en-US;de-DE");
  EXPECT_EQ(mDatabase.Find(mList)->Packages.size(), 2u);
  std::u16string Text;
  EXPECT_EQ(Get("en-US", 1, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"English");
  EXPECT_EQ(Get("en-US", 6), EFI_NOT_FOUND);
}

TEST_F(HiiStringTest, TagsThatDifferInCaseNameTheSamePackage) {
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Str->NewString(Str, mList, &Id, "EN-us", nullptr, (EFI_STRING)u"New", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 6);
  EXPECT_EQ(Languages(), "en-US;de-DE");
  EXPECT_EQ(mDatabase.Find(mList)->Packages.size(), 2u);
  ASSERT_EQ(Str->SetString(Str, mList, 6, "De-de", (EFI_STRING)u"Neu", nullptr), EFI_SUCCESS);
  std::u16string Text;
  EXPECT_EQ(Get("en-us", 6, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"New");
  EXPECT_EQ(Get("de-DE", 6, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Neu");

  // Two packages whose tags differ in case: the language is listed once, the first one serves.
  EFI_HII_HANDLE Twice = nullptr;
  ASSERT_EQ(mDatabase.NewPackageList(AsList(MakePackageList(kListGuidB, {MakeStringPackage("en-US;fr-FR", {{1, u"First"}}),
                                                                         MakeStringPackage("EN-us", {{1, u"Second"}})})),
                                     nullptr, &Twice),
            EFI_SUCCESS);
  CHAR8 Buffer[32];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(Str->GetLanguages(Str, Twice, Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "en-US");
  Size = sizeof(Buffer);
  ASSERT_EQ(Str->GetSecondaryLanguages(Str, Twice, "En-Us", Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "fr-FR");
}

// A package without a language (registered by someone else) is never chosen for a language.
TEST_F(HiiStringTest, APackageWithoutALanguageAnswersNoLanguage) {
  EFI_HII_HANDLE List = nullptr;
  ASSERT_EQ(mDatabase.NewPackageList(AsList(MakePackageList(kListGuidB, {MakeStringPackage("", {{1, u"Nameless"}}),
                                                                         MakeStringPackage("fr-FR", {{1, u"Bonjour"}})})),
                                     nullptr, &List),
            EFI_SUCCESS);
  struct CASE {
    const char *Language;
    EFI_STATUS Status;
    std::u16string Text;
  } Cases[] = {
      {"fr-FR", EFI_SUCCESS, u"Bonjour"},
      {"FR", EFI_SUCCESS, u"Bonjour"},
      {"de-DE", EFI_INVALID_LANGUAGE, u""},
      {"en-US", EFI_INVALID_LANGUAGE, u""},
  };
  for (const CASE &Case : Cases) {
    std::vector<CHAR16> Buffer(16);
    UINTN Size = Buffer.size() * sizeof(CHAR16);
    EXPECT_EQ(Str->GetString(Str, Case.Language, List, 1, Buffer.data(), &Size, nullptr), Case.Status) << Case.Language;
    EXPECT_EQ(std::u16string(Case.Status == EFI_SUCCESS ? Buffer.data() : u""), Case.Text) << Case.Language;
  }
  CHAR8 Languages[32];
  UINTN Size = sizeof(Languages);
  ASSERT_EQ(Str->GetLanguages(Str, List, Languages, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Languages, "fr-FR");
  EXPECT_EQ(Size, 6u);
  Size = sizeof(Languages);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, List, "de-DE", Languages, &Size), EFI_INVALID_LANGUAGE);
  // SetString reaches the French package, not the nameless one.
  ASSERT_EQ(Str->SetString(Str, List, 1, "fr-FR", (EFI_STRING)u"Salut", nullptr), EFI_SUCCESS);
  EMU_HII_PACKAGE_LIST *Found = mDatabase.Find(List);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->Packages[0].Strings->Strings.at(1), u"Nameless");
  EXPECT_EQ(Found->Packages[1].Strings->Strings.at(1), u"Salut");
}

TEST(HiiStringPackage, EncodesStringsSkipsAndEnd) {
  BYTES Package = MakeStringPackage("de-DE", {{1, u"A"}, {4, u"BC"}}, 6);
  BYTES Expected = {0, 0, 0, EFI_HII_PACKAGE_STRINGS, 52, 0, 0, 0, 52, 0, 0, 0};
  Expected.resize(46, 0);
  for (char Char : std::string("de-DE")) {
    Expected.push_back((UINT8)Char);
  }
  Expected.push_back(0);
  BYTES Blocks = {EFI_HII_SIBT_STRING_UCS2, 'A', 0, 0, 0, EFI_HII_SIBT_SKIP2, 2, 0,
                  EFI_HII_SIBT_STRING_UCS2, 'B', 0, 'C', 0, 0, 0, EFI_HII_SIBT_SKIP2, 2, 0, EFI_HII_SIBT_END};
  Expected.insert(Expected.end(), Blocks.begin(), Blocks.end());
  Expected[0] = (UINT8)Expected.size();
  EXPECT_EQ(Package, Expected);

  std::string Error;
  auto Parsed = EmuHiiParseStringPackage(Package.data(), Package.size(), &Error);
  ASSERT_TRUE(Parsed) << Error;
  EXPECT_EQ(Parsed->Language, "de-DE");
  EXPECT_EQ(Parsed->LastId, 6);
  EXPECT_EQ(Parsed->Strings.size(), 2u);
  EXPECT_EQ(EmuHiiBuildStringPackage(*Parsed), Package);
}

TEST(HiiStringPackage, ReadsEveryBlockType) {
  EMU_HII_STRING_PACKAGE Empty = EmuHiiNewStringPackage("en-US");
  BYTES Package = Empty.Header;
  BYTES Blocks = {
      EFI_HII_SIBT_STRING_SCSU, 'A', 'b', 0,                     // 1
      EFI_HII_SIBT_STRING_UCS2_FONT, 1, 'X', 0, 0, 0,              // 2
      EFI_HII_SIBT_STRINGS_SCSU_FONT, 2, 2, 0, 'c', 0, 0xE9, 0,    // 3, 4
      EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT, 10, 0, 1, 2, 3, 4, 5, 6,  // a font block: no string
      EFI_HII_SIBT_EXT1, 0x77, 3,                                  // unknown extension: skipped
      EFI_HII_SIBT_SKIP1, 1,                                       // 5
      EFI_HII_SIBT_STRINGS_UCS2, 2, 0, 'y', 0, 0, 0, 0, 0,         // 6, 7 (7 is empty)
      EFI_HII_SIBT_DUPLICATE, 1, 0,                                // 8
      EFI_HII_SIBT_STRING_SCSU, 'q', 0x05, 0,                      // 9: a window tag
      EFI_HII_SIBT_END};
  Package.insert(Package.end(), Blocks.begin(), Blocks.end());
  Package[0] = (UINT8)Package.size();
  EMU_HII_DATABASE Database(nullptr);
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(Database.NewPackageList(AsList(MakePackageList(kListGuidA, {Package})), nullptr, &Handle), EFI_SUCCESS);
  const std::u16string Missing = u"(missing)";
  std::u16string Expected[] = {u"", u"Ab", u"X", u"c", u"\u00e9", Missing, u"y", u"", u"Ab", u"q\uFFFD", Missing};
  for (EFI_STRING_ID Id = 1; Id < ARRAY_SIZE(Expected); Id++) {
    CHAR16 Buffer[16];
    UINTN Size = sizeof(Buffer);
    EFI_STATUS Status = Database.GetString("en-US", Handle, Id, Buffer, &Size);
    EXPECT_EQ(Status == EFI_SUCCESS ? std::u16string(Buffer) : Missing, Expected[Id]) << Id;
    EXPECT_EQ(Status, Expected[Id] == Missing ? EFI_NOT_FOUND : EFI_SUCCESS) << Id;
  }
}

TEST(HiiMatchLanguage, PicksExactThenPrimaryLanguage) {
  const char *Supported = "en-US;de-DE;fr-FR;fr-CA;zh-CN;zh-TW";
  struct CASE {
    const char *Language;
    const char *Expected;  // nullptr: no match
  } Cases[] = {
      {"fr-CA", "fr-CA"},  {"FR-ca", "fr-CA"}, {"fr-BE", "fr-FR"}, {"fr", "fr-FR"},   {"zh-TW", "zh-TW"},
      {"en-GB", "en-US"},  {"en", "en-US"},    {"de-DE;fr-FR", "de-DE"},              {"ja-JP", nullptr},
      {"e", nullptr},      {"", nullptr},      {"enx", nullptr},
  };
  for (const CASE &Case : Cases) {
    UINTN Length = 0;
    const CHAR8 *Match = HiiMatchLanguage(Supported, Case.Language, &Length);
    if (Case.Expected == nullptr) {
      EXPECT_EQ(Match, nullptr) << Case.Language;
    } else {
      ASSERT_NE(Match, nullptr) << Case.Language;
      EXPECT_EQ(std::string(Match, Length), Case.Expected) << Case.Language;
    }
  }
  UINTN Length;
  EXPECT_EQ(HiiMatchLanguage(nullptr, "en", &Length), nullptr);
  EXPECT_EQ(HiiMatchLanguage("", "en", &Length), nullptr);
}

}  // namespace
