// Parsing and building of HII configuration strings.
#include "ConfigString.h"

#include <algorithm>

namespace ConfigString {
namespace {

// Converts HII configuration strings to CONFIG records and builds such strings from binary values.
// Parse runs a PARSER over the text with one PAIR as its cursor: Read and Expect move it forward,
// while ReadHeader and ReadBlock consume a header's or block's pairs and leave it on the last one
// used. A failing step goes through Fail, which fills FAULT and returns false, and that false is
// passed up through Run. The builders work the other way with AppendHexByte and AppendNumber.
// Numbers and VALUE are spelled most significant digit first, while GUID and PATH keep their bytes
// in memory order.
constexpr uint8_t kEndType = 0x7F;
constexpr uint8_t kEndEntireSubtype = 0xFF;
constexpr char16_t kDigits[] = u"0123456789abcdef";

// -1 marks a character that is no hex digit. Callers that shift the result test the text with
// AllHex first, since -1 would set the bits of the digits around it.
int HexValue(char16_t Char) {
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  if (Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return -1;
}

// True for empty text, so a caller that needs a digit has to test for that itself.
bool AllHex(std::u16string_view Text) {
  for (char16_t Char : Text) {
    if (HexValue(Char) < 0) {
      return false;
    }
  }
  return true;
}

// Two digits per byte, bytes in text order.
bool HexToBytes(std::u16string_view Text, std::vector<uint8_t> &Bytes) {
  if (Text.size() % 2 != 0 || !AllHex(Text)) {
    return false;
  }
  // Empty text reaches this point and gives zero bytes with success.
  Bytes.resize(Text.size() / 2);
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = (uint8_t)(HexValue(Text[2 * Index]) << 4 | HexValue(Text[2 * Index + 1]));
  }
  return true;
}

bool HexToNumber(std::u16string_view Text, uint64_t &Value) {
  if (Text.empty() || !AllHex(Text)) {
    return false;
  }
  // Leading zeros do not count toward the 16 digits that fit in 64 bits: two zeros before 16
  // digits pass, 17 digits with a nonzero first one do not. Text of zeros alone gives npos and the
  // value 0.
  size_t First = Text.find_first_not_of(u'0');
  if (First != std::u16string_view::npos && Text.size() - First > 16) {
    return false;
  }
  Value = 0;
  for (char16_t Char : Text) {
    Value = Value << 4 | (uint64_t)HexValue(Char);
  }
  return true;
}

void AppendHexByte(std::u16string &Out, uint8_t Byte) {
  Out += kDigits[Byte >> 4];
  Out += kDigits[Byte & 0xF];
}

void AppendNumber(std::u16string &Out, uint64_t Value, size_t MinDigits = 1) {
  char16_t Buffer[16];
  size_t Count = 0;
  // Digits come out lowest first and are written back in reverse. 0x1a0 with MinDigits 4 fills
  // Buffer with 0, a, 1, adds one pad and gives 01a0. The body runs before the test so that 0
  // still yields a digit.
  do {
    Buffer[Count++] = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  for (size_t Pad = Count; Pad < MinDigits; Pad++) {
    Out += u'0';
  }
  while (Count > 0) {
    Out += Buffer[--Count];
  }
}

// One NAME=VALUE element. Name and Value are views into the parsed text and hold no copy.
struct PAIR {
  size_t Start = 0;  // first character of the name
  std::u16string_view Name;
  std::u16string_view Value;
  size_t ValueStart = 0;
  size_t End = 0;  // the '&' after the value, or the end of the text
};

class PARSER {
public:
  PARSER(std::u16string_view Text, const PARSE_OPTIONS &Options, std::vector<CONFIG> &Configs, FAULT &Fault)
      : mText(Text), mOptions(Options), mConfigs(Configs), mFault(Fault) {}

  bool Run() {
    mConfigs.clear();
    if (mText.empty()) {
      return Fail(0, "empty configuration string");
    }
    PAIR Pair;
    if (!Read(0, Pair)) {
      return false;
    }
    while (true) {
      // The section is added before it is checked, so on a fault the partly read one is last in
      // the list. The reference stays valid because nothing more is added until the next turn of
      // the outer loop.
      CONFIG &Config = mConfigs.emplace_back();
      Config.Start = Pair.Start;
      if (Pair.Name == u"GUID") {
        if (!ReadHeader(Pair, Config)) {
          return false;
        }
      } else if (Pair.Name != u"OFFSET" || mOptions.HeaderRequired || mConfigs.size() > 1) {
        return Fail(At(Pair), "expected GUID=");
      }
      // False without a header, so ALTCFG is refused in a text that opens with a block.
      bool First = Config.Header.has_value();  // the next pair is the first after the header
      // In a section without a header Pair already holds the first OFFSET and must be used before
      // another read. After ReadHeader it stands on PATH, so the loop moves on first.
      bool AtBlock = Pair.Name == u"OFFSET";
      while (true) {
        if (!AtBlock) {
          // The one successful way out. A header with no blocks after it is a complete
          // configuration.
          if (Pair.End == mText.size()) {
            Config.End = Pair.End;
            return true;
          }
          // The + 1 steps over the '&'. A trailing '&' makes Read start at the end of the text,
          // where it finds no '=' and fails.
          if (!Read(Pair.End + 1, Pair)) {
            return false;
          }
        }
        AtBlock = false;
        if (Pair.Name == u"ALTCFG" && First && mOptions.AllowAltCfg) {
          std::vector<uint8_t> Id;
          if (Pair.Value.size() != 4 || !HexToBytes(Pair.Value, Id)) {
            return Fail(At(Pair), "ALTCFG needs 4 hex digits");
          }
          // The digits are most significant first: 0102 gives the bytes 01 and 02 and the id
          // 0x0102.
          Config.AltCfgId = (uint16_t)(Id[0] << 8 | Id[1]);
          Config.End = Pair.End;
          First = false;
          continue;
        }
        First = false;
        if (Pair.Name == u"OFFSET") {
          if (!ReadBlock(Pair, Config)) {
            return false;
          }
          // Moved on only after the whole block is accepted, so after a fault in a later block it
          // still marks the last good element.
          Config.End = Pair.End;
          continue;
        }
        if (Pair.Name == u"GUID") {
          if (!mOptions.AllowMultiple) {
            return Fail(At(Pair), "a second configuration where one is expected");
          }
          break;  // the next configuration starts at this pair
        }
        return Fail(At(Pair), "unexpected " + Narrow(Pair.Name) + "=");
      }
    }
  }

private:
  // The '&' before a pair, or 0 for the text's first pair.
  static size_t At(const PAIR &Pair) { return Pair.Start == 0 ? 0 : Pair.Start - 1; }

  // Makes a name fit for a fault message: at most 16 characters, with '?' for those outside
  // printable ASCII.
  static std::string Narrow(std::u16string_view Text) {
    std::string Out;
    for (char16_t Char : Text.substr(0, 16)) {
      Out += (Char >= 0x20 && Char < 0x7F) ? (char)Char : '?';
    }
    return Out;
  }

  bool Fail(size_t Position, const std::string &Reason) {
    mFault.Position = Position;
    mFault.Reason = Reason;
    return false;
  }

  // A pair NAME=VALUE starting at Start; the value runs to the next '&' or the end.
  bool Read(size_t Start, PAIR &Pair) {
    size_t End = mText.find(u'&', Start);
    if (End == std::u16string_view::npos) {
      End = mText.size();
    }
    size_t Equals = mText.find(u'=', Start);
    Pair.Start = Start;
    // The search for '=' can run into a later pair: in "A&B=1" it finds index 3 while the first
    // pair ends at 1, so that pair fails. An empty value passes here and is left to the callers.
    if (Equals == std::u16string_view::npos || Equals >= End || Equals == Start) {
      return Fail(Start == 0 ? 0 : Start - 1, "expected NAME=VALUE");
    }
    Pair.Name = mText.substr(Start, Equals - Start);
    Pair.ValueStart = Equals + 1;
    Pair.Value = mText.substr(Equals + 1, End - Equals - 1);
    Pair.End = End;
    return true;
  }

  // The pair after Pair, which must be called Name.
  bool Expect(PAIR &Pair, std::u16string_view Name) {
    // Pair is overwritten in place, so callers take what they need from it first. If the text ends
    // here, the fault points at the pair that is present.
    if (Pair.End == mText.size()) {
      return Fail(At(Pair), "missing " + Narrow(Name) + "=");
    }
    if (!Read(Pair.End + 1, Pair)) {
      return false;
    }
    if (Pair.Name != Name) {
      return Fail(At(Pair), "expected " + Narrow(Name) + "=, found " + Narrow(Pair.Name) + "=");
    }
    return true;
  }

  // Pair is GUID=; leaves Pair on PATH=.
  bool ReadHeader(PAIR &Pair, CONFIG &Config) {
    // The header exists from here on, so a section that fails later can carry a partly filled one.
    HEADER &Header = Config.Header.emplace();
    Header.Start = Pair.Start;
    bool Decode = mOptions.HeaderCheck == HEADER_CHECK::Decode;
    // For SyntaxOnly: Guid, Name and Path keep their defaults, and only Start and End are set.
    auto Syntax = [&](const PAIR &Part) {
      return !Part.Value.empty() && AllHex(Part.Value) ? true : Fail(At(Part), "bad hex in " + Narrow(Part.Name) + "=");
    };
    std::vector<uint8_t> Bytes;
    if (Decode) {
      if (Pair.Value.size() != 32 || !HexToBytes(Pair.Value, Bytes)) {
        return Fail(At(Pair), "GUID needs 32 hex digits");
      }
      std::copy(Bytes.begin(), Bytes.end(), Header.Guid.begin());
    } else if (!Syntax(Pair)) {
      return false;
    }
    if (!Expect(Pair, u"NAME")) {
      return false;
    }
    if (Decode) {
      if (Pair.Value.empty() || Pair.Value.size() % 4 != 0 || !AllHex(Pair.Value)) {
        return Fail(At(Pair), "NAME needs groups of 4 hex digits");
      }
      // Each group is one character, high digit first: 00530065 gives "Se".
      for (size_t Index = 0; Index < Pair.Value.size(); Index += 4) {
        uint32_t Char = 0;
        for (size_t Digit = 0; Digit < 4; Digit++) {
          Char = Char << 4 | (uint32_t)HexValue(Pair.Value[Index + Digit]);
        }
        Header.Name += (char16_t)Char;
      }
    } else if (!Syntax(Pair)) {
      return false;
    }
    if (!Expect(Pair, u"PATH")) {
      return false;
    }
    if (Decode) {
      // The walk must account for every decoded byte, so bytes after the end node are refused too.
      // An empty PATH gives 0 on both sides of the comparison and needs its own test.
      if (!HexToBytes(Pair.Value, Header.Path) || DevicePathSize(Header.Path.data(), Header.Path.size()) !=
                                                      Header.Path.size() || Header.Path.empty()) {
        return Fail(At(Pair), "PATH is not a hex device path");
      }
    } else if (!Syntax(Pair)) {
      return false;
    }
    Header.End = Pair.End;
    Config.End = Pair.End;
    return true;
  }

  // Pair is OFFSET=; leaves Pair on the block's last pair.
  bool ReadBlock(PAIR &Pair, CONFIG &Config) {
    BLOCK Block;
    Block.Start = At(Pair);
    if (!HexToNumber(Pair.Value, Block.Offset)) {
      return Fail(At(Pair), "OFFSET is not a hex number");
    }
    if (!Expect(Pair, u"WIDTH")) {
      return false;
    }
    if (!HexToNumber(Pair.Value, Block.Width) || Block.Width == 0) {
      return Fail(At(Pair), "WIDTH is not a nonzero hex number");
    }
    // The subtraction finds an overflow before the sum is formed. With a BlockSize of 0x10, offset
    // c and width 4 end exactly at the limit and pass, while width 5 fails.
    if (Block.Offset > UINT64_MAX - Block.Width ||
        (mOptions.BlockSize && Block.Offset + Block.Width > *mOptions.BlockSize)) {
      return Fail(Block.Start, "block past the end of the storage");
    }
    if (mOptions.Form == FORM::Response) {
      if (!Expect(Pair, u"VALUE")) {
        return false;
      }
      // Halving the digit count avoids doubling a 64-bit WIDTH. The odd digit that the division
      // drops is caught by HexToBytes.
      if (Pair.Value.size() / 2 != Block.Width || !HexToBytes(Pair.Value, Block.Value)) {
        return Fail(At(Pair), "VALUE needs 2 hex digits for each byte of WIDTH");
      }
      // VALUE is one number with its highest byte first, Value holds the lowest byte first:
      // VALUE=1234 becomes 34 12.
      std::reverse(Block.Value.begin(), Block.Value.end());
    }
    Block.End = Pair.End;
    Config.Blocks.push_back(std::move(Block));
    return true;
  }

  std::u16string_view mText;
  const PARSE_OPTIONS &mOptions;
  std::vector<CONFIG> &mConfigs;
  FAULT &mFault;
};

}  // namespace

bool Parse(std::u16string_view Text, const PARSE_OPTIONS &Options, std::vector<CONFIG> &Configs, FAULT &Fault) {
  return PARSER(Text, Options, Configs, Fault).Run();
}

size_t DevicePathSize(const uint8_t *Path, size_t MaxSize) {
  if (Path == nullptr) {
    return 0;
  }
  // A node is accepted only if it fits in what is left, so Offset stays within MaxSize and the
  // subtraction cannot wrap.
  for (size_t Offset = 0; MaxSize - Offset >= 4;) {
    const uint8_t *Node = Path + Offset;
    // The length is little-endian and counts the 4-byte node header. A smaller one is refused, as
    // 0 would keep the walk in place.
    size_t Length = (size_t)Node[2] | (size_t)Node[3] << 8;
    if (Length < 4 || Length > MaxSize - Offset) {
      return 0;
    }
    if (Node[0] == kEndType && Node[1] == kEndEntireSubtype) {
      return Length == 4 ? Offset + 4 : 0;
    }
    Offset += Length;
  }
  return 0;
}

std::u16string GuidToHex(const GUID_BYTES &Guid) { return BytesToHex(Guid.data(), Guid.size()); }

std::u16string NameToHex(std::u16string_view Name) {
  std::u16string Out;
  Out.reserve(Name.size() * 4);
  for (char16_t Char : Name) {
    AppendHexByte(Out, (uint8_t)(Char >> 8));
    AppendHexByte(Out, (uint8_t)Char);
  }
  return Out;
}

std::u16string BytesToHex(const uint8_t *Bytes, size_t Size) {
  std::u16string Out;
  Out.reserve(Size * 2);
  for (size_t Index = 0; Index < Size; Index++) {
    AppendHexByte(Out, Bytes[Index]);
  }
  return Out;
}

std::optional<std::u16string> DevicePathToHex(const uint8_t *Path, size_t MaxSize) {
  size_t Size = DevicePathSize(Path, MaxSize);
  if (Size == 0) {
    return std::nullopt;
  }
  return BytesToHex(Path, Size);
}

std::u16string BuildHeader(const GUID_BYTES &Guid, std::u16string_view Name, const uint8_t *Path, size_t PathSize) {
  return u"GUID=" + GuidToHex(Guid) + u"&NAME=" + NameToHex(Name) + u"&PATH=" + BytesToHex(Path, PathSize);
}

void AppendRequestBlock(std::u16string &Out, uint64_t Offset, uint64_t Width, size_t OffsetDigits,
                        size_t WidthDigits) {
  Out += u"&OFFSET=";
  AppendNumber(Out, Offset, OffsetDigits);
  Out += u"&WIDTH=";
  AppendNumber(Out, Width, WidthDigits);
}

void AppendValue(std::u16string &Out, const uint8_t *Bytes, size_t Width) {
  Out += u"&VALUE=";
  // The bytes 34 12 give 1234, the reverse of what ReadBlock does. Counting down with Index - 1
  // keeps the unsigned index from wrapping at 0.
  for (size_t Index = Width; Index > 0; Index--) {
    AppendHexByte(Out, Bytes[Index - 1]);
  }
}

void AppendResponseBlock(std::u16string &Out, uint64_t Offset, uint64_t Width, const uint8_t *Bytes) {
  AppendRequestBlock(Out, Offset, Width);
  AppendValue(Out, Bytes, (size_t)Width);
}

void AppendAltCfg(std::u16string &Out, uint16_t Id) {
  Out += u"&ALTCFG=";
  AppendHexByte(Out, (uint8_t)(Id >> 8));
  AppendHexByte(Out, (uint8_t)Id);
}

// Compares decoded values, so the case of the hex digits does not matter. Headers parsed with
// SyntaxOnly hold defaults here and compare equal to each other.
bool SameTarget(const HEADER &A, const HEADER &B) {
  return A.Guid == B.Guid && A.Name == B.Name && A.Path == B.Path;
}

}  // namespace ConfigString
