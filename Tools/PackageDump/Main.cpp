// package-dump FILE [--strings STRING_ARRAY.bin] [--lang TAG] [--summary]: prints a form
// package or a string package (either bare or as a UINT32-length-prefixed array) as readable
// text. With --strings, a form package's string ids are shown with their text in the chosen
// language (en-US unless --lang names another); --summary prints where a form package's bytes
// go instead of the dump.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "HiiPackageLib.h"
#include "IfrLib.h"
#include "TextConversion.h"

namespace {

constexpr uint8_t kFormsPackage = 0x02;
constexpr uint8_t kStringsPackage = 0x04;

bool ReadBytes(const std::string &Path, std::vector<uint8_t> &Bytes) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
  return true;
}

uint32_t Le32(const uint8_t *P) { return (uint32_t)P[0] | (uint32_t)P[1] << 8 | (uint32_t)P[2] << 16 | (uint32_t)P[3] << 24; }

// True when the buffer is an array: a UINT32 total length equal to its size.
bool IsArray(const std::vector<uint8_t> &Bytes) { return Bytes.size() >= 8 && Le32(Bytes.data()) == Bytes.size(); }

int Usage() {
  std::cerr << "usage: package-dump FILE [--strings STRING_ARRAY.bin] [--lang TAG] [--summary]\n";
  return 2;
}

}  // namespace

int main(int Argc, char **Argv) {
  std::string Path, StringsPath, Language = "en-US";
  bool Summary = false;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    if (Arg == "--strings" && I + 1 < Argc) {
      StringsPath = Argv[++I];
    } else if (Arg == "--lang" && I + 1 < Argc) {
      Language = Argv[++I];
    } else if (Arg == "--summary") {
      Summary = true;
    } else if (!Arg.empty() && Arg[0] != '-' && Path.empty()) {
      Path = Arg;
    } else {
      return Usage();
    }
  }
  if (Path.empty()) {
    return Usage();
  }
  std::vector<uint8_t> Bytes;
  if (!ReadBytes(Path, Bytes)) {
    std::cerr << Path << ": cannot read\n";
    return 1;
  }
  bool Array = IsArray(Bytes);
  size_t Start = Array ? 4 : 0;
  if (Bytes.size() < Start + 4) {
    std::cerr << Path << ": too short for a package\n";
    return 1;
  }
  uint8_t Type = Bytes[Start + 3];
  std::string Error;

  if (Type == kStringsPackage) {
    if (Array) {
      std::vector<HiiPackage::STRING_PACKAGE> Packages;
      if (!HiiPackage::ParseStringPackageArray(Bytes.data(), Bytes.size(), Packages, Error)) {
        std::cerr << Path << ": " << Error << "\n";
        return 1;
      }
      std::cout << HiiPackage::DumpStringPackageArray(Packages);
    } else {
      HiiPackage::STRING_PACKAGE Package;
      if (!HiiPackage::ParseStringPackage(Bytes.data(), Bytes.size(), Package, Error)) {
        std::cerr << Path << ": " << Error << "\n";
        return 1;
      }
      std::cout << HiiPackage::DumpStringPackage(Package);
    }
    return 0;
  }
  if (Type != kFormsPackage) {
    std::cerr << Path << ": package type " << (unsigned)Type << " is neither forms nor strings\n";
    return 1;
  }

  IfrLib::IFR_PACKAGE Forms;
  bool Parsed = Array ? IfrLib::ParseFormPackageArray(Bytes.data(), Bytes.size(), Forms, Error)
                      : IfrLib::ParseFormPackage(Bytes.data(), Bytes.size(), Forms, Error);
  if (!Parsed) {
    std::cerr << Path << ": " << Error << "\n";
    return 1;
  }
  if (Summary) {
    std::cout << IfrLib::SummarizeFormPackage(Forms);
    return 0;
  }
  std::map<uint16_t, std::u16string> Texts;
  if (!StringsPath.empty()) {
    std::vector<uint8_t> StringBytes;
    std::vector<HiiPackage::STRING_PACKAGE> Packages;
    if (!ReadBytes(StringsPath, StringBytes) ||
        !HiiPackage::ParseStringPackageArray(StringBytes.data(), StringBytes.size(), Packages, Error)) {
      std::cerr << StringsPath << ": " << (Error.empty() ? "cannot read" : Error) << "\n";
      return 1;
    }
    bool Found = false;
    for (const HiiPackage::STRING_PACKAGE &Package : Packages) {
      if (Package.Language == Language) {
        Texts = Package.Strings;
        Found = true;
      }
    }
    if (!Found) {
      std::cerr << StringsPath << ": no " << Language << " package\n";
      return 1;
    }
  }
  IfrLib::STRING_LOOKUP Lookup = [&](uint16_t Id) -> std::optional<std::string> {
    auto It = Texts.find(Id);
    if (It == Texts.end()) {
      return std::nullopt;
    }
    return TextConversion::Utf8FromUcs2Lossy(It->second);
  };
  std::cout << IfrLib::DumpFormPackage(Forms, StringsPath.empty() ? nullptr : &Lookup);
  return 0;
}
