// Splitting package lists and package arrays into their packages (host only). Every length is
// checked against the bytes it claims before anything behind it is read.
#include "HiiPackageLib.h"

#include <cstdio>
#include <cstring>

namespace HiiPackage {
namespace {

// Cuts raw package lists and package arrays into views, each a pointer, offset and length over the
// caller's bytes. Apart from the list GUID no content is copied, so the buffer must outlive the
// views. A list is walked from behind its header to an END package that must close it exactly, and
// back-to-back lists repeat that walk until the bytes are used up. An array has only a four-byte
// total before its packages and stops where the bytes stop. After a failure the output may still
// hold what was split so far.
constexpr size_t kListHeaderSize = 20;  // PackageListGuid, PackageLength
constexpr size_t kPackageHeaderSize = 4;
constexpr uint8_t kTypeEnd = 0xDF;

uint32_t Read32(const uint8_t *P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
         (static_cast<uint32_t>(P[3]) << 24);
}

// The header's 32 bits hold a 24-bit length and, in the top byte, the type: bytes 2C 01 00 04 give
// length 300 and type 4. The caller must already know that four bytes are readable at Offset.
PACKAGE_VIEW ViewAt(const uint8_t *Base, size_t Offset) {
  const uint8_t *Header = Base + Offset;
  return {Offset, Header, Read32(Header) & 0xFFFFFF, Header[3]};
}

std::string Hex(size_t Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%02zX", Value);
  return Buffer;
}

}  // namespace

bool SplitPackageList(const uint8_t *Data, size_t Size, PACKAGE_LIST_VIEW &List, std::string &Error) {
  List = PACKAGE_LIST_VIEW();
  if (Data == nullptr || Size < kListHeaderSize) {
    Error = "package list of " + std::to_string(Size) + " bytes is shorter than its header";
    return false;
  }
  List.Data = Data;
  std::memcpy(List.Guid, Data, sizeof(List.Guid));
  List.Length = Read32(Data + 16);
  const uint32_t Total = List.Length;
  if (Total < kListHeaderSize + kPackageHeaderSize) {
    Error = "package list shorter than its header and END package";
    return false;
  }
  if (Total > Size) {
    Error = "package list length " + std::to_string(Total) + " runs past the " + std::to_string(Size) +
            " bytes available";
    return false;
  }
  for (size_t Offset = kListHeaderSize;;) {
    if (Offset + kPackageHeaderSize > Total) {
      Error = "package list ends without an END package";
      return false;
    }
    const PACKAGE_VIEW Package = ViewAt(Data, Offset);
    // Total - Offset cannot wrap, because the check above left at least four bytes. The lower
    // bound keeps the walk moving: a length of 0 would stay on the same offset forever.
    if (Package.Length < kPackageHeaderSize || Package.Length > Total - Offset) {
      Error = "package at offset " + std::to_string(Offset) + " has a bad length " + std::to_string(Package.Length);
      return false;
    }
    if (Package.Type == kTypeEnd) {
      // In the smallest list, 24 bytes long, the END package sits at offset 20.
      if (Package.Length != kPackageHeaderSize || Offset + Package.Length != Total) {
        Error = "END package is not the last 4 bytes of the package list";
        return false;
      }
      return true;
    }
    List.Packages.push_back(Package);
    Offset += Package.Length;
  }
}

bool SplitPackageLists(const uint8_t *Data, size_t Size, std::vector<PACKAGE_LIST_VIEW> &Lists, std::string &Error) {
  Lists.clear();
  for (size_t Offset = 0; Offset < Size;) {
    PACKAGE_LIST_VIEW List;
    std::string ListError;
    if (!SplitPackageList(Data + Offset, Size - Offset, List, ListError)) {
      Error = "package list " + std::to_string(Lists.size() + 1) + " at offset " + std::to_string(Offset) + ": " +
              ListError;
      return false;
    }
    // A list that split is at least 24 bytes long and fits in the bytes left, so Offset advances
    // and cannot pass Size.
    Offset += List.Length;
    Lists.push_back(std::move(List));
  }
  return true;
}

bool SplitPackageArray(const uint8_t *Data, size_t Size, std::vector<PACKAGE_VIEW> &Packages, std::string &Error) {
  Packages.clear();
  if (Data == nullptr || Size < 4) {
    Error = "package array shorter than its length field";
    return false;
  }
  const uint32_t Total = Read32(Data);
  if (Total != Size) {
    Error = "array length field " + std::to_string(Total) + " differs from the " + std::to_string(Size) +
            " bytes available";
    return false;
  }
  for (size_t Offset = 4; Offset < Size;) {
    if (Size - Offset < kPackageHeaderSize) {
      Error = "offset " + Hex(Offset) + ": truncated package header";
      return false;
    }
    const PACKAGE_VIEW Package = ViewAt(Data, Offset);
    if (Package.Length < kPackageHeaderSize || Package.Length > Size - Offset) {
      Error = "offset " + Hex(Offset) + ": package length " + std::to_string(Package.Length) +
              " runs past the array end";
      return false;
    }
    Packages.push_back(Package);
    Offset += Package.Length;
  }
  return true;
}

}  // namespace HiiPackage
