// IfrLib on arbitrary bytes: the form-package parser in both framings, then the dumper and the
// summary of whatever it accepts.
#include "IfrLib.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Some ids resolve, some do not, so both paths of the dumper's lookups run.
  const IfrLib::STRING_LOOKUP Strings = [](uint16_t Id) -> std::optional<std::string> {
    if (Id % 3 == 0) {
      return std::nullopt;
    }
    return "s" + std::to_string(Id);
  };
  for (bool Array : {true, false}) {
    IfrLib::IFR_PACKAGE Package;
    std::string Error;
    bool Parsed = Array ? IfrLib::ParseFormPackageArray(Data, Size, Package, Error)
                        : IfrLib::ParseFormPackage(Data, Size, Package, Error);
    if (Parsed) {
      (void)IfrLib::DumpFormPackage(Package, &Strings);
      (void)IfrLib::DumpFormPackage(Package, nullptr);
      (void)IfrLib::SummarizeFormPackage(Package);
    }
  }
  return 0;
}
