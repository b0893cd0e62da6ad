// Host-side reading of HII string packages: parses a package or a length-prefixed package
// array into per-language id -> text maps, and prints packages as readable text. Shared by
// the string compiler's tests, the package dumper and the emulator. Text conversion:
// TextConversion.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace HiiPackage {

// One package inside a package list or a package array.
struct PACKAGE_VIEW {
  size_t Offset = 0;              // of its header, from the start of the list or array
  const uint8_t *Data = nullptr;  // its header, then its body
  uint32_t Length = 0;            // header included
  uint8_t Type = 0;
};

// An EFI_HII_PACKAGE_LIST_HEADER and its packages.
struct PACKAGE_LIST_VIEW {
  const uint8_t *Data = nullptr;       // the list header
  uint32_t Length = 0;                 // PackageLength
  uint8_t Guid[16] = {};               // PackageListGuid as stored
  std::vector<PACKAGE_VIEW> Packages;  // in order, without the END package
};

// Splits one package list, given Size readable bytes: PackageLength covers at least the header
// and an END package and at most Size; every package is at least its header and stays within
// the list; the END package, 4 bytes, ends the list exactly. Errors say what and where.
bool SplitPackageList(const uint8_t *Data, size_t Size, PACKAGE_LIST_VIEW &List, std::string &Error);

// Splits package lists back to back filling exactly Size bytes (ExportPackageLists of them all).
bool SplitPackageLists(const uint8_t *Data, size_t Size, std::vector<PACKAGE_LIST_VIEW> &Lists, std::string &Error);

// Splits a UINT32 total length (these 4 bytes included) followed by packages back to back,
// filling exactly Size bytes; an END package is not looked for.
bool SplitPackageArray(const uint8_t *Data, size_t Size, std::vector<PACKAGE_VIEW> &Packages, std::string &Error);

// A run of string ids that a package does not store (SIBT_SKIP1/SIBT_SKIP2).
struct SKIP_RUN {
  uint16_t FirstId;
  uint16_t Count;
  bool operator==(const SKIP_RUN &) const = default;
};

struct STRING_PACKAGE {
  size_t Offset = 0;  // of the package header within the parsed buffer
  uint32_t Length = 0;
  uint8_t Type = 0;
  uint32_t HdrSize = 0;
  uint32_t StringInfoOffset = 0;
  std::u16string LanguageWindow;  // the 16 characters as stored
  uint16_t LanguageName = 0;
  std::string Language;
  std::map<uint16_t, std::u16string> Strings;
  std::vector<SKIP_RUN> Skips;
  uint16_t LastId = 0;       // highest id covered by a string or skip block
  size_t EndOffset = 0;      // offset of SIBT_END within the package
};

// Parses one string package of Size bytes. Accepted blocks: SIBT_STRING_UCS2(_FONT),
// SIBT_STRINGS_UCS2(_FONT), SIBT_STRING_SCSU(_FONT) and SIBT_STRINGS_SCSU(_FONT) (read in the
// initial SCSU state, see ReadScsuString), SIBT_DUPLICATE, SIBT_SKIP1, SIBT_SKIP2, SIBT_EXT1/2/4, SIBT_FONT,
// SIBT_END (which must be the last byte of the package). Errors say what and where.
bool ParseStringPackage(const uint8_t *Data, size_t Size, STRING_PACKAGE &Package, std::string &Error);

// Parses a UINT32 total length (these 4 bytes included) followed by string packages back to
// back, filling exactly Size bytes.
bool ParseStringPackageArray(const uint8_t *Data, size_t Size, std::vector<STRING_PACKAGE> &Packages,
                             std::string &Error);

// "en-US": length 1234, type 0x04, HdrSize 52, StringInfoOffset 52, LanguageWindow 0,
// LanguageName 1, then one line per string ("  12: \"text\"") and per skip run.
std::string DumpStringPackage(const STRING_PACKAGE &Package);
std::string DumpStringPackageArray(const std::vector<STRING_PACKAGE> &Packages);

// UCS-2 text as UTF-8 with the escapes \r \n \t \" \\ and \uXXXX for other control characters
// and for surrogates.
std::string EscapeText(const std::u16string &Text);

}  // namespace HiiPackage
