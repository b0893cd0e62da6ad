// UTF-8 <-> UCS-2 conversion; the checked and the lossy forms share one decoder, so they agree
// on what is invalid.
#include "TextConversion.h"

#include <cstdint>
#include <cstdio>

namespace TextConversion {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

enum class FAULT { None, BadLead, Truncated, BadContinuation, Overlong, OutsideUcs2, Surrogate };

struct DECODED {
  char32_t Code = 0;
  size_t Length = 1;  // bytes the sequence (or the invalid part of it) covers
  FAULT Fault = FAULT::None;
};

DECODED DecodeOne(const std::string &Text, size_t Index) {
  DECODED Result;
  const uint8_t Lead = static_cast<uint8_t>(Text[Index]);
  size_t Extra;
  if (Lead < 0x80) {
    Result.Code = Lead;
    return Result;
  } else if ((Lead & 0xE0) == 0xC0) {
    Result.Code = Lead & 0x1F;
    Extra = 1;
  } else if ((Lead & 0xF0) == 0xE0) {
    Result.Code = Lead & 0x0F;
    Extra = 2;
  } else if ((Lead & 0xF8) == 0xF0) {
    Result.Code = Lead & 0x07;
    Extra = 3;
  } else {
    Result.Fault = FAULT::BadLead;
    return Result;
  }
  size_t Valid = 1;  // the lead and the continuation bytes that follow it
  while (Valid <= Extra && Index + Valid < Text.size() &&
         (static_cast<uint8_t>(Text[Index + Valid]) & 0xC0) == 0x80) {
    Result.Code = (Result.Code << 6) | (static_cast<uint8_t>(Text[Index + Valid]) & 0x3F);
    Valid++;
  }
  if (Index + Extra >= Text.size()) {
    Result.Fault = FAULT::Truncated;
    Result.Length = Valid;
    return Result;
  }
  if (Valid <= Extra) {
    Result.Fault = FAULT::BadContinuation;
    Result.Length = Valid;
    return Result;
  }
  Result.Length = Extra + 1;
  static const char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (Result.Code < kMinimum[Extra]) {
    Result.Fault = FAULT::Overlong;
  } else if (Result.Code > 0xFFFF) {
    Result.Fault = FAULT::OutsideUcs2;
  } else if (IsSurrogate(Result.Code)) {
    Result.Fault = FAULT::Surrogate;
  }
  return Result;
}

std::string FaultText(const DECODED &Decoded, size_t Index) {
  const std::string At = " at byte " + std::to_string(Index);
  switch (Decoded.Fault) {
    case FAULT::BadLead:
    case FAULT::BadContinuation: return "malformed UTF-8" + At;
    case FAULT::Truncated: return "truncated UTF-8 sequence" + At;
    case FAULT::Overlong: return "overlong UTF-8 sequence" + At;
    case FAULT::Surrogate: return "UTF-8 encodes a surrogate" + At;
    case FAULT::OutsideUcs2: {
      char Buffer[16];
      std::snprintf(Buffer, sizeof(Buffer), "U+%04X", static_cast<unsigned>(Decoded.Code));
      return std::string("character ") + Buffer + " is outside UCS-2";
    }
    case FAULT::None: break;
  }
  return std::string();
}

}  // namespace

bool Utf8ToUcs2(const std::string &Text, std::u16string &Out, std::string &Error) {
  Out.clear();
  for (size_t Index = 0; Index < Text.size();) {
    const DECODED Decoded = DecodeOne(Text, Index);
    if (Decoded.Fault != FAULT::None) {
      Error = FaultText(Decoded, Index);
      return false;
    }
    Out.push_back(static_cast<char16_t>(Decoded.Code));
    Index += Decoded.Length;
  }
  return true;
}

std::u16string Ucs2FromUtf8Lossy(const std::string &Text) {
  std::u16string Out;
  for (size_t Index = 0; Index < Text.size();) {
    const DECODED Decoded = DecodeOne(Text, Index);
    Out.push_back(Decoded.Fault == FAULT::None ? static_cast<char16_t>(Decoded.Code) : kReplacement);
    Index += Decoded.Length;
  }
  return Out;
}

void AppendUtf8(std::string &Out, char16_t Code) {
  if (IsSurrogate(Code)) {
    Code = kReplacement;
  }
  if (Code < 0x80) {
    Out.push_back(static_cast<char>(Code));
  } else if (Code < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  }
}

bool Ucs2ToUtf8(const std::u16string &Text, std::string &Out, std::string &Error) {
  Out.clear();
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if (IsSurrogate(Text[Index])) {
      char Buffer[16];
      std::snprintf(Buffer, sizeof(Buffer), "U+%04X", static_cast<unsigned>(Text[Index]));
      Error = std::string("surrogate ") + Buffer + " at character " + std::to_string(Index) + " is not UCS-2";
      return false;
    }
    AppendUtf8(Out, Text[Index]);
  }
  return true;
}

std::string Utf8FromUcs2Lossy(const std::u16string &Text) {
  std::string Out;
  for (char16_t Code : Text) {
    AppendUtf8(Out, Code);
  }
  return Out;
}

size_t ByteOrderMarkLength(const std::string &Text, std::string &Error) {
  if (Text.compare(0, 3, "\xEF\xBB\xBF") != 0) {
    return 0;
  }
  Error = "UTF-8 byte-order mark at the start of the file (save it as UTF-8 without one)";
  return 3;
}

}  // namespace TextConversion
