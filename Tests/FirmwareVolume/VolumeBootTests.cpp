// The emulator booting from the built firmware volume (build/efi/Setup.fv): the drivers are
// dispatched from it in its order, images come from the volume's handle, and LoadImage through
// that handle finds only the volume's files.
#include "Emulator.h"
#include "FirmwareVolume.h"

#include <Guid/FirmwareFiles.h>
#include <Protocol/SetupFormset.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::vector<UINT8> ReadVolume() {
  std::ifstream Stream(SETUP_FV_PATH, std::ios::binary);
  return std::vector<UINT8>((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
}

std::vector<UINT8> FvFilePath(const EFI_GUID &VolumeName, const EFI_GUID &FileGuid) {
  std::vector<UINT8> Path = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0};
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&VolumeName);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(EFI_GUID));
  std::vector<UINT8> File = EmuFileDevicePath(FileGuid);
  Path.insert(Path.end(), File.begin(), File.end());
  return Path;
}

class VolumeBoot : public ::testing::Test {
protected:
  void SetUp() override {
    Machine = EMU_MACHINE::Create();
    Boot = Machine->StartBoot();
    std::string Error;
    ASSERT_TRUE(Boot->MountVolume(ReadVolume(), Error)) << Error;
  }
  EFI_STATUS LoadThroughVolume(const EFI_GUID &FileGuid, EFI_HANDLE *Image) {
    std::vector<UINT8> Path = FvFilePath(Boot->MountedVolume()->Name, FileGuid);
    return Boot->BootServices()->LoadImage(FALSE, Boot->CoreImageHandle(),
                                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0, Image);
  }
  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
};

TEST_F(VolumeBoot, DispatchesEveryDriverFileInVolumeOrderFirstBootFirst) {
  const FirmwareVolume::VOLUME_VIEW *Volume = Boot->MountedVolume();
  ASSERT_NE(Volume, nullptr);
  std::vector<std::string> Drivers;
  for (const auto &File : Volume->Files) {
    if (File.Type == EFI_FV_FILETYPE_DRIVER) {
      Drivers.push_back(File.UiName);
    }
  }
  ASSERT_FALSE(Drivers.empty());
  EXPECT_EQ(Drivers.front(), "FirstBoot");
  std::vector<EMU_DISPATCHED_FILE> Done = Boot->DispatchVolume();
  ASSERT_EQ(Done.size(), Drivers.size());
  for (size_t Index = 0; Index < Done.size(); Index++) {
    EXPECT_EQ(Done[Index].ImageName, Drivers[Index]) << Index;  // the file GUID names the same image
    EXPECT_EQ(Done[Index].Status, EFI_SUCCESS) << Drivers[Index];
  }
  for (const char *Required : {"FirstBoot", "PlatformServices", "PlatformFeatures", "SmmHandlers", "SmbiosRecords",
                               "SetupPages"}) {
    EXPECT_NE(std::find(Drivers.begin(), Drivers.end(), Required), Drivers.end()) << Required;
  }
  // The applications are in the volume, not dispatched.
  EXPECT_NE(Volume->FindFile(gSetupLauncherFileGuid), nullptr);
  EXPECT_FALSE(Boot->Log().Contains("load SetupLauncher"));
  // The setup driver ran from the volume: its services exist and its image's device is the
  // volume, its file path the FV file node of its GUID.
  VOID *Formsets = nullptr;
  EXPECT_EQ(Boot->BootServices()->LocateProtocol(&gSetupFormsetProtocolGuid, nullptr, &Formsets), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Boot->BootServices()->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count,
                                                    &Handles),
            EFI_SUCCESS);
  bool FoundSetupPages = false;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(Boot->BootServices()->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded),
              EFI_SUCCESS);
    if (Loaded->FilePath == nullptr) {
      continue;
    }
    const UINT8 *Node = reinterpret_cast<const UINT8 *>(Loaded->FilePath);
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_PIWG_FW_FILE_DP &&
        std::memcmp(Node + 4, &gSetupPagesFileGuid, sizeof(EFI_GUID)) == 0) {
      FoundSetupPages = true;
      EXPECT_EQ(Loaded->DeviceHandle, Boot->FirmwareVolumeHandle());
    }
  }
  Boot->BootServices()->FreePool(Handles);
  EXPECT_TRUE(FoundSetupPages);
}

TEST_F(VolumeBoot, VolumeHandleCarriesTheVolumesName) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Boot->BootServices()->HandleProtocol(Boot->FirmwareVolumeHandle(), &gEfiDevicePathProtocolGuid,
                                                (VOID **)&Path),
            EFI_SUCCESS);
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  EXPECT_EQ(Node[1], MEDIA_PIWG_FW_VOL_DP);
  ASSERT_TRUE(Boot->MountedVolume()->HasName);
  EXPECT_EQ(std::memcmp(Node + 4, &gSetupFirmwareVolumeGuid, sizeof(EFI_GUID)), 0);
  std::string Error;
  EXPECT_FALSE(Boot->MountVolume(ReadVolume(), Error));
  EXPECT_NE(Error.find("mounted already"), std::string::npos) << Error;
}

TEST_F(VolumeBoot, LoadImageThroughTheVolumeFindsOnlyItsImageFiles) {
  EFI_HANDLE Image = nullptr;
  // An application of the volume loads by its file GUID.
  EXPECT_EQ(LoadThroughVolume(gSetupLauncherFileGuid, &Image), EFI_SUCCESS);
  // A host image that exists but is not in the volume is not found through it.
  std::optional<EFI_GUID> Outside = EmuImageFileGuid("HelloDriver");
  ASSERT_TRUE(Outside.has_value());
  EXPECT_EQ(LoadThroughVolume(*Outside, &Image), EFI_NOT_FOUND);
  EXPECT_TRUE(Boot->Log().Contains("in the volume"));
  const EFI_GUID Unknown = {0x0badf00d, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(LoadThroughVolume(Unknown, &Image), EFI_NOT_FOUND);
}

TEST(VolumeBootWithout, ImagesOutsideAVolumeStillLoadFromTheImageFolder) {
  // Without a mounted volume the firmware-volume handle serves every host image, as before.
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  EFI_DEVICE_PATH_PROTOCOL *FvPath = nullptr;
  ASSERT_EQ(Boot->BootServices()->HandleProtocol(Boot->FirmwareVolumeHandle(), &gEfiDevicePathProtocolGuid,
                                                (VOID **)&FvPath),
            EFI_SUCCESS);
  EFI_GUID Name;
  std::memcpy(&Name, reinterpret_cast<UINT8 *>(FvPath) + 4, sizeof(Name));
  std::vector<UINT8> Path = FvFilePath(Name, *EmuImageFileGuid("HelloDriver"));
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Boot->BootServices()->LoadImage(FALSE, Boot->CoreImageHandle(),
                                           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0,
                                           &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Boot->MountedVolume(), nullptr);
}

TEST(VolumeBootWithout, ACorruptVolumeIsNotMounted) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  std::vector<UINT8> Volume = ReadVolume();
  ASSERT_GT(Volume.size(), 0x200u);
  Volume[0x100] ^= 0xFF;  // inside the first image file
  std::string Error;
  EXPECT_FALSE(Boot->MountVolume(Volume, Error));
  EXPECT_NE(Error.find("checksum"), std::string::npos) << Error;
  EXPECT_EQ(Boot->MountedVolume(), nullptr);
  EXPECT_TRUE(Boot->DispatchVolume().empty());
}

}  // namespace
