// IfrLib: a bounds-checked parser of IFR form packages (opcodes with their scope nesting) and
// the dumper that prints a package as readable text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace IfrLib {

struct IFR_OPCODE {
  size_t Offset = 0;  // from the start of the package (its header)
  uint8_t OpCode = 0;
  uint8_t Length = 0;
  bool Scope = false;
  uint32_t Depth = 0;                // number of open scopes around this opcode
  size_t Parent = SIZE_MAX;          // index of the opcode whose scope holds this one
  size_t ScopeEnd = SIZE_MAX;        // for a scope opener: index of its END
  std::vector<uint8_t> Bytes;        // the whole opcode, header included

  // The record as T; bytes past Length read as zero (the parser has checked the length).
  template <class T> T As() const {
    T Value;
    std::memset(&Value, 0, sizeof(T));
    std::memcpy(&Value, Bytes.data(), Bytes.size() < sizeof(T) ? Bytes.size() : sizeof(T));
    return Value;
  }
};

struct IFR_PACKAGE {
  std::vector<IFR_OPCODE> Opcodes;
  size_t Length = 0;  // the package length (header included)
};

// Parses one EFI_HII_PACKAGE_FORMS package (starting with its header). Every opcode's length is
// checked against the record it names and against the package; scopes must balance.
bool ParseFormPackage(const uint8_t *Data, size_t Size, IFR_PACKAGE &Package, std::string &Error);

// Parses the array form: a UINT32 total length (these 4 bytes included), then one package.
bool ParseFormPackageArray(const uint8_t *Data, size_t Size, IFR_PACKAGE &Package, std::string &Error);

const char *OpCodeName(uint8_t OpCode);

// Bytes of a value of an EFI_IFR_TYPE_* (ONE_OF_OPTION, DEFAULT); 0 when the type carries no
// fixed-size value.
size_t ValueSize(uint8_t Type);

// English text of a string id, UTF-8; nullopt when the table does not hold it.
using STRING_LOOKUP = std::function<std::optional<std::string>(uint16_t Id)>;

// One line per opcode, indented by scope: "NAME(length) fields", " {" after a scope opener,
// "}" for its END.
std::string DumpFormPackage(const IFR_PACKAGE &Package, const STRING_LOOKUP *Strings);

// Where the bytes go: each form's size (its opcodes through its END), then a count and byte
// total per opcode and length, and the number of odd-sized records (which sets the parity of
// the package length).
std::string SummarizeFormPackage(const IFR_PACKAGE &Package);

std::string FormatGuid(const uint8_t Guid[16]);

}  // namespace IfrLib
