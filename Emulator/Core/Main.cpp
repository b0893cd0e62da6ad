// setup-emu: boots the emulated machine with images, lists and sets variables, and runs the
// commands components register. Usage errors exit 2, other failures 1; both go to stderr.
#include "EmuInternal.h"

#include <cstdio>
#include <fnmatch.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#ifndef EMU_VERSION
#define EMU_VERSION "unknown"
#endif

namespace {
// Takes the value of the option at Args[Index].
std::string OptionValue(const std::vector<std::string> &Args, size_t &Index, const char *What) {
  // Comparing Index + 1 with the size avoids a subtraction that could wrap. With Args = {"-guid"}
  // and Index 0, 1 >= 1 holds and the usage error names the option.
  if (Index + 1 >= Args.size()) {
    throw EMU_USAGE_ERROR(Args[Index] + " needs " + What);
  }
  // Index moves onto the value, so the caller's own Index++ then steps past it. The value is taken
  // as it stands, even when it begins with a dash.
  return Args[++Index];
}

// Args is changed in place: the options shared by the commands (--profile, --nvram) must be gone
// from it afterwards, because the callers' loops reject every option they do not know themselves.
EMU_MACHINE_CONFIG MachineOptions(std::vector<std::string> &Args) {
  EMU_MACHINE_CONFIG Config;
  std::string Error;
  if (!EmuParseMachineOptions(Args, Config, Error)) {
    throw EMU_USAGE_ERROR(Error);
  }
  return Config;
}

EFI_GUID GuidArgument(const std::string &Text) {
  std::optional<EFI_GUID> Guid = EmuGuidFromString(Text);
  if (!Guid) {
    throw EMU_USAGE_ERROR("bad GUID " + Text + " (8-4-4-4-12 hex digits)");
  }
  return *Guid;
}

// A lone "-" and an empty string count as plain arguments, not options.
bool IsOption(const std::string &Arg) { return Arg.size() > 1 && Arg[0] == '-'; }

// The store file must hold what the machine holds when the command ends.
void CheckStoreSaved(EMU_MACHINE &Machine) {
  // Meant to be called after the boot has ended. The exception reaches main, which turns it into
  // exit status 1 even if the command itself went well.
  if (!Machine.StoreWriteError().empty()) {
    throw std::runtime_error("NV store not saved (the file keeps its previous contents): " +
                             Machine.StoreWriteError());
  }
}

int Boot(std::vector<std::string> Args) {
  EMU_MACHINE_CONFIG Config = MachineOptions(Args);
  std::vector<std::string> Images;
  // Removing the flag here keeps the loop below from rejecting it as unknown. erase returns the
  // number removed, so giving it twice is the same as giving it once.
  bool PrintScreen = std::erase(Args, std::string("--screen")) != 0;  // the final screen, as text
  std::string VolumePath;
  for (size_t Index = 0; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    if (Arg == "--create") {
      Config.CreateStore = true;
    } else if (Arg == "--fv") {
      // An empty VolumePath means that no --fv has been seen yet, which is how a second one is
      // caught.
      if (Index + 1 >= Args.size() || !VolumePath.empty()) {
        throw EMU_USAGE_ERROR("--fv takes one FILE");
      }
      VolumePath = Args[++Index];
    } else if (IsOption(Arg)) {
      throw EMU_USAGE_ERROR("unknown option " + Arg);
    } else {
      Images.push_back(Arg);
    }
  }
  if (Config.CreateStore && Config.NvramPath.empty()) {
    throw EMU_USAGE_ERROR("--create needs --nvram FILE");
  }
  // The store and every image named must be usable before the machine runs: a mistyped name
  // changes nothing.
  Config.EchoConsole = true;
  if (!VolumePath.empty()) {
    // Checked before the machine runs, as the images are.
    std::ifstream Stream(VolumePath, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<UINT8> Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    FirmwareVolume::VOLUME_VIEW View;
    std::string Error;
    // The constructor sets the fail state when the file cannot be opened, and reading through the
    // buffer iterators does not clear it, so testing after the read still catches that case.
    if (!Stream) {
      std::cerr << "setup-emu boot: cannot read " << VolumePath << "\n";
      return 1;
    }
    // Only the verdict and the error text matter here; View is dropped, and the volume is mounted
    // from its path once the boot has started.
    if (!FirmwareVolume::ParseVolume(Bytes.data(), Bytes.size(), View, Error)) {
      std::cerr << "setup-emu boot: " << VolumePath << ": " << Error << "\n";
      return 1;
    }
  }
  auto Machine = EMU_MACHINE::Create(Config);
  bool Named = !Images.empty();
  // The defaults stand in only when nothing was asked for. With both --fv and images given, the
  // volume is dispatched first and the named images are loaded after it.
  if (!Named && VolumePath.empty()) {
    Images = EmuDefaultImages();
  }
  std::vector<std::string> Files;
  std::string Missing;
  // The loop goes on after a failure so that one run reports every image that cannot be found, one
  // per line. Files may then hold empty paths, but the return below comes before any of them is
  // used.
  for (const auto &Image : Images) {
    std::string Error;
    std::string File = EmuFindImageFile(Image, Error);
    if (File.empty()) {
      Missing += (Missing.empty() ? "" : "\n") + std::string("setup-emu boot: cannot load image ") + Image + ": " +
                 Error;
    }
    Files.push_back(File);
  }
  if (!Missing.empty()) {
    std::cerr << Missing << "\n";
    return 1;
  }
  std::cout << "Booting \"" << Machine->Profile().value("name", std::string("unnamed")) << "\""
            << (Config.NvramPath.empty() ? " (NV store in memory)" : " (NV store " + Config.NvramPath + ")")
            << "\n";
  auto Boot = Machine->StartBoot();
  // A driver that fails its own start is part of the boot; an image that cannot be loaded is a
  // mistake on the command line, reported in the exit status.
  bool LoadFailed = false;
  if (!VolumePath.empty()) {
    std::string Error;
    if (!Boot->MountVolumeFile(VolumePath, Error)) {
      std::cerr << "setup-emu boot: " << Error << "\n";
      return 1;
    }
    std::cout << "Dispatching the drivers of " << VolumePath << "\n";
    // An entry with an empty ImageName is a file of the volume without a host image. It makes the
    // exit status 1 but does not stop the boot.
    for (const EMU_DISPATCHED_FILE &File : Boot->DispatchVolume()) {
      if (File.ImageName.empty()) {
        std::cerr << "setup-emu boot: no host image for the file " << EmuGuidToString(File.FileGuid) << " of "
                  << VolumePath << "\n";
        LoadFailed = true;
      }
    }
  }
  // A driver may reset the machine while it starts, so the state is checked before each image;
  // after a reset the remaining ones are not loaded.
  for (const auto &File : Files) {
    if (!Boot->Running()) {
      break;
    }
    std::cout << "Loading " << File << "\n";
    EFI_HANDLE Handle = nullptr;
    // A failed load is remembered for the exit status and the next image is still tried. The
    // result of StartImage below is deliberately not looked at.
    EFI_STATUS Status = Boot->LoadImage(File, &Handle);
    if (EFI_ERROR(Status)) {
      std::cerr << "setup-emu boot: cannot load image " << File << ": " << EmuStatusToString(Status) << "\n";
      LoadFailed = true;
      continue;
    }
    Boot->StartImage(Handle);
  }
  if (Boot->Running()) {
    Boot->SignalEndOfDxe();
  }
  // The allocation counts and the running state are taken before End, so that they describe the
  // machine as the drivers left it and not the effect of the shutdown.
  EMU_ALLOCATION_STATS Stats = Boot->Allocations();
  bool Reset = !Boot->Running();
  Boot->End();
  std::cout << "Boot ended" << (Reset ? " by ResetSystem" : "") << ": " << Stats.PoolCount << " pool blocks ("
            << Stats.PoolBytes << " bytes) and " << Stats.Pages
            << " pages still allocated, kept by the drivers by design (a boot-service driver keeps what it "
               "publishes)\n";
  if (PrintScreen) {
    std::cout << "Screen:\n" << Boot->Console().Screen().ScreenText();
  }
  // This comes last so that the summary and the screen are printed even when the store could not
  // be written.
  CheckStoreSaved(*Machine);
  return LoadFailed ? 1 : 0;
}

int Vars(std::vector<std::string> Args) {
  EMU_MACHINE_CONFIG Config = MachineOptions(Args);
  bool Offline = false;
  std::optional<EFI_GUID> Guid;
  std::optional<std::string> Pattern;
  for (size_t Index = 0; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    if (Arg == "--offline") {
      Offline = true;
    } else if (Arg == "-guid" || Arg == "--guid") {
      Guid = GuidArgument(OptionValue(Args, Index, "a GUID"));
    } else if (IsOption(Arg)) {
      throw EMU_USAGE_ERROR("unknown option " + Arg);
    } else if (Pattern) {
      throw EMU_USAGE_ERROR("unexpected argument " + Arg);
    } else {
      Pattern = Arg;
    }
  }
  // Listing never writes the store: what the boot changes stays in memory.
  Config.ReadOnlyStore = true;
  auto Machine = EMU_MACHINE::Create(Config);
  // Declared outside the block so that the boot is still alive while the variables are listed. It
  // is declared after Machine, so it is destroyed first.
  std::unique_ptr<EMU_BOOT> Boot;
  if (!Offline) {
    Boot = Machine->StartBoot();
    for (const auto &Image : EmuDefaultImages()) {
      // Once an image resets the machine, the rest of the default images are skipped, and so is
      // the end-of-DXE signal; the listing still follows.
      if (Boot->Running()) {
        Boot->RunImage(Image);
      }
    }
    if (Boot->Running()) {
      Boot->SignalEndOfDxe();
    }
  }
  size_t Shown = 0;
  for (const auto &V : Machine->Variables().All()) {
    std::string Name = EmuUtf8FromUcs2(V.Name);
    // Both filters must pass when both are given. The pattern has to match the whole name, case
    // included: "Boot*" accepts "Boot0001" but not "MyBoot".
    if ((Guid && !EmuGuidEqual(*Guid, V.Guid)) || (Pattern && ::fnmatch(Pattern->c_str(), Name.c_str(), 0) != 0)) {
      continue;
    }
    std::string GuidText = EmuGuidToString(V.Guid);
    for (char &C : GuidText) {
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      C = (char)std::toupper((unsigned char)C);
    }
    // The size has at least two hex digits: 4 bytes print as 0x04 and 300 as 0x12C.
    std::printf("Variable %s '%s:%s' DataSize = 0x%02zX\n", EmuVariableAttributesText(V.Attributes).c_str(),
                GuidText.c_str(), Name.c_str(), V.Data.size());
    std::fputs(EmuHexDump(V.Data.data(), V.Data.size()).c_str(), stdout);
    Shown++;
  }
  std::fflush(stdout);
  // A filter that matches nothing is a failure with exit status 1, while an empty list without a
  // filter is a normal result.
  if (Shown == 0 && (Guid || Pattern)) {
    throw std::runtime_error("no variable matches");
  }
  if (Shown == 0) {
    std::cout << "No variables\n";
  }
  return 0;
}

int SetVar(std::vector<std::string> Args) {
  EMU_MACHINE_CONFIG Config = MachineOptions(Args);
  std::optional<std::string> Name;
  std::optional<EFI_GUID> Guid;
  // The default is NV+BS+RT, 1 | 2 | 4 = 7. A given --attributes replaces it as a whole and adds
  // nothing to it.
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  std::vector<std::pair<std::string, std::string>> Sources;  // (option, value)
  for (size_t Index = 0; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    if (Arg == "-guid" || Arg == "--guid") {
      Guid = GuidArgument(OptionValue(Args, Index, "a GUID"));
    } else if (Arg == "--attributes") {
      std::string Text = OptionValue(Args, Index, "attributes (NV+BS+RT)");
      std::optional<UINT32> Parsed = EmuVariableAttributesFromText(Text);
      if (!Parsed) {
        throw EMU_USAGE_ERROR("bad attributes " + Text + " (NV, BS, RT joined by +)");
      }
      Attributes = *Parsed;
    } else if (Arg == "--hex" || Arg == "--string" || Arg == "--file") {
      // Sources are collected here and counted after the loop, so that a missing source and a
      // repeated or mixed one are caught by the same test.
      Sources.emplace_back(Arg, OptionValue(Args, Index, "a value"));
    } else if (IsOption(Arg)) {
      throw EMU_USAGE_ERROR("unknown option " + Arg);
    } else if (Name) {
      throw EMU_USAGE_ERROR("unexpected argument " + Arg);
    } else {
      Name = Arg;
    }
  }
  if (Config.NvramPath.empty()) {
    throw EMU_USAGE_ERROR("--nvram FILE is required");
  }
  if (!Name || Name->empty()) {
    throw EMU_USAGE_ERROR("no variable name");
  }
  if (!Guid) {
    throw EMU_USAGE_ERROR("no -guid GUID");
  }
  if (Sources.size() != 1) {
    throw EMU_USAGE_ERROR("give the data once: --hex HEX, --string TEXT or --file FILE");
  }
  // For example BS+RT is 6, and 6 & 1 is 0, so it is refused here, before a machine is created.
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
    throw EMU_USAGE_ERROR("attributes " + EmuVariableAttributesText(Attributes) +
                          " lack NV: only non-volatile variables are kept in the store");
  }
  std::string Problem = EmuStoredAttributesProblem(Attributes);
  if (!Problem.empty()) {
    throw EMU_USAGE_ERROR("attributes " + EmuVariableAttributesText(Attributes) + ": " + Problem);
  }
  std::u16string Name16 = EmuUcs2FromUtf8(*Name);
  // SetVariable takes a NUL-terminated name, so an embedded NUL would cut it short and set a
  // different variable.
  if (Name16.find(u'\0') != std::u16string::npos) {
    throw EMU_USAGE_ERROR("the variable name holds a NUL");
  }
  // front() is valid because exactly one source was required above.
  const auto &[Source, Value] = Sources.front();
  std::vector<UINT8> Data;
  if (Source == "--hex") {
    std::optional<std::vector<UINT8>> Bytes = EmuBytesFromHex(Value);
    if (!Bytes) {
      throw EMU_USAGE_ERROR("bad --hex " + Value + " (pairs of hex digits)");
    }
    Data = *Bytes;
  } else if (Source == "--string") {
    // The bytes are copied unwidened: "Ab" becomes the two bytes 41 42, not UCS-2 text.
    Data.assign(Value.begin(), Value.end());
  } else {
    std::ifstream File(Value, std::ios::binary);
    if (!File) {
      throw std::runtime_error("cannot read " + Value);
    }
    Data.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
    if (File.bad()) {
      throw std::runtime_error("cannot read " + Value);
    }
  }
  // SetVariable treats a data size of 0 as a deletion, so an empty --string or an empty file must
  // be stopped before the call.
  if (Data.empty()) {
    throw EMU_USAGE_ERROR("no data (a variable of size 0 does not exist; setvar never deletes)");
  }
  auto Machine = EMU_MACHINE::Create(Config);
  auto Boot = Machine->StartBoot();
  // This failure value stands if the call ends before the lambda assigns a status, so an
  // interrupted call is not taken for a success.
  EFI_STATUS Status = EFI_ABORTED;
  Boot->Call([&] {
    Status = Boot->RuntimeServices()->SetVariable(Name16.data(), &*Guid, Attributes, Data.size(), Data.data());
  });
  Boot->End();
  std::string Variable = "'" + *Name + "' " + EmuGuidToString(*Guid);
  if (EFI_ERROR(Status)) {
    // The hint is given only when the variable is found under the same name and GUID, since
    // EFI_INVALID_PARAMETER alone can have other causes.
    std::string Why = Status == EFI_INVALID_PARAMETER && Machine->Variables().Find(Name16, *Guid) != nullptr
                          ? " (the variable exists with other attributes)"
                          : "";
    throw std::runtime_error("SetVariable " + Variable + ": " + EmuStatusToString(Status) + Why +
                             (Machine->StoreWriteError().empty() ? "" : ": " + Machine->StoreWriteError()));
  }
  // A successful SetVariable is not enough: the success line is printed only if the store file was
  // written as well.
  CheckStoreSaved(*Machine);
  std::cout << "Set " << Variable << " " << EmuVariableAttributesText(Attributes) << " DataSize = 0x" << std::hex
            << std::uppercase << Data.size() << std::dec << " in " << Config.NvramPath << "\n";
  return 0;
}

// main looks commands up by name and passes the arguments without the command name. Each usage
// text begins with that name because it is printed right after "setup-emu ".
const EMU_COMMAND mCoreCommands[] = {
    {"boot", "boot [--profile FILE] [--nvram FILE [--create]] [--screen] [--fv VOLUME] [IMAGE...]\n"
             "    IMAGE: a path to a host image, or the name of one in the host-images folder;\n"
             "    --fv dispatches the drivers of a firmware volume (build/efi/Setup.fv) in its order,\n"
             "    each as the host image of its file GUID, instead of the default images;\n"
             "    --create makes a new store when FILE does not exist (other commands need one);\n"
             "    --screen prints the console screen as it is when the boot ends",
     Boot},
    {"vars", "vars [--profile FILE] [--nvram FILE] [--offline] [-guid GUID] [NAME]\n"
             "    boots the machine (unless --offline) and lists its variables as dmpstore does;\n"
             "    NAME may hold * and ? wildcards; the store file is never written",
     Vars},
    {"setvar", "setvar --nvram FILE NAME -guid GUID [--attributes NV+BS+RT] (--hex HEX | --string TEXT | --file FILE)\n"
               "    sets a non-volatile variable in an existing store, under the SetVariable rules;\n"
               "    --string stores the bytes of TEXT without a terminator",
     SetVar},
};

// The result holds pointers, not copies, and main uses them after this returns, so the registered
// commands must stay where they are for the whole run.
std::vector<const EMU_COMMAND *> AllCommands() {
  std::vector<const EMU_COMMAND *> All;
  for (const auto &Command : mCoreCommands) {
    All.push_back(&Command);
  }
  for (const auto &Command : EmuCommands()) {
    All.push_back(&Command);
  }
  return All;
}

void CommandUsage(std::ostream &Out, const EMU_COMMAND &Command) {
  Out << "usage: setup-emu " << Command.Usage << "\n";
}

void Usage(std::ostream &Out) {
  Out << "usage: setup-emu COMMAND [ARGS...]    (setup-emu COMMAND --help, setup-emu --version)\n"
         "Options take --opt VALUE or --opt=VALUE. Exit status: 0 done, 1 failed, 2 usage error.\n"
         "commands:\n";
  for (const auto *Command : AllCommands()) {
    Out << "  setup-emu " << Command->Usage << "\n";
  }
}
}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  if (Args.empty()) {
    Usage(std::cerr);
    return 2;
  }
  std::string Name = Args[0];
  Args.erase(Args.begin());
  if (Name == "--version") {
    std::cout << "setup-emu " << EMU_VERSION << "\n";
    return 0;
  }
  const EMU_COMMAND *Command = nullptr;
  for (const auto *Candidate : AllCommands()) {
    // For "help boot" the name looked up is "boot"; otherwise it is the first argument. The loop
    // does not stop at a match, so a registered command takes precedence over a core one of the
    // same name.
    if (Candidate->Name == (Name == "help" && !Args.empty() ? Args[0] : Name)) {
      Command = Candidate;
    }
  }
  if (Name == "help" || Name == "--help" || Name == "-h") {
    if (Command != nullptr) {
      CommandUsage(std::cout, *Command);
    } else if (Args.empty()) {
      Usage(std::cout);
    } else {
      std::cerr << "setup-emu: unknown command " << Args[0] << "\n";
      return 2;
    }
    return 0;
  }
  if (Command == nullptr) {
    std::cerr << "setup-emu: " << (IsOption(Name) ? "unknown option " : "unknown command ") << Name << "\n";
    Usage(std::cerr);
    return 2;
  }
  // Commands compare whole arguments such as "--fv", so --opt=VALUE has to be split into two
  // before any of them runs.
  Args = EmuSplitOptionValues(Args);
  for (const auto &Arg : Args) {
    // Help or version anywhere among the arguments wins over running the command, so nothing is
    // booted or written.
    if (Arg == "--help" || Arg == "-h") {
      CommandUsage(std::cout, *Command);
      return 0;
    }
    if (Arg == "--version") {
      std::cout << "setup-emu " << EMU_VERSION << "\n";
      return 0;
    }
  }
  try {
    // Usage errors are caught ahead of the general handler, so they give status 2 and the
    // command's usage; other exceptions give status 1 and only the message.
    return Command->Fn(Args);
  } catch (const EMU_USAGE_ERROR &Error) {
    std::cerr << "setup-emu " << Name << ": " << Error.what() << "\n";
    CommandUsage(std::cerr, *Command);
    return 2;
  } catch (const std::exception &Error) {
    // Flushing first puts what the command already printed ahead of the error message when both
    // streams go to the same place.
    std::cout.flush();
    std::cerr << "setup-emu " << Name << ": " << Error.what() << "\n";
    return 1;
  }
}
