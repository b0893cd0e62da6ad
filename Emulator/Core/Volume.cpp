// A PI firmware volume mounted on the boot's firmware-volume handle, and its dispatch. The
// volume holds the firmware builds of the images; each file runs as the host module of the
// image its file GUID names (Emulator/Core/README.md, "Firmware volume").
#include "EmuInternal.h"

#include <cstring>
#include <fstream>
#include <iterator>

// Mounts at most one firmware volume per boot and later runs its driver files. MountVolumeFile
// reads a file and hands its bytes to MountVolume, which parses them and stores the volume in the
// boot state. DispatchVolume then takes the files in volume order, finds a host module for each
// driver's GUID, loads it and starts it. Mounting runs nothing by itself, and dispatching without
// a volume returns an empty list.
bool EMU_BOOT::MountVolume(std::vector<UINT8> Bytes, std::string &Error) {
  EMU_BOOT_STATE &S = *mState;
  if (S.Volume != nullptr) {
    Error = "a volume is mounted already";
    return false;
  }
  auto Volume = std::make_unique<EMU_VOLUME>();
  // The bytes move in before parsing, so the view is made from the buffer that is kept. The volume
  // stays local until parsing succeeds; a failed mount leaves the boot without one.
  Volume->Bytes = std::move(Bytes);
  if (!FirmwareVolume::ParseVolume(Volume->Bytes.data(), Volume->Bytes.size(), Volume->View, Error)) {
    return false;
  }
  if (Volume->View.HasName) {
    // The handle's device path is one FV node; its name becomes the volume's, in place.
    std::memcpy(S.FvDevicePath.data() + sizeof(EFI_DEVICE_PATH_PROTOCOL), &Volume->View.Name, sizeof(EFI_GUID));
  }
  S.Log.Add(EMU_LOG_KIND::Image, "mount volume " +
                                     (Volume->View.HasName ? EmuGuidToString(Volume->View.Name) : std::string("(no name)")) +
                                     " with " + std::to_string(Volume->View.Files.size()) + " files on " +
                                     S.HandleName(S.FvHandle));
  S.Volume = std::move(Volume);
  return true;
}

bool EMU_BOOT::MountVolumeFile(const std::string &Path, std::string &Error) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    Error = "cannot read " + Path;
    return false;
  }
  std::vector<UINT8> Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  if (!MountVolume(std::move(Bytes), Error)) {
    Error = Path + ": " + Error;
    return false;
  }
  return true;
}

const FirmwareVolume::VOLUME_VIEW *EMU_BOOT::MountedVolume() const {
  return mState->Volume != nullptr ? &mState->Volume->View : nullptr;
}

std::vector<EMU_DISPATCHED_FILE> EMU_BOOT::DispatchVolume() {
  EMU_BOOT_STATE &S = *mState;
  std::vector<EMU_DISPATCHED_FILE> Done;
  if (S.Volume == nullptr) {
    return Done;
  }
  for (const FirmwareVolume::FILE_VIEW &File : S.Volume->View.Files) {
    // Checked before each file, since the one just started may have ended the boot.
    if (!S.Running) {
      break;
    }
    if (File.Type != EFI_FV_FILETYPE_DRIVER) {
      continue;
    }
    // EFI_NOT_FOUND stands in the result unless a module is found and loading replaces it.
    EMU_DISPATCHED_FILE Result{File.Name, {}, EFI_NOT_FOUND};
    std::string Module = EmuResolveImageGuid(File.Name, &Result.ImageName);
    S.Log.Add(EMU_LOG_KIND::Image, "dispatch file " + EmuGuidToString(File.Name) +
                                       (File.UiName.empty() ? std::string() : " \"" + File.UiName + "\"") +
                                       (Module.empty() ? ": no host image has its GUID" : " as " + Result.ImageName));
    if (!Module.empty()) {
      EFI_HANDLE Handle = nullptr;
      Result.Status = EmuLoadImageFile(S, S.CoreHandle, Module, Result.ImageName, S.FvHandle,
                                       EmuFileDevicePath(File.Name), &Handle);
      // An image that failed to load is not started, and its load status is what the caller sees.
      // Otherwise the status is the one StartImage returns.
      if (!EFI_ERROR(Result.Status)) {
        Result.Status = StartImage(Handle);
      }
    }
    Done.push_back(Result);
  }
  return Done;
}
