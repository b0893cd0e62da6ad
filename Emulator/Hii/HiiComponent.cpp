// The HII component: installs the database, string and config routing protocols at every boot,
// and the `setup-emu hii` commands.
#include "ConfigRouting.h"
#include "HiiCommands.h"
#include "HiiDatabase.h"

#include "Emulator.h"
#include "IfrLib.h"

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
#include <map>

namespace {

const char *const kAttachmentKey = "Hii";
const char *const kUsage =
    "hii list | hii export DIR | hii dump  [--profile FILE] [--nvram FILE]\n"
    "      list: each package list with its GUID, formset titles, the image that added it and its\n"
    "      driver handle (as the boot log numbers handles), and its packages";
const char *const kRoutingKey = "HiiConfigRouting";

void InstallHii(EMU_BOOT &Boot) {
  EFI_BOOT_SERVICES *BootServices = Boot.BootServices();
  EMU_HII_DATABASE &Database = Boot.Attach(kAttachmentKey, std::make_shared<EMU_HII_DATABASE>(BootServices));
  Database.CurrentImage = [&Boot] { return Boot.RunningImage(); };
  EFI_HANDLE Handle = nullptr;
  BootServices->InstallProtocolInterface(&Handle, &gEfiHiiDatabaseProtocolGuid, EFI_NATIVE_INTERFACE,
                                         Database.DatabaseProtocol());
  BootServices->InstallProtocolInterface(&Handle, &gEfiHiiStringProtocolGuid, EFI_NATIVE_INTERFACE,
                                         Database.StringProtocol());
  EMU_HII_CONFIG_ROUTING &Routing =
      Boot.Attach(kRoutingKey, std::make_shared<EMU_HII_CONFIG_ROUTING>(Database, BootServices));
  BootServices->InstallProtocolInterface(&Handle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                         Routing.Protocol());
}

const bool mRegistered = [] {
  EmuRegisterBootComponent("Hii", InstallHii);
  EmuRegisterCommand("hii", kUsage, EmuHiiCommand);
  return true;
}();

EFI_GUID GuidOf(const HiiPackage::PACKAGE_LIST_VIEW &List) {
  EFI_GUID Guid;
  std::memcpy(&Guid, List.Guid, sizeof(Guid));
  return Guid;
}

}  // namespace

EMU_HII_DATABASE *EmuHiiDatabase(EMU_BOOT &Boot) { return Boot.Find<EMU_HII_DATABASE>(kAttachmentKey); }

EMU_HII_CONFIG_ROUTING *EmuHiiConfigRouting(EMU_BOOT &Boot) {
  return Boot.Find<EMU_HII_CONFIG_ROUTING>(kRoutingKey);
}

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

namespace {
// The English titles of the formsets in a list's form packages.
std::vector<std::string> FormsetTitles(EMU_HII_DATABASE &Database, EMU_HII_PACKAGE_LIST &List) {
  std::vector<std::string> Titles;
  for (const EMU_HII_PACKAGE &Package : List.Packages) {
    IfrLib::IFR_PACKAGE Ifr;
    std::string Error;
    if (Package.Type != EFI_HII_PACKAGE_FORMS ||
        !IfrLib::ParseFormPackage(Package.Bytes.data(), Package.Bytes.size(), Ifr, Error)) {
      continue;
    }
    for (const IfrLib::IFR_OPCODE &Op : Ifr.Opcodes) {
      if (Op.OpCode != EFI_IFR_FORM_SET_OP) {
        continue;
      }
      EFI_STRING_ID Title = Op.As<EFI_IFR_FORM_SET>().FormSetTitle;
      CHAR16 Text[256];
      UINTN Size = sizeof(Text);
      Titles.push_back(EFI_ERROR(Database.GetString("en-US", List.Handle(), Title, Text, &Size))
                           ? "string " + std::to_string(Title)
                           : EmuUtf8FromUcs2(Text));
    }
  }
  return Titles;
}
}  // namespace

std::string EmuHiiListText(EMU_BOOT &Boot, EMU_HII_DATABASE &Database) {
  std::string Out;
  std::vector<EMU_HII_PACKAGE_LIST *> Lists = Database.Lists();
  for (size_t Index = 0; Index < Lists.size(); Index++) {
    EMU_HII_PACKAGE_LIST &List = *Lists[Index];
    Out += "package list " + std::to_string(Index + 1) + ": guid " + EmuGuidToString(List.Guid);
    std::string Known = EmuGuidName(List.Guid);
    if (Known != EmuGuidToString(List.Guid)) {
      Out += " (" + Known + ")";
    }
    for (const std::string &Title : FormsetTitles(Database, List)) {
      Out += ", formset \"" + Title + "\"";
    }
    if (List.RegisteredBy != nullptr) {
      Out += ", added by " + Boot.HandleName(List.RegisteredBy);
    }
    if (List.DriverHandle != nullptr) {
      Out += ", driver " + Boot.HandleName(List.DriverHandle);
    }
    Out += ", length " + std::to_string(List.ExportSize()) + "\n  packages:";
    std::map<std::string, size_t> Counted;
    std::vector<std::string> Order;
    for (const EMU_HII_PACKAGE &Package : List.Packages) {
      std::string Type = EmuHiiPackageTypeName(Package.Type);
      if (Counted[Type]++ == 0) {
        Order.push_back(Type);
      }
    }
    for (const std::string &Type : Order) {
      Out += " " + Type + (Counted[Type] > 1 ? " x" + std::to_string(Counted[Type]) : "");
    }
    Out += "\n";
    for (const EMU_HII_PACKAGE &Package : List.Packages) {
      Out += "  " + EmuHiiPackageTypeName(Package.Type) + " length " + std::to_string(Package.Bytes.size());
      if (Package.Strings) {
        Out += " language " + Package.Strings->Language + " strings " + std::to_string(Package.Strings->Strings.size());
      } else if (Package.Type == EFI_HII_PACKAGE_TYPE_GUID && Package.Bytes.size() >= 20) {
        EFI_GUID Guid;
        std::memcpy(&Guid, Package.Bytes.data() + 4, sizeof(Guid));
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
    std::cerr << "setup-emu hii: " << (Args.empty() ? "needs list, export DIR or dump" : "bad arguments")
              << "\nusage: setup-emu " << kUsage << "\n";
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
    std::cout << EmuHiiListText(*Boot, *Database);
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
