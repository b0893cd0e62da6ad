// HiiPackageLib on arbitrary bytes: a string package alone and the length-prefixed array, the
// dump of what parses, and the UTF-8 decoder.
#include "HiiPackageLib.h"
#include "TextConversion.h"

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
  // Checked decoding and encoding are inverses on whatever decodes; lossy decoding never fails.
  const std::string Bytes(reinterpret_cast<const char *>(Data), Size);
  std::u16string Text;
  if (TextConversion::Utf8ToUcs2(Bytes, Text, Error)) {
    (void)HiiPackage::EscapeText(Text);
    std::string Back;
    if (!TextConversion::Ucs2ToUtf8(Text, Back, Error) || Back != Bytes) {
      __builtin_trap();
    }
  }
  (void)TextConversion::Utf8FromUcs2Lossy(TextConversion::Ucs2FromUtf8Lossy(Bytes));
  return 0;
}
