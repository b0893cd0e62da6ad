// The "UEFI Drivers" formset as built: its size and its content, statement by statement.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "FormCompilerTestSupport.h"
#include "HiiPackageLib.h"
#include "TextConversion.h"

namespace {

std::string ReadText(const std::string &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

FormCompiler::COMPILE_RESULT CompileUefiDrivers(const FormCompiler::COMPILE_OPTIONS &Options = {}) {
  std::string Path = std::string(FORMS_SOURCE_DIR) + "/UefiDrivers.formset";
  return FormCompiler::CompileFormset(Path, ReadText(Path), Options);
}

// English texts of the built string package.
std::map<uint16_t, std::string> EnglishTexts() {
  std::string Bytes = ReadText(SETUP_STRINGS_BINARY);
  std::vector<HiiPackage::STRING_PACKAGE> Packages;
  std::string Error;
  EXPECT_TRUE(HiiPackage::ParseStringPackageArray((const uint8_t *)Bytes.data(), Bytes.size(), Packages, Error)) << Error;
  std::map<uint16_t, std::string> Texts;
  for (const HiiPackage::STRING_PACKAGE &Package : Packages) {
    if (Package.Language == "en-US") {
      for (const auto &[Id, Text] : Package.Strings) {
        Texts[Id] = TextConversion::Utf8FromUcs2Lossy(Text);
      }
    }
  }
  return Texts;
}

// Header in the order of the conventions: FORM_SET with the front-page class GUID, CLASS 0xC9,
// SUBCLASS 0, default stores 0 and 1 named by string 0, no varstore; then form 1 with the two
// explanation lines, an empty subtitle (subtitles: help 0, flags 0) and the reference 0xF001
// to its own form with the callback flag, help 669, varstore 0 offset 0xFFFF. Strings: 1241
// "UEFI Drivers", 1243 and 1244 the two lines, 1242 the entry (string-token index 107).
const char *kReference = R"(FORMS PACKAGE length=149
  FORM_SET(39) guid=23d6d0fe-1f6f-4260-8ae2-5e97bf09b0c9 title=[1241] help=[669] flags=0x01 class-guid=e58809f8-fbc1-48e2-883a-a30fdc4b441e {
    GUID(21) tiano CLASS 0x00C9
    GUID(21) tiano SUBCLASS 0x0000
    DEFAULTSTORE(6) id=0 name=[0]
    DEFAULTSTORE(6) id=1 name=[0]
    FORM(6) id=0x0001 title=[1241] {
      SUBTITLE(7) prompt=[1243] help=[0] flags=0x00 {
      }
      SUBTITLE(7) prompt=[1244] help=[0] flags=0x00 {
      }
      SUBTITLE(7) prompt=[669] help=[0] flags=0x00 {
      }
      REF(15) qid=0xF001 prompt=[1242] help=[669] varstore=0x0000 offset=0xFFFF qflags=0x04(callback) form=0x0001
    }
  }
)";

TEST(UefiDriversFormset, PackageIs149BytesAndArray153) {
  FormCompiler::COMPILE_RESULT Result = CompileUefiDrivers();
  ASSERT_TRUE(Result.Ok()) << (Result.Errors.empty() ? "" : Result.Errors[0].ToString());
  EXPECT_EQ(Result.FormsetName, "UefiDrivers");
  EXPECT_EQ(Result.Package.size(), 149u);
  ASSERT_EQ(Result.Array.size(), 153u);
  EXPECT_EQ(std::vector<uint8_t>(Result.Array.begin(), Result.Array.begin() + 8),
            (std::vector<uint8_t>{153, 0, 0, 0, 149, 0, 0, 0x02}));
}

TEST(UefiDriversFormset, DumpEqualsTheReference) {
  FormCompiler::COMPILE_RESULT Result = CompileUefiDrivers();
  ASSERT_TRUE(Result.Ok());
  IfrLib::IFR_PACKAGE Package;
  std::string Error;
  ASSERT_TRUE(IfrLib::ParseFormPackageArray(Result.Array.data(), Result.Array.size(), Package, Error)) << Error;
  EXPECT_EQ(IfrLib::DumpFormPackage(Package, nullptr), kReference);
}

TEST(UefiDriversFormset, SummaryAccountsForEveryByte) {
  FormCompiler::COMPILE_RESULT Result = CompileUefiDrivers();
  ASSERT_TRUE(Result.Ok());
  IfrLib::IFR_PACKAGE Package;
  std::string Error;
  ASSERT_TRUE(IfrLib::ParseFormPackage(Result.Package.data(), Result.Package.size(), Package, Error)) << Error;
  // 4 (header) + 12 + 10 + 6 + 39 + 42 + 15 + 21 = 149; the form is FORM, three scoped
  // subtitles, the REF and its END: 6 + 3 * 9 + 15 + 2.
  EXPECT_EQ(IfrLib::SummarizeFormPackage(Package), "FORM 0x0001 title=[1241]: 50 bytes\n"
                                                   "  DEFAULTSTORE(6) x 2 = 12\n"
                                                   "  END(2) x 5 = 10\n"
                                                   "  FORM(6) x 1 = 6\n"
                                                   "  FORM_SET(39) x 1 = 39\n"
                                                   "  GUID(21) x 2 = 42\n"
                                                   "  REF(15) x 1 = 15\n"
                                                   "  SUBTITLE(7) x 3 = 21\n"
                                                   "total 149 bytes, 15 opcodes, 7 odd-sized\n");
}

TEST(UefiDriversFormset, BuiltBinaryEqualsTheCompiledSource) {
  std::string Built = ReadText(UEFI_DRIVERS_BINARY);
  FormCompiler::COMPILE_RESULT Result = CompileUefiDrivers();
  ASSERT_TRUE(Result.Ok());
  EXPECT_EQ(Built, std::string(Result.Array.begin(), Result.Array.end()));
}

// What the form shows, in English, statement by statement.
const char *kEnglishReference = R"(FORMS PACKAGE length=149
  FORM_SET(39) guid=23d6d0fe-1f6f-4260-8ae2-5e97bf09b0c9 title=[1241 "UEFI Drivers"] help=[669 ""] flags=0x01 class-guid=e58809f8-fbc1-48e2-883a-a30fdc4b441e {
    GUID(21) tiano CLASS 0x00C9
    GUID(21) tiano SUBCLASS 0x0000
    DEFAULTSTORE(6) id=0 name=[0]
    DEFAULTSTORE(6) id=1 name=[0]
    FORM(6) id=0x0001 title=[1241 "UEFI Drivers"] {
      SUBTITLE(7) prompt=[1243 "This will restart the system into the 3rd Party Option ROM Management application."] help=[0] flags=0x00 {
      }
      SUBTITLE(7) prompt=[1244 "You can get to this application directly by pressing F3 during startup."] help=[0] flags=0x00 {
      }
      SUBTITLE(7) prompt=[669 ""] help=[0] flags=0x00 {
      }
      REF(15) qid=0xF001 prompt=[1242 "3rd Party Option ROM Management"] help=[669 ""] varstore=0x0000 offset=0xFFFF qflags=0x04(callback) form=0x0001
    }
  }
)";

TEST(UefiDriversFormset, EnglishTextsAreTheFormsTexts) {
  FormCompiler::COMPILE_OPTIONS Options;
  Options.Texts = EnglishTexts();
  Options.HasTexts = true;
  // The source quotes every text it uses; compiling against the built strings checks them.
  FormCompiler::COMPILE_RESULT Result = CompileUefiDrivers(Options);
  ASSERT_TRUE(Result.Ok()) << (Result.Errors.empty() ? "" : Result.Errors[0].ToString());
  IfrLib::IFR_PACKAGE Package;
  std::string Error;
  ASSERT_TRUE(IfrLib::ParseFormPackage(Result.Package.data(), Result.Package.size(), Package, Error)) << Error;
  IfrLib::STRING_LOOKUP Lookup = [&](uint16_t Id) -> std::optional<std::string> {
    auto It = Options.Texts.find(Id);
    return It == Options.Texts.end() ? std::nullopt : std::optional<std::string>(It->second);
  };
  EXPECT_EQ(IfrLib::DumpFormPackage(Package, &Lookup), kEnglishReference);
}

TEST(UefiDriversFormset, AWrongQuotedTextFailsTheCompile) {
  FormCompiler::COMPILE_OPTIONS Options;
  Options.Texts = EnglishTexts();
  Options.Texts[1242] = "Option ROM Management";
  Options.HasTexts = true;
  FormCompiler::COMPILE_RESULT Result = CompileUefiDrivers(Options);
  ASSERT_EQ(Result.Errors.size(), 1u);
  EXPECT_EQ(Result.Errors[0].Line, 21);
  EXPECT_NE(Result.Errors[0].Message.find("string 1242 is \"Option ROM Management\""), std::string::npos);
}

// Runs a command and returns what it printed on stdout.
std::string RunCommand(const std::string &Command) {
  std::string Out;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Out;
  }
  char Buffer[4096];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Out.append(Buffer, Got);
  }
  pclose(Pipe);
  return Out;
}

TEST(PackageDump, PrintsTheBuiltFormPackageWithAndWithoutTexts) {
  std::string Tool = PACKAGE_DUMP;
  EXPECT_EQ(RunCommand(Tool + " " + UEFI_DRIVERS_BINARY), kReference);
  EXPECT_EQ(RunCommand(Tool + " " + UEFI_DRIVERS_BINARY + " --strings " + SETUP_STRINGS_BINARY), kEnglishReference);
}

TEST(PackageDump, PrintsABarePackageAndStringPackages) {
  // The package without its length prefix dumps the same.
  std::string Array = ReadText(UEFI_DRIVERS_BINARY);
  std::string Bare = ::testing::TempDir() + "UefiDriversBare.bin";
  std::ofstream(Bare, std::ios::binary) << Array.substr(4);
  EXPECT_EQ(RunCommand(std::string(PACKAGE_DUMP) + " " + Bare), kReference);
  std::string Strings = RunCommand(std::string(PACKAGE_DUMP) + " " + SETUP_STRINGS_BINARY);
  EXPECT_NE(Strings.find("en-US"), std::string::npos);
  EXPECT_NE(Strings.find("\"3rd Party Option ROM Management\""), std::string::npos);
  // Anything else is refused with a message and no dump.
  std::string Junk = ::testing::TempDir() + "Junk.bin";
  std::ofstream(Junk, std::ios::binary) << std::string("\x08\x00\x00\x07\x00\x00\x00\x00", 8);
  EXPECT_EQ(RunCommand(std::string(PACKAGE_DUMP) + " " + Junk + " 2>/dev/null"), "");
}

}  // namespace
