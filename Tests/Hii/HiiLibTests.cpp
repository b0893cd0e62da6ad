// HiiLib against the emulator's HII protocols: the library is linked into the test and set up
// with the boot's system table, as an image's constructors would.
#include "HiiTestPackages.h"

#include "Emulator.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Uefi/Protocol/FormBrowser2.h>

#include <gtest/gtest.h>

#include "ImageLibraries.h"


namespace {

// Length-prefixed package arrays, as the build emits them for HiiAddPackages.
BYTES PackageArray(std::initializer_list<BYTES> Packages) {
  BYTES Out(4);
  for (const BYTES &Package : Packages) {
    Out.insert(Out.end(), Package.begin(), Package.end());
  }
  UINT32 Length = (UINT32)Out.size();
  std::memcpy(Out.data(), &Length, 4);
  return Out;
}

// English stores 1-3; German omits 3.
const BYTES kEnglish = MakeStringPackage("en-US", {{1, u"English"}, {2, u"Hello"}, {3, u"Only English"}});
const BYTES kGerman = MakeStringPackage("de-DE", {{1, u"Deutsch"}, {2, u"Hallo"}}, 3);
const BYTES kStrings = PackageArray({kEnglish, kGerman});
const BYTES kFormPackage = MakeFormPackage();
const BYTES kForms = PackageArray({kFormPackage});

class HiiLibTest : public ::testing::Test {
protected:
  void SetUp() override {
    mMachine = EMU_MACHINE::Create();
    mBoot = mMachine->StartBoot();
    EFI_SYSTEM_TABLE *SystemTable = mBoot->SystemTable();
    InitImageLibraries(mBoot->CoreImageHandle(), SystemTable);
    mDatabase = EmuHiiDatabase(*mBoot);
    ASSERT_NE(mDatabase, nullptr);
    mPoolBlocks = mBoot->Allocations().PoolCount;
  }

  void TearDown() override {
    // Everything HiiLib allocated for itself is freed again.
    EXPECT_EQ(mBoot->Allocations().PoolCount, mPoolBlocks);
  }

  void SetPlatformLang(const char *Language) {
    EFI_STATUS Status = mBoot->RuntimeServices()->SetVariable(
        (CHAR16 *)u"PlatformLang", &gEfiGlobalVariableGuid,
        EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE,
        Language == nullptr ? 0 : std::strlen(Language) + 1, (VOID *)Language);
    ASSERT_TRUE(Status == EFI_SUCCESS || (Language == nullptr && Status == EFI_NOT_FOUND));
  }

  // HiiGetString as text; "(null)" when it returns NULL. Frees the pool copy.
  std::u16string GetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char *Language) {
    EFI_STRING String = HiiGetString(Handle, Id, Language);
    if (String == nullptr) {
      return u"(null)";
    }
    std::u16string Text = String;
    FreePool(String);
    return Text;
  }

  std::vector<EFI_HII_HANDLE> Handles(const EFI_GUID *Guid) {
    EFI_HII_HANDLE *Array = HiiGetHiiHandles(Guid);
    std::vector<EFI_HII_HANDLE> Out;
    if (Array != nullptr) {
      for (EFI_HII_HANDLE *Entry = Array; *Entry != nullptr; Entry++) {
        Out.push_back(*Entry);
      }
      FreePool(Array);
    }
    return Out;
  }

  EFI_HII_HANDLE AddStrings(const EFI_GUID &Guid) { return HiiAddPackages(&Guid, nullptr, kStrings.data(), nullptr); }

  std::unique_ptr<EMU_MACHINE> mMachine;
  std::unique_ptr<EMU_BOOT> mBoot;
  EMU_HII_DATABASE *mDatabase = nullptr;
  UINTN mPoolBlocks = 0;
};

TEST_F(HiiLibTest, AddPackagesJoinsTheArraysUnderOneHeader) {
  BYTES DevicePath = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  DevicePath.insert(DevicePath.end(), 16, 0x5A);
  DevicePath.insert(DevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(mBoot->BootServices()->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                            DevicePath.data()),
            EFI_SUCCESS);
  EFI_HII_HANDLE Handle = HiiAddPackages(&kListGuidA, Driver, kStrings.data(), kForms.data(), nullptr);
  ASSERT_NE(Handle, nullptr);
  EMU_HII_PACKAGE_LIST *List = mDatabase->Find(Handle);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->Export(), MakePackageList(kListGuidA, {kEnglish, kGerman, kFormPackage,
                                                          MakeTestPackage(EFI_HII_PACKAGE_DEVICE_PATH, DevicePath)}));
  EXPECT_EQ(List->DriverHandle, Driver);
}

TEST_F(HiiLibTest, AddPackagesReturnsNullWhenTheDatabaseRefuses) {
  BYTES Broken = kEnglish;
  Broken.back() = EFI_HII_SIBT_SKIP2;  // no SIBT_END any more
  BYTES Array = PackageArray({Broken});
  EXPECT_EQ(HiiAddPackages(&kListGuidA, nullptr, Array.data(), nullptr), nullptr);
  EXPECT_EQ(HiiAddPackages(nullptr, nullptr, kStrings.data(), nullptr), nullptr);
  EXPECT_TRUE(mDatabase->Lists().empty());
}

TEST_F(HiiLibTest, GetHiiHandlesFiltersByPackageListGuid) {
  EFI_HII_HANDLE A1 = AddStrings(kListGuidA);
  EFI_HII_HANDLE B = AddStrings(kListGuidB);
  EFI_HII_HANDLE A2 = HiiAddPackages(&kListGuidA, nullptr, kForms.data(), nullptr);
  EXPECT_EQ(Handles(nullptr), (std::vector<EFI_HII_HANDLE>{A1, B, A2}));
  EXPECT_EQ(Handles(&kListGuidA), (std::vector<EFI_HII_HANDLE>{A1, A2}));
  EXPECT_EQ(Handles(&kListGuidB), (std::vector<EFI_HII_HANDLE>{B}));
  EXPECT_EQ(HiiGetHiiHandles(&kListGuidC), nullptr);
  HiiRemovePackages(B);
  EXPECT_EQ(Handles(nullptr), (std::vector<EFI_HII_HANDLE>{A1, A2}));
  HiiRemovePackages(A1);
  HiiRemovePackages(A2);
  EXPECT_EQ(HiiGetHiiHandles(nullptr), nullptr);
}

// IFR for the varstore list: a formset opcode (with its scope), varstores, END.
BYTES FormsetOpcode() {
  BYTES Op = {EFI_IFR_FORM_SET_OP, 0x80 | 23};
  Op.resize(23, 0);
  return Op;
}
BYTES VarstoreOpcode(UINT8 GuidByte, UINT16 Size, const std::string &Name, UINT8 Op = EFI_IFR_VARSTORE_OP) {
  BYTES Out = {Op, (UINT8)(22 + Name.size() + 1)};
  Out.resize(18, GuidByte);
  Out.insert(Out.end(), {1, 0, (UINT8)Size, (UINT8)(Size >> 8)});
  Out.insert(Out.end(), Name.begin(), Name.end());
  Out.push_back(0);
  return Out;
}
BYTES Join(std::initializer_list<BYTES> Parts) {
  BYTES Out;
  for (const BYTES &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// One entry per (name, GUID) over every list, in first appearance, the first size kept; only
// the first forms package with a formset counts, only EFI_IFR_VARSTORE, and a walk stops at an
// opcode that does not fit.
TEST_F(HiiLibTest, BufferVarstoresOfEveryListOncePerNameAndGuid) {
  const BYTES End = {0x29, 0x02};
  BYTES A = Join({FormsetOpcode(), VarstoreOpcode(0xA1, 4, "Alpha"), VarstoreOpcode(0xB1, 6, "Beta"),
                  VarstoreOpcode(0xA1, 8, "Efi", 0x26), End});
  BYTES Ignored = Join({FormsetOpcode(), VarstoreOpcode(0xC1, 2, "SecondPackage"), End});
  BYTES NoFormset = Join({VarstoreOpcode(0xD1, 2, "BeforeAnyFormset"), End});
  BYTES B = Join({FormsetOpcode(), VarstoreOpcode(0xA1, 9, "Alpha"), VarstoreOpcode(0xA1, 3, "alpha"),
                  VarstoreOpcode(0xA2, 5, "Alpha"), {EFI_IFR_VARSTORE_OP, 0x7F, 0}});
  EFI_HII_HANDLE First = HiiAddPackages(&kListGuidA, nullptr, kStrings.data(),
                                        PackageArray({MakeFormPackage(A), MakeFormPackage(Ignored)}).data(), nullptr);
  EFI_HII_HANDLE Second = HiiAddPackages(&kListGuidB, nullptr,
                                         PackageArray({MakeFormPackage(NoFormset), MakeFormPackage(B)}).data(), nullptr);
  EFI_HII_HANDLE StringsOnly = HiiAddPackages(&kListGuidA, nullptr, kStrings.data(), nullptr);
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  ASSERT_NE(StringsOnly, nullptr);

  HII_BUFFER_VARSTORE *List = nullptr;
  UINTN Count = 99;
  ASSERT_EQ(HiiListBufferVarstores(&List, &Count), EFI_SUCCESS);
  struct SEEN {
    UINT8 GuidByte;
    std::u16string Name;
    UINT16 Size;
    EFI_HII_HANDLE Handle;
    bool operator==(const SEEN &) const = default;
  };
  std::vector<SEEN> Seen;
  for (UINTN Index = 0; Index < Count; Index++) {
    Seen.push_back({List[Index].Guid.Data4[7], List[Index].Name, List[Index].Size, List[Index].HiiHandle});
  }
  HiiFreeBufferVarstores(List, Count);
  EXPECT_EQ(Seen, (std::vector<SEEN>{{0xA1, u"Alpha", 4, First},
                                     {0xB1, u"Beta", 6, First},
                                     {0xA1, u"alpha", 3, Second},
                                     {0xA2, u"Alpha", 5, Second}}));
}

TEST_F(HiiLibTest, NoFormsetNoVarstores) {
  ASSERT_NE(HiiAddPackages(&kListGuidA, nullptr, kStrings.data(), nullptr), nullptr);
  HII_BUFFER_VARSTORE *List = (HII_BUFFER_VARSTORE *)1;
  UINTN Count = 99;
  EXPECT_EQ(HiiListBufferVarstores(&List, &Count), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Count, 0u);
}

TEST_F(HiiLibTest, GetStringFollowsPlatformLangAndFallsBackToTheFirstLanguage) {
  EFI_HII_HANDLE Handle = AddStrings(kListGuidA);
  struct CASE {
    const char *PlatformLang;  // nullptr: the variable does not exist
    const char *Language;      // the argument
    EFI_STRING_ID Id;
    std::u16string Expected;
  } Cases[] = {
      {nullptr, nullptr, 2, u"Hello"},           // no PlatformLang: the first language
      {"de-DE", nullptr, 2, u"Hallo"},
      {"de-DE", nullptr, 3, u"Only English"},    // German omits it: the first language
      {"de", nullptr, 1, u"Deutsch"},            // primary language
      {"fr-FR", nullptr, 2, u"Hello"},           // not in the list: the first language
      {"de-DE", nullptr, 4, u"(null)"},          // in no language
      {"de-DE", "en-US", 2, u"Hello"},           // an explicit language wins
      {nullptr, "de-DE", 2, u"Hallo"},
      {nullptr, "de-DE", 3, u"(null)"},          // explicit: no fallback for an omitted id
      {nullptr, "ja-JP", 1, u"English"},         // explicit but unknown: the first language
  };
  for (const CASE &Case : Cases) {
    SetPlatformLang(Case.PlatformLang);
    EXPECT_EQ(GetString(Handle, Case.Id, Case.Language), Case.Expected)
        << (Case.PlatformLang ? Case.PlatformLang : "-") << " " << (Case.Language ? Case.Language : "-") << " "
        << Case.Id;
  }
  SetPlatformLang(nullptr);
  EXPECT_EQ(HiiGetString(nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(HiiGetString(Handle, 0, nullptr), nullptr);
}

TEST_F(HiiLibTest, SetStringInOneLanguageOrAll) {
  EFI_HII_HANDLE Handle = AddStrings(kListGuidA);
  EXPECT_EQ(HiiSetString(Handle, 2, (EFI_STRING)u"Servus", "de-DE"), 2);
  EXPECT_EQ(GetString(Handle, 2, "de-DE"), u"Servus");
  EXPECT_EQ(GetString(Handle, 2, "en-US"), u"Hello");

  EXPECT_EQ(HiiSetString(Handle, 2, (EFI_STRING)u"Both", nullptr), 2);
  EXPECT_EQ(GetString(Handle, 2, "de-DE"), u"Both");
  EXPECT_EQ(GetString(Handle, 2, "en-US"), u"Both");

  // German omits 3: the languages that store it are set.
  EXPECT_EQ(HiiSetString(Handle, 3, (EFI_STRING)u"Changed", nullptr), 3);
  EXPECT_EQ(GetString(Handle, 3, "en-US"), u"Changed");
  EXPECT_EQ(GetString(Handle, 3, "de-DE"), u"(null)");
  // No language stores 9.
  EXPECT_EQ(HiiSetString(Handle, 9, (EFI_STRING)u"x", nullptr), 0);

  // Id 0: a new string in every language.
  EFI_STRING_ID Id = HiiSetString(Handle, 0, (EFI_STRING)u"Fresh", nullptr);
  EXPECT_EQ(Id, 4);
  EXPECT_EQ(GetString(Handle, Id, "en-US"), u"Fresh");
  EXPECT_EQ(GetString(Handle, Id, "de-DE"), u"Fresh");
  EXPECT_EQ(HiiSetString(Handle, 2, nullptr, nullptr), 0);
}

TEST_F(HiiLibTest, SupportedLanguagesInPackageOrder) {
  EFI_HII_HANDLE Handle = AddStrings(kListGuidA);
  CHAR8 *Languages = HiiGetSupportedLanguages(Handle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;de-DE");
  FreePool(Languages);
  EXPECT_EQ(HiiGetSupportedLanguages(nullptr), nullptr);
}

TEST_F(HiiLibTest, ServicesLibLocatesWhatThePlatformHas) {
  EXPECT_EQ(gHiiDatabase, mDatabase->DatabaseProtocol());
  EXPECT_EQ(gHiiString, mDatabase->StringProtocol());
  mMachine->Faults().HideProtocol(gEfiHiiDatabaseProtocolGuid);
  EXPECT_EQ(UefiHiiServicesLibConstructor(mBoot->CoreImageHandle(), mBoot->SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gHiiDatabase, nullptr);
  EXPECT_EQ(gHiiString, mDatabase->StringProtocol());
  // Without the database nothing can be added or listed.
  EXPECT_EQ(AddStrings(kListGuidA), nullptr);
  EXPECT_EQ(HiiGetHiiHandles(nullptr), nullptr);
  mMachine->Faults().UnhideProtocol(gEfiHiiDatabaseProtocolGuid);
}

TEST_F(HiiLibTest, BrowserDataNeedsTheFormBrowser) {
  mMachine->Faults().HideProtocol(gEfiFormBrowser2ProtocolGuid);
  UINT8 Buffer[4] = {1, 2, 3, 4};
  EXPECT_FALSE(HiiGetBrowserData(&kListGuidA, u"Setup", sizeof(Buffer), Buffer));
  EXPECT_FALSE(HiiSetBrowserData(&kListGuidA, u"Setup", sizeof(Buffer), Buffer, nullptr));
}

}  // namespace

namespace {

// A browser holding one storage as its <ConfigResp> body, and a config router that records what
// it is asked; together they show how HiiLib frames the strings it exchanges with them.
struct FAKE_BROWSER {
  EFI_FORM_BROWSER2_PROTOCOL Protocol;
  std::u16string Body;
  std::u16string Taken;
  std::u16string Name;
} mBrowser;

struct FAKE_ROUTING {
  EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
  std::u16string ConfigResp;
  std::u16string Request;
  std::vector<UINT8> Block;
} mRouting;

EFI_STATUS EFIAPI FakeBrowserCallback(IN CONST EFI_FORM_BROWSER2_PROTOCOL *, IN OUT UINTN *Size, IN OUT EFI_STRING Data,
                                      IN BOOLEAN Retrieve, IN CONST EFI_GUID *, IN CONST CHAR16 *Name) {
  mBrowser.Name = Name == nullptr ? u"" : Name;
  EXPECT_NE(Data, nullptr) << "OVMF's browser refuses a NULL buffer, even for the size";
  if (!Retrieve) {
    mBrowser.Taken = Data;
    return EFI_SUCCESS;
  }
  UINTN Needed = (mBrowser.Body.size() + 1) * sizeof(CHAR16);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, mBrowser.Body.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeConfigToBlock(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, IN CONST EFI_STRING ConfigResp,
                                    IN OUT UINT8 *Block, IN OUT UINTN *BlockSize, OUT EFI_STRING *) {
  mRouting.ConfigResp = ConfigResp;
  std::memcpy(Block, mRouting.Block.data(), std::min<size_t>(*BlockSize, mRouting.Block.size()));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBlockToConfig(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, IN CONST EFI_STRING ConfigRequest,
                                    IN CONST UINT8 *Block, IN CONST UINTN BlockSize, OUT EFI_STRING *Config,
                                    OUT EFI_STRING *) {
  mRouting.Request = ConfigRequest;
  mRouting.Block.assign(Block, Block + BlockSize);
  std::u16string Answer = mRouting.Request + u"&VALUE=04030201";
  *Config = static_cast<EFI_STRING>(AllocateCopyPool((Answer.size() + 1) * sizeof(CHAR16), Answer.c_str()));
  return EFI_SUCCESS;
}

const std::u16string kHdr = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

class HiiLibBrowserTest : public HiiLibTest {
protected:
  void SetUp() override {
    HiiLibTest::SetUp();
    mBrowser = {};
    mBrowser.Protocol.BrowserCallback = FakeBrowserCallback;
    mRouting = {};
    mRouting.Protocol.ConfigToBlock = FakeConfigToBlock;
    mRouting.Protocol.BlockToConfig = FakeBlockToConfig;
    // The fake stands in for the emulator's own browser.
    VOID *Own = nullptr;
    EFI_HANDLE OwnHandle = nullptr;
    UINTN OwnSize = sizeof(OwnHandle);
    if (mBoot->BootServices()->LocateHandle(ByProtocol, &gEfiFormBrowser2ProtocolGuid, nullptr, &OwnSize, &OwnHandle) ==
            EFI_SUCCESS &&
        mBoot->BootServices()->HandleProtocol(OwnHandle, &gEfiFormBrowser2ProtocolGuid, &Own) == EFI_SUCCESS) {
      ASSERT_EQ(mBoot->BootServices()->UninstallProtocolInterface(OwnHandle, &gEfiFormBrowser2ProtocolGuid, Own),
                EFI_SUCCESS);
    }
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(mBoot->BootServices()->InstallProtocolInterface(&Handle, &gEfiFormBrowser2ProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, &mBrowser.Protocol),
              EFI_SUCCESS);
    gHiiConfigRouting = &mRouting.Protocol;
  }
};

TEST_F(HiiLibBrowserTest, GetBrowserDataFramesTheBrowsersBody) {
  mBrowser.Body = u"OFFSET=0&WIDTH=2&VALUE=3412";
  mRouting.Block = {0x12, 0x34};
  UINT8 Buffer[2] = {};
  EXPECT_TRUE(HiiGetBrowserData(&kListGuidA, u"Setup", sizeof(Buffer), Buffer));
  EXPECT_EQ(mBrowser.Name, u"Setup");
  EXPECT_EQ(mRouting.ConfigResp, kHdr + u"&OFFSET=0&WIDTH=2&VALUE=3412");
  EXPECT_EQ(Buffer[0], 0x12);
  EXPECT_EQ(Buffer[1], 0x34);
}

TEST_F(HiiLibBrowserTest, SetBrowserDataHandsTheBodyWithoutHeader) {
  UINT8 Buffer[4] = {1, 2, 3, 4};
  EXPECT_TRUE(HiiSetBrowserData(&kListGuidA, u"Setup", sizeof(Buffer), Buffer, nullptr));
  EXPECT_EQ(mRouting.Request, kHdr + u"&OFFSET=0&WIDTH=4");
  EXPECT_EQ(mRouting.Block, (std::vector<UINT8>{1, 2, 3, 4}));
  EXPECT_EQ(mBrowser.Taken, u"OFFSET=0&WIDTH=4&VALUE=04030201");
  std::vector<UINT8> Large(0x1A2B);
  EXPECT_TRUE(HiiSetBrowserData(&kListGuidA, u"Setup", Large.size(), Large.data(), nullptr));
  EXPECT_EQ(mRouting.Request, kHdr + u"&OFFSET=0&WIDTH=1a2b");
  EXPECT_TRUE(HiiSetBrowserData(&kListGuidA, u"Setup", sizeof(Buffer), Buffer, u"&OFFSET=2&WIDTH=1"));
  EXPECT_EQ(mRouting.Request, kHdr + u"&OFFSET=2&WIDTH=1");
  EXPECT_EQ(mBrowser.Taken, u"OFFSET=2&WIDTH=1&VALUE=04030201");
}

}  // namespace
