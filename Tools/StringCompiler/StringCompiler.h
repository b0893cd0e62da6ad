// String compiler: language table + one string file per language -> the string-package
// array (UINT32 total length, then one EFI_HII_STRING_PACKAGE_HDR package per language in
// table order), emitted as generated C++ with a header of STR_ constants.
//
// Language table (e.g. SetupPages/Forms/Strings/Languages.txt), one directive per line:
//   ids FIRST LAST                      string ids of every package (the first must be 1)
//   set NAME (ID,COUNT) ...             a named set of omitted id runs
//   language CODE "OWN NAME" [NAME | (ID,COUNT)] ...
//                                       a package, in package order; the first language is
//                                       the reference (it stores every id and defines the
//                                       symbols); its file is CODE.str
// Both files are UTF-8 without a byte-order mark (an error at line 1, as for formsets).
// String file, entries of the form
//   ID SYMBOL "text" ["more text" ...] [!untranslated | !invariant]
// A text may continue in further quoted pieces, also on the following lines; the pieces are
// joined. Escapes: \r \n \t \" \\ \uXXXX. '#' starts a comment outside quotes. Every file
// stores exactly the ids its language does not omit, with the reference file's symbols;
// string 1 is the language's own name from the table. !untranslated marks an entry that
// still carries the reference text; such entries are counted and reported. !invariant, on
// a reference entry, makes the compiler require the same text in every language.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HiiPackageLib.h"

namespace StringCompiler {

struct DIAGNOSTIC {
  std::string File;
  int Line = 0;
  std::string Message;
  std::string ToString() const;  // "FILE:LINE: error: MESSAGE"
};

struct STRING_ENTRY {
  uint16_t Id = 0;
  std::string Symbol;
  std::u16string Text;
  bool Untranslated = false;
  bool Invariant = false;
  int Line = 0;
};

struct STRING_FILE {
  std::string Path;
  std::vector<STRING_ENTRY> Entries;  // in file order
};

struct LANGUAGE {
  std::string Code;
  std::u16string OwnName;
  std::vector<HiiPackage::SKIP_RUN> Omitted;  // sorted, merged runs
  int Line = 0;
  uint32_t StoredCount(uint16_t FirstId, uint16_t LastId) const;
  bool Omits(uint16_t Id) const;
};

struct LANGUAGE_TABLE {
  std::string Path;
  uint16_t FirstId = 1;
  uint16_t LastId = 0;
  std::vector<LANGUAGE> Languages;
};

bool ParseLanguageTable(const std::string &Path, const std::string &Text, LANGUAGE_TABLE &Table,
                        std::vector<DIAGNOSTIC> &Errors);
bool ParseStringFile(const std::string &Path, const std::string &Text, STRING_FILE &File,
                     std::vector<DIAGNOSTIC> &Errors);

// Checks File against its language row and (for all but the reference) the reference file.
bool CheckStringFile(const LANGUAGE_TABLE &Table, const LANGUAGE &Language, const STRING_FILE &File,
                     const STRING_FILE *Reference, std::vector<DIAGNOSTIC> &Errors);

// One package; File must have passed CheckStringFile.
std::vector<uint8_t> BuildStringPackage(const LANGUAGE_TABLE &Table, const LANGUAGE &Language,
                                        const STRING_FILE &File);

using FILE_LOADER = std::function<std::optional<std::string>(const std::string &Path)>;

struct LANGUAGE_REPORT {
  std::string Code;
  uint32_t Stored = 0;
  uint32_t Untranslated = 0;
  uint32_t PackageLength = 0;
};

struct COMPILE_RESULT {
  bool Success = false;
  std::vector<DIAGNOSTIC> Errors;
  std::vector<uint8_t> Array;  // UINT32 total length + packages
  STRING_FILE Reference;       // symbols and ids of the reference language
  std::vector<LANGUAGE_REPORT> Report;
};

// Reads the table, then StringsDir/CODE.str for each language, through Loader.
COMPILE_RESULT Compile(const std::string &TablePath, const std::string &StringsDir, const FILE_LOADER &Loader);

// C++ source defining extern "C" const UINT8 Symbol[] (string-literal chunks: fast to
// compile on both compilers), including HeaderName.
std::string GenerateSource(const std::vector<uint8_t> &Array, const std::string &Symbol, const std::string &HeaderName);
// Header declaring Symbol and one "#define STR_NAME id" per reference entry.
std::string GenerateHeader(const STRING_FILE &Reference, const std::string &Symbol);

}  // namespace StringCompiler
