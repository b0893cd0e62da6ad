// HiiPackageLib on arbitrary bytes: a string package alone and the length-prefixed array, the
// dump of what parses, and the UTF-8 decoder.
#include "HiiPackageLib.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Error;
  HiiPackage::STRING_PACKAGE Package;
  if (HiiPackage::ParseStringPackage(Data, Size, Package, Error)) {
    (void)HiiPackage::DumpStringPackage(Package);
  }
  std::vector<HiiPackage::STRING_PACKAGE> Packages;
  if (HiiPackage::ParseStringPackageArray(Data, Size, Packages, Error)) {
    (void)HiiPackage::DumpStringPackageArray(Packages);
  }
  std::u16string Text;
  if (HiiPackage::Utf8ToUcs2(std::string(reinterpret_cast<const char *>(Data), Size), Text, Error)) {
    (void)HiiPackage::EscapeText(Text);
    (void)HiiPackage::ToUtf8(Text);
  }
  return 0;
}
