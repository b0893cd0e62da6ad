// The HII config routing protocol of the emulator, called through its UEFI interface: routing by
// GUID, NAME and PATH to fake ConfigAccess drivers, Progress and status for malformed strings,
// the block conversions (byte order, sizes, round trips over the setup varstores), GetAltConfig.
#include "ConfigRouting.h"
#include "HiiTestPackages.h"

#include "ConfigString.h"
#include "Emulator.h"
#include "SetupFormVarstores.h"

#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

// All three varstores that the fixture publishes carry this GUID, so a header is told apart only
// by its NAME and PATH. That is what lets the wrong-name and wrong-path cases fail for one reason
// at a time.
const EFI_GUID kStoreGuid = {0x37807592, 0x733a, 0x4f1b, {0x95, 0x57, 0xf2, 0x2a, 0xf7, 0x43, 0xe8, 0xc2}};
// Belongs to no published varstore, so a header with it can't be routed even when its NAME and
// PATH fit a real driver.
const EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Serves both as the GUID of the form set and as the GUID of each package list built here, so it
// can't tell one list from another.
const EFI_GUID kFormsetGuid = {0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

// Lowercase hex written here, independently of the codec: VALUE is the last byte first.
std::u16string Hex(const std::vector<UINT8> &Bytes, bool Reversed) {
  // With Reversed set, the bytes {2, 3} become "0302", the spelling of a VALUE. Without it they
  // become "0203", the order used for GUID, NAME and PATH.
  std::u16string Out;
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    // Two digits and the terminator that snprintf writes; only the digits are copied.
    char Digits[3];
    std::snprintf(Digits, sizeof(Digits), "%02x", Bytes[Reversed ? Bytes.size() - 1 - Index : Index]);
    Out += (char16_t)Digits[0];
    Out += (char16_t)Digits[1];
  }
  return Out;
}

// Each character becomes four digits with the high byte first, whatever the byte order of the
// host: 'S' (0x0053) gives "0053". The terminator is not part of the result.
std::u16string NameHex(const std::u16string &Name) {
  std::u16string Out;
  for (char16_t Char : Name) {
    Out += Hex({(UINT8)(Char >> 8), (UINT8)Char}, false);
  }
  return Out;
}

// Copies the structure as it lies in memory, so on a little-endian host 0x37807592 starts with the
// bytes 92 75 80 37. The opcodes and the GUID= text are both made from these bytes and therefore
// agree.
BYTES Guid(const EFI_GUID &Value) {
  BYTES Out(sizeof(Value));
  std::memcpy(Out.data(), &Value, sizeof(Value));
  return Out;
}

// FORM_SET { DEFAULTSTOREs, VARSTORE Guid/Name/Size } as one forms package.
BYTES VarstoreForms(const EFI_GUID &StoreGuid, const std::string &Name, UINT16 Size, std::vector<UINT16> Defaults) {
  // The length 23 is 2 bytes of opcode header, 16 of GUID, 2 each for title and help, and 1 of
  // flags. The 0x80 bit opens a scope, which the END opcode at the bottom closes.
  BYTES Ifr = {EFI_IFR_FORM_SET_OP, 0x80 | 23};
  BYTES FormsetGuid = Guid(kFormsetGuid);
  Ifr.insert(Ifr.end(), FormsetGuid.begin(), FormsetGuid.end());
  Ifr.insert(Ifr.end(), {1, 0, 2, 0, 0});  // title, help, flags
  for (UINT16 Id : Defaults) {
    // A fixed 6 bytes: the opcode header, string id 3 as the name, then the default id with its
    // low byte first.
    Ifr.insert(Ifr.end(), {EFI_IFR_DEFAULTSTORE_OP, 6, 3, 0, (UINT8)Id, (UINT8)(Id >> 8)});
  }
  // The 22 fixed bytes are the opcode header (2), the GUID (16), the varstore id (2) and the size
  // (2); the name and its terminator follow, so "Store" gives 28. The top bit of this byte is the
  // scope flag, so a name may have at most 104 characters.
  BYTES Store = {EFI_IFR_VARSTORE_OP, (UINT8)(22 + Name.size() + 1)};
  BYTES StoreGuidBytes = Guid(StoreGuid);
  Store.insert(Store.end(), StoreGuidBytes.begin(), StoreGuidBytes.end());
  // Varstore id 1, then the size, both low byte first.
  Store.insert(Store.end(), {1, 0, (UINT8)Size, (UINT8)(Size >> 8)});
  Store.insert(Store.end(), Name.begin(), Name.end());
  Store.push_back(0);
  Ifr.insert(Ifr.end(), Store.begin(), Store.end());
  Ifr.insert(Ifr.end(), {EFI_IFR_END_OP, 2});
  return MakeFormPackage(Ifr);
}

// A driver's ConfigAccess over a byte buffer, converting with the routing protocol as a real
// driver does; it can be told to fail with a Progress of its own.
struct FAKE_ACCESS {
  // Must stay the first member: the callbacks get a pointer to this protocol and cast it straight
  // to the whole FAKE_ACCESS.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  std::vector<UINT8> Buffer;
  // Every string the driver was handed, in order, by extract and route alike. It is filled before
  // the failure check, so refused calls are recorded too.
  std::vector<std::u16string> Requests;
  // An error status here makes both callbacks return it before they read or change Buffer.
  EFI_STATUS Fail = EFI_SUCCESS;
  // Counted in characters from the start of the string the driver receives, which is only its own
  // part of the caller's string.
  size_t FailAt = 0;
};

EFI_STATUS EFIAPI FakeExtract(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                              OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  // The interface passes This as const, but the fake has to record the request, so the constness
  // is cast away.
  auto *Fake = const_cast<FAKE_ACCESS *>(reinterpret_cast<const FAKE_ACCESS *>(This));
  Fake->Requests.push_back(Request);
  if (EFI_ERROR(Fake->Fail)) {
    *Progress = Request + Fake->FailAt;
    return Fake->Fail;
  }
  // BlockToConfig takes the result before Progress, the reverse of this callback's own parameters.
  // Both have the same type, so the compiler would not notice a swap.
  return Fake->Routing->BlockToConfig(Fake->Routing, Request, Fake->Buffer.data(), Fake->Buffer.size(), Results,
                                      Progress);
}

EFI_STATUS EFIAPI FakeRoute(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Configuration,
                            OUT EFI_STRING *Progress) {
  auto *Fake = const_cast<FAKE_ACCESS *>(reinterpret_cast<const FAKE_ACCESS *>(This));
  Fake->Requests.push_back(Configuration);
  if (EFI_ERROR(Fake->Fail)) {
    *Progress = Configuration + Fake->FailAt;
    return Fake->Fail;
  }
  // ConfigToBlock reads this as the capacity and overwrites it with the offset of the last byte
  // written. A local copy keeps that result away from the buffer's real size.
  UINTN Size = Fake->Buffer.size();
  return Fake->Routing->ConfigToBlock(Fake->Routing, Configuration, Fake->Buffer.data(), &Size, Progress);
}

EFI_STATUS EFIAPI FakeCallback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, IN EFI_BROWSER_ACTION, IN EFI_QUESTION_ID,
                               IN UINT8, IN OUT EFI_IFR_TYPE_VALUE *, OUT EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

// '^' marks where Progress must point; the text without it.
struct MARKED {
  std::u16string Text;
  size_t Mark;  // npos: Progress at the end
};
// Removing the mark moves the next character into its place, so the index found is already right
// for the cleaned text: "ab^cd" gives "abcd" and 2. Only the first '^' is removed, so a text can
// hold one mark.
MARKED Marked(std::u16string Text) {
  size_t Mark = Text.find(u'^');
  if (Mark != std::u16string::npos) {
    Text.erase(Mark, 1);
  }
  return {Text, Mark};
}

// The test framework builds a new fixture for each test, so each starts with its own machine, boot
// and database, and a buffer or list changed in one test can't affect another.
class ConfigRoutingTest : public ::testing::Test {
protected:
  void SetUp() override {
    mMachine = EMU_MACHINE::Create();
    mBoot = mMachine->StartBoot();
    VOID *Interface = nullptr;
    ASSERT_EQ(mBoot->BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface),
              EFI_SUCCESS);
    mRouting = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
    // Makes sure the interface found through boot services is the emulator's own routing object
    // for this boot.
    ASSERT_EQ(mRouting, EmuHiiConfigRouting(*mBoot)->Protocol());
    mDatabase = EmuHiiDatabase(*mBoot);
    // A: "Store" of 8 bytes; B: "Other" of 4 bytes under the same GUID; C: a list without access.
    mA = Driver(0x40, &mAccessA, {1, 2, 3, 4, 5, 6, 7, 0xF8});
    // The order of these calls fixes the index of each path in mPaths, which Header() takes: 0 for
    // A, 1 for B, 2 for C. The seeds are 0x10 apart, so the 16 bytes counted up from each never
    // overlap.
    mB = Driver(0x50, &mAccessB, {0xB0, 0xB1, 0xB2, 0xB3});
    mC = Driver(0x60, nullptr, {});
    // A's list is published first, and tests rely on that when they take Lists().at(0) or compare
    // the order of an export. It is also the only one of the three with default stores.
    Publish(mA, VarstoreForms(kStoreGuid, "Store", 8, {0, 1}));
    Publish(mB, VarstoreForms(kStoreGuid, "Other", 4, {}));
    Publish(mC, VarstoreForms(kStoreGuid, "Lonely", 4, {}));
  }

  // A handle with a vendor device path (its GUID bytes start at Seed) and, when Access is
  // given, a fake ConfigAccess over Buffer.
  EFI_HANDLE Driver(UINT8 Seed, FAKE_ACCESS *Access, std::vector<UINT8> Buffer) {
    // The node length 20 is a 4-byte header and the 16 GUID bytes added below. This reference
    // holds only until the next emplace_back, so it is used within this call alone.
    BYTES &Path = mPaths.emplace_back(BYTES{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0});
    for (int Index = 0; Index < 16; Index++) {
      Path.push_back((UINT8)(Seed + Index));
    }
    // The end node has to be in place before the address is installed, because growing the path
    // afterwards could move its bytes.
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // A null handle asks InstallProtocolInterface to create one. The second install below passes
    // the handle it got back, so both protocols sit on the same device.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(mBoot->BootServices()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, Path.data()),
              EFI_SUCCESS);
    // Without this protocol the handle still has a path and can own a package list, but there is
    // no driver to route to. This is how the "Lonely" varstore comes to be found nowhere.
    if (Access != nullptr) {
      Access->Protocol = {FakeExtract, FakeRoute, FakeCallback};
      Access->Routing = mRouting;
      Access->Buffer = std::move(Buffer);
      EXPECT_EQ(mBoot->BootServices()->InstallProtocolInterface(&Handle, &gEfiHiiConfigAccessProtocolGuid,
                                                                EFI_NATIVE_INTERFACE, &Access->Protocol),
                EFI_SUCCESS);
    }
    return Handle;
  }

  // The handle ties the list to its device: routing compares PATH with the path installed on it
  // and sends the string to the ConfigAccess found there.
  void Publish(EFI_HANDLE Handle, const BYTES &Forms) {
    EFI_HII_DATABASE_PROTOCOL *Db = mDatabase->DatabaseProtocol();
    EFI_HII_HANDLE List = nullptr;
    BYTES Bytes = MakePackageList(kFormsetGuid, {Forms});
    ASSERT_EQ(Db->NewPackageList(Db, AsList(Bytes), Handle, &List), EFI_SUCCESS);
  }

  std::u16string PathHex(size_t Index) { return Hex(mPaths.at(Index), false); }
  // GUID, name and path are chosen separately, so a test can pair one driver's varstore with
  // another driver's path.
  std::u16string Header(const EFI_GUID &StoreGuid, const std::u16string &Name, size_t Path) {
    return u"GUID=" + Hex(Guid(StoreGuid), false) + u"&NAME=" + NameHex(Name) + u"&PATH=" + PathHex(Path);
  }

  // Takes over a string allocated by the protocol: copies it, then frees the pool memory. Null
  // gives an empty string, so failed calls can go through here as well. The leak checks on
  // PoolCount depend on results being released this way.
  std::u16string Take(EFI_STRING Text) {
    std::u16string Out = Text == nullptr ? u"" : Text;
    if (Text != nullptr) {
      mBoot->BootServices()->FreePool(Text);
    }
    return Out;
  }

  // Declared before mBoot, which is started from it, so that mBoot is destroyed first.
  std::unique_ptr<EMU_MACHINE> mMachine;
  std::unique_ptr<EMU_BOOT> mBoot;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *mRouting = nullptr;
  EMU_HII_DATABASE *mDatabase = nullptr;
  std::vector<BYTES> mPaths;  // the installed device paths (their bytes stay put as the vector grows)
  FAKE_ACCESS mAccessA, mAccessB;
  EFI_HANDLE mA = nullptr, mB = nullptr, mC = nullptr;
};

TEST_F(ConfigRoutingTest, ExtractConfigRoutesByHeaderWithStatusAndProgress) {
  const std::u16string A = Header(kStoreGuid, u"Store", 0);
  const std::u16string B = Header(kStoreGuid, u"Other", 1);
  struct CASE {
    const char *What;
    std::u16string Text;
    EFI_STATUS Status;
    std::u16string Results;  // on success
  };
  // A request with no blocks is answered as one block over all 8 bytes, here with the value
  // f807060504030201.
  const std::u16string All = u"&OFFSET=0&WIDTH=8&VALUE=" + Hex(mAccessA.Buffer, true);
  // For a syntax fault the mark stands at the '&' before the pair or block at fault; for a failed
  // routing it stands at the first letter of the header. Width 3 at offset 1 covers the bytes 2,
  // 3, 4 and so reads 040302. Offset 6 with width 3 would need 9 bytes of 8. The last row shows
  // that a header is routed before the blocks after it are parsed.
  const CASE Cases[] = {
      {"header only: the whole varstore", A, EFI_SUCCESS, A + All},
      {"offset and width list", A + u"&OFFSET=1&WIDTH=2&OFFSET=7&WIDTH=1", EFI_SUCCESS,
       A + u"&OFFSET=1&WIDTH=2&VALUE=0302&OFFSET=7&WIDTH=1&VALUE=f8"},
      {"odd width", A + u"&OFFSET=1&WIDTH=3", EFI_SUCCESS, A + u"&OFFSET=1&WIDTH=3&VALUE=040302"},
      {"two drivers", A + u"&OFFSET=0&WIDTH=1&" + B, EFI_SUCCESS,
       A + u"&OFFSET=0&WIDTH=1&VALUE=01&" + B + u"&OFFSET=0&WIDTH=4&VALUE=b3b2b1b0"},
      {"bad hex", A + u"^&OFFSET=1g&WIDTH=1", EFI_INVALID_PARAMETER, u""},
      {"zero width", A + u"&OFFSET=1^&WIDTH=0", EFI_INVALID_PARAMETER, u""},
      {"block past the end", A + u"&OFFSET=0&WIDTH=1^&OFFSET=6&WIDTH=3", EFI_INVALID_PARAMETER, u""},
      {"missing '&'", A + u"^&OFFSET=0WIDTH=1", EFI_INVALID_PARAMETER, u""},
      {"missing NAME", u"GUID=" + Hex(Guid(kStoreGuid), false) + u"^&PATH=" + PathHex(0), EFI_INVALID_PARAMETER, u""},
      {"PATH of another handle", u"^" + Header(kStoreGuid, u"Store", 1), EFI_NOT_FOUND, u""},
      {"PATH of a handle without ConfigAccess", u"^" + Header(kStoreGuid, u"Lonely", 2), EFI_NOT_FOUND, u""},
      {"unknown GUID", u"^" + Header(kOtherGuid, u"Store", 0), EFI_NOT_FOUND, u""},
      {"unknown NAME", u"^" + Header(kStoreGuid, u"Stor", 0), EFI_NOT_FOUND, u""},
      {"second header unknown", A + u"&OFFSET=0&WIDTH=1&^" + Header(kOtherGuid, u"Store", 0), EFI_NOT_FOUND, u""},
      {"routing fails before a later syntax fault", u"^" + Header(kOtherGuid, u"Store", 0) + u"&OFFSET=z",
       EFI_NOT_FOUND, u""},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    MARKED Request = Marked(Case.Text);
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    EXPECT_EQ(mRouting->ExtractConfig(mRouting, Request.Text.data(), &Progress, &Results), Case.Status);
    // With no mark, Progress has to reach the terminator, one past the last character.
    size_t Expected = Request.Mark == std::u16string::npos ? Request.Text.size() : Request.Mark;
    EXPECT_EQ((size_t)(Progress - Request.Text.data()), Expected);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Take(Results), Case.Results);
    } else {
      // Holds even where the first driver answered and the second header failed: no partial result
      // is handed out.
      EXPECT_EQ(Results, nullptr);
    }
  }
  // The successful results were freed by Take(), so anything still counted here would have been
  // left behind by a call.
  EXPECT_EQ(mBoot->Allocations().PoolCount, 0u);
}

TEST_F(ConfigRoutingTest, ExtractConfigHandsTheDriverItsPartAndMapsItsProgress) {
  const std::u16string A = Header(kStoreGuid, u"Store", 0);
  const std::u16string B = Header(kStoreGuid, u"Other", 1);
  std::u16string Request = A + u"&OFFSET=0&WIDTH=1&" + B + u"&OFFSET=2&WIDTH=2";
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  ASSERT_EQ(mRouting->ExtractConfig(mRouting, Request.data(), &Progress, &Results), EFI_SUCCESS);
  Take(Results);
  ASSERT_EQ(mAccessB.Requests.size(), 1u);
  // The driver gets its own header and blocks only, without A's part and without the '&' that
  // joined the two.
  EXPECT_EQ(mAccessB.Requests[0], B + u"&OFFSET=2&WIDTH=2");
  // A header alone reaches the driver as a request for the whole varstore.
  mAccessB.Requests.clear();
  ASSERT_EQ(mRouting->ExtractConfig(mRouting, const_cast<CHAR16 *>(B.c_str()), &Progress, &Results), EFI_SUCCESS);
  Take(Results);
  EXPECT_EQ(mAccessB.Requests.at(0), B + u"&OFFSET=0&WIDTH=4");
  // The driver's failure and its Progress, moved into the caller's string.
  mAccessB.Fail = EFI_DEVICE_ERROR;
  // Points the driver's Progress at the '&' right after its header. In the caller's string the
  // same place lies further on, by the length of A's part and the joining '&'.
  mAccessB.FailAt = B.size();
  EXPECT_EQ(mRouting->ExtractConfig(mRouting, Request.data(), &Progress, &Results), EFI_DEVICE_ERROR);
  EXPECT_EQ((size_t)(Progress - Request.data()), Request.find(u"&OFFSET=2"));
  EXPECT_EQ(Results, nullptr);
  // The driver is still set to fail with EFI_DEVICE_ERROR, so the status expected here can't have
  // come from it.
  EXPECT_EQ(mRouting->ExtractConfig(mRouting, nullptr, &Progress, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->ExtractConfig(mRouting, Request.data(), nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->ExtractConfig(mRouting, Request.data(), &Progress, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingTest, RouteConfigWritesThroughTheDriverUpToTheFault) {
  const std::u16string A = Header(kStoreGuid, u"Store", 0);
  const std::u16string B = Header(kStoreGuid, u"Other", 1);
  struct CASE {
    const char *What;
    std::u16string Text;
    EFI_STATUS Status;
    std::vector<UINT8> A, B;  // the drivers' buffers afterwards
  };
  // The starting contents, put back before each case because a routed configuration changes the
  // buffers.
  const std::vector<UINT8> A0 = mAccessA.Buffer, B0 = mAccessB.Buffer;
  // VALUE=bbaa at offset 1 stores 0xAA in byte 1 and 0xBB in byte 2. Routing is not all or
  // nothing: when the second part is malformed, the 0xEE already written through the first driver
  // stays. With VALUE missing, Progress stops before the WIDTH pair that lacks it, not at the end
  // of the text.
  const CASE Cases[] = {
      {"one block", A + u"&OFFSET=1&WIDTH=2&VALUE=bbaa", EFI_SUCCESS, {1, 0xAA, 0xBB, 4, 5, 6, 7, 0xF8}, B0},
      {"two drivers", A + u"&OFFSET=7&WIDTH=1&VALUE=00&" + B + u"&OFFSET=0&WIDTH=4&VALUE=01020304", EFI_SUCCESS,
       {1, 2, 3, 4, 5, 6, 7, 0}, {4, 3, 2, 1}},
      {"odd VALUE digits", A + u"&OFFSET=1&WIDTH=2^&VALUE=bba", EFI_INVALID_PARAMETER, A0, B0},
      {"VALUE shorter than WIDTH", A + u"&OFFSET=1&WIDTH=2^&VALUE=bb", EFI_INVALID_PARAMETER, A0, B0},
      {"missing VALUE", A + u"&OFFSET=1^&WIDTH=2", EFI_INVALID_PARAMETER, A0, B0},
      {"block past the end", B + u"^&OFFSET=3&WIDTH=2&VALUE=0000", EFI_INVALID_PARAMETER, A0, B0},
      {"first routed, second malformed", A + u"&OFFSET=0&WIDTH=1&VALUE=ee&" + B + u"&OFFSET=0&WIDTH=1^&VALUE=e",
       EFI_INVALID_PARAMETER, {0xEE, 2, 3, 4, 5, 6, 7, 0xF8}, B0},
      {"PATH of another handle", u"^" + Header(kStoreGuid, u"Store", 1) + u"&OFFSET=0&WIDTH=1&VALUE=00",
       EFI_NOT_FOUND, A0, B0},
      {"ALTCFG is no configuration", A + u"^&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=00", EFI_INVALID_PARAMETER, A0, B0},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    mAccessA.Buffer = A0;
    mAccessB.Buffer = B0;
    MARKED Config = Marked(Case.Text);
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(mRouting->RouteConfig(mRouting, Config.Text.data(), &Progress), Case.Status);
    size_t Expected = Config.Mark == std::u16string::npos ? Config.Text.size() : Config.Mark;
    EXPECT_EQ((size_t)(Progress - Config.Text.data()), Expected);
    EXPECT_EQ(mAccessA.Buffer, Case.A);
    EXPECT_EQ(mAccessB.Buffer, Case.B);
  }
  // The driver's own failure keeps its status, with its Progress inside the caller's string.
  mAccessA.Fail = EFI_NOT_FOUND;
  mAccessA.FailAt = A.size();
  std::u16string Text = B + u"&OFFSET=0&WIDTH=1&VALUE=00&" + A + u"&OFFSET=0&WIDTH=1&VALUE=00";
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(mRouting->RouteConfig(mRouting, Text.data(), &Progress), EFI_NOT_FOUND);
  // Routing's own EFI_NOT_FOUND would leave Progress at the start of a header. Its place at A's
  // first block, the last "&OFFSET" in the text, shows that the status came from the driver.
  EXPECT_EQ((size_t)(Progress - Text.data()), Text.rfind(u"&OFFSET"));
  EXPECT_EQ(mRouting->RouteConfig(mRouting, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->RouteConfig(mRouting, Text.data(), nullptr), EFI_INVALID_PARAMETER);
}

// Routing keeps what it reads from each package list until the list changes: a list added,
// updated (forms or strings), removed, and removed then added again (its memory may be reused)
// routes by the packages it has now.
TEST_F(ConfigRoutingTest, RoutingFollowsEveryChangeOfTheDatabase) {
  EFI_HII_DATABASE_PROTOCOL *Db = mDatabase->DatabaseProtocol();
  FAKE_ACCESS Access;
  // The fourth path installed, hence the index 3 in the requests below. The buffer keeps its 4
  // bytes throughout, so any change in an answer's width comes from the published forms.
  EFI_HANDLE Handle = Driver(0x70, &Access, {9, 8, 7, 6});
  // Sends a header-only request and keeps just what the answer adds to it. The bound with min
  // matters on failure, when the text is empty and substr would throw for a start past its end.
  auto Extract = [&](const std::u16string &Name, std::u16string *Results = nullptr) {
    std::u16string Request = Header(kStoreGuid, Name, 3);
    EFI_STRING Progress = nullptr;
    EFI_STRING Answer = nullptr;
    EFI_STATUS Status = mRouting->ExtractConfig(mRouting, Request.data(), &Progress, &Answer);
    std::u16string Text = Take(Answer);
    if (Results != nullptr) {
      *Results = Text.substr(std::min(Text.size(), Request.size()));
    }
    return Status;
  };
  auto Forms = [&](const std::string &Name, UINT16 Size) {
    return MakePackageList(kFormsetGuid, {VarstoreForms(kStoreGuid, Name, Size, {})});
  };
  // The handle already has a path and a driver, but without a published varstore there is nothing
  // to match.
  EXPECT_EQ(Extract(u"Late"), EFI_NOT_FOUND);

  EFI_HII_HANDLE List = nullptr;
  BYTES Late = Forms("Late", 4);
  ASSERT_EQ(Db->NewPackageList(Db, AsList(Late), Handle, &List), EFI_SUCCESS);
  std::u16string Results;
  EXPECT_EQ(Extract(u"Late", &Results), EFI_SUCCESS);
  EXPECT_EQ(Results, u"&OFFSET=0&WIDTH=4&VALUE=06070809");

  BYTES Renamed = Forms("Renamed", 2);
  ASSERT_EQ(Db->UpdatePackageList(Db, List, AsList(Renamed)), EFI_SUCCESS);
  EXPECT_EQ(Extract(u"Late"), EFI_NOT_FOUND);
  EXPECT_EQ(Extract(u"Renamed", &Results), EFI_SUCCESS);
  // Only the first two bytes, 9 and 8, are covered now, read last byte first.
  EXPECT_EQ(Results, u"&OFFSET=0&WIDTH=2&VALUE=0809") << "the new size";

  // A string change rebuilds what routing keeps of the list, and nothing is lost.
  BYTES Strings = MakePackageList(kFormsetGuid, {MakeStringPackage("en-US", {{1, u"Title"}})});
  ASSERT_EQ(Db->UpdatePackageList(Db, List, AsList(Strings)), EFI_SUCCESS);
  EFI_STRING_ID Id = 0;
  // Adds a string through a different call from the package update above, so both ways of changing
  // strings are covered.
  ASSERT_EQ(mDatabase->NewString(List, &Id, "en-US", u"More"), EFI_SUCCESS);
  EXPECT_EQ(Extract(u"Renamed"), EFI_SUCCESS);

  ASSERT_EQ(Db->RemovePackageList(Db, List), EFI_SUCCESS);
  EXPECT_EQ(Extract(u"Renamed"), EFI_NOT_FOUND);
  BYTES Again = Forms("Again", 1);
  ASSERT_EQ(Db->NewPackageList(Db, AsList(Again), Handle, &List), EFI_SUCCESS);
  // The old name must not be answered from what was kept of the removed list, even if the new list
  // should occupy the same memory.
  EXPECT_EQ(Extract(u"Renamed"), EFI_NOT_FOUND);
  EXPECT_EQ(Extract(u"Again", &Results), EFI_SUCCESS);
  EXPECT_EQ(Results, u"&OFFSET=0&WIDTH=1&VALUE=09");

  // The other lists are untouched by all of this, and one removed goes alone.
  std::u16string Store = Header(kStoreGuid, u"Store", 0) + u"&OFFSET=0&WIDTH=1&VALUE=aa";
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(mRouting->RouteConfig(mRouting, Store.data(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(mAccessA.Buffer[0], 0xAA);
  // The first list is A's, published in SetUp. Its driver and device path stay installed, so the
  // failure that follows is due to the missing list alone.
  ASSERT_EQ(Db->RemovePackageList(Db, mDatabase->Lists().at(0)->Handle()), EFI_SUCCESS);
  EXPECT_EQ(mRouting->RouteConfig(mRouting, Store.data(), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Extract(u"Again"), EFI_SUCCESS);
}

TEST_F(ConfigRoutingTest, ExportConfigHoldsEveryVarstoreWithAccess) {
  EFI_STRING Results = nullptr;
  ASSERT_EQ(mRouting->ExportConfig(mRouting, &Results), EFI_SUCCESS);
  std::u16string Text = Take(Results);
  // The parts follow the order in which the lists were published and are joined by '&'. "Lonely"
  // does not appear, since its handle has no driver to ask.
  EXPECT_EQ(Text, Header(kStoreGuid, u"Store", 0) + u"&OFFSET=0&WIDTH=8&VALUE=" + Hex(mAccessA.Buffer, true) + u"&" +
                      Header(kStoreGuid, u"Other", 1) + u"&OFFSET=0&WIDTH=4&VALUE=" + Hex(mAccessB.Buffer, true));
  // A driver that fails is left out.
  mAccessA.Fail = EFI_UNSUPPORTED;
  // One failing driver does not fail the export: the status is still success, and no stray '&' is
  // left where its part would have been.
  ASSERT_EQ(mRouting->ExportConfig(mRouting, &Results), EFI_SUCCESS);
  EXPECT_EQ(Take(Results), Header(kStoreGuid, u"Other", 1) + u"&OFFSET=0&WIDTH=4&VALUE=b3b2b1b0");
  EXPECT_EQ(mRouting->ExportConfig(mRouting, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingTest, VarstoresOfAListWithTheirDefaultStores) {
  std::vector<EMU_HII_VARSTORE> Varstores = EmuHiiVarstores(*mDatabase->Lists().at(0));
  ASSERT_EQ(Varstores.size(), 1u);
  EXPECT_EQ(Varstores[0].Name, u"Store");
  EXPECT_EQ(Varstores[0].Size, 8);
  EXPECT_TRUE(EmuGuidEqual(Varstores[0].Guid, kStoreGuid));
  EXPECT_TRUE(EmuGuidEqual(Varstores[0].FormsetGuid, kFormsetGuid));
  EXPECT_EQ(Varstores[0].DefaultStores, (std::vector<UINT16>{0, 1}));
  // The whole path is expected, end node included, just as it was installed.
  EXPECT_EQ(EmuHiiListDevicePath(*mDatabase->Lists().at(0)), mPaths[0]);
}

// ---- BlockToConfig and ConfigToBlock -------------------------------------------------------

// The placeholder header that library code puts in front of a browser's body.
const std::u16string kPlaceholder = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// These conversions work on the block they are given and route nothing, so a placeholder header,
// or none, is accepted and copied to the output.
TEST_F(ConfigRoutingTest, BlockToConfigStatusProgressAndValues) {
  const std::vector<UINT8> Block = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65};
  struct CASE {
    const char *What;
    std::u16string Text;
    EFI_STATUS Status;
    std::u16string Config;
  };
  const std::u16string H = kPlaceholder;
  // OFFSET=0001 with WIDTH=02 covers 0x21 and 0x32 and gives 3221, while the numbers keep their
  // leading zeros. A block that ends at byte 7 of 6 is a device error here, not the invalid
  // parameter that ExtractConfig reports. Only one configuration is allowed per call, so a second
  // header stops it at the '&' in front.
  const CASE Cases[] = {
      {"header only", H, EFI_SUCCESS, H},
      {"blocks keep the request's spelling", H + u"&OFFSET=0001&WIDTH=02&OFFSET=5&WIDTH=1", EFI_SUCCESS,
       H + u"&OFFSET=0001&WIDTH=02&VALUE=3221&OFFSET=5&WIDTH=1&VALUE=65"},
      {"the whole block", H + u"&OFFSET=0&WIDTH=6", EFI_SUCCESS, H + u"&OFFSET=0&WIDTH=6&VALUE=655443322110"},
      {"no header", u"OFFSET=2&WIDTH=1", EFI_SUCCESS, u"OFFSET=2&WIDTH=1&VALUE=32"},
      {"block past the end", H + u"&OFFSET=0&WIDTH=1^&OFFSET=5&WIDTH=2", EFI_DEVICE_ERROR, u""},
      {"bad hex", H + u"&OFFSET=0^&WIDTH=q", EFI_INVALID_PARAMETER, u""},
      {"VALUE in a request", H + u"&OFFSET=0&WIDTH=1^&VALUE=00", EFI_INVALID_PARAMETER, u""},
      {"not a block", H + u"&OFFSET=0&WIDTH=1^&Answer=1", EFI_INVALID_PARAMETER, u""},
      {"two configurations", H + u"^&" + H, EFI_INVALID_PARAMETER, u""},
      {"missing PATH", u"GUID=00&NAME=0000^&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, u""},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    MARKED Request = Marked(Case.Text);
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(mRouting->BlockToConfig(mRouting, Request.Text.data(), Block.data(), Block.size(), &Config, &Progress),
              Case.Status);
    size_t Expected = Request.Mark == std::u16string::npos ? Request.Text.size() : Request.Mark;
    EXPECT_EQ((size_t)(Progress - Request.Text.data()), Expected);
    // On failure Config is not looked at, and Take(nullptr) gives the empty string that the
    // failing cases list.
    EXPECT_EQ(Take(Case.Status == EFI_SUCCESS ? Config : nullptr), Case.Config);
  }
  std::u16string Text = H;
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(mRouting->BlockToConfig(mRouting, nullptr, Block.data(), 1, &Config, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->BlockToConfig(mRouting, Text.data(), nullptr, 1, &Config, &Progress), EFI_INVALID_PARAMETER);
  // With no block to read, Progress is expected at the very start of the request.
  EXPECT_EQ(Progress, Text.data());
  EXPECT_EQ(mRouting->BlockToConfig(mRouting, Text.data(), Block.data(), 1, nullptr, &Progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->BlockToConfig(mRouting, Text.data(), Block.data(), 1, &Config, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mBoot->Allocations().PoolCount, 0u);
}

TEST_F(ConfigRoutingTest, ConfigToBlockSizesProgressAndPartialWrites) {
  struct CASE {
    const char *What;
    std::u16string Text;
    UINTN SizeIn;
    EFI_STATUS Status;
    // The meaning depends on the status. On success it is the offset of the last byte written, so
    // 3 bytes at offset 1 give 3. For a buffer that is too small it is the number of bytes needed,
    // so 4 bytes at offset 4 give 8. After a syntax fault, or with no blocks at all, the size
    // passed in is unchanged.
    UINTN SizeOut;
    std::vector<UINT8> Block;  // from 6 bytes of 0xEE
  };
  const std::u16string H = kPlaceholder;
  const std::vector<UINT8> E(6, 0xEE);
  // The two kinds of failure differ in what they leave behind. A block that doesn't fit leaves the
  // buffer untouched, even by the valid block before it, while a syntax fault keeps the blocks
  // already converted.
  const CASE Cases[] = {
      {"VALUE lands last byte first", H + u"&OFFSET=1&WIDTH=3&VALUE=030201", 6, EFI_SUCCESS, 3,
       {0xEE, 1, 2, 3, 0xEE, 0xEE}},
      {"no header", u"OFFSET=5&WIDTH=1&VALUE=7F", 6, EFI_SUCCESS, 5, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x7F}},
      {"header only changes nothing", H, 6, EFI_SUCCESS, 6, E},
      {"block too small", H + u"&OFFSET=0&WIDTH=1&VALUE=00&OFFSET=4&WIDTH=4&VALUE=00000000", 6,
       EFI_BUFFER_TOO_SMALL, 8, E},
      {"fault keeps the blocks before it", H + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1&WIDTH=1^&VALUE=0", 6,
       EFI_INVALID_PARAMETER, 6, {1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"a non-block pair", H + u"&OFFSET=0&WIDTH=1&VALUE=01^&Answer=1", 6, EFI_INVALID_PARAMETER, 6,
       {1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"missing WIDTH", H + u"&OFFSET=0^&VALUE=01", 6, EFI_INVALID_PARAMETER, 6, E},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    MARKED Resp = Marked(Case.Text);
    std::vector<UINT8> Block = E;
    UINTN Size = Case.SizeIn;
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(mRouting->ConfigToBlock(mRouting, Resp.Text.data(), Block.data(), &Size, &Progress), Case.Status);
    EXPECT_EQ(Size, Case.SizeOut);
    EXPECT_EQ(Block, Case.Block);
    // Progress is left unchecked for a buffer that is too small.
    if (Case.Status != EFI_BUFFER_TOO_SMALL) {
      size_t Expected = Resp.Mark == std::u16string::npos ? Resp.Text.size() : Resp.Mark;
      EXPECT_EQ((size_t)(Progress - Resp.Text.data()), Expected);
    }
  }
  // A NULL block asks for the size.
  std::u16string Text = H + u"&OFFSET=2&WIDTH=2&VALUE=0000";
  UINTN Size = 0;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(mRouting->ConfigToBlock(mRouting, Text.data(), nullptr, &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  // Two bytes at offset 2 need a buffer of 4. This is a count, not the last offset, which would be
  // 3.
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(mRouting->ConfigToBlock(mRouting, nullptr, nullptr, &Size, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->ConfigToBlock(mRouting, Text.data(), nullptr, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->ConfigToBlock(mRouting, Text.data(), nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

// Every buffer varstore of the setup formsets, whole and in pieces of 1 to 9 bytes.
TEST_F(ConfigRoutingTest, BlockRoundTripsOverEverySetupVarstore) {
  std::vector<EMU_HII_VARSTORE> Varstores = SetupFormVarstores();
  EXPECT_GT(Varstores.size(), 4u);
  // The fixed seed gives the same bytes and pieces on every run, so a failure can be repeated.
  std::mt19937 Random(7);
  for (const EMU_HII_VARSTORE &Varstore : Varstores) {
    SCOPED_TRACE(EmuUtf8FromUcs2(Varstore.Name));
    // With an empty varstore the expected last offset, the size minus one, would wrap around.
    ASSERT_GT(Varstore.Size, 0);
    std::vector<UINT8> Block(Varstore.Size);
    for (UINT8 &Byte : Block) {
      Byte = (UINT8)Random();
    }
    // Path 0 only fills the header: the varstore need not belong to that driver, since nothing is
    // routed here.
    std::u16string Hdr = Header(Varstore.Guid, Varstore.Name, 0);
    char Width[16];
    std::snprintf(Width, sizeof(Width), "%x", Varstore.Size);
    std::u16string Whole = Hdr + u"&OFFSET=0&WIDTH=" + EmuUcs2FromUtf8(Width);
    std::u16string Pieces = Hdr;
    for (size_t Offset = 0; Offset < Block.size();) {
      // Gives 1 to 9 bytes, cut to what remains. The pieces therefore join without gaps and end
      // exactly at the end of the block, which keeps the last offset the same for both requests.
      size_t Width = std::min<size_t>(1 + Random() % 9, Block.size() - Offset);
      ConfigString::AppendRequestBlock(Pieces, Offset, Width);
      Offset += Width;
    }
    for (const std::u16string *Request : {&Whole, &Pieces}) {
      EFI_STRING Config = nullptr;
      EFI_STRING Progress = nullptr;
      ASSERT_EQ(mRouting->BlockToConfig(mRouting, const_cast<CHAR16 *>(Request->c_str()), Block.data(), Block.size(),
                                        &Config, &Progress),
                EFI_SUCCESS);
      std::vector<UINT8> Back(Block.size(), 0);
      UINTN Size = Back.size();
      // The output of the first conversion is the input of the second, so Progress now points into
      // Config and must be read before Config is freed.
      EXPECT_EQ(mRouting->ConfigToBlock(mRouting, Config, Back.data(), &Size, &Progress), EFI_SUCCESS);
      EXPECT_EQ(*Progress, u'\0');
      EXPECT_EQ(Size, Block.size() - 1);
      EXPECT_EQ(Back, Block);
      // Only the single-block request has an answer that can be spelled out by adding one VALUE;
      // the pieces are checked by the round trip alone.
      if (Request == &Whole) {
        EXPECT_EQ(std::u16string(Config), Whole + u"&VALUE=" + Hex(Block, true));
      }
      mBoot->BootServices()->FreePool(Config);
    }
  }
}

// ---- GetAltConfig ---------------------------------------------------------------------------

TEST_F(ConfigRoutingTest, GetAltConfigPicksTheSectionOfTheDefaultStore) {
  const std::u16string A = Header(kStoreGuid, u"Store", 0);
  const std::u16string B = Header(kStoreGuid, u"Other", 1);
  // Each varstore has its current settings first, in a section without ALTCFG, and then one
  // section for each default id. "Other" has none for id 0000, which the case of a store with no
  // section uses.
  std::u16string Resp = A + u"&OFFSET=0&WIDTH=1&VALUE=01&" + A + u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=02&" + A +
                        u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=03&OFFSET=1&WIDTH=1&VALUE=04&" + B +
                        u"&OFFSET=0&WIDTH=1&VALUE=05&" + B + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=06";
  // The id is passed by address, because a null pointer has a meaning of its own: it asks for the
  // current settings. So the constants need variables to point to.
  const UINT16 Standard = EFI_HII_DEFAULT_CLASS_STANDARD;
  const UINT16 Manufacturing = EFI_HII_DEFAULT_CLASS_MANUFACTURING;
  const UINT16 Safe = EFI_HII_DEFAULT_CLASS_SAFE;
  auto *PathA = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(mPaths[0].data());
  auto *PathB = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(mPaths[1].data());
  struct CASE {
    const char *What;
    const CHAR16 *Name;
    const EFI_DEVICE_PATH_PROTOCOL *Path;
    const UINT16 *Id;
    EFI_STATUS Status;
    std::u16string Answer;
  };
  // The ALTCFG pair is dropped from each answer, which leaves a plain configuration. With neither
  // name nor path given, the first section with the right id wins: both varstores have one for
  // 0001, and A's comes first.
  const CASE Cases[] = {
      {"standard", u"Store", PathA, &Standard, EFI_SUCCESS, A + u"&OFFSET=0&WIDTH=1&VALUE=02"},
      {"manufacturing", u"Store", PathA, &Manufacturing, EFI_SUCCESS,
       A + u"&OFFSET=0&WIDTH=1&VALUE=03&OFFSET=1&WIDTH=1&VALUE=04"},
      {"current settings", u"Store", PathA, nullptr, EFI_SUCCESS, A + u"&OFFSET=0&WIDTH=1&VALUE=01"},
      {"another varstore", u"Other", PathB, &Manufacturing, EFI_SUCCESS, B + u"&OFFSET=0&WIDTH=1&VALUE=06"},
      {"any name and path", nullptr, nullptr, &Manufacturing, EFI_SUCCESS,
       A + u"&OFFSET=0&WIDTH=1&VALUE=03&OFFSET=1&WIDTH=1&VALUE=04"},
      {"a store with no section", u"Other", PathB, &Standard, EFI_NOT_FOUND, u""},
      {"an id nobody has", u"Store", PathA, &Safe, EFI_NOT_FOUND, u""},
      {"another path", u"Store", PathB, &Standard, EFI_NOT_FOUND, u""},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    EFI_STRING Answer = nullptr;
    EXPECT_EQ(mRouting->GetAltConfig(mRouting, Resp.data(), &kStoreGuid, const_cast<CHAR16 *>(Case.Name), Case.Path,
                                     Case.Id, &Answer),
              Case.Status);
    EXPECT_EQ(Take(Answer), Case.Answer);
  }
  EFI_STRING Answer = nullptr;
  EXPECT_EQ(mRouting->GetAltConfig(mRouting, Resp.data(), &kOtherGuid, nullptr, nullptr, &Standard, &Answer),
            EFI_NOT_FOUND);
  // An id of two digits is refused as malformed, where the valid sections above use four. The null
  // GUID, name and path leave nothing else to match on.
  std::u16string Bad = A + u"&ALTCFG=01&OFFSET=0&WIDTH=1&VALUE=02";
  EXPECT_EQ(mRouting->GetAltConfig(mRouting, Bad.data(), nullptr, nullptr, nullptr, &Standard, &Answer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->GetAltConfig(mRouting, nullptr, nullptr, nullptr, nullptr, &Standard, &Answer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(mRouting->GetAltConfig(mRouting, Resp.data(), nullptr, nullptr, nullptr, &Standard, nullptr),
            EFI_INVALID_PARAMETER);
}

}  // namespace
