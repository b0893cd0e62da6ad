// The HII component: installs the database and string protocols at every boot, and the
// `setup-emu hii` commands.
#include "HiiDatabase.h"
#include "HiiCommands.h"

#include "Emulator.h"

#include <HiiPackageLib.h>

#include <Uefi/Protocol/FormBrowser2.h>
#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Uefi/Protocol/HiiConfigRouting.h>
#include <Uefi/Protocol/HiiFont.h>
#include <Uefi/Protocol/HiiImage.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

const char *const kAttachmentKey = "Hii";

void InstallHii(EMU_BOOT &Boot) {
  EFI_BOOT_SERVICES *BootServices = Boot.BootServices();
  EMU_HII_DATABASE &Database = Boot.Attach(kAttachmentKey, std::make_shared<EMU_HII_DATABASE>(BootServices));
  EFI_HANDLE Handle = nullptr;
  BootServices->InstallProtocolInterface(&Handle, &gEfiHiiDatabaseProtocolGuid, EFI_NATIVE_INTERFACE,
                                         Database.DatabaseProtocol());
  BootServices->InstallProtocolInterface(&Handle, &gEfiHiiStringProtocolGuid, EFI_NATIVE_INTERFACE,
                                         Database.StringProtocol());
}

const bool mRegistered = [] {
  EmuRegisterGuidName(gEfiHiiDatabaseProtocolGuid, "gEfiHiiDatabaseProtocolGuid");
  EmuRegisterGuidName(gEfiHiiStringProtocolGuid, "gEfiHiiStringProtocolGuid");
  EmuRegisterGuidName(gEfiHiiConfigRoutingProtocolGuid, "gEfiHiiConfigRoutingProtocolGuid");
  EmuRegisterGuidName(gEfiHiiConfigAccessProtocolGuid, "gEfiHiiConfigAccessProtocolGuid");
  EmuRegisterGuidName(gEfiFormBrowser2ProtocolGuid, "gEfiFormBrowser2ProtocolGuid");
  EmuRegisterGuidName(gEfiHiiFontProtocolGuid, "gEfiHiiFontProtocolGuid");
  EmuRegisterGuidName(gEfiHiiImageProtocolGuid, "gEfiHiiImageProtocolGuid");
  EmuRegisterBootComponent("Hii", InstallHii);
  EmuRegisterCommand("hii", "hii list | hii export DIR | hii dump  [--profile FILE] [--nvram FILE]",
                     EmuHiiCommand);
  return true;
}();

EFI_GUID GuidOf(const HiiPackage::PACKAGE_LIST_VIEW &List) {
  EFI_GUID Guid;
  std::memcpy(&Guid, List.Guid, sizeof(Guid));
  return Guid;
}

std::string HandleText(const void *Handle) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%p", Handle);
  return Text;
}

}  // namespace

EMU_HII_DATABASE *EmuHiiDatabase(EMU_BOOT &Boot) { return Boot.Find<EMU_HII_DATABASE>(kAttachmentKey); }

std::vector<UINT8> EmuHiiExportAll(EFI_HII_DATABASE_PROTOCOL *Database) {
  UINTN Size = 0;
  if (Database->ExportPackageLists(Database, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<UINT8> Bytes(Size);
  if (EFI_ERROR(Database->ExportPackageLists(Database, nullptr, &Size,
                                              reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data())))) {
    return {};
  }
  return Bytes;
}

std::string EmuHiiListText(EMU_HII_DATABASE &Database) {
  std::string Out;
  std::vector<UINT8> Export = EmuHiiExportAll(Database.DatabaseProtocol());
  std::vector<HiiPackage::PACKAGE_LIST_VIEW> Exported;
  std::string Error;
  if (!HiiPackage::SplitPackageLists(Export.data(), Export.size(), Exported, Error)) {
    return "export: " + Error + "\n";
  }
  std::vector<EMU_HII_PACKAGE_LIST *> Lists = Database.Lists();
  for (size_t Index = 0; Index < Exported.size() && Index < Lists.size(); Index++) {
    const HiiPackage::PACKAGE_LIST_VIEW &List = Exported[Index];
    Out += "package list " + std::to_string(Index + 1) + ": guid " + EmuGuidToString(GuidOf(List)) + " handle " +
           HandleText(Lists[Index]->Handle()) + " length " + std::to_string(List.Length) + "\n";
    for (const HiiPackage::PACKAGE_VIEW &View : List.Packages) {
      const UINT8 *Package = View.Data;
      const size_t Length = View.Length;
      Out += "  " + EmuHiiPackageTypeName(Package[3]) + " length " + std::to_string(Length);
      if (Package[3] == EFI_HII_PACKAGE_STRINGS) {
        if (auto Strings = EmuHiiParseStringPackage(Package, Length)) {
          Out += " language " + Strings->Language + " strings " + std::to_string(Strings->Strings.size());
        }
      } else if (Package[3] == EFI_HII_PACKAGE_TYPE_GUID && Length >= 20) {
        EFI_GUID Guid;
        std::memcpy(&Guid, Package + 4, sizeof(Guid));
        Out += " guid " + EmuGuidToString(Guid);
      }
      Out += "\n";
    }
  }
  return Out;
}

bool EmuHiiExportFiles(EMU_HII_DATABASE &Database, const std::string &Directory, std::string &Error) {
  namespace fs = std::filesystem;
  std::error_code Code;
  fs::create_directories(Directory, Code);
  if (Code) {
    Error = "cannot create " + Directory + ": " + Code.message();
    return false;
  }
  auto Write = [&](const fs::path &Path, const UINT8 *Bytes, size_t Size) {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Bytes), (std::streamsize)Size);
    if (!File) {
      Error = "cannot write " + Path.string();
      return false;
    }
    return true;
  };
  std::vector<UINT8> Export = EmuHiiExportAll(Database.DatabaseProtocol());
  std::vector<HiiPackage::PACKAGE_LIST_VIEW> Lists;
  if (!HiiPackage::SplitPackageLists(Export.data(), Export.size(), Lists, Error)) {
    Error = "export: " + Error;
    return false;
  }
  for (size_t Index = 0; Index < Lists.size(); Index++) {
    char Prefix[32];
    std::snprintf(Prefix, sizeof(Prefix), "list%02zu-", Index + 1);
    std::string Base = Prefix + EmuGuidToString(GuidOf(Lists[Index]));
    if (!Write(fs::path(Directory) / (Base + ".bin"), Lists[Index].Data, Lists[Index].Length)) {
      return false;
    }
    for (size_t Package = 0; Package < Lists[Index].Packages.size(); Package++) {
      const UINT8 *Bytes = Lists[Index].Packages[Package].Data;
      const size_t Size = Lists[Index].Packages[Package].Length;
      char Name[96];
      std::snprintf(Name, sizeof(Name), "-pkg%02zu-%s.bin", Package + 1, EmuHiiPackageTypeName(Bytes[3]).c_str());
      if (!Write(fs::path(Directory) / (Base + Name), Bytes, Size)) {
        return false;
      }
    }
  }
  return true;
}

int EmuHiiCommand(const std::vector<std::string> &Arguments) {
  std::vector<std::string> Args = Arguments;
  EMU_MACHINE_CONFIG Config;
  std::string Error;
  if (!EmuParseMachineOptions(Args, Config, Error)) {
    std::cerr << "setup-emu hii: " << Error << "\n";
    return 2;
  }
  bool List = Args.size() == 1 && Args[0] == "list";
  bool Export = Args.size() == 2 && Args[0] == "export";
  bool Dump = Args.size() == 1 && Args[0] == "dump";
  if (!List && !Export && !Dump) {
    std::cerr << "usage: setup-emu hii list | hii export DIR | hii dump  [--profile FILE] [--nvram FILE]\n";
    return 2;
  }
  std::unique_ptr<EMU_MACHINE> Machine;
  try {
    Machine = EMU_MACHINE::Create(Config);
  } catch (const std::exception &Failure) {
    std::cerr << "setup-emu hii: " << Failure.what() << "\n";
    return 1;
  }
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    EFI_STATUS Status = Boot->RunImage(Image);
    if (EFI_ERROR(Status)) {
      std::cerr << "setup-emu hii: " << Image << " returned " << EmuStatusToString(Status) << "\n";
    }
    if (!Boot->Running()) {
      std::cerr << "setup-emu hii: the boot ended during " << Image << "\n";
      return 1;
    }
  }
  Boot->SignalEndOfDxe();
  EMU_HII_DATABASE *Database = EmuHiiDatabase(*Boot);
  if (Database == nullptr) {
    std::cerr << "setup-emu hii: no HII database in this boot\n";
    return 1;
  }
  if (List) {
    std::cout << EmuHiiListText(*Database);
    return 0;
  }
  if (Export) {
    if (!EmuHiiExportFiles(*Database, Args[1], Error)) {
      std::cerr << "setup-emu hii: " << Error << "\n";
      return 1;
    }
    return 0;
  }
  std::cout << EmuHiiDumpText(*Database);
  return 0;
}
