// The NV store loader on a fuzzed store file: a machine is created on it. A corrupt file is the
// documented std::runtime_error; a file that loads must save and load again to the same
// variables and CMOS bank. Each input is also tried with its checksum made right.
#include "Emulator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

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

void LoadSaveReload(const std::vector<uint8_t> &Bytes) {
  const std::string Path = StorePath();
  {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Bytes.data()), (std::streamsize)Bytes.size());
  }
  std::unique_ptr<EMU_MACHINE> Machine = Load(Path);
  if (Machine == nullptr) {
    return;
  }
  // Only non-volatile variables are written back; a loaded store holds nothing else.
  if (!Machine->SaveStore()) {
    __builtin_trap();
  }
  std::unique_ptr<EMU_MACHINE> Reloaded = Load(Path);
  if (Reloaded == nullptr || !SameVariables(*Machine, *Reloaded)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Bytes(Data, Data + Size);
  LoadSaveReload(Bytes);
  // Most mutations break the checksum; the same bytes with it made right reach the records.
  if (Size >= 4) {
    UINT32 Crc = EmuCrc32(Bytes.data(), Size - 4);
    std::vector<uint8_t> Fixed = Bytes;
    for (int Index = 0; Index < 4; Index++) {
      Fixed[Size - 4 + Index] = (uint8_t)(Crc >> (8 * Index));
    }
    if (Fixed != Bytes) {
      LoadSaveReload(Fixed);
    }
  }
  return 0;
}
