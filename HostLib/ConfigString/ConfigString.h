// Configuration strings of HII config routing: the <ConfigHdr> (GUID, NAME, PATH), block
// elements (OFFSET/WIDTH and OFFSET/WIDTH/VALUE), several configurations joined by '&', and
// ALTCFG sections. Bounded parsers report where the text went wrong, as a CHAR16 index that a
// caller turns into its Progress pointer. Host C++ only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ConfigString {

using GUID_BYTES = std::array<uint8_t, 16>;  // an EFI_GUID as it lies in memory

// Where and why a parse stopped. Position is the '&' before the failing name/value pair, or 0
// when the first pair of the text fails.
struct FAULT {
  size_t Position = 0;
  std::string Reason;
};

struct HEADER {
  GUID_BYTES Guid{};
  std::u16string Name;
  std::vector<uint8_t> Path;  // the device path, end node included
  size_t Start = 0;           // the 'G' of "GUID="
  size_t End = 0;             // one past the last digit of PATH
};

struct BLOCK {
  uint64_t Offset = 0;
  uint64_t Width = 0;
  std::vector<uint8_t> Value;  // responses: Width bytes in block order
  size_t Start = 0;            // the '&' before OFFSET, or the 'O' when it opens the text
  size_t End = 0;              // one past the last digit of WIDTH (requests) or VALUE
};

// One <ConfigRequest>, <ConfigResp> or <AltResp> section.
struct CONFIG {
  std::optional<HEADER> Header;
  std::optional<uint16_t> AltCfgId;
  std::vector<BLOCK> Blocks;
  size_t Start = 0;  // first character of the section (the 'G', or the 'O' without a header)
  size_t End = 0;    // one past its last character (the joining '&' excluded)
};

enum class FORM {
  Request,   // OFFSET=..&WIDTH=..
  Response,  // OFFSET=..&WIDTH=..&VALUE=..
};

enum class HEADER_CHECK {
  Decode,      // GUID of 32 digits, NAME in groups of 4, PATH a well-formed device path
  SyntaxOnly,  // the three names in order, each with a run of hex digits
};

struct PARSE_OPTIONS {
  FORM Form = FORM::Request;
  HEADER_CHECK HeaderCheck = HEADER_CHECK::Decode;
  bool HeaderRequired = true;   // false: a text may open with its first block
  bool AllowMultiple = true;    // several configurations joined by '&'
  bool AllowAltCfg = false;     // "&ALTCFG=XXXX" right after a header
  std::optional<uint64_t> BlockSize;  // when given, OFFSET+WIDTH may not exceed it
};

// Parses Text into its configurations. On a fault, Configs holds what came before it: the
// complete configurations and, last, the one with the fault and its blocks before the fault.
bool Parse(std::u16string_view Text, const PARSE_OPTIONS &Options, std::vector<CONFIG> &Configs, FAULT &Fault);

// Byte size of the device path at Path (end node included) when it is well formed within
// MaxSize bytes: every node at least 4 bytes and inside the bound, ending in an end-entire node
// of exactly 4 bytes. 0 otherwise.
size_t DevicePathSize(const uint8_t *Path, size_t MaxSize);

// Lowercase hex, as the routing header spells each part.
std::u16string GuidToHex(const GUID_BYTES &Guid);          // 16 bytes in memory order
std::u16string NameToHex(std::u16string_view Name);        // 4 digits per CHAR16, high digit first
std::u16string BytesToHex(const uint8_t *Bytes, size_t Size);  // bytes in order
// PATH: the device path's bytes in order, end node included; nullopt when it is malformed.
std::optional<std::u16string> DevicePathToHex(const uint8_t *Path, size_t MaxSize);
// "GUID=...&NAME=...&PATH=..."; Path must be a device path of exactly PathSize bytes.
std::u16string BuildHeader(const GUID_BYTES &Guid, std::u16string_view Name, const uint8_t *Path, size_t PathSize);

// Appends "&OFFSET=o&WIDTH=w": numbers in hex, padded with leading zeros to at least
// OffsetDigits / WidthDigits digits (1: none), as a caller's peers spell them.
void AppendRequestBlock(std::u16string &Out, uint64_t Offset, uint64_t Width, size_t OffsetDigits = 1,
                        size_t WidthDigits = 1);
// Appends "&VALUE=" and the Width bytes from Bytes as one number: last byte first.
void AppendValue(std::u16string &Out, const uint8_t *Bytes, size_t Width);
// Appends "&OFFSET=o&WIDTH=w&VALUE=v".
void AppendResponseBlock(std::u16string &Out, uint64_t Offset, uint64_t Width, const uint8_t *Bytes);
// Appends "&ALTCFG=XXXX" (four digits).
void AppendAltCfg(std::u16string &Out, uint16_t Id);

// Two headers name the same storage: equal GUID, NAME and PATH.
bool SameTarget(const HEADER &A, const HEADER &B);

}  // namespace ConfigString
