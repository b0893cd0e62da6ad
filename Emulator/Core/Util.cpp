// Text forms of GUIDs and statuses, UCS-2 conversions, CRC32, device-path sizes, the boot log.
#include "EmuInternal.h"

#include <TextConversion.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

// Converts between the raw values that firmware passes around and the text that logs, profiles and
// tests read, and builds and measures device paths. The GUID parser reads back what the GUID
// printer writes, and both directions of the variable attributes walk one shared name table. The
// path builders lay out their nodes through AppendNode in the form that EmuDevicePathSize walks.
// The functions keep no state between calls beyond constant tables. EMU_LOG is the exception: it
// appends entries in order, and its readers filter, search or print that one list.
std::string EmuGuidToString(const EFI_GUID &Guid) {
  // The text form takes 36 characters plus the terminator.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::optional<EFI_GUID> EmuGuidFromString(const std::string &Text) {
  // 32 hex digits and four dashes. With the length fixed here, the indexing below cannot run past
  // the text.
  if (Text.size() != 36) {
    return std::nullopt;
  }
  UINT8 Bytes[16];
  size_t Pos = 0;
  for (unsigned Index = 0; Index < 16; Index++) {
    // Dashes are looked for only where a byte would start, so Pos steps over one before reading
    // bytes 4, 6, 8 and 10.
    if (Pos == 8 || Pos == 13 || Pos == 18 || Pos == 23) {
      if (Text[Pos] != '-') {
        return std::nullopt;
      }
      Pos++;
    }
    auto Nibble = [](char C) -> int {
      if (C >= '0' && C <= '9') return C - '0';
      if (C >= 'a' && C <= 'f') return C - 'a' + 10;
      if (C >= 'A' && C <= 'F') return C - 'A' + 10;
      return -1;
    };
    int High = Nibble(Text[Pos]);
    int Low = Nibble(Text[Pos + 1]);
    if (High < 0 || Low < 0) {
      return std::nullopt;
    }
    Bytes[Index] = (UINT8)(High << 4 | Low);
    Pos += 2;
  }
  EFI_GUID Guid;
  // The first three fields are numbers written with the high digits first, so they are assembled
  // by shifts and not copied: the text "12345678" gives bytes 12 34 56 78 and Data1 0x12345678.
  // Data4 is a plain byte array and keeps the text order.
  Guid.Data1 = (UINT32)Bytes[0] << 24 | (UINT32)Bytes[1] << 16 | (UINT32)Bytes[2] << 8 | Bytes[3];
  Guid.Data2 = (UINT16)(Bytes[4] << 8 | Bytes[5]);
  Guid.Data3 = (UINT16)(Bytes[6] << 8 | Bytes[7]);
  std::memcpy(Guid.Data4, Bytes + 8, 8);
  return Guid;
}

bool EmuGuidEqual(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// A strict order for use as a container key, over the bytes in memory. On a little-endian host it
// differs from the order of the printed text: Data1 0x00000100 starts with byte 00 and sorts
// before 0x00000001, which starts with 01.
bool EMU_GUID_LESS::operator()(const EFI_GUID &A, const EFI_GUID &B) const {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

std::string EmuStatusToString(EFI_STATUS Status) {
  // Indexed by the status code without its high bit. The nullptr entries at 29 and 30 have no name
  // here and fall through to the hexadecimal form.
  static const char *const Errors[] = {
      "EFI_SUCCESS",           "EFI_LOAD_ERROR",        "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",   "EFI_BUFFER_TOO_SMALL",  "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",   "EFI_OUT_OF_RESOURCES",  "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",          "EFI_MEDIA_CHANGED",     "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",       "EFI_NO_MAPPING",        "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",   "EFI_ABORTED",           "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",      nullptr,                 nullptr,                 "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE",  "EFI_COMPROMISED_DATA"};
  static const char *const Warnings[] = {nullptr,
                                         "EFI_WARN_UNKNOWN_GLYPH",
                                         "EFI_WARN_DELETE_FAILURE",
                                         "EFI_WARN_WRITE_FAILURE",
                                         "EFI_WARN_BUFFER_TOO_SMALL",
                                         "EFI_WARN_STALE_DATA"};
  // The high bit marks an error and the rest is the number: 0x800000000000000E is an error with
  // code 14, "EFI_NOT_FOUND". Without the bit the same number is looked up among the warnings,
  // where 5 is "EFI_WARN_STALE_DATA".
  UINT64 Code = Status & ~MAX_BIT;
  if (Status == EFI_SUCCESS) {
    return Errors[0];
  }
  if (EFI_ERROR(Status) && Code < ARRAY_SIZE(Errors) && Errors[Code] != nullptr) {
    return Errors[Code];
  }
  if (!EFI_ERROR(Status) && Code < ARRAY_SIZE(Warnings) && Warnings[Code] != nullptr) {
    return Warnings[Code];
  }
  char Text[32];
  std::snprintf(Text, sizeof(Text), "status 0x%llx", (unsigned long long)Status);
  return Text;
}

std::string EmuUtf8FromUcs2(const std::u16string &Text) { return TextConversion::Utf8FromUcs2Lossy(Text); }

std::string EmuUtf8FromUcs2(const CHAR16 *Text) {
  // A null pointer gives an empty string. Otherwise the text must end in a NUL, because the
  // u16string constructor measures it.
  return Text == nullptr ? std::string() : EmuUtf8FromUcs2(std::u16string(Text));
}

std::u16string EmuUcs2FromUtf8(const std::string &Text) { return TextConversion::Ucs2FromUtf8Lossy(Text); }

// The common reflected CRC-32, one table lookup per byte. A single zero byte looks up entry 0xFF,
// 0x2D02EF8D, XORs it with 0x00FFFFFF and inverts the result to 0xD202EF8D. With Size 0 Data is
// not read and the result is 0.
UINT32 EmuCrc32(const void *Data, size_t Size) {
  // Built by the first call; the language makes initialization of a local static happen once even
  // when threads race for it.
  static const auto Table = [] {
    std::array<UINT32, 256> T{};
    for (UINT32 Index = 0; Index < 256; Index++) {
      UINT32 C = Index;
      for (int Bit = 0; Bit < 8; Bit++) {
        // One step of dividing by the polynomial, low bit first, which is why the constant is in
        // its bit-reversed form.
        C = (C & 1) ? 0xEDB88320U ^ (C >> 1) : C >> 1;
      }
      T[Index] = C;
    }
    return T;
  }();
  UINT32 Crc = 0xFFFFFFFFU;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (size_t Index = 0; Index < Size; Index++) {
    Crc = Table[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFU;
}

std::string EmuHexBytes(const void *Data, size_t Size) {
  std::string Out;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (size_t Index = 0; Index < Size; Index++) {
    char Byte[4];
    std::snprintf(Byte, sizeof(Byte), "%02X", Bytes[Index]);
    // The separator goes before each byte but the first, so bytes 01 and AB give "01 AB" with no
    // trailing space.
    if (Index != 0) {
      Out += ' ';
    }
    Out += Byte;
  }
  return Out;
}

namespace {
// In the order the UEFI Shell's dmpstore prints them.
const std::pair<UINT32, const char *> mAttributeNames[] = {
    {EFI_VARIABLE_NON_VOLATILE, "NV"},
    {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
    {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
    {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
    {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
    {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
    {EFI_VARIABLE_APPEND_WRITE, "AP"},
    {EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, "EA"}};
}  // namespace

std::string EmuVariableAttributesText(UINT32 Attributes) {
  std::string Text;
  // Collects the bits that have a name, so that what remains can be shown as a number instead of
  // being dropped: 0x80000001 becomes "NV+0x80000000".
  UINT32 Named = 0;
  for (const auto &[Bit, Name] : mAttributeNames) {
    Named |= Bit;
    if ((Attributes & Bit) != 0) {
      Text += Text.empty() ? "" : "+";
      Text += Name;
    }
  }
  if ((Attributes & ~Named) != 0) {
    char Rest[16];
    std::snprintf(Rest, sizeof(Rest), "0x%X", Attributes & ~Named);
    Text += (Text.empty() ? "" : "+") + std::string(Rest);
  }
  return Text.empty() ? "none" : Text;
}

// Reads names joined by '+', in either case and in free order: "nv+bs" gives 3. A repeated name
// changes nothing, since bits are ORed in. The "none" and hexadecimal parts that
// EmuVariableAttributesText can write are not accepted.
std::optional<UINT32> EmuVariableAttributesFromText(const std::string &Text) {
  UINT32 Attributes = 0;
  size_t Start = 0;
  // Start may equal the size, so an empty text or a trailing '+' still yields one empty token,
  // which is unknown and fails the parse.
  while (Start <= Text.size()) {
    size_t End = Text.find('+', Start);
    std::string Token = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    bool Known = false;
    for (const auto &[Bit, Name] : mAttributeNames) {
      if (Token.size() == 2 && std::toupper((unsigned char)Token[0]) == Name[0] &&
          std::toupper((unsigned char)Token[1]) == Name[1]) {
        Attributes |= Bit;
        Known = true;
      }
    }
    if (!Known) {
      return std::nullopt;
    }
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return Attributes;
}

std::optional<std::vector<UINT8>> EmuBytesFromHex(const std::string &Text) {
  // White space is dropped wherever it stands, before digits are paired: "1 23 4" reads as bytes
  // 12 34.
  std::string Digits;
  for (char C : Text) {
    if (!std::isspace((unsigned char)C)) {
      Digits += C;
    }
  }
  // One prefix for the whole text, and only with something after it. A bare "0x" keeps its 'x' and
  // is refused below.
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) {
    Digits.erase(0, 2);
  }
  if (Digits.empty() || Digits.size() % 2 != 0 ||
      Digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  std::vector<UINT8> Bytes;
  for (size_t Index = 0; Index < Digits.size(); Index += 2) {
    // std::stoul cannot throw here, as the check above has left only complete pairs of hex digits.
    Bytes.push_back((UINT8)std::stoul(Digits.substr(Index, 2), nullptr, 16));
  }
  return Bytes;
}

std::string EmuHexDump(const void *Data, size_t Size, const std::string &Indent) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  std::string Out;
  for (size_t Offset = 0; Offset < Size; Offset += 16) {
    // The last row may be short: 20 bytes give a row of 16 and one of 4, labelled 00000010.
    size_t Count = std::min<size_t>(16, Size - Offset);
    char Line[32];
    std::snprintf(Line, sizeof(Line), "%08zX: ", Offset);
    std::string Hex;
    std::string Ascii;
    for (size_t Index = 0; Index < Count; Index++) {
      UINT8 Byte = Bytes[Offset + Index];
      char Pair[4];
      std::snprintf(Pair, sizeof(Pair), "%02X", Byte);
      Hex += Pair;
      // The dash after the eighth byte splits the row in halves.
      Hex += Index == 7 ? '-' : ' ';
      Ascii += Byte >= 0x20 && Byte < 0x7F ? (char)Byte : '.';
    }
    // A full row is 16 times 3 characters. Padding a short one to 48 keeps the text column
    // aligned.
    Hex.resize(48, ' ');
    Out += Indent + Line + Hex + " *" + Ascii + "*\n";
  }
  return Out;
}

// Size in bytes of the path including its end node, or 0 when Path is null, a node is malformed,
// or no end node lies within MaxSize. An end-of-instance node does not stop the walk, so a
// multi-instance path is measured whole.
size_t EmuDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t MaxSize) {
  if (Path == nullptr) {
    return 0;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= MaxSize) {
    const UINT8 *Node = Bytes + Offset;
    // The length is two bytes, low byte first, read singly because nodes need not be aligned.
    size_t Length = (size_t)Node[2] | (size_t)Node[3] << 8;
    // A length below the header size is refused. Zero would keep the walk on the same node for
    // ever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Offset + Length > MaxSize) {
      return 0;
    }
    Offset += Length;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset;
    }
  }
  return 0;
}

static void AppendNode(std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, const void *Body, size_t BodySize) {
  // The stored length counts the four-byte header as well as the body, which is what lets a walker
  // step from node to node.
  size_t Length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + BodySize;
  Path.push_back(Type);
  Path.push_back(SubType);
  Path.push_back((UINT8)Length);
  Path.push_back((UINT8)(Length >> 8));
  const UINT8 *Bytes = static_cast<const UINT8 *>(Body);
  Path.insert(Path.end(), Bytes, Bytes + BodySize);
}

static void AppendEnd(std::vector<UINT8> &Path) {
  AppendNode(Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0);
}

std::vector<UINT8> EmuFileDevicePath(const EFI_GUID &FileGuid) {
  // The file node takes 4 + 16 bytes and the end node 4, so the path is 24 bytes long.
  std::vector<UINT8> Path;
  AppendNode(Path, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, &FileGuid, sizeof(FileGuid));
  AppendEnd(Path);
  return Path;
}

std::vector<UINT8> EmuFilePathDevicePath(const std::u16string &FilePath) {
  std::vector<UINT8> Path;
  std::u16string Terminated = FilePath;
  // The terminator belongs to the node body: a path of two characters makes a body of 6 bytes and
  // a node of 10.
  Terminated.push_back(u'\0');
  AppendNode(Path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Terminated.data(), Terminated.size() * sizeof(char16_t));
  AppendEnd(Path);
  return Path;
}

// ---------------------------------------------------------------------------------------------

const char *EmuLogKindName(EMU_LOG_KIND Kind) {
  switch (Kind) {
    case EMU_LOG_KIND::Image: return "image";
    case EMU_LOG_KIND::Protocol: return "protocol";
    case EMU_LOG_KIND::Variable: return "variable";
    case EMU_LOG_KIND::ConfigTable: return "config-table";
    case EMU_LOG_KIND::Event: return "event";
    case EMU_LOG_KIND::Reset: return "reset";
    case EMU_LOG_KIND::Console: return "console";
    case EMU_LOG_KIND::Fault: return "fault";
    case EMU_LOG_KIND::Note: return "note";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

void EMU_LOG::Add(EMU_LOG_KIND Kind, std::string Text) {
  mEntries.push_back({Kind, std::move(Text)});
  // Echo is optional. It runs after the entry is stored, so a callback that reads the log finds
  // the entry there.
  if (Echo) {
    Echo(mEntries.back());
  }
}

std::vector<std::string> EMU_LOG::Lines(EMU_LOG_KIND Kind) const {
  std::vector<std::string> Out;
  for (const auto &Entry : mEntries) {
    if (Entry.Kind == Kind) {
      Out.push_back(Entry.Text);
    }
  }
  return Out;
}

bool EMU_LOG::Contains(const std::string &Text) const {
  for (const auto &Entry : mEntries) {
    // Matches within the text of one entry. The kind label is not searched, and a phrase spread
    // over two entries is not found.
    if (Entry.Text.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string EMU_LOG::Text() const {
  std::string Out;
  for (const auto &Entry : mEntries) {
    Out += "[";
    Out += EmuLogKindName(Entry.Kind);
    Out += "] ";
    Out += Entry.Text;
    Out += "\n";
  }
  return Out;
}
