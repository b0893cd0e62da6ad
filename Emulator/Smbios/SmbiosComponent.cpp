// The SMBIOS component: at every boot, the SMBIOS protocol and table with the profile's
// records, the firmware identification block mapped into the machine, and an RNG protocol
// backed by the host's entropy; `setup-emu smbios dump FILE` and `setup-emu smbios show`.
#include "SmbiosTable.h"

#include <Guid/PlatformTokenSpace.h>
#include <Guid/SmbiosRecords.h>
#include <Protocol/FirmwareIdBlock.h>
#include <Protocol/PlatformServices.h>
#include <Protocol/SetupLanguage.h>
#include <Protocol/SetupStringUpdate.h>
#include <Uefi/Protocol/Pcd.h>
#include <Uefi/Guid/SmBios.h>
#include <Uefi/Protocol/Rng.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sys/random.h>

namespace {

const char *const kAttachmentKey = "Smbios";
const char *const kUsage =
    "smbios show [-t TYPE[,TYPE...]] | smbios dump FILE  [--profile FILE] [--nvram FILE]\n"
    "      show decodes the records as dmidecode does (-t: only those types); dump writes a file\n"
    "      for dmidecode --from-dump";

EFI_STATUS EFIAPI RngGetInfo(IN EFI_RNG_PROTOCOL *This, IN OUT UINTN *ListSize, OUT EFI_RNG_ALGORITHM *List) {
  (VOID)This;
  (VOID)List;
  if (ListSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ListSize = 0;
  return EFI_UNSUPPORTED;  // only the default algorithm
}

EFI_STATUS EFIAPI RngGetRng(IN EFI_RNG_PROTOCOL *This, IN EFI_RNG_ALGORITHM *Algorithm, IN UINTN Length,
                            OUT UINT8 *Value) {
  (VOID)This;
  if (Value == nullptr || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Algorithm != nullptr) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Done = 0; Done < Length;) {
    ssize_t Got = getrandom(Value + Done, Length - Done, 0);
    if (Got <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += (UINTN)Got;
  }
  return EFI_SUCCESS;
}

EFI_RNG_PROTOCOL mRng = {RngGetInfo, RngGetRng};

void InstallSmbios(EMU_BOOT &Boot) {
  EFI_BOOT_SERVICES *BootServices = Boot.BootServices();
  EMU_SMBIOS_TABLE &Table = Boot.Attach(kAttachmentKey, std::make_shared<EMU_SMBIOS_TABLE>(BootServices));
  try {
    std::vector<SMBIOS_HANDLE> Handles;
    std::vector<std::vector<UINT8>> Records = EmuSmbiosProfileRecords(Boot.Machine().Profile(), Handles);
    for (size_t Index = 0; Index < Records.size(); Index++) {
      SMBIOS_HANDLE Handle = Handles[Index];
      EFI_STATUS Status = Table.Add(nullptr, &Handle, reinterpret_cast<SMBIOS_STRUCTURE *>(Records[Index].data()));
      if (EFI_ERROR(Status)) {
        Boot.Log().Add(EMU_LOG_KIND::Fault, "profile SMBIOS record " + std::to_string(Index) + " not added: " +
                                                EmuStatusToString(Status));
      }
    }
    std::vector<UINT8> Block = EmuFirmwareIdBlock(Boot.Machine().Profile());
    if (!Block.empty()) {
      Boot.Machine().MapPhysical(FIRMWARE_ID_BLOCK_ADDRESS, std::move(Block));
    }
  } catch (const std::exception &Failure) {
    Boot.Log().Add(EMU_LOG_KIND::Fault, Failure.what());
  }
  EFI_HANDLE Handle = nullptr;
  BootServices->InstallProtocolInterface(&Handle, &gEfiSmbiosProtocolGuid, EFI_NATIVE_INTERFACE, Table.Protocol());
  Handle = nullptr;
  BootServices->InstallProtocolInterface(&Handle, &gEfiRngProtocolGuid, EFI_NATIVE_INTERFACE, &mRng);
}

int SmbiosCommand(const std::vector<std::string> &Arguments) {
  std::vector<std::string> Args = Arguments;
  EMU_MACHINE_CONFIG Config;
  std::string Error;
  if (!EmuParseMachineOptions(Args, Config, Error)) {
    std::cerr << "setup-emu smbios: " << Error << "\nusage: setup-emu " << kUsage << "\n";
    return 2;
  }
  auto Usage = [](const std::string &Why) {
    std::cerr << "setup-emu smbios: " << Why << "\nusage: setup-emu " << kUsage << "\n";
    return 2;
  };
  std::vector<std::string> Positional;
  std::set<UINT8> Types;
  for (size_t Index = 0; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    if (Arg == "-t" || Arg == "--type" || Arg.rfind("--type=", 0) == 0) {
      if (Arg.rfind("--type=", 0) != 0 && Index + 1 >= Args.size()) {
        return Usage(Arg + " needs a record type");
      }
      std::string Text = Arg.rfind("--type=", 0) == 0 ? Arg.substr(7) : Args[++Index];
      // dmidecode's form: a number, or several separated by commas.
      for (size_t Start = 0; Start <= Text.size();) {
        size_t End = std::min(Text.find(',', Start), Text.size());
        std::string One = Text.substr(Start, End - Start);
        if (One.empty() || One.size() > 3 || One.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(One) > 255) {
          return Usage("bad type " + Text + " (a record type 0-255, or several separated by commas)");
        }
        Types.insert((UINT8)std::stoul(One));
        Start = End + 1;
      }
    } else if (Arg.rfind("-", 0) == 0) {
      return Usage("unknown option " + Arg);
    } else {
      Positional.push_back(Arg);
    }
  }
  bool Show = Positional.size() == 1 && Positional[0] == "show";
  bool Dump = Positional.size() == 2 && Positional[0] == "dump";
  if (!Show && !Dump) {
    return Usage(Positional.empty() ? "needs show or dump FILE" : "bad arguments");
  }
  if (Dump && !Types.empty()) {
    return Usage("-t goes with show");
  }
  std::unique_ptr<EMU_MACHINE> Machine;
  try {
    Machine = EMU_MACHINE::Create(Config);
  } catch (const std::exception &Failure) {
    std::cerr << "setup-emu smbios: " << Failure.what() << "\n";
    return 1;
  }
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    EFI_STATUS Status = Boot->RunImage(Image);
    if (EFI_ERROR(Status)) {
      std::cerr << "setup-emu smbios: " << Image << " returned " << EmuStatusToString(Status) << "\n";
    }
    if (!Boot->Running()) {
      std::cerr << "setup-emu smbios: the boot ended during " << Image << "\n";
      return 1;
    }
  }
  Boot->SignalEndOfDxe();
  EMU_SMBIOS_TABLE *Table = EmuSmbiosTable(*Boot);
  if (Table == nullptr) {
    std::cerr << "setup-emu smbios: no SMBIOS table in this boot\n";
    return 1;
  }
  if (Show) {
    std::cout << EmuSmbiosShowText(*Table, Types);
    return 0;
  }
  std::vector<UINT8> Image = Table->DumpImage();
  std::ofstream File(Positional[1], std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Image.data()), (std::streamsize)Image.size());
  if (!File) {
    std::cerr << "setup-emu smbios: cannot write " << Positional[1] << "\n";
    return 1;
  }
  return 0;
}

const bool mRegistered = [] {
  EmuRegisterBootComponent("Smbios", InstallSmbios);
  EmuRegisterCommand("smbios", kUsage, SmbiosCommand);
  return true;
}();

}  // namespace

EMU_SMBIOS_TABLE *EmuSmbiosTable(EMU_BOOT &Boot) { return Boot.Find<EMU_SMBIOS_TABLE>(kAttachmentKey); }
