// setup-emu: boots the emulated machine with images, lists the variable store, and runs the
// commands components register.
#include "Emulator.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {
void Usage() {
  std::cerr << "usage:\n"
               "  setup-emu boot [--profile FILE] [--nvram FILE] [--screen] [IMAGE...]\n"
               "  setup-emu vars [--profile FILE] [--nvram FILE]\n";
  for (const auto &Command : EmuCommands()) {
    std::cerr << "  setup-emu " << Command.Usage << "\n";
  }
}

int Boot(std::vector<std::string> Args) {
  EMU_MACHINE_CONFIG Config;
  std::string Error;
  if (!EmuParseMachineOptions(Args, Config, Error)) {
    std::cerr << "setup-emu boot: " << Error << "\n";
    return 2;
  }
  bool PrintScreen = std::erase(Args, std::string("--screen")) != 0;  // the final screen, as text
  for (const auto &Arg : Args) {
    if (Arg.rfind("--", 0) == 0) {
      std::cerr << "setup-emu boot: unknown option " << Arg << "\n";
      return 2;
    }
  }
  Config.EchoConsole = true;
  auto Machine = EMU_MACHINE::Create(Config);
  std::vector<std::string> Images = Args.empty() ? EmuDefaultImages() : Args;
  std::cout << "Booting \"" << Machine->Profile().value("name", std::string("unnamed")) << "\""
            << (Config.NvramPath.empty() ? " (NV store in memory)" : " (NV store " + Config.NvramPath + ")")
            << "\n";
  if (Images.empty()) {
    std::cout << "No driver images in " << EmuImageDirectory() << "\n";
  }
  auto Boot = Machine->StartBoot();
  // A driver that fails its own start is part of the boot; an image that cannot be loaded at
  // all is a mistake in the command line, reported in the exit status.
  bool LoadFailed = false;
  for (const auto &Image : Images) {
    if (!Boot->Running()) {
      break;
    }
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(Boot->LoadImage(Image, &Handle))) {
      std::cerr << "setup-emu boot: cannot load image " << Image << "\n";
      LoadFailed = true;
      continue;
    }
    Boot->StartImage(Handle);
  }
  if (Boot->Running()) {
    Boot->SignalEndOfDxe();
  }
  EMU_ALLOCATION_STATS Stats = Boot->Allocations();
  bool Reset = !Boot->Running();
  Boot->End();
  std::cout << "Boot ended" << (Reset ? " by ResetSystem" : "") << ": " << Stats.PoolCount << " pool blocks ("
            << Stats.PoolBytes << " bytes) and " << Stats.Pages << " pages still allocated\n";
  if (PrintScreen) {
    std::cout << "Screen:\n" << Boot->Console().Screen().ScreenText();
  }
  return LoadFailed ? 1 : 0;
}

int Vars(std::vector<std::string> Args) {
  EMU_MACHINE_CONFIG Config;
  std::string Error;
  if (!EmuParseMachineOptions(Args, Config, Error) || !Args.empty()) {
    std::cerr << "setup-emu vars: " << (Error.empty() ? "unexpected argument " + Args.front() : Error) << "\n";
    return 2;
  }
  auto Machine = EMU_MACHINE::Create(Config);
  const auto &All = Machine->Variables().All();
  if (All.empty()) {
    std::cout << "No variables" << (Config.NvramPath.empty() ? " (no --nvram store given)" : "") << "\n";
  }
  for (const auto &V : All) {
    std::printf("Variable %s '%s:%s' DataSize = 0x%02zx\n", EmuVariableAttributesText(V.Attributes).c_str(),
                EmuGuidToString(V.Guid).c_str(), EmuUtf8FromUcs2(V.Name).c_str(), V.Data.size());
    for (size_t Offset = 0; Offset < V.Data.size(); Offset += 16) {
      size_t Count = std::min<size_t>(16, V.Data.size() - Offset);
      std::printf("  %08zX: %s\n", Offset, EmuHexBytes(V.Data.data() + Offset, Count).c_str());
    }
  }
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  if (Args.empty() || Args[0] == "help" || Args[0] == "--help" || Args[0] == "-h") {
    Usage();
    return Args.empty() ? 2 : 0;
  }
  std::string Name = Args[0];
  Args.erase(Args.begin());
  try {
    if (Name == "boot") {
      return Boot(Args);
    }
    if (Name == "vars") {
      return Vars(Args);
    }
    for (const auto &Command : EmuCommands()) {
      if (Command.Name == Name) {
        return Command.Fn(Args);
      }
    }
  } catch (const std::exception &Error) {
    std::cerr << "setup-emu " << Name << ": " << Error.what() << "\n";
    return 1;
  }
  std::cerr << "setup-emu: unknown command " << Name << "\n";
  Usage();
  return 2;
}
