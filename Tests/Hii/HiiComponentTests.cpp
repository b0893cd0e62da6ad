// The HII component in an emulated boot: protocol installation, device paths of real handles,
// and what `setup-emu hii list|export|dump` produce.
#include "HiiCommands.h"
#include "HiiTestPackages.h"

#include "Emulator.h"

#include <Uefi/UefiInternalFormRepresentation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <unistd.h>

namespace {

class HiiComponentTest : public ::testing::Test {
protected:
  void SetUp() override {
    mMachine = EMU_MACHINE::Create();
    mBoot = mMachine->StartBoot();
    mDatabase = EmuHiiDatabase(*mBoot);
    ASSERT_NE(mDatabase, nullptr);
  }

  // A new handle carrying a one-node vendor device path.
  EFI_HANDLE HandleWithDevicePath() {
    mDevicePath = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
    for (int Index = 0; Index < 16; Index++) {
      mDevicePath.push_back((UINT8)(0x40 + Index));
    }
    mDevicePath.insert(mDevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(mBoot->BootServices()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, mDevicePath.data()),
              EFI_SUCCESS);
    return Handle;
  }

  EFI_HII_HANDLE Add(const BYTES &List, EFI_HANDLE DriverHandle = nullptr) {
    EFI_HII_DATABASE_PROTOCOL *Db = mDatabase->DatabaseProtocol();
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, AsList(List), DriverHandle, &Handle), EFI_SUCCESS);
    return Handle;
  }

  std::unique_ptr<EMU_MACHINE> mMachine;
  std::unique_ptr<EMU_BOOT> mBoot;
  EMU_HII_DATABASE *mDatabase = nullptr;
  BYTES mDevicePath;
};

const BYTES kStrings = MakeStringPackage("en-US", {{1, u"English"}, {2, u"Hello \"there\""}});

TEST_F(HiiComponentTest, InstallsTheDatabaseAndStringProtocols) {
  VOID *Interface = nullptr;
  EXPECT_EQ(mBoot->BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, mDatabase->DatabaseProtocol());
  EXPECT_EQ(mBoot->BootServices()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, mDatabase->StringProtocol());
}

TEST_F(HiiComponentTest, EveryBootStartsWithAnEmptyDatabase) {
  Add(MakePackageList(kListGuidA, {kStrings}));
  EXPECT_EQ(mDatabase->Lists().size(), 1u);
  mBoot->End();
  mBoot = mMachine->StartBoot();
  EMU_HII_DATABASE *Next = EmuHiiDatabase(*mBoot);
  ASSERT_NE(Next, nullptr);
  EXPECT_TRUE(Next->Lists().empty());
}

TEST_F(HiiComponentTest, TakesTheDevicePathOfARealHandle) {
  EFI_HANDLE Driver = HandleWithDevicePath();
  EFI_HII_HANDLE List = Add(MakePackageList(kListGuidA, {kStrings}), Driver);
  EXPECT_EQ(mDatabase->Find(List)->Export(),
            MakePackageList(kListGuidA, {kStrings, MakeTestPackage(EFI_HII_PACKAGE_DEVICE_PATH, mDevicePath)}));
}

TEST_F(HiiComponentTest, ListShowsListsAndPackages) {
  EFI_HANDLE Driver = HandleWithDevicePath();
  Add(MakePackageList(kListGuidA, {kStrings, MakeFormPackage()}), Driver);
  Add(MakePackageList(kListGuidB, {MakeGuidPackage(kGuidPackageGuid)}));
  EXPECT_EQ(EmuHiiListText(*mBoot, *mDatabase),
            "package list 1: guid 11111111-2222-3333-4444-555555555501, driver " + mBoot->HandleName(Driver) +
                ", length " + std::to_string(20 + kStrings.size() + 8 + 28 + 4) + "\n"
                "  packages: STRINGS FORMS DEVICE_PATH\n"
                "  STRINGS length " + std::to_string(kStrings.size()) + " language en-US strings 2\n"
                "  FORMS length 8\n"
                "  DEVICE_PATH length 28\n"
                "package list 2: guid 11111111-2222-3333-4444-555555555502, length 44\n"
                "  packages: GUID\n"
                "  GUID length 20 guid 9a9a9a9a-1234-5678-9abc-def012345678\n");
}

// With the project's images: each list names its formsets, the image that added it and its
// driver handle with the numbers of the boot log.
TEST(HiiListTest, NamesFormsetsAndImagesAsTheBootLogDoes) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
  }
  EMU_HII_DATABASE *Database = EmuHiiDatabase(*Boot);
  ASSERT_NE(Database, nullptr);
  std::string Text = EmuHiiListText(*Boot, *Database);
  std::string Log = Boot->Log().Text();
  size_t Formsets = 0;
  for (EMU_HII_PACKAGE_LIST *List : Database->Lists()) {
    SCOPED_TRACE(EmuGuidToString(List->Guid));
    size_t Line = Text.find("guid " + EmuGuidToString(List->Guid));
    ASSERT_NE(Line, std::string::npos) << Text;
    std::string Head = Text.substr(Line, Text.find('\n', Line) - Line);
    EXPECT_NE(Head.find(" (" + EmuGuidName(List->Guid) + ")"), std::string::npos) << Head;
    ASSERT_NE(List->RegisteredBy, nullptr);
    std::string Adder = Boot->HandleName(List->RegisteredBy);
    EXPECT_NE(Head.find("added by " + Adder), std::string::npos) << Head;
    EXPECT_NE(Log.find("on " + Adder), std::string::npos) << "the log names the image the same way";
    if (List->DriverHandle != nullptr) {
      std::string Driver = Boot->HandleName(List->DriverHandle);
      EXPECT_NE(Head.find("driver " + Driver + ","), std::string::npos) << Head;
      EXPECT_NE(Log.find("on " + Driver + "\n"), std::string::npos) << Driver;
    }
    Formsets += Head.find(", formset \"") != std::string::npos;
  }
  EXPECT_EQ(Formsets, 4u) << Text;
  for (const char *Title : {"Main", "Security", "Advanced", "UEFI Drivers"}) {
    EXPECT_NE(Text.find(std::string(", formset \"") + Title + "\", added by "), std::string::npos) << Title;
  }
  EXPECT_NE(Text.find("\n  packages: STRINGS x15 FORMS DEVICE_PATH\n"), std::string::npos) << Text;
}

// Every GUID our headers declare has its name in the log's table, and a boot of the project's
// images logs no protocol by a bare GUID.
TEST(GuidNamesTest, EveryDeclaredGuidIsNamed) {
  namespace fs = std::filesystem;
  std::set<std::string> Named;
  for (const auto &[Guid, Name] : EmuGuidNames()) {
    Named.insert(Name);
  }
  size_t Declared = 0;
  for (const char *Folder : {"Include/Protocol", "Include/Guid", "Include/Uefi/Protocol", "Include/Uefi/Guid"}) {
    for (const auto &Entry : fs::directory_iterator(fs::path(PROJECT_SOURCE_DIR) / Folder)) {
      std::ifstream File(Entry.path());
      std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
      const std::string Extern = "extern EFI_GUID ";
      for (size_t At = Text.find(Extern); At != std::string::npos; At = Text.find(Extern, At + 1)) {
        std::string Name = Text.substr(At + Extern.size(), Text.find(';', At) - At - Extern.size());
        EXPECT_EQ(Named.count(Name), 1u) << Name << " in " << Entry.path();
        Declared++;
      }
    }
  }
  EXPECT_GE(Declared, Named.size());
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    Boot->RunImage(Image);
  }
  Boot->SignalEndOfDxe();
  for (const EMU_LOG_ENTRY &Entry : Boot->Log().Entries()) {
    if (Entry.Kind == EMU_LOG_KIND::Protocol || Entry.Kind == EMU_LOG_KIND::ConfigTable ||
        Entry.Kind == EMU_LOG_KIND::Event) {
      // A bare GUID shows as 8-4-4-4-12 hex digits.
      bool Bare = false;
      for (size_t At = Entry.Text.find('-'); At != std::string::npos && !Bare; At = Entry.Text.find('-', At + 1)) {
        Bare = At >= 8 && At + 28 <= Entry.Text.size() && Entry.Text[At + 5] == '-' && Entry.Text[At + 10] == '-' &&
               Entry.Text[At + 15] == '-' && std::isxdigit((unsigned char)Entry.Text[At - 1]);
      }
      EXPECT_FALSE(Bare) << Entry.Text;
    }
  }
}


TEST_F(HiiComponentTest, ExportWritesEachListAndPackage) {
  BYTES Forms = MakeFormPackage();
  BYTES ListBytes = MakePackageList(kListGuidA, {kStrings, Forms});
  Add(ListBytes);
  std::filesystem::path Directory = std::filesystem::temp_directory_path() /
                                    ("hii-export-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + std::to_string((unsigned long)getpid()));
  std::string Error;
  ASSERT_TRUE(EmuHiiExportFiles(*mDatabase, Directory.string(), Error)) << Error;
  auto Read = [](const std::filesystem::path &Path) {
    std::ifstream File(Path, std::ios::binary);
    return BYTES(std::istreambuf_iterator<char>(File), {});
  };
  std::string Base = "list01-11111111-2222-3333-4444-555555555501";
  EXPECT_EQ(Read(Directory / (Base + ".bin")), ListBytes);
  EXPECT_EQ(Read(Directory / (Base + "-pkg01-STRINGS.bin")), kStrings);
  EXPECT_EQ(Read(Directory / (Base + "-pkg02-FORMS.bin")), Forms);
  size_t Files = std::distance(std::filesystem::directory_iterator(Directory), std::filesystem::directory_iterator());
  EXPECT_EQ(Files, 3u);
  std::filesystem::remove_all(Directory);
}

TEST_F(HiiComponentTest, DumpPrintsStringsAndFormsThroughThePackageDumpers) {
  // A formset titled with string 1 and helped by string 2, holding nothing.
  EFI_IFR_FORM_SET FormSet{};
  FormSet.Header.OpCode = EFI_IFR_FORM_SET_OP;
  FormSet.Header.Length = sizeof(FormSet);
  FormSet.Header.Scope = 1;
  FormSet.Guid = kListGuidC;
  FormSet.FormSetTitle = 1;
  FormSet.Help = 2;
  BYTES Ifr(sizeof(FormSet));
  std::memcpy(Ifr.data(), &FormSet, sizeof(FormSet));
  Ifr.insert(Ifr.end(), {EFI_IFR_END_OP, 2});
  Add(MakePackageList(kListGuidA, {kStrings, MakeFormPackage(Ifr)}));
  std::string Text = EmuHiiDumpText(*mDatabase);
  size_t FormSetLine = Text.find("FORM_SET");
  ASSERT_NE(FormSetLine, std::string::npos) << Text;
  std::string Line = Text.substr(FormSetLine, Text.find('\n', FormSetLine) - FormSetLine);
  EXPECT_NE(Line.find("11111111-2222-3333-4444-555555555503"), std::string::npos) << Line;
  EXPECT_NE(Line.find("English"), std::string::npos) << Line;
  EXPECT_NE(Text.find("package list 1: guid 11111111-2222-3333-4444-555555555501"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\"English\""), std::string::npos) << Text;
  EXPECT_NE(Text.find("\"Hello \\\"there\\\"\""), std::string::npos) << Text;
}

}  // namespace

namespace {

TEST(HiiCommand, ListBootsTheDefaultImages) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EmuHiiCommand({"frobnicate"}), 2);
  EXPECT_EQ(EmuHiiCommand({"export"}), 2);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("usage"), std::string::npos);

  ::testing::internal::CaptureStdout();
  int Status = EmuHiiCommand({"list"});
  std::string Text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Status, 0);
  // Every line is a list or one of its packages.
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    std::string Line = Text.substr(Start, End - Start);
    EXPECT_TRUE(Line.rfind("package list ", 0) == 0 || Line.rfind("  ", 0) == 0) << Line;
    Start = End + 1;
  }
  std::vector<std::string> Images = EmuDefaultImages();
  if (std::find(Images.begin(), Images.end(), "SetupPages") != Images.end()) {
    // The "Main" formset's list, with its forms and its device path.
    size_t Main = Text.find("guid 4d2b0b66-3c1e-4115-b810-30ef8669eb08");
    ASSERT_NE(Main, std::string::npos) << Text;
    EXPECT_NE(Text.find("  FORMS length ", Main), std::string::npos);
    EXPECT_NE(Text.find("  DEVICE_PATH length 28", Main), std::string::npos);
  }
}

}  // namespace
