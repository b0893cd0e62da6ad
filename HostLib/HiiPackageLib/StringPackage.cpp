// Parsing and printing of HII string packages (host only).
#include "HiiPackageLib.h"

#include "TextConversion.h"

#include <cstdio>
#include <cstring>

namespace HiiPackage {
namespace {

// Decodes string packages into maps from id to text and prints them in readable form. The fixed
// header and the language are checked first, then a block reader walks the string blocks from
// StringInfoOffset. Blocks carry no ids: an id follows from position alone, so strings, duplicates
// and skips all advance one running counter and must be read in order. An array is split into
// views first, and each view is then parsed as a package of its own. A failure returns false with
// Error set and leaves what was parsed up to then in the output.
constexpr uint8_t kTypeStrings = 0x04;
constexpr size_t kFixedHeaderSize = 46;  // up to the Language field

constexpr uint8_t kSibtEnd = 0x00;
constexpr uint8_t kSibtStringScsu = 0x10;
constexpr uint8_t kSibtStringScsuFont = 0x11;
constexpr uint8_t kSibtStringsScsu = 0x12;
constexpr uint8_t kSibtStringsScsuFont = 0x13;
constexpr uint8_t kSibtStringUcs2 = 0x14;
constexpr uint8_t kSibtStringUcs2Font = 0x15;
constexpr uint8_t kSibtStringsUcs2 = 0x16;
constexpr uint8_t kSibtStringsUcs2Font = 0x17;
constexpr uint8_t kSibtDuplicate = 0x20;
constexpr uint8_t kSibtSkip2 = 0x21;
constexpr uint8_t kSibtSkip1 = 0x22;
constexpr uint8_t kSibtExt1 = 0x30;
constexpr uint8_t kSibtExt2 = 0x31;
constexpr uint8_t kSibtExt4 = 0x32;

uint16_t Read16(const uint8_t *P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
uint32_t Read32(const uint8_t *P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
         (static_cast<uint32_t>(P[3]) << 24);
}

std::string Hex(size_t Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%02zX", Value);
  return Buffer;
}

// Walks the blocks of one package; Data/Size cover the whole package.
class BLOCK_READER {
 public:
  BLOCK_READER(const uint8_t *Data, size_t Size, STRING_PACKAGE &Package, std::string &Error)
      : mData(Data), mSize(Size), mPackage(Package), mError(Error) {}

  // Each pass handles one block, and its case must leave Offset on the type byte of the next one.
  // The string readers do this through their After argument, the other cases by adding the block's
  // size. The only successful way out is SIBT_END.
  bool Run(size_t Offset) {
    while (true) {
      if (Offset >= mSize) {
        return Fail(Offset, "blocks run past the package end without SIBT_END");
      }
      const uint8_t Type = mData[Offset];
      const size_t Start = Offset;
      switch (Type) {
        case kSibtEnd:
          if (Offset + 1 != mSize) {
            return Fail(Offset, "SIBT_END is not the last byte of the package (" + std::to_string(mSize - Offset - 1) +
                                    " bytes follow)");
          }
          mPackage.EndOffset = Offset;
          return true;
        case kSibtStringScsu:
          // Offset serves as both start and result: the start is passed by value, so writing the
          // result through the reference does not disturb it.
          if (!ReadScsuString(Offset + 1, Offset)) return false;
          break;
        case kSibtStringScsuFont:
          // A font identifier byte sits between the type and the text. It is checked to exist,
          // then skipped.
          if (!Need(Offset, 2) || !ReadScsuString(Offset + 2, Offset)) return false;
          break;
        case kSibtStringsScsu:
        case kSibtStringsScsuFont: {
          const size_t CountAt = Offset + (Type == kSibtStringsScsu ? 1 : 2);
          // The bytes needed are the type, the optional font byte and the two-byte count: 3 for
          // the plain block, 4 for the font one.
          if (!Need(Offset, CountAt - Offset + 2)) return false;
          const uint16_t Count = Read16(mData + CountAt);
          Offset = CountAt + 2;
          // The count is not checked up front. Each string is bounds-checked as it is read, so a
          // count larger than the text present fails on the first missing string.
          for (uint16_t Index = 0; Index < Count; Index++) {
            if (!ReadScsuString(Offset, Offset)) return false;
          }
          break;
        }
        case kSibtStringUcs2:
          if (!ReadString(Offset + 1, Offset)) return false;
          break;
        case kSibtStringUcs2Font:
          if (!Need(Offset, 2) || !ReadString(Offset + 2, Offset)) return false;
          break;
        case kSibtStringsUcs2:
        case kSibtStringsUcs2Font: {
          const size_t CountAt = Offset + (Type == kSibtStringsUcs2 ? 1 : 2);
          if (!Need(Offset, CountAt - Offset + 2)) return false;
          const uint16_t Count = Read16(mData + CountAt);
          Offset = CountAt + 2;
          // The strings lie back to back, each starting right after the NUL of the one before. A
          // count of 0 uses no id and leaves Offset just behind the count.
          for (uint16_t Index = 0; Index < Count; Index++) {
            if (!ReadString(Offset, Offset)) return false;
          }
          break;
        }
        case kSibtDuplicate: {
          if (!Need(Offset, 3)) return false;
          const uint16_t Source = Read16(mData + Offset + 1);
          // Only ids stored so far can be found, so a reference to a later id or to a skipped one
          // fails. The text is copied under the next id, not linked to its source.
          auto Found = mPackage.Strings.find(Source);
          if (Found == mPackage.Strings.end()) {
            return Fail(Offset, "SIBT_DUPLICATE of string " + std::to_string(Source) + ", which is not defined before it");
          }
          // Passing a reference into the map that Store inserts into is fine, since adding to a
          // std::map does not move its existing elements.
          if (!Store(Start, Found->second)) return false;
          Offset += 3;
          break;
        }
        case kSibtSkip1:
        case kSibtSkip2: {
          const size_t Width = Type == kSibtSkip1 ? 1 : 2;
          if (!Need(Offset, 1 + Width)) return false;
          const uint16_t Count = Width == 1 ? mData[Offset + 1] : Read16(mData + Offset + 1);
          if (Count == 0) {
            return Fail(Offset, "skip block with count 0");
          }
          // With next id 65530, a count of 6 covers 65530 to 65535 and passes, while a count of 7
          // fails. The sum is formed in 32 bits, so it cannot wrap.
          if (mNextId + Count - 1 > 0xFFFF) {
            return Fail(Offset, "skip block runs past string id 65535");
          }
          mPackage.Skips.push_back({static_cast<uint16_t>(mNextId), Count});
          mNextId += Count;
          mPackage.LastId = static_cast<uint16_t>(mNextId - 1);
          Offset += 1 + Width;
          break;
        }
        case kSibtExt1:
        case kSibtExt2:
        case kSibtExt4: {
          // The length field counts the entire block, including the type byte, the second type
          // byte and the field itself, so the smallest legal length for SIBT_EXT2 is 4. The
          // contents are stepped over and use no id.
          const size_t LengthWidth = Type == kSibtExt1 ? 1 : Type == kSibtExt2 ? 2 : 4;
          if (!Need(Offset, 2 + LengthWidth)) return false;
          const uint8_t *L = mData + Offset + 2;
          const size_t Length = LengthWidth == 1 ? L[0] : LengthWidth == 2 ? Read16(L) : Read32(L);
          if (Length < 2 + LengthWidth) {
            return Fail(Offset, "extended block length " + std::to_string(Length) + " is shorter than its header");
          }
          if (!Need(Offset, Length)) return false;
          Offset += Length;
          break;
        }
        default:
          return Fail(Offset, "unsupported string block type " + Hex(Type));
      }
    }
  }

 private:
  // The message quotes Package.Language, so the language has to be filled in before Run is called.
  bool Fail(size_t Offset, const std::string &Message) {
    mError = "string package \"" + mPackage.Language + "\", offset " + Hex(Offset) + ": " + Message;
    return false;
  }

  bool Need(size_t Offset, size_t Bytes) {
    // Subtracting instead of adding keeps a huge block length from overflowing the sum, and
    // testing Bytes first keeps the subtraction from wrapping. In a package of 100 bytes, a
    // 10-byte block fits at offset 90 but not at 91.
    if (Bytes > mSize || Offset > mSize - Bytes) {
      return Fail(Offset, "block of " + std::to_string(Bytes) + " bytes runs past the package end");
    }
    return true;
  }

  bool Store(size_t BlockOffset, const std::u16string &Text) {
    // After id 65535 the counter stands at 65536, so the next string is refused here instead of
    // wrapping round to id 0.
    if (mNextId > 0xFFFF) {
      return Fail(BlockOffset, "string id beyond 65535");
    }
    mPackage.Strings[static_cast<uint16_t>(mNextId)] = Text;
    mPackage.LastId = static_cast<uint16_t>(mNextId);
    mNextId++;
    return true;
  }

  // Reads a NUL-terminated UCS-2 string at Offset and assigns it the next id.
  bool ReadString(size_t Offset, size_t &After) {
    std::u16string Text;
    size_t At = Offset;
    while (true) {
      if (At + 2 > mSize) {
        return Fail(Offset, "unterminated UCS-2 string");
      }
      // The character is put together from single bytes, so text may start at an odd offset.
      const char16_t C = static_cast<char16_t>(Read16(mData + At));
      At += 2;
      if (C == 0) break;
      Text.push_back(C);
    }
    if (!Store(Offset, Text)) return false;
    After = At;
    return true;
  }

  // Reads a NUL-terminated SCSU string in its initial state: bytes stand for U+0000-U+00FF;
  // the tag bytes that switch windows are not decoded and read as U+FFFD.
  bool ReadScsuString(size_t Offset, size_t &After) {
    std::u16string Text;
    size_t At = Offset;
    while (true) {
      if (At >= mSize) {
        return Fail(Offset, "unterminated SCSU string");
      }
      const uint8_t B = mData[At++];
      if (B == 0) break;
      // Tab, line feed and carriage return are the control bytes that stand for themselves. Byte
      // 0xE9 becomes U+00E9, while byte 0x10 becomes U+FFFD.
      const bool Tag = B < 0x20 && B != 0x09 && B != 0x0A && B != 0x0D;
      Text.push_back(Tag ? u'\uFFFD' : static_cast<char16_t>(B));
    }
    if (!Store(Offset, Text)) return false;
    After = At;
    return true;
  }

  const uint8_t *mData;
  size_t mSize;
  STRING_PACKAGE &mPackage;
  std::string &mError;
  // Id the next string or skip run receives. It is wider than an id so that it can hold 65536 once
  // all ids are used, and it starts at 1 because id 0 means no string.
  uint32_t mNextId = 1;
};

}  // namespace

bool ParseStringPackage(const uint8_t *Data, size_t Size, STRING_PACKAGE &Package, std::string &Error) {
  Package = STRING_PACKAGE();
  // The extra byte is the NUL of an empty language, so 47 bytes is the minimum. Passing this check
  // makes the fixed-offset reads below, up to byte 45, stay inside the buffer.
  if (Size < kFixedHeaderSize + 1) {
    Error = "string package of " + std::to_string(Size) + " bytes is shorter than its header";
    return false;
  }
  const uint32_t Word = Read32(Data);
  Package.Length = Word & 0xFFFFFF;
  Package.Type = static_cast<uint8_t>(Word >> 24);
  Package.HdrSize = Read32(Data + 4);
  Package.StringInfoOffset = Read32(Data + 8);
  for (size_t Index = 0; Index < 16; Index++) {
    Package.LanguageWindow.push_back(static_cast<char16_t>(Read16(Data + 12 + 2 * Index)));
  }
  Package.LanguageName = Read16(Data + 44);
  if (Package.Type != kTypeStrings) {
    Error = "package type " + Hex(Package.Type) + " is not EFI_HII_PACKAGE_STRINGS";
    return false;
  }
  if (Package.Length != Size) {
    Error = "package length " + std::to_string(Package.Length) + " differs from the " + std::to_string(Size) +
            " bytes available";
    return false;
  }
  // HdrSize must cover at least one byte of Language and end inside the package, which keeps the
  // search for the NUL within the buffer.
  if (Package.HdrSize <= kFixedHeaderSize || Package.HdrSize > Size) {
    Error = "HdrSize " + std::to_string(Package.HdrSize) + " is out of range";
    return false;
  }
  const void *Nul = std::memchr(Data + kFixedHeaderSize, 0, Package.HdrSize - kFixedHeaderSize);
  if (Nul == nullptr) {
    Error = "Language is not NUL-terminated within HdrSize";
    return false;
  }
  Package.Language.assign(reinterpret_cast<const char *>(Data + kFixedHeaderSize),
                          static_cast<const uint8_t *>(Nul) - (Data + kFixedHeaderSize));
  // A gap between header and blocks is accepted and not read. An offset equal to Size is refused,
  // as even an empty package needs its SIBT_END byte.
  if (Package.StringInfoOffset < Package.HdrSize || Package.StringInfoOffset >= Size) {
    Error = "StringInfoOffset " + std::to_string(Package.StringInfoOffset) + " is out of range";
    return false;
  }
  BLOCK_READER Reader(Data, Size, Package, Error);
  return Reader.Run(Package.StringInfoOffset);
}

bool ParseStringPackageArray(const uint8_t *Data, size_t Size, std::vector<STRING_PACKAGE> &Packages,
                             std::string &Error) {
  Packages.clear();
  std::vector<PACKAGE_VIEW> Views;
  if (!SplitPackageArray(Data, Size, Views, Error)) {
    return false;
  }
  for (const PACKAGE_VIEW &View : Views) {
    STRING_PACKAGE Package;
    std::string PackageError;
    if (!ParseStringPackage(View.Data, View.Length, Package, PackageError)) {
      Error = "package " + std::to_string(Packages.size() + 1) + " at offset " + Hex(View.Offset) + ": " + PackageError;
      return false;
    }
    // Set only after parsing, because ParseStringPackage resets the whole structure at its start.
    Package.Offset = View.Offset;
    Packages.push_back(std::move(Package));
  }
  return true;
}

std::string EscapeText(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    switch (C) {
      case u'\r': Out += "\\r"; break;
      case u'\n': Out += "\\n"; break;
      case u'\t': Out += "\\t"; break;
      case u'"': Out += "\\\""; break;
      case u'\\': Out += "\\\\"; break;
      default:
        // Surrogates are escaped one by one because a lone half has no valid UTF-8 form, so a pair
        // shows as two escapes. Other characters above 0x7F go out as UTF-8.
        if (C < 0x20 || C == 0x7F || (C >= 0xD800 && C <= 0xDFFF)) {
          char Buffer[8];
          std::snprintf(Buffer, sizeof(Buffer), "\\u%04X", static_cast<unsigned>(C));
          Out += Buffer;
        } else {
          TextConversion::AppendUtf8(Out, C);
        }
    }
  }
  return Out;
}

std::string DumpStringPackage(const STRING_PACKAGE &Package) {
  bool WindowZero = true;
  for (char16_t C : Package.LanguageWindow) WindowZero = WindowZero && C == 0;
  std::string Out = "\"" + Package.Language + "\": length " + std::to_string(Package.Length) + ", type " +
                    Hex(Package.Type) + ", HdrSize " + std::to_string(Package.HdrSize) + ", StringInfoOffset " +
                    std::to_string(Package.StringInfoOffset) + ", LanguageWindow " +
                    (WindowZero ? std::string("0") : "\"" + EscapeText(Package.LanguageWindow) + "\"") +
                    ", LanguageName " + std::to_string(Package.LanguageName) + ", strings " +
                    std::to_string(Package.Strings.size()) + "\n";
  // Strings and skips in id order.
  auto Skip = Package.Skips.begin();
  auto String = Package.Strings.begin();
  while (Skip != Package.Skips.end() || String != Package.Strings.end()) {
    // Merges two sequences that are both in ascending id order. Strings 1, 2 and 5 with a skip run
    // of two starting at 3 print as 1, 2, "3-4: skipped", 5. A run of one id prints as "3-3".
    if (Skip != Package.Skips.end() && (String == Package.Strings.end() || Skip->FirstId < String->first)) {
      Out += "  " + std::to_string(Skip->FirstId) + "-" + std::to_string(Skip->FirstId + Skip->Count - 1) +
             ": skipped\n";
      ++Skip;
    } else {
      Out += "  " + std::to_string(String->first) + ": \"" + EscapeText(String->second) + "\"\n";
      ++String;
    }
  }
  return Out;
}

std::string DumpStringPackageArray(const std::vector<STRING_PACKAGE> &Packages) {
  std::string Out;
  for (size_t Index = 0; Index < Packages.size(); Index++) {
    Out += "string package " + std::to_string(Index + 1) + " ";
    // Each dump ends in a newline, so the next package's heading starts on a fresh line without a
    // separator.
    Out += DumpStringPackage(Packages[Index]);
  }
  return Out;
}

}  // namespace HiiPackage
