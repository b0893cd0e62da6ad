// fv-builder: packs UEFI images into a PI firmware volume, or checks one and lists its files.
//
//   fv-builder --output FILE.fv [--block-size N] IMAGE.efi...
//   fv-builder --check FILE.fv
//
// Each image becomes one file in the order given, named by the file GUID its image name has in
// gFirmwareFileNames; the PE subsystem makes it a DRIVER or an APPLICATION file.
#include "FirmwareVolume.h"

#include <Guid/FirmwareFiles.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

const char *const mUsage =
    "usage: fv-builder --output FILE.fv [--block-size N] IMAGE.efi...\n"
    "       fv-builder --check FILE.fv\n";

bool ReadFile(const std::string &Path, std::vector<uint8_t> &Bytes) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
  return !Stream.bad();
}

const EFI_GUID *FileGuidOf(const std::string &ImageName) {
  for (UINTN Index = 0; Index < gFirmwareFileNameCount; Index++) {
    if (ImageName == gFirmwareFileNames[Index].ImageName) {
      return gFirmwareFileNames[Index].FileGuid;
    }
  }
  return nullptr;
}

int Check(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  if (!ReadFile(Path, Bytes)) {
    std::cerr << "fv-builder: cannot read " << Path << "\n";
    return 1;
  }
  FirmwareVolume::VOLUME_VIEW Volume;
  std::string Error;
  if (!FirmwareVolume::ParseVolume(Bytes.data(), Bytes.size(), Volume, Error)) {
    std::cerr << "fv-builder: " << Path << ": " << Error << "\n";
    return 1;
  }
  std::cout << FirmwareVolume::DescribeVolume(Volume);
  return 0;
}

int Build(const std::string &Output, uint32_t BlockSize, const std::vector<std::string> &Images) {
  std::vector<FirmwareVolume::BUILD_FILE> Files;
  for (const std::string &Path : Images) {
    std::string Name = std::filesystem::path(Path).stem().string();
    const EFI_GUID *Guid = FileGuidOf(Name);
    if (Guid == nullptr) {
      std::cerr << "fv-builder: " << Path << ": no file GUID for the image " << Name
                << " in gFirmwareFileNames (Include/Guid/FirmwareFiles.h)\n";
      return 1;
    }
    std::vector<uint8_t> Bytes;
    if (!ReadFile(Path, Bytes)) {
      std::cerr << "fv-builder: cannot read " << Path << "\n";
      return 1;
    }
    uint8_t Type = 0;
    std::string Error;
    if (!FirmwareVolume::PeImageFileType(Bytes.data(), Bytes.size(), Type, Error)) {
      std::cerr << "fv-builder: " << Path << ": " << Error << "\n";
      return 1;
    }
    Files.push_back(FirmwareVolume::ImageFile(*Guid, Type, Bytes, Name));
  }
  FirmwareVolume::BUILD_OPTIONS Options;
  Options.BlockSize = BlockSize;
  Options.VolumeName = gSetupFirmwareVolumeGuid;
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!FirmwareVolume::BuildVolume(Options, Files, Volume, Error)) {
    std::cerr << "fv-builder: " << Error << "\n";
    return 1;
  }
  // What is written must pass the same check a reader makes.
  FirmwareVolume::VOLUME_VIEW View;
  if (!FirmwareVolume::ParseVolume(Volume.data(), Volume.size(), View, Error)) {
    std::cerr << "fv-builder: the volume built fails its check: " << Error << "\n";
    return 1;
  }
  std::string Temporary = Output + ".tmp";
  {
    std::ofstream Stream(Temporary, std::ios::binary | std::ios::trunc);
    Stream.write(reinterpret_cast<const char *>(Volume.data()), (std::streamsize)Volume.size());
    if (!Stream.flush()) {
      std::cerr << "fv-builder: cannot write " << Temporary << "\n";
      return 1;
    }
  }
  std::error_code Failure;
  std::filesystem::rename(Temporary, Output, Failure);
  if (Failure) {
    std::cerr << "fv-builder: cannot write " << Output << ": " << Failure.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  std::vector<std::string> Args(Argv + 1, Argv + Argc);
  std::string Output;
  std::string CheckPath;
  uint32_t BlockSize = 0x1000;
  std::vector<std::string> Images;
  for (size_t Index = 0; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    bool HasValue = Index + 1 < Args.size();
    if (Arg == "--help" || Arg == "-h") {
      std::cout << mUsage;
      return 0;
    } else if (Arg == "--output" && HasValue) {
      Output = Args[++Index];
    } else if (Arg == "--check" && HasValue) {
      CheckPath = Args[++Index];
    } else if (Arg == "--block-size" && HasValue) {
      char *End = nullptr;
      unsigned long Value = std::strtoul(Args[++Index].c_str(), &End, 0);
      if (End == nullptr || *End != '\0' || Value == 0 || Value > 0x1000000) {
        std::cerr << "fv-builder: bad block size " << Args[Index] << "\n" << mUsage;
        return 2;
      }
      BlockSize = (uint32_t)Value;
    } else if (Arg.rfind("--", 0) == 0) {
      std::cerr << "fv-builder: unknown option or missing value: " << Arg << "\n" << mUsage;
      return 2;
    } else {
      Images.push_back(Arg);
    }
  }
  if (!CheckPath.empty() && Output.empty() && Images.empty()) {
    return Check(CheckPath);
  }
  if (CheckPath.empty() && !Output.empty() && !Images.empty()) {
    return Build(Output, BlockSize, Images);
  }
  std::cerr << mUsage;
  return 2;
}
