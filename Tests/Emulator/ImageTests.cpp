// Images: fresh module globals per load, ResetSystem and Exit out of an image, LoadImage by
// device path, the loaded-image protocol.
#include "EmuTestFixture.h"

#include "EmuTestImage.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {
EFI_GUID mTestGuid = EMU_TEST_IMAGE_GUID;
constexpr const char *mImage = "EmuTestImage";

class EmuImages : public EmuTest {
protected:
  void SetMode(UINT32 Mode) {
    CHAR16 Name[] = EMU_TEST_MODE_VARIABLE;
    ASSERT_EQ(Rt->SetVariable(Name, &mTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Mode), &Mode), EFI_SUCCESS);
  }
  std::optional<UINT32> EntryCount() {
    const EMU_VARIABLE *V = Machine->Variables().Find(EMU_TEST_COUNT_VARIABLE, mTestGuid);
    if (V == nullptr || V->Data.size() != sizeof(UINT32)) {
      return std::nullopt;
    }
    UINT32 Count;
    std::memcpy(&Count, V->Data.data(), sizeof(Count));
    return Count;
  }
  bool ReachedAfterReturn() { return Machine->Variables().Find(EMU_TEST_AFTER_VARIABLE, mTestGuid) != nullptr; }
};

TEST_F(EmuImages, EveryLoadStartsWithFreshGlobals) {
  for (int Load = 0; Load < 3; Load++) {
    SCOPED_TRACE(Load);
    ASSERT_EQ(Boot->RunImage(mImage), EFI_SUCCESS);
    EXPECT_EQ(EntryCount(), 1u);
  }
  Reboot();
  ASSERT_EQ(Boot->RunImage(mImage), EFI_SUCCESS);
  EXPECT_EQ(EntryCount(), 1u);
  EXPECT_TRUE(Boot->Log().Contains("start EmuTestImage: EFI_SUCCESS"));
}

TEST_F(EmuImages, EntryGlueSetsTheTableGlobalsAndReturnsTheEntryStatus) {
  SetMode(EMU_TEST_MODE_GLOBALS);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Boot->LoadImage(mImage, &Image), EFI_SUCCESS);
  EXPECT_EQ(Boot->StartImage(Image), EMU_TEST_GLOBALS_STATUS);
  const EMU_VARIABLE *V = Machine->Variables().Find(EMU_TEST_GLOBALS_VARIABLE, mTestGuid);
  ASSERT_NE(V, nullptr);
  ASSERT_EQ(V->Data.size(), 4 * sizeof(UINT64));
  UINT64 Globals[4];
  std::memcpy(Globals, V->Data.data(), sizeof(Globals));
  EFI_SYSTEM_TABLE *St = Boot->SystemTable();
  EXPECT_EQ(Globals[0], (UINT64)(UINTN)Image);
  EXPECT_EQ(Globals[1], (UINT64)(UINTN)St);
  EXPECT_EQ(Globals[2], (UINT64)(UINTN)St->BootServices);
  EXPECT_EQ(Globals[3], (UINT64)(UINTN)St->RuntimeServices);
}

TEST_F(EmuImages, ResetSystemFromAnImageEndsTheBoot) {
  SetMode(EMU_TEST_MODE_RESET);
  EXPECT_EQ(Boot->RunImage(mImage), EFI_ABORTED);
  EXPECT_FALSE(Boot->Running());
  EXPECT_FALSE(ReachedAfterReturn()) << "ResetSystem returned into the image";
  ASSERT_TRUE(Boot->Reset());
  EXPECT_EQ(Boot->Reset()->Type, EfiResetWarm);
  EXPECT_EQ(Boot->Reset()->Data, (std::vector<UINT8>{0x52, 0x53}));
  ASSERT_TRUE(Machine->LastReset());
  EXPECT_TRUE(Boot->Log().Contains("ResetSystem warm"));
  EXPECT_EQ(Boot->Allocations().PoolCount, 0u) << "the ended boot released its memory";
  EXPECT_EQ(Boot->RunImage(mImage), EFI_NOT_READY) << "nothing runs after the reset";

  Reboot();
  EXPECT_TRUE(Boot->Running());
  ASSERT_EQ(Boot->RunImage(mImage), EFI_SUCCESS) << "the mode variable was volatile";
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(EmuImages, ExitFromDeepInsideReturnsItsStatusAndData) {
  SetMode(EMU_TEST_MODE_EXIT);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Boot->LoadImage(mImage, &Image), EFI_SUCCESS);
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  EXPECT_EQ(Bs->StartImage(Image, &Size, &Data), EFI_ABORTED);
  EXPECT_FALSE(ReachedAfterReturn());
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Size, sizeof(u"exit data"));
  EXPECT_EQ(std::u16string(Data), u"exit data");
  EXPECT_EQ(Bs->FreePool(Data), EFI_SUCCESS);
  EXPECT_TRUE(Boot->Running());
  VOID *Loaded = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Loaded), EFI_INVALID_PARAMETER)
      << "an image that failed is unloaded";
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot->Allocations().PoolCount, 0u);
}

TEST_F(EmuImages, LoadImageByFirmwareFilePath) {
  EFI_DEVICE_PATH_PROTOCOL *FvPath = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Boot->FirmwareVolumeHandle(), &gEfiDevicePathProtocolGuid, (VOID **)&FvPath),
            EFI_SUCCESS);
  size_t FvSize = EmuDevicePathSize(FvPath);
  ASSERT_GT(FvSize, END_DEVICE_PATH_LENGTH);
  std::vector<UINT8> File = EmuFileDevicePath(*EmuImageFileGuid(mImage));
  std::vector<UINT8> Path(reinterpret_cast<UINT8 *>(FvPath), reinterpret_cast<UINT8 *>(FvPath) + FvSize - 4);
  Path.insert(Path.end(), File.begin(), File.end());

  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs->LoadImage(TRUE, Boot->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded), EFI_SUCCESS);
  EXPECT_EQ(Loaded->DeviceHandle, Boot->FirmwareVolumeHandle());
  EXPECT_EQ(Loaded->ParentHandle, Boot->CoreImageHandle());
  EXPECT_EQ(Loaded->SystemTable, Boot->SystemTable());
  ASSERT_EQ(EmuDevicePathSize(Loaded->FilePath), File.size());
  EXPECT_EQ(std::memcmp(Loaded->FilePath, File.data(), File.size()), 0);
  EXPECT_NE(Loaded->ImageBase, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageDevicePathProtocolGuid, (VOID **)&Full), EFI_SUCCESS);
  ASSERT_EQ(EmuDevicePathSize(Full), Path.size());
  EXPECT_EQ(std::memcmp(Full, Path.data(), Path.size()), 0);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(EntryCount(), 1u);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER) << "already started";
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded), EFI_SUCCESS)
      << "a driver that started stays loaded";
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_UNSUPPORTED) << "it has no unload function";
}

TEST_F(EmuImages, LoadImageByFilePathNodeAndFailures) {
  std::vector<UINT8> ByName = EmuFilePathDevicePath(u"\\EFI\\Test\\EmuTestImage.efi");
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Bs->LoadImage(FALSE, Boot->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(ByName.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS) << "an image not yet started unloads";
  VOID *Loaded = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Loaded), EFI_INVALID_PARAMETER);

  std::vector<UINT8> Missing = EmuFilePathDevicePath(u"NoSuchImage.efi");
  std::vector<UINT8> UnknownFile = EmuFileDevicePath(EmuTestGuid(0xEE));
  UINT8 NotElf[16] = {'M', 'Z'};
  struct CASE {
    const char *What;
    std::vector<UINT8> *Path;
    VOID *Buffer;
    EFI_HANDLE Parent;
    EFI_STATUS Expected;
  };
  const CASE Cases[] = {
      {"missing file", &Missing, nullptr, Boot->CoreImageHandle(), EFI_NOT_FOUND},
      {"unknown firmware file", &UnknownFile, nullptr, Boot->CoreImageHandle(), EFI_NOT_FOUND},
      {"no path and no buffer", nullptr, nullptr, Boot->CoreImageHandle(), EFI_NOT_FOUND},
      {"a buffer that is no host module", nullptr, NotElf, Boot->CoreImageHandle(), EFI_UNSUPPORTED},
      {"no parent", &ByName, nullptr, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    auto *Path = Case.Path ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Case.Path->data()) : nullptr;
    EXPECT_EQ(Bs->LoadImage(FALSE, Case.Parent, Path, Case.Buffer, Case.Buffer ? sizeof(NotElf) : 0, &Image),
              Case.Expected);
  }
  EXPECT_EQ(Boot->LoadImage("NoSuchImage", &Image), EFI_NOT_FOUND);
}

TEST_F(EmuImages, PoolLeakedByAnImageIsCounted) {
  SetMode(EMU_TEST_MODE_LEAK);
  EMU_ALLOCATION_STATS Before = Boot->Allocations();
  ASSERT_EQ(Boot->RunImage(mImage), EFI_SUCCESS);
  EMU_ALLOCATION_STATS After = Boot->Allocations();
  EXPECT_EQ(After.PoolCount - Before.PoolCount, 1u);
  EXPECT_EQ(After.PoolBytes - Before.PoolBytes, (UINTN)EMU_TEST_LEAK_SIZE);
  EXPECT_EQ(After.PoolBytesByType[EfiBootServicesData] - Before.PoolBytesByType[EfiBootServicesData],
            (UINTN)EMU_TEST_LEAK_SIZE);
}
}  // namespace

namespace {
// The image directory override, the default image order and loading by registered file GUID.
class EmuImageDir : public EmuTest {
protected:
  std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("emu-images-" + std::to_string(::getpid()));
  std::string Saved;
  bool HadSaved = false;

  void SetUp() override {
    std::filesystem::create_directories(Dir);
    if (const char *Old = std::getenv("SETUP_EMU_IMAGE_DIR")) {
      Saved = Old;
      HadSaved = true;
    }
    std::string Source;
    EmuResolveImagePathForTest(Source);
    for (const char *Name : {"SetupPages", "PlatformServices"}) {
      std::filesystem::copy_file(Source, Dir / (std::string(Name) + ".so"));
    }
    ::setenv("SETUP_EMU_IMAGE_DIR", Dir.c_str(), 1);
  }
  void TearDown() override {
    if (HadSaved) {
      ::setenv("SETUP_EMU_IMAGE_DIR", Saved.c_str(), 1);
    } else {
      ::unsetenv("SETUP_EMU_IMAGE_DIR");
    }
    std::filesystem::remove_all(Dir);
  }
  static void EmuResolveImagePathForTest(std::string &Path) {
    Path = (std::filesystem::path(EmuImageDirectory()) / "EmuTestImage.so").string();
    ASSERT_TRUE(std::filesystem::exists(Path)) << Path;
  }
};

TEST_F(EmuImageDir, DefaultImagesAreTheProjectDriversInStartOrderWhetherOrNotTheyExist) {
  EXPECT_EQ(EmuImageDirectory(), Dir.string());
  EXPECT_EQ(EmuDefaultImages(), (std::vector<std::string>{"FirstBoot", "PlatformServices", "PlatformFeatures", "SmmHandlers", "SmbiosRecords", "SetupUi", "SecurityServices", "SetupPages"}));
  EXPECT_EQ(Boot->LoadImage("EmuTestImage", nullptr), EFI_NOT_READY);
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Boot->LoadImage("EmuTestImage", &Image), EFI_NOT_FOUND) << "not in the overriding directory";

  // By the registered file GUID, as a driver finds an application in its own volume.
  std::vector<UINT8> Path = EmuFileDevicePath(*EmuImageFileGuid("SetupPages"));
  ASSERT_EQ(Bs->LoadImage(TRUE, Boot->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Boot->Log().Contains("start SetupPages: EFI_SUCCESS"));
  EFI_GUID Original = *EmuImageFileGuid("PlatformServices");
  EFI_GUID Registered = EmuTestGuid(0x77);
  EmuRegisterImageFile("PlatformServices", Registered);
  Path = EmuFileDevicePath(Registered);
  EXPECT_EQ(Bs->LoadImage(TRUE, Boot->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  EXPECT_TRUE(Boot->Log().Contains("load PlatformServices"));
  EmuRegisterImageFile("PlatformServices", Original);
}
}  // namespace
