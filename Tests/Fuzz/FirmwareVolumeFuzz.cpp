// The firmware-volume checker on arbitrary bytes. What it accepts must hold together: files in
// order inside the volume on 8 bytes, sections inside their files; rebuilt from its view with
// the writer, an accepted volume is accepted again with the same files and sections.
#include "FirmwareVolume.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FirmwareVolume::VOLUME_VIEW View;
  std::string Error;
  if (!FirmwareVolume::ParseVolume(Data, Size, View, Error)) {
    return 0;
  }
  (void)FirmwareVolume::DescribeVolume(View);
  size_t End = 0;
  bool Rebuildable = true;
  std::vector<FirmwareVolume::BUILD_FILE> Files;
  for (const FirmwareVolume::FILE_VIEW &File : View.Files) {
    if (File.Offset % 8 != 0 || File.Offset < End || File.Offset + File.Size > Size) {
      std::abort();
    }
    End = File.Offset + File.Size;
    FirmwareVolume::BUILD_FILE Copy{File.Name, File.Type, {}};
    for (const FirmwareVolume::SECTION_VIEW &Section : File.Sections) {
      if (Section.Offset < File.Offset + 24 || Section.Data + Section.DataSize > Data + End) {
        std::abort();
      }
      Copy.Sections.push_back({Section.Type, std::vector<uint8_t>(Section.Data, Section.Data + Section.DataSize)});
    }
    // Files without sections (RAW) are not what the writer makes.
    Rebuildable = Rebuildable && (File.Type != EFI_FV_FILETYPE_RAW);
    Files.push_back(std::move(Copy));
  }
  if (!Rebuildable) {
    return 0;
  }
  FirmwareVolume::BUILD_OPTIONS Options;
  Options.ErasePolarity = (View.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  Options.HasVolumeName = View.HasName;
  Options.VolumeName = View.Name;
  std::vector<uint8_t> Rebuilt;
  if (!FirmwareVolume::BuildVolume(Options, Files, Rebuilt, Error)) {
    std::abort();  // every file was accepted once, so none is too large or named twice
  }
  FirmwareVolume::VOLUME_VIEW Again;
  if (!FirmwareVolume::ParseVolume(Rebuilt.data(), Rebuilt.size(), Again, Error) ||
      Again.Files.size() != View.Files.size()) {
    std::abort();
  }
  for (size_t Index = 0; Index < Files.size(); Index++) {
    const auto &A = View.Files[Index];
    const auto &B = Again.Files[Index];
    if (std::memcmp(&A.Name, &B.Name, sizeof(EFI_GUID)) != 0 || A.Type != B.Type ||
        A.Sections.size() != B.Sections.size() || A.UiName != B.UiName) {
      std::abort();
    }
    for (size_t S = 0; S < A.Sections.size(); S++) {
      if (A.Sections[S].DataSize != B.Sections[S].DataSize ||
          std::memcmp(A.Sections[S].Data, B.Sections[S].Data, A.Sections[S].DataSize) != 0) {
        std::abort();
      }
    }
  }
  return 0;
}
