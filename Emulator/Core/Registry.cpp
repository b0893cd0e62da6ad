// setup-emu command registry and the machine options every command shares.
#include "EmuInternal.h"

namespace {
// A function-local static is built on first use, so a registration made during static
// initialisation finds the list ready, in whatever order the source files are initialised.
std::vector<EMU_COMMAND> &Commands() {
  static std::vector<EMU_COMMAND> List;
  return List;
}
}  // namespace

bool EmuRegisterCommand(const std::string &Name, const std::string &Usage, EMU_COMMAND_FN Fn) {
  Commands().push_back({Name, Usage, std::move(Fn)});
  return true;
}

const std::vector<EMU_COMMAND> &EmuCommands() { return Commands(); }

std::vector<std::string> EmuSplitOptionValues(const std::vector<std::string> &Args) {
  std::vector<std::string> Split;
  for (const auto &Arg : Args) {
    size_t Equals = Arg.find('=');
    // Only the first '=' splits, so --set=A=B gives --set and A=B; --=x stays whole because its
    // '=' is at index 2.
    if (Arg.rfind("--", 0) == 0 && Arg.size() > 2 && Equals != std::string::npos && Equals > 2) {
      Split.push_back(Arg.substr(0, Equals));
      Split.push_back(Arg.substr(Equals + 1));
    } else {
      Split.push_back(Arg);
    }
  }
  return Split;
}

// Takes the machine options out of Args and leaves the rest in order. Args changes only on
// success; a repeated option keeps its last value.
bool EmuParseMachineOptions(std::vector<std::string> &Args, EMU_MACHINE_CONFIG &Config, std::string &Error) {
  std::vector<std::string> Rest;
  for (size_t Index = 0; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    std::string Option = Arg.substr(0, Arg.find('='));
    if (Option == "--profile" || Option == "--nvram") {
      std::string Value;
      if (Option != Arg) {
        Value = Arg.substr(Option.size() + 1);
      } else if (Index + 1 < Args.size()) {
        Value = Args[++Index];
      }
      // Catches both --nvram= and a trailing --nvram.
      if (Value.empty()) {
        Error = Option + " needs a file name";
        return false;
      }
      (Option == "--profile" ? Config.ProfilePath : Config.NvramPath) = Value;
    } else {
      Rest.push_back(Arg);
    }
  }
  Args = Rest;
  return true;
}
