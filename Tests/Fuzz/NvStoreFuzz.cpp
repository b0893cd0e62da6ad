// The NV store loader on a fuzzed store file: a machine is created on it. A corrupt file is the
// documented std::runtime_error; a file that loads must save and load again to the same
// variables and CMOS bank.
#include "Emulator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

std::string mDirectory;

void RemoveDirectory() {
  std::string Command = "rm -rf '" + mDirectory + "'";
  (void)std::system(Command.c_str());
}

std::string StorePath() {
  if (mDirectory.empty()) {
    const char *Tmp = std::getenv("TMPDIR");
    std::string Template = std::string(Tmp != nullptr && *Tmp != 0 ? Tmp : "/tmp") + "/nvstore-fuzz-XXXXXX";
    if (::mkdtemp(Template.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    mDirectory = Template;
    std::atexit(RemoveDirectory);
  }
  return mDirectory + "/store";
}

std::unique_ptr<EMU_MACHINE> Load(const std::string &Path) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = "{}";  // no profile contents: only the store fills the machine
  Config.NvramPath = Path;
  try {
    return EMU_MACHINE::Create(Config);
  } catch (const std::runtime_error &) {
    return nullptr;
  }
}

bool SameVariables(EMU_MACHINE &A, EMU_MACHINE &B) {
  const auto &Left = A.Variables().All();
  const auto &Right = B.Variables().All();
  if (Left.size() != Right.size()) {
    return false;
  }
  for (size_t Index = 0; Index < Left.size(); Index++) {
    if (Left[Index].Name != Right[Index].Name || !EmuGuidEqual(Left[Index].Guid, Right[Index].Guid) ||
        Left[Index].Attributes != Right[Index].Attributes || Left[Index].Data != Right[Index].Data) {
      return false;
    }
  }
  return A.ExtendedCmos() == B.ExtendedCmos();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Path = StorePath();
  {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Data), (std::streamsize)Size);
  }
  std::unique_ptr<EMU_MACHINE> Machine = Load(Path);
  if (Machine == nullptr) {
    return 0;
  }
  // Only non-volatile variables are written back; a loaded store holds nothing else.
  if (!Machine->SaveStore()) {
    __builtin_trap();
  }
  std::unique_ptr<EMU_MACHINE> Reloaded = Load(Path);
  if (Reloaded == nullptr || !SameVariables(*Machine, *Reloaded)) {
    __builtin_trap();
  }
  return 0;
}
