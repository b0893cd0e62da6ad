// "System Diagnostics" and the local-media update hand-over through the setup driver's callback,
// the graphics modes around the diagnostics run, the diagnostics application itself, and the
// platform's update service over file systems the test provides.
#include "ActionTestSupport.h"
#include "EmuGraphics.h"

#include "Diagnostics.h"
#include "ImageLibraries.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LocalFirmwareUpdate.h>
#include <Uefi/Protocol/BlockIo.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds the machine profile from the mode list: {{1024, 768}, {1600, 900}} becomes
// {"graphicsModes": [[1024, 768], [1600, 900]]}. An empty list gives an empty array, with which
// the machine is expected to have no graphics output.
std::string ModesJson(const std::vector<std::pair<int, int>> &Modes) {
  std::string Json = "{\"graphicsModes\": [";
  for (size_t Index = 0; Index < Modes.size(); Index++) {
    Json += (Index ? ", [" : "[") + std::to_string(Modes[Index].first) + ", " + std::to_string(Modes[Index].second) + "]";
  }
  return Json + "]}";
}

// A position in Modes is the number by which SetModeCalls names that mode, so {2, 0} reads as a
// switch to the third entry and back to the first.
struct MODE_CASE {
  const char *Name;
  std::vector<std::pair<int, int>> Modes;
  std::vector<UINT32> SetModeCalls;  // what the run switches, in order
};
void PrintTo(const MODE_CASE &Case, std::ostream *Os) { *Os << Case.Name; }

class DiagnosticsModeTest : public PLATFORM_BOOT_TEST, public ::testing::WithParamInterface<MODE_CASE> {
protected:
  void SetUp() override {
    // The base fixture has already created a default machine and started its boot. That boot ends
    // here, before the assignment to Machine destroys the machine it runs on.
    Boot.reset();
    EMU_MACHINE_CONFIG Config;
    Config.ProfileJson = ModesJson(GetParam().Modes);
    Machine = EMU_MACHINE::Create(Config);
    Boot = Machine->StartBoot();
  }
};

// The run happens in the largest mode (widest, then tallest) on a cleared screen; afterwards the
// console is back in the mode it had, whatever size that is, and cleared again.
TEST_P(DiagnosticsModeTest, RunsInTheLargestModeAndGivesTheModeBack) {
  const MODE_CASE &Case = GetParam();
  StartPlatform();
  EMU_GRAPHICS_STATE *Graphics = EmuGraphicsOf(*Boot);
  // Stops the test when the presence of a graphics output does not match the profile; the later
  // checks then need no more than the null test.
  ASSERT_EQ(Graphics != nullptr, !Case.Modes.empty());
  // Registration happens before the allocation snapshot below, so what the driver keeps for its
  // handlers is not counted as left over from the diagnostics run.
  EXPECT_EQ(Select(0x4242), EFI_SUCCESS);  // the driver registers its handlers at its first callback
  // The key has to be queued in advance, because the selection below comes back after the
  // application has ended.
  Boot->Console().QueueText("x");         // the application returns on a key
  EMU_ALLOCATION_STATS Before = Boot->Allocations();
  EXPECT_EQ(Select(0x1001), EFI_SUCCESS);
  // The text is looked up in the whole console output, since the screen itself is cleared by the
  // time the selection returns.
  std::string Text = Boot->ConsoleText();
  EXPECT_NE(Text.find("System Diagnostics"), std::string::npos);
  EXPECT_NE(Text.find("Memory test: 1024 KiB"), std::string::npos) << Text;
  EXPECT_NE(Text.find("PASSED"), std::string::npos);
  // An empty queue shows that the application did take the key.
  EXPECT_EQ(Boot->Console().QueuedKeys(), 0u);
  if (Graphics != nullptr) {
    // The whole list is compared, so a needless switch to the mode already set, or a switch during
    // the platform's start, fails the test as well.
    EXPECT_EQ(Graphics->SetModeCalls, Case.SetModeCalls);
    EXPECT_EQ(Graphics->Mode.Mode, 0u);
  }
  // The screen is cleared after the run; nothing the driver or the application allocated is left.
  EXPECT_EQ(Boot->Console().Screen().ScreenText().find_first_not_of(" \n"), std::string::npos);
  EXPECT_EQ(Boot->Allocations().PoolCount, Before.PoolCount);
  EXPECT_EQ(Boot->Allocations().PageCount, Before.PageCount);
}

// With 1920x1080 and 1920x1200 the widths tie and the height decides for mode 2. In the second
// profile 2560x1440 is mode 1, and the way back leads to mode 0, here 800x600. When mode 0 is
// already the largest, no switch is made in either direction.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DiagnosticsModeTest,
    ::testing::Values(
        MODE_CASE{"SameWidthTallerWins", {{1024, 768}, {1920, 1080}, {1920, 1200}, {1280, 1024}}, {2, 0}},
        MODE_CASE{"BackToASetupModeThatIsNot1024x768", {{800, 600}, {2560, 1440}, {1024, 768}}, {1, 0}},
        MODE_CASE{"NoSwitchWhenAlreadyLargest", {{1920, 1080}, {1024, 768}}, {}},
        MODE_CASE{"NoGraphicsOutput", {}, {}}),
    [](const ::testing::TestParamInfo<MODE_CASE> &Info) { return Info.param.Name; });

// An image directory without the diagnostics application: the load fails, the handler says so,
// and the console still went to the largest mode and back.
TEST(DiagnosticsLaunch, MissingApplicationIsReportedAndTheModeStillComesBack) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directories.
  fs::path Images = fs::temp_directory_path() / ("bootpolicy-images-" + std::to_string(::getpid()));
  fs::create_directories(Images);
  for (const std::string &Name : EmuDefaultImages()) {
    // The default images alone are linked, so the platform and the setup driver start as usual and
    // the load fails at the diagnostics application.
    fs::create_symlink(fs::path(EmuImageDirectory()) / (Name + ".so"), Images / (Name + ".so"));
  }
  ::setenv("SETUP_EMU_IMAGE_DIR", Images.c_str(), 1);
  {
    // The inner block ends the boot and the machine before the variable is unset and the image
    // directory is removed.
    EMU_MACHINE_CONFIG Config;
    Config.ProfileJson = ModesJson({{1024, 768}, {1600, 900}});
    auto Machine = EMU_MACHINE::Create(Config);
    auto Boot = Machine->StartBoot();
    for (const std::string &Image : EmuDefaultImages()) {
      ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gEfiHiiConfigAccessProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    auto *Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // Starts as a status the test does not expect, so a callback that never finished cannot pass
    // for the expected result.
    EFI_STATUS Status = EFI_ABORTED;
    ASSERT_TRUE(Boot->Call([&] {
      Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 0x1001, EFI_IFR_TYPE_ACTION, &Value, &Request);
    }));
    // The status of the failed load comes back through the callback.
    EXPECT_EQ(Status, EFI_NOT_FOUND);
    // 1600x900 is mode 1, so the list shows the switch made before the load and the return to mode
    // 0 on the failure path.
    EXPECT_EQ(EmuGraphicsOf(*Boot)->SetModeCalls, (std::vector<UINT32>{1, 0}));
  }
  ::unsetenv("SETUP_EMU_IMAGE_DIR");
  fs::remove_all(Images);
}

// ---------------------------------------------------------------------------------------------
// The mode choice against a graphics output of the test's own (sizes the profile cannot give:
// two equal modes, a mode whose query fails).

struct FAKE_GOP {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  // Protocol.Mode is pointed at this member, so the structure has to stay at its address while the
  // protocol is installed.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  // The index is the mode number.
  std::vector<std::optional<std::pair<UINT32, UINT32>>> Sizes;  // nullopt: QueryMode fails
  std::vector<UINT32> SetModeCalls;
};
// The protocol functions below ignore their This pointer and find the test's data here. It points
// to a local of the running test and is set back to null at its end.
FAKE_GOP *gFake = nullptr;

// Answers a mode query from Sizes. The buffer comes from the machine's pool and passes to the
// caller, who must free it; a missed free shows in the pool count that the test compares.
EFI_STATUS EFIAPI FakeQuery(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Number, UINTN *Size,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // A number past the end and an entry without a size fail alike, and neither *Size nor *Info is
  // written.
  if (Number >= gFake->Sizes.size() || !gFake->Sizes[Number]) {
    return EFI_DEVICE_ERROR;
  }
  VOID *Buffer = nullptr;
  // gBS is the test's own copy, set by InitImageLibraries, so this allocation is counted by the
  // emulated boot.
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, sizeof(**Info), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  **Info = {};
  (*Info)->HorizontalResolution = gFake->Sizes[Number]->first;
  (*Info)->VerticalResolution = gFake->Sizes[Number]->second;
  *Size = sizeof(**Info);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Number) {
  // Each call is recorded, even one for the mode already current.
  gFake->SetModeCalls.push_back(Number);
  gFake->Mode.Mode = Number;
  return EFI_SUCCESS;
}

// Current is the mode set before the choice, and the one that the last entry of a non-empty
// SetModeCalls returns to.
struct CHOICE_CASE {
  const char *Name;
  std::vector<std::optional<std::pair<UINT32, UINT32>>> Sizes;
  UINT32 Current;
  std::vector<UINT32> SetModeCalls;
};
void PrintTo(const CHOICE_CASE &Case, std::ostream *Os) { *Os << Case.Name; }

class GraphicsModeChoiceTest : public ::testing::TestWithParam<CHOICE_CASE> {};

TEST_P(GraphicsModeChoiceTest, PicksTheLargestAndFreesEveryQuery) {
  const CHOICE_CASE &Case = GetParam();
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  // Has to come before the functions under test and FakeQuery run, as they are linked into the
  // test and depend on its boot services pointer.
  InitImageLibraries(Boot->CoreImageHandle(), Boot->SystemTable());
  FAKE_GOP Fake;
  gFake = &Fake;
  // The null entry is Blt: choosing and restoring a mode must not draw.
  Fake.Protocol = {FakeQuery, FakeSetMode, nullptr, &Fake.Mode};
  Fake.Sizes = Case.Sizes;
  // Modes whose query fails count too, so the search has to step over them to reach the later
  // ones.
  Fake.Mode.MaxMode = (UINT32)Case.Sizes.size();
  Fake.Mode.Mode = Case.Current;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Boot->BootServices()->InstallMultipleProtocolInterfaces(&Handle, &gEfiGraphicsOutputProtocolGuid,
                                                                    &Fake.Protocol, nullptr),
            EFI_SUCCESS);
  EFI_HANDLE Console = Boot->SystemTable()->ConsoleOutHandle;
  // The choice is made on the graphics output of the console's handle, so the handle carrying the
  // fake takes the console's place until the end of the test.
  Boot->SystemTable()->ConsoleOutHandle = Handle;
  // Taken after the protocol is installed, so that the handle's own allocations are left out of
  // the comparison.
  UINTN PoolBefore = Boot->Allocations().PoolCount;
  // No case has a mode 99, so a match with Current below proves that the function stored the mode.
  UINT32 Previous = 99;
  // Without modes the function returns false, and there is then nothing to restore.
  EXPECT_EQ(SetHighestGraphicsMode(&Previous), !Case.Sizes.empty());
  if (!Case.Sizes.empty()) {
    EXPECT_EQ(Previous, Case.Current);
    RestoreGraphicsMode(Previous);
  }
  EXPECT_EQ(Fake.SetModeCalls, Case.SetModeCalls);
  EXPECT_EQ(Boot->Allocations().PoolCount, PoolBefore);
  Boot->SystemTable()->ConsoleOutHandle = Console;
  gFake = nullptr;
}

using SIZE = std::pair<UINT32, UINT32>;
// Two modes of 1920x1080 leave the first, mode 1, chosen, so a later one must be strictly larger
// to win. 1280x720 beats 1024x768 although it is less tall, as width is compared first. Starting
// from mode 1, the calls are {0, 1}, which shows that the way back leads to the earlier mode and
// not simply to mode 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsModeChoiceTest,
    ::testing::Values(CHOICE_CASE{"EqualModesKeepTheFirst", {SIZE{800, 600}, SIZE{1920, 1080}, SIZE{1920, 1080}}, 0, {1, 0}},
                      CHOICE_CASE{"FailedQueryIsSkipped", {SIZE{1024, 768}, std::nullopt, SIZE{1280, 720}}, 0, {2, 0}},
                      CHOICE_CASE{"BackToTheModeItHad", {SIZE{3840, 2160}, SIZE{1024, 768}}, 1, {0, 1}},
                      CHOICE_CASE{"NoModes", {}, 0, {}}),
    [](const ::testing::TestParamInfo<CHOICE_CASE> &Info) { return Info.param.Name; });

// ---------------------------------------------------------------------------------------------
// The diagnostics application alone.

TEST(SystemDiagnosticsApp, ShowsTheSummariesAndTheMemoryTestAndReturnsOnAKey) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  // Run first so that the application has SMBIOS data to summarise.
  ASSERT_EQ(Boot->RunImage("SmbiosRecords"), EFI_SUCCESS);
  Boot->Console().QueueText("q");
  EMU_ALLOCATION_STATS Before = Boot->Allocations();
  EXPECT_EQ(Boot->RunImage("SystemDiagnostics"), EFI_SUCCESS);
  // Run without the driver, the application leaves its text standing, so the screen itself can be
  // searched here.
  std::string Screen = Boot->Console().Screen().ScreenText();
  EXPECT_NE(Screen.find("System Diagnostics"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Memory map: "), std::string::npos) << Screen;
  // The default profile's CPUID leaf 1: 16 logical processors; the emulator has no MP services.
  EXPECT_NE(Screen.find("Processors: 16 (16 enabled, CPUID)"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Processor: GenuineIntel"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("SMBIOS 3."), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Memory test: 1024 KiB at 0x"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("0 bytes wrong: PASSED"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Press any key to return."), std::string::npos) << Screen;
  EXPECT_EQ(Boot->Console().QueuedKeys(), 0u);
  EXPECT_EQ(Boot->Allocations().PageCount, Before.PageCount);
}

// ---------------------------------------------------------------------------------------------
// The local-media update: the hand-over and the platform's service.

struct FAKE_VOLUME {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_FILE_PROTOCOL Root;
  EFI_FILE_PROTOCOL File;
  // No value means that the volume lacks the file; 0 is a file that exists and is empty.
  std::optional<UINT64> FileSize;  // the update file, if any
  bool FileIsDirectory = false;
  // Counts the root and the file together: each successful open adds one, each close takes one
  // away.
  int OpenHandles = 0;
};
// Lets the protocol functions get from the This pointer they receive to its volume. The pointers
// do not own the volumes; the fixture does.
std::vector<FAKE_VOLUME *> gVolumes;

// A volume has one root and one file object, so comparing addresses is enough to identify it.
FAKE_VOLUME *VolumeOfFile(EFI_FILE_PROTOCOL *File) {
  for (FAKE_VOLUME *Volume : gVolumes) {
    if (File == &Volume->Root || File == &Volume->File) {
      return Volume;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64) {
  FAKE_VOLUME *Volume = VolumeOfFile(This);
  // Opens start at the root and for reading; an attempt to open for writing gets an error, which
  // would change the result the test expects.
  if (Volume == nullptr || This != &Volume->Root || Mode != EFI_FILE_MODE_READ) {
    return EFI_INVALID_PARAMETER;
  }
  // The path has to come whole, in a single open and in this spelling. Opening \FWUPDATE first and
  // the file from there would not find it.
  if (!Volume->FileSize || std::u16string(Name) != u"\\FWUPDATE\\FIRMWARE.BIN") {
    return EFI_NOT_FOUND;
  }
  Volume->OpenHandles++;
  *New = &Volume->File;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  VolumeOfFile(This)->OpenHandles--;
  return EFI_SUCCESS;
}
// Follows the usual two calls: a buffer that is too small yields the needed size, and a second
// call with that size gets the data.
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  FAKE_VOLUME *Volume = VolumeOfFile(This);
  if (!EmuGuidEqual(*Type, gEfiFileInfoGuid) || This != &Volume->File) {
    return EFI_UNSUPPORTED;
  }
  const std::u16string Name = u"FIRMWARE.BIN";
  // The name has 12 characters and a terminator, 26 bytes, counted from the offset of FileName
  // because the name is stored at the end of the structure.
  UINTN Needed = OFFSET_OF(EFI_FILE_INFO, FileName) + (Name.size() + 1) * sizeof(CHAR16);
  if (*Size < Needed || Buffer == nullptr) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  // The size is present here, since FileOpen hands out the file object only when the volume has
  // one.
  Info->FileSize = *Volume->FileSize;
  Info->Attribute = Volume->FileIsDirectory ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  for (FAKE_VOLUME *Volume : gVolumes) {
    if (This == &Volume->FileSystem) {
      // The root counts as an open handle as well, so the service has to close it even on a volume
      // without the file.
      Volume->OpenHandles++;
      *Root = &Volume->Root;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

struct VOLUME_SETTING {
  bool Removable;
  std::optional<UINT64> FileSize;
  bool FileIsDirectory = false;
};

// Volumes are installed in the order given. Shown is a part of the message that must be on the
// screen afterwards.
struct UPDATE_CASE {
  const char *Name;
  std::vector<VOLUME_SETTING> Volumes;
  EFI_STATUS Expected;
  const char *Shown;
};
void PrintTo(const UPDATE_CASE &Case, std::ostream *Os) { *Os << Case.Name; }

class LocalFirmwareUpdateTest : public PLATFORM_BOOT_TEST, public ::testing::WithParamInterface<UPDATE_CASE> {
protected:
  // Runs before the fixture's members are destroyed, so the list does not keep pointers to freed
  // volumes.
  void TearDown() override { gVolumes.clear(); }
  // Held by pointer, because the installed protocols and the Media link refer to addresses inside
  // a volume, which must not move when the vector grows.
  std::vector<std::unique_ptr<FAKE_VOLUME>> Volumes;
};

// The service looks at removable media only, reports what it found and touches nothing: no
// variable, no CMOS byte changes.
TEST_P(LocalFirmwareUpdateTest, FindsTheFileOnlyOnRemovableMedia) {
  const UPDATE_CASE &Case = GetParam();
  // The platform starts before the volumes exist, so the service has to search for file systems
  // when it is called.
  StartPlatform();
  for (const VOLUME_SETTING &Setting : Case.Volumes) {
    auto Volume = std::make_unique<FAKE_VOLUME>();
    Volume->FileSystem = {0x00010000, OpenVolume};
    Volume->Media = {};
    Volume->Media.RemovableMedia = Setting.Removable;
    Volume->Media.MediaPresent = TRUE;
    Volume->Media.BlockSize = 512;
    Volume->BlockIo = {};
    Volume->BlockIo.Media = &Volume->Media;
    Volume->Root = {};
    Volume->Root.Revision = EFI_FILE_PROTOCOL_REVISION;
    Volume->Root.Open = FileOpen;
    Volume->Root.Close = FileClose;
    // The file takes over open and close from the root and gets its own information function next;
    // the root's GetInfo stays null.
    Volume->File = Volume->Root;
    Volume->File.GetInfo = FileGetInfo;
    Volume->FileSize = Setting.FileSize;
    Volume->FileIsDirectory = Setting.FileIsDirectory;
    // A null handle asks for a new one, so each volume has its own handle carrying both protocols,
    // and the file system can be matched with the medium it lies on.
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Boot->BootServices()->InstallMultipleProtocolInterfaces(&Handle, &gEfiSimpleFileSystemProtocolGuid,
                                                                      &Volume->FileSystem, &gEfiBlockIoProtocolGuid,
                                                                      &Volume->BlockIo, nullptr),
              EFI_SUCCESS);
    // The plain pointer is taken before the move below, which leaves Volume empty.
    gVolumes.push_back(Volume.get());
    Volumes.push_back(std::move(Volume));
  }
  // Both snapshots are taken after the platform's start, whose own writes do not count.
  auto Cmos = Machine->ExtendedCmos();
  size_t VariableCount = Machine->Variables().All().size();
  // Answers the wait for a key after the message; the empty queue below shows that it was read.
  Boot->Console().QueueText(" ");
  EXPECT_EQ(Select(0x1002), Case.Expected);
  EXPECT_NE(Boot->Console().Screen().ScreenText().find(Case.Shown), std::string::npos)
      << Boot->Console().Screen().ScreenText();
  // Expected in every case, whether or not a file was found.
  EXPECT_NE(Boot->Console().Screen().ScreenText().find("changed"), std::string::npos);
  EXPECT_EQ(Boot->Console().QueuedKeys(), 0u);
  EXPECT_EQ(Machine->ExtendedCmos(), Cmos);
  EXPECT_EQ(Machine->Variables().All().size(), VariableCount);
  for (auto &Volume : Volumes) {
    EXPECT_EQ(Volume->OpenHandles, 0) << "every file opened is closed";
  }
}

// In the second case the first removable volume lacks the file and the search must go on to the
// next, where 4096 bytes are reported. The fixed disk holds the file and still counts as nothing
// found. The directory opens successfully under the right name, so its attribute alone rules it
// out.
INSTANTIATE_TEST_SUITE_P(
    Media, LocalFirmwareUpdateTest,
    ::testing::Values(
        UPDATE_CASE{"OnARemovableMedium", {{true, 1048576}}, EFI_SUCCESS, "FIRMWARE.BIN found (1048576 bytes)"},
        UPDATE_CASE{"OnTheSecondRemovableMedium", {{true, std::nullopt}, {true, 4096}}, EFI_SUCCESS,
                    "(4096 bytes)"},
        UPDATE_CASE{"OnlyOnAFixedDisk", {{false, 4096}}, EFI_NOT_FOUND, "No update file"},
        UPDATE_CASE{"RemovableWithoutTheFile", {{true, std::nullopt}}, EFI_NOT_FOUND, "No update file"},
        UPDATE_CASE{"ADirectoryOfThatName", {{true, 0, true}}, EFI_NOT_FOUND, "No update file"},
        UPDATE_CASE{"NoFileSystemAtAll", {}, EFI_NOT_FOUND, "No update file"}),
    [](const ::testing::TestParamInfo<UPDATE_CASE> &Info) { return Info.param.Name; });

TEST_F(PLATFORM_BOOT_TEST, LocalFirmwareUpdateWithoutTheServiceIsNotFound) {
  // Hidden before the platform starts, so the driver does not find the service when the entry is
  // selected and returns that as its status.
  Machine->Faults().HideProtocol(gLocalFirmwareUpdateProtocolGuid);
  StartPlatform();
  EXPECT_EQ(Select(0x1002), EFI_NOT_FOUND);
}

}  // namespace
