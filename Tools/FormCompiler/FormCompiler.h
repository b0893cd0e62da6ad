// Form compiler: formset sources and varstore declarations (language in README.md) to IFR
// form packages, generated C++ and the varstore header.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FormCompiler {

struct DIAGNOSTIC {
  std::string File;
  int Line = 0;
  std::string Message;
  std::string ToString() const;  // "FILE:LINE: error: MESSAGE"
};

// Reads an included file; returns nullopt when it cannot be read.
using SOURCE_LOADER = std::function<std::optional<std::string>(const std::string &Path)>;

struct STRING_TABLE {
  std::map<std::string, uint16_t> Names;  // STR_NAME -> id
  bool Known = false;                     // false: names unknown, numeric ids unchecked
  bool HasId(uint16_t Id) const;
};

// Parses "#define STR_NAME 123" lines (the string compiler's header).
bool ParseStringHeader(const std::string &Text, STRING_TABLE &Table, std::string &Error);

struct COMPILE_OPTIONS {
  STRING_TABLE Strings;
  // English texts (UTF-8) by id: a reference written [id "text"] must match its text.
  std::map<uint16_t, std::string> Texts;
  bool HasTexts = false;
  SOURCE_LOADER Loader;  // default: read from disk
};

struct FIELD_DECL {
  std::string Name;
  uint32_t Offset = 0;
  uint32_t Width = 0;
};

struct VARSTORE_DECL {
  std::string Name;
  std::string StructName;
  uint8_t Guid[16] = {};
  std::string GuidText;
  uint16_t Id = 0;
  uint16_t Size = 0;
  std::vector<FIELD_DECL> Fields;
  std::string File;
  int Line = 0;
};

struct COMPILE_RESULT {
  std::vector<DIAGNOSTIC> Errors;
  std::string FormsetName;            // the symbol stem: g<FormsetName>FormPackage
  std::vector<uint8_t> Package;       // the forms package (header first), without the prefix
  std::vector<uint8_t> Array;         // UINT32 total length + Package
  std::vector<VARSTORE_DECL> Varstores;  // every declaration seen (includes)
  bool Ok() const { return Errors.empty(); }
};

// Compiles one formset source. Path is used for messages and to resolve includes.
COMPILE_RESULT CompileFormset(const std::string &Path, const std::string &Text, const COMPILE_OPTIONS &Options);

// Parses a declarations file alone (no formset): for the varstore header.
COMPILE_RESULT CompileDeclarations(const std::string &Path, const std::string &Text, const COMPILE_OPTIONS &Options);

// Generated outputs.
std::string GeneratePackageSource(const COMPILE_RESULT &Result, const std::string &HeaderName);
std::string GeneratePackageHeader(const COMPILE_RESULT &Result);
std::string GenerateVarstoreHeader(const std::vector<VARSTORE_DECL> &Varstores);

// The varstore table: every declared buffer varstore that a formset declares, in declaration
// order, with the formsets that declare it (bit i: Formsets[i]) and its bytes per default store
// (standard, manufacturing) from the questions' IFR defaults; bytes no default covers are 0.
#define VARSTORE_TABLE_DEFAULT_STORES 2
extern const uint16_t kTableDefaultStores[VARSTORE_TABLE_DEFAULT_STORES];

struct FORMSET_PACKAGE {
  std::string Name;              // the formset's symbol stem (Main, UefiDrivers, ...)
  std::vector<uint8_t> Package;  // its forms package, without the length prefix
};

struct VARSTORE_TABLE_ENTRY {
  std::string Name;
  uint8_t Guid[16] = {};
  uint16_t Id = 0;
  uint16_t Size = 0;
  uint32_t Formsets = 0;
  std::vector<uint8_t> Defaults[VARSTORE_TABLE_DEFAULT_STORES];
};

// FALSE with Errors when a package does not parse, a formset's varstore is undeclared or differs
// from its declaration, or two questions give one byte different defaults.
bool BuildVarstoreTable(const std::vector<VARSTORE_DECL> &Decls, const std::vector<FORMSET_PACKAGE> &Formsets,
                        std::vector<VARSTORE_TABLE_ENTRY> &Table, std::vector<std::string> &Errors);
std::string GenerateVarstoreTableHeader(const std::vector<std::string> &FormsetNames,
                                        const std::vector<VARSTORE_TABLE_ENTRY> &Table);
std::string GenerateVarstoreTableSource(const std::vector<VARSTORE_TABLE_ENTRY> &Table, const std::string &HeaderName);
std::string GenerateVarstoreTableJson(const std::vector<std::string> &FormsetNames,
                                      const std::vector<VARSTORE_TABLE_ENTRY> &Table);

// "DZ_BootOptions" -> "DZ_BOOT_OPTIONS", "PlatformSupport" -> "PLATFORM_SUPPORT".
std::string UpperSnake(const std::string &Name);

}  // namespace FormCompiler
