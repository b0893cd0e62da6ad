// `setup-emu hii dump`: package lists printed through the string and form package dumpers.
#include "HiiCommands.h"

#include "Emulator.h"

#include <HiiPackageLib.h>
#include <IfrLib.h>
#include <TextConversion.h>

std::string EmuHiiDumpText(EMU_HII_DATABASE &Database) {
  std::string Out;
  unsigned Number = 0;
  for (EMU_HII_PACKAGE_LIST *List : Database.Lists()) {
    Out += "package list " + std::to_string(++Number) + ": guid " + EmuGuidToString(List->Guid) + "\n";
    // Form texts come from the list's English package, else its first string package.
    const EMU_HII_STRING_PACKAGE *Texts = nullptr;
    for (const auto &Package : List->Packages) {
      if (Package.Strings && (Texts == nullptr || Package.Strings->PrimaryLanguage() == "en-US")) {
        if (Texts == nullptr || Texts->PrimaryLanguage() != "en-US") {
          Texts = &*Package.Strings;
        }
      }
    }
    IfrLib::STRING_LOOKUP Lookup = [Texts](uint16_t Id) -> std::optional<std::string> {
      if (Texts == nullptr) {
        return std::nullopt;
      }
      auto It = Texts->Strings.find(Id);
      if (It == Texts->Strings.end()) {
        return std::nullopt;
      }
      return TextConversion::Utf8FromUcs2Lossy(It->second);
    };
    for (const auto &Package : List->Packages) {
      std::string Error;
      if (Package.Type == EFI_HII_PACKAGE_STRINGS) {
        HiiPackage::STRING_PACKAGE Parsed;
        if (HiiPackage::ParseStringPackage(Package.Bytes.data(), Package.Bytes.size(), Parsed, Error)) {
          Out += HiiPackage::DumpStringPackage(Parsed);
        } else {
          Out += "  STRINGS (unreadable: " + Error + ")\n";
        }
      } else if (Package.Type == EFI_HII_PACKAGE_FORMS) {
        IfrLib::IFR_PACKAGE Parsed;
        if (IfrLib::ParseFormPackage(Package.Bytes.data(), Package.Bytes.size(), Parsed, Error)) {
          Out += IfrLib::DumpFormPackage(Parsed, &Lookup);
        } else {
          Out += "  FORMS (unreadable: " + Error + ")\n";
        }
      } else {
        Out += "  " + EmuHiiPackageTypeName(Package.Type) + " length " + std::to_string(Package.Bytes.size()) +
               (Package.Type == EFI_HII_PACKAGE_DEVICE_PATH ? " bytes " + EmuHexBytes(Package.Bytes.data() + 4,
                                                                                       Package.Bytes.size() - 4)
                                                            : std::string()) +
               "\n";
      }
    }
  }
  return Out;
}
