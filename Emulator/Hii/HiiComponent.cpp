// The HII component: installs the database, string and config routing protocols at every boot,
// and the `setup-emu hii` commands.
#include "ConfigRouting.h"
#include "HiiCommands.h"
#include "HiiDatabase.h"

#include "Emulator.h"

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

// Puts the HII protocols into each boot and turns the database contents into text or files for the
// command. A static initializer registers the boot component and the command; the component
// attaches the database and the routing object to the boot, and the lookup functions find them
// again by the same keys. The command boots a machine, runs the default images, signals end of DXE
// and only then reads the database. Listing and file export share one path: the database is
// exported as one buffer, which is split into views of lists and packages, so that buffer has to
// outlive the views.
const char *const kAttachmentKey = "Hii";
// Must differ from the database key, since both objects are attached to the same boot.
const char *const kRoutingKey = "HiiConfigRouting";

// The database is attached first because the routing object is built on a reference to it.
void InstallHii(EMU_BOOT &Boot) {
  EFI_BOOT_SERVICES *BootServices = Boot.BootServices();
  EMU_HII_DATABASE &Database = Boot.Attach(kAttachmentKey, std::make_shared<EMU_HII_DATABASE>(BootServices));
  // Starts null so that the first install creates a handle; the later installs receive that
  // handle, which puts all three protocols on it.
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

// The value itself carries nothing: initializing it runs the registrations during static
// initialization, with no explicit call needed.
const bool mRegistered = [] {
  EmuRegisterGuidName(gEfiHiiDatabaseProtocolGuid, "gEfiHiiDatabaseProtocolGuid");
  EmuRegisterGuidName(gEfiHiiStringProtocolGuid, "gEfiHiiStringProtocolGuid");
  EmuRegisterGuidName(gEfiHiiConfigRoutingProtocolGuid, "gEfiHiiConfigRoutingProtocolGuid");
  // From here on the GUIDs only get names; the installer above does not install these protocols.
  EmuRegisterGuidName(gEfiHiiConfigAccessProtocolGuid, "gEfiHiiConfigAccessProtocolGuid");
  EmuRegisterGuidName(gEfiFormBrowser2ProtocolGuid, "gEfiFormBrowser2ProtocolGuid");
  EmuRegisterGuidName(gEfiHiiFontProtocolGuid, "gEfiHiiFontProtocolGuid");
  EmuRegisterGuidName(gEfiHiiImageProtocolGuid, "gEfiHiiImageProtocolGuid");
  EmuRegisterBootComponent("Hii", InstallHii);
  EmuRegisterCommand("hii", "hii list | hii export DIR | hii dump  [--profile FILE] [--nvram FILE]",
                     EmuHiiCommand);
  return true;
}();

std::string HandleText(const void *Handle) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%p", Handle);
  return Text;
}

// Splits an export of package lists into (list, packages) views.
struct EXPORTED_LIST {
  // Points into the exported buffer, as the package pointers do, so the views are valid only while
  // that buffer lives and is not resized.
  const UINT8 *Bytes;
  size_t Size;
  EFI_GUID Guid;
  std::vector<std::pair<const UINT8 *, size_t>> Packages;  // without END
};

// Walks the lists by their own length fields. A malformed list ends the walk and the lists before
// it are kept; a malformed package ends only the packages of its list.
std::vector<EXPORTED_LIST> SplitExport(const std::vector<UINT8> &Export) {
  std::vector<EXPORTED_LIST> Lists;
  for (size_t Offset = 0; Offset + sizeof(EFI_HII_PACKAGE_LIST_HEADER) <= Export.size();) {
    EFI_HII_PACKAGE_LIST_HEADER Header;
    std::memcpy(&Header, Export.data() + Offset, sizeof(Header));
    // A length below the header size could stop the offset from advancing (zero would loop
    // forever), and one beyond the remaining bytes would make the view overrun the buffer. The
    // loop condition keeps the subtraction from wrapping.
    if (Header.PackageLength < sizeof(Header) || Header.PackageLength > Export.size() - Offset) {
      break;
    }
    EXPORTED_LIST List{Export.data() + Offset, Header.PackageLength, Header.PackageListGuid, {}};
    for (size_t Inner = sizeof(Header); Inner + sizeof(EFI_HII_PACKAGE_HEADER) <= List.Size;) {
      const UINT8 *Package = List.Bytes + Inner;
      // The package header holds a 24-bit little-endian length and then the type byte. Bytes 34 12
      // 00 give 0x1234, or 4660, header included.
      size_t Length = (size_t)Package[0] | (size_t)Package[1] << 8 | (size_t)Package[2] << 16;
      // A list of 24 bytes holding just the END package passes the loop condition at offset 20,
      // stops here and yields no packages.
      if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > List.Size - Inner || Package[3] == EFI_HII_PACKAGE_END) {
        break;
      }
      List.Packages.push_back({Package, Length});
      Inner += Length;
    }
    Lists.push_back(std::move(List));
    Offset += Header.PackageLength;
  }
  return Lists;
}

}  // namespace

EMU_HII_DATABASE *EmuHiiDatabase(EMU_BOOT &Boot) { return Boot.Find<EMU_HII_DATABASE>(kAttachmentKey); }

EMU_HII_CONFIG_ROUTING *EmuHiiConfigRouting(EMU_BOOT &Boot) {
  return Boot.Find<EMU_HII_CONFIG_ROUTING>(kRoutingKey);
}

// Asks for the size with an empty buffer first, so EFI_BUFFER_TOO_SMALL is the expected answer;
// any other status, success included, gives an empty result.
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

// Handles are not part of the exported bytes, so each exported list is paired by index with the
// database's own list. This needs both to be in the same order; the loop ends at the shorter one.
std::string EmuHiiListText(EMU_HII_DATABASE &Database) {
  std::string Out;
  std::vector<UINT8> Export = EmuHiiExportAll(Database.DatabaseProtocol());
  std::vector<EXPORTED_LIST> Exported = SplitExport(Export);
  std::vector<EMU_HII_PACKAGE_LIST *> Lists = Database.Lists();
  for (size_t Index = 0; Index < Exported.size() && Index < Lists.size(); Index++) {
    const EXPORTED_LIST &List = Exported[Index];
    Out += "package list " + std::to_string(Index + 1) + ": guid " + EmuGuidToString(List.Guid) + " handle " +
           HandleText(Lists[Index]->Handle()) + " length " + std::to_string(List.Size) + "\n";
    for (const auto &[Package, Length] : List.Packages) {
      Out += "  " + EmuHiiPackageTypeName(Package[3]) + " length " + std::to_string(Length);
      if (Package[3] == EFI_HII_PACKAGE_STRINGS) {
        // A string package that does not parse still gets its line, with type and length only.
        if (auto Strings = EmuHiiParseStringPackage(Package, Length)) {
          Out += " language " + Strings->Language + " strings " + std::to_string(Strings->Strings.size());
        }
      } else if (Package[3] == EFI_HII_PACKAGE_TYPE_GUID && Length >= 20) {
        EFI_GUID Guid;
        // The length check of 20 covers the 4-byte package header plus the 16-byte GUID. Copying
        // avoids reading a GUID from a possibly unaligned address.
        std::memcpy(&Guid, Package + 4, sizeof(Guid));
        Out += " guid " + EmuGuidToString(Guid);
      }
      Out += "\n";
    }
  }
  return Out;
}

// Stops at the first failure with Error set and leaves the files already written in place. An
// empty export creates the directory, writes nothing and succeeds.
bool EmuHiiExportFiles(EMU_HII_DATABASE &Database, const std::string &Directory, std::string &Error) {
  namespace fs = std::filesystem;
  std::error_code Code;
  fs::create_directories(Directory, Code);
  if (Code) {
    Error = "cannot create " + Directory + ": " + Code.message();
    return false;
  }
  // An existing file of the same name is overwritten.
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
  std::vector<EXPORTED_LIST> Lists = SplitExport(Export);
  for (size_t Index = 0; Index < Lists.size(); Index++) {
    char Prefix[32];
    // Numbers start at 1 and are padded to at least two digits: index 0 gives "list01-", index 99
    // gives "list100-". The third package of the first list goes to list01-GUID-pkg03-TYPE.bin.
    std::snprintf(Prefix, sizeof(Prefix), "list%02zu-", Index + 1);
    std::string Base = Prefix + EmuGuidToString(Lists[Index].Guid);
    if (!Write(fs::path(Directory) / (Base + ".bin"), Lists[Index].Bytes, Lists[Index].Size)) {
      return false;
    }
    for (size_t Package = 0; Package < Lists[Index].Packages.size(); Package++) {
      const auto &[Bytes, Size] = Lists[Index].Packages[Package];
      char Name[96];
      std::snprintf(Name, sizeof(Name), "-pkg%02zu-%s.bin", Package + 1, EmuHiiPackageTypeName(Bytes[3]).c_str());
      if (!Write(fs::path(Directory) / (Base + Name), Bytes, Size)) {
        return false;
      }
    }
  }
  return true;
}

// Returns 2 for bad options or usage, 1 when the machine, the boot or the export fails, and 0
// otherwise.
int EmuHiiCommand(const std::vector<std::string> &Arguments) {
  // Option parsing works on a copy because the caller's arguments are const; the checks below
  // count what parsing leaves in it.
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
  // Declared after Machine, so the boot is destroyed before the machine it came from.
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    EFI_STATUS Status = Boot->RunImage(Image);
    // An image that returns an error is reported but does not stop the command; only a boot that
    // is no longer running does.
    if (EFI_ERROR(Status)) {
      std::cerr << "setup-emu hii: " << Image << " returned " << EmuStatusToString(Status) << "\n";
    }
    if (!Boot->Running()) {
      std::cerr << "setup-emu hii: the boot ended during " << Image << "\n";
      return 1;
    }
  }
  // Signalled before the database is read, so that changes made by callbacks on this event show in
  // the output.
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
  // The usage check leaves dump as the only remaining case.
  std::cout << EmuHiiDumpText(*Database);
  return 0;
}
