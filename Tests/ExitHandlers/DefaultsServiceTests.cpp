// The platform's defaults service (SetupUi) on the emulated machine: factory defaults from the
// varstore table, custom defaults taken over from the snapshots into a store of its own and
// applied from it, the security restore with the administrator check; and the browser-control
// service's submit with the emulator's browser, end to end from the exit questions.
#include "ExitFakes.h"
#include "FormBrowser.h"

#include <Guid/SetupCustomDefaults.h>
#include <Guid/SetupVariable.h>
#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Uefi/Protocol/HiiConfigRouting.h>

#include <algorithm>
#include <functional>

using namespace ExitFakes;

namespace {

// Boots an emulated machine through the platform's images, puts stored variables into a known
// state, runs a defaults operation and compares the stores afterwards. The base fixture keeps one
// machine for the whole test, while StartBoot replaces the boot and the service pointer that came
// from it, so a test can look at what outlives a restart. The first tests call the service
// directly with a shared request record; the later fixtures go through browser sessions and select
// the questions that lead to it. Fixtures that need hooks or extra images set them before
// StartBoot, because it reads them while booting.
const UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Started in this order. StartBoot looks for the name SetupPages to place the ExtraImages, so
// taking it off the list would leave them out without an error.
const std::vector<std::string> kImages = {"FirstBoot", "PlatformServices", "PlatformFeatures", "SmmHandlers", "SetupUi",
                                          "SetupPages"};

class DefaultsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The event list is global to the test program; without this, events of an earlier test would
    // show up in this one.
    gEvents.clear();
    StartBoot();
  }
  // The fake is a member of the fixture, so the static pointer to it must not outlive the test.
  void TearDown() override { CREDENTIAL_FAKE::Current = nullptr; }

  // Can be called again inside a test to restart the machine: the variables live in Machine, but
  // pointers taken from the old boot, Service included, are replaced or stale afterwards. FALSE
  // leaves the credential fake out.
  void StartBoot(bool WithCredentials = true) {
    // Ends the old boot before the new one begins; the assignment alone would create the new boot
    // while the old one still existed.
    Boot.reset();
    Boot = Machine->StartBoot();
    if (WithCredentials) {
      Install(*Boot, gCredentialStoreProtocolGuid, Credentials);
    }
    // Runs once Boot exists, so a hook may use it, and ahead of the images, so they find what the
    // hook prepared.
    if (BeforeImages) {
      BeforeImages();
    }
    for (const std::string &Image : kImages) {
      if (Image == "SetupPages") {
        for (const std::string &Extra : ExtraImages) {
          ASSERT_EQ(Boot->RunImage(Extra), EFI_SUCCESS) << Extra;
        }
      }
      ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gSetupDefaultsProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Service = static_cast<SETUP_DEFAULTS_PROTOCOL *>(Interface);
  }

  // Returns a copy, which later writes do not change. A missing variable gives an empty vector, so
  // a test that indexes the result relies on the store being there.
  std::vector<UINT8> Bytes(const std::u16string &Name, const EFI_GUID &Guid = gSetupVariableGuid) {
    const EMU_VARIABLE *V = Machine->Variables().Find(Name, Guid);
    return V ? V->Data : std::vector<UINT8>{};
  }
  // Changes one byte straight in the variable storage and keeps the attributes. This bypasses the
  // variable services, so SetupVariableSets does not count it. An offset past the end throws from
  // at() instead of growing the store.
  void SetByte(const std::u16string &Name, size_t Offset, UINT8 Value, const EFI_GUID &Guid = gSetupVariableGuid) {
    const EMU_VARIABLE *V = Machine->Variables().Find(Name, Guid);
    ASSERT_NE(V, nullptr);
    EMU_VARIABLE Copy = *V;
    Copy.Data.at(Offset) = Value;
    Machine->Variables().Put(Copy);
  }
  // Stores Data under the store's name plus the suffix. The default attributes lack the
  // non-volatile bit, so such a snapshot is gone after the next StartBoot.
  void PutSnapshot(const std::u16string &Store, std::vector<UINT8> Data, UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                   const EFI_GUID &Guid = gSetupVariableGuid) {
    Machine->Variables().Put({Store + u"_CUSTOM_BS", Guid, Attributes, std::move(Data)});
  }
  // Counts logged writes to variables of the setup GUID. The log is the current boot's, so two
  // counts compare only when no StartBoot lies between them.
  size_t SetupVariableSets() {
    std::vector<std::string> Lines = Boot->Log().Lines(EMU_LOG_KIND::Variable);
    return std::count_if(Lines.begin(), Lines.end(), [](const std::string &Line) {
      return Line.rfind("set ", 0) == 0 && Line.find("gSetupVariableGuid") != std::string::npos;
    });
  }

  std::function<void()> BeforeImages;  // runs in each boot before the images
  std::vector<std::string> ExtraImages;  // started before SetupPages
  // Request points at this record, so a test changes the password or the kind here and the next
  // call sees it. The password starts as null.
  DEFAULTS_AUTH Auth{DEFAULTS_AUTH_KIND_PASSWORD, 0, nullptr};
  DEFAULTS_REQUEST Request{DEFAULTS_REQUEST_VERSION, {0}, &Auth};
  // Declared before Boot and therefore destroyed after it, since members go in reverse order.
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot;
  SETUP_DEFAULTS_PROTOCOL *Service = nullptr;
  CREDENTIAL_FAKE Credentials;
};

// The stores as the first boot made them are the standard defaults.
TEST_F(DefaultsTest, FactoryDefaultsRestoreTheStandardDefaultsAndKeepTheIdentity) {
  std::vector<UINT8> Keel = Bytes(u"DZ_KeelStartSetup"), Options = Bytes(u"DZ_SecurityOptions"),
                     Prompt = Bytes(u"ConfigChangePrompt"), Rollback = Bytes(u"BiosRollback");
  ASSERT_EQ(Options.size(), 16u);
  EXPECT_EQ(Options[0], 8);
  std::vector<UINT8> Mud = Bytes(u"DZ_MUD", gManufacturingVariableGuid);
  // Guards the SetByte and the index on byte 0 below, which need at least one byte.
  ASSERT_FALSE(Mud.empty());
  SetByte(u"DZ_KeelStartSetup", 2, 1);
  SetByte(u"DZ_SecurityOptions", 0, 0x2a);
  SetByte(u"ConfigChangePrompt", 0, 1);
  SetByte(u"DZ_MUD", 0, 0x41, gManufacturingVariableGuid);
  // A removed store, unlike a changed one, has no attributes left to reuse, so the restore must
  // supply them itself; the check for kNv below covers that.
  Machine->Variables().Remove(u"BiosRollback", gSetupVariableGuid);
  std::vector<UINT8> Support = Bytes(u"PlatformSupport");

  EXPECT_EQ(Service->LoadFactoryDefaults(&Request), EFI_SUCCESS);
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup"), Keel);
  EXPECT_EQ(Bytes(u"DZ_SecurityOptions"), Options);
  EXPECT_EQ(Bytes(u"ConfigChangePrompt"), Prompt);
  EXPECT_EQ(Bytes(u"BiosRollback"), Rollback) << "a missing store is made again";
  EXPECT_EQ(Machine->Variables().Find(u"BiosRollback", gSetupVariableGuid)->Attributes, kNv);
  EXPECT_EQ(Bytes(u"DZ_MUD", gManufacturingVariableGuid)[0], 0x41) << "the machine's identity stays";
  EXPECT_EQ(Bytes(u"PlatformSupport"), Support) << "a driver's own variable stays";
  EXPECT_EQ(Machine->Variables().Find(u"DZ_KeelStartSetup", gSetupVariableGuid)->Attributes, kNv);
}

TEST_F(DefaultsTest, FactoryDefaultsWriteOnlyWhatChanged) {
  // Of all the setup stores a single one differs from its default, so exactly one write may
  // follow. A restore that rewrote the unchanged stores as well would raise the count by more than
  // 1.
  size_t Before = SetupVariableSets();
  SetByte(u"DZ_KeelStartSetup", 2, 1);
  EXPECT_EQ(Service->LoadFactoryDefaults(&Request), EFI_SUCCESS);
  EXPECT_EQ(SetupVariableSets(), Before + 1);
}

TEST_F(DefaultsTest, RequestsOfAnotherVersionAreRefused) {
  Request.Version = 2;
  // Leaves a store off its default, so that a restore which reported the error but still wrote
  // would turn this 1 back into 0 and fail the last check.
  SetByte(u"DZ_KeelStartSetup", 2, 1);
  EXPECT_EQ(Service->LoadFactoryDefaults(&Request), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->SaveCustomDefaults(&Request), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->LoadCustomDefaults(&Request), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->RestoreSecurityDefaults(&Request), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->LoadFactoryDefaults(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], 1);
}

TEST_F(DefaultsTest, CustomDefaultsAreTakenOverKeptAcrossBootsAndApplied) {
  // Five snapshots follow, and two of them are valid. The originals are kept to show that the
  // other three have no effect.
  std::vector<UINT8> Keel = Bytes(u"DZ_KeelStartSetup"), Prompt = Bytes(u"ConfigChangePrompt"),
                     Boot0 = Bytes(u"DZ_BootOptions"), Mud = Bytes(u"DZ_MUD", gManufacturingVariableGuid);
  std::vector<UINT8> CustomKeel = Keel, CustomPrompt = Prompt;
  CustomKeel[2] = 1;
  CustomPrompt[0] = 1;
  PutSnapshot(u"DZ_KeelStartSetup", CustomKeel);
  PutSnapshot(u"ConfigChangePrompt", CustomPrompt);
  PutSnapshot(u"DZ_BootOptions", std::vector<UINT8>(Boot0.size(), 0x55), kNv);      // not the driver's
  // The store is one byte long, as the size check at the end confirms, so two bytes cannot be its
  // contents.
  PutSnapshot(u"BiosRollback", {1, 1});                                             // wrong size
  PutSnapshot(u"DZ_MUD", std::vector<UINT8>(Mud.size(), 0x55), EFI_VARIABLE_BOOTSERVICE_ACCESS,
              gManufacturingVariableGuid);  // identity
  // Snapshots that are passed over do not make the save fail, as long as some can be taken.
  EXPECT_EQ(Service->SaveCustomDefaults(&Request), EFI_SUCCESS);

  const EMU_VARIABLE *Kept = Machine->Variables().Find(SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME, gSetupCustomDefaultsGuid);
  ASSERT_NE(Kept, nullptr);
  EXPECT_EQ(Kept->Attributes, (UINT32)SETUP_CUSTOM_DEFAULTS_ATTRIBUTES);
  EXPECT_EQ(Machine->Variables().Find(u"DZ_KeelStartSetup_CUSTOM_BS", gSetupVariableGuid), nullptr) << "taken over";
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup"), Keel) << "saving applies nothing";

  // After this restart the values can come from the kept variable alone, so the load below proves
  // that it is complete by itself.
  StartBoot();  // the snapshots were volatile; the custom defaults are not
  EXPECT_EQ(Service->LoadCustomDefaults(&Request), EFI_SUCCESS);
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup"), CustomKeel);
  EXPECT_EQ(Bytes(u"ConfigChangePrompt"), CustomPrompt);
  EXPECT_EQ(Bytes(u"DZ_BootOptions"), Boot0);
  EXPECT_EQ(Bytes(u"BiosRollback").size(), 1u);
  EXPECT_EQ(Bytes(u"DZ_MUD", gManufacturingVariableGuid), Mud);
}

TEST_F(DefaultsTest, WithoutSnapshotsTheKeptCustomDefaultsStay) {
  std::vector<UINT8> Custom = Bytes(u"DZ_KeelStartSetup");
  Custom[2] = 1;
  PutSnapshot(u"DZ_KeelStartSetup", Custom);
  ASSERT_EQ(Service->SaveCustomDefaults(&Request), EFI_SUCCESS);
  std::vector<UINT8> Kept = Bytes(SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME, gSetupCustomDefaultsGuid);
  // The first save used up the snapshot, so this one finds none. It must not replace the kept
  // defaults with an empty set.
  EXPECT_EQ(Service->SaveCustomDefaults(&Request), EFI_NOT_FOUND);
  EXPECT_EQ(Bytes(SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME, gSetupCustomDefaultsGuid), Kept);
}

TEST_F(DefaultsTest, NoOrDamagedCustomDefaultsChangeNothing) {
  // Taken before the save as well, so the comparisons in the loop also require that the save adds
  // no counted write.
  size_t Before = SetupVariableSets();
  EXPECT_EQ(Service->LoadCustomDefaults(&Request), EFI_NOT_FOUND);
  std::vector<UINT8> Custom = Bytes(u"DZ_KeelStartSetup");
  Custom[2] = 1;
  PutSnapshot(u"DZ_KeelStartSetup", Custom);
  // A second store gives the kept variable a second record. Damage in the last record then leaves
  // an intact one before it, which a loader that wrote while still checking would already have
  // applied.
  std::vector<UINT8> Prompt = Bytes(u"ConfigChangePrompt");
  Prompt[0] = 1;
  PutSnapshot(u"ConfigChangePrompt", Prompt);
  ASSERT_EQ(Service->SaveCustomDefaults(&Request), EFI_SUCCESS);
  // A copy, because the loop below puts damaged versions in the variable's place.
  EMU_VARIABLE Kept = *Machine->Variables().Find(SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME, gSetupCustomDefaultsGuid);

  struct DAMAGE {
    const char *Name;
    std::function<void(EMU_VARIABLE &)> Apply;
  };
  // Each entry breaks one property and leaves the rest as saved. The xor with 1 flips the lowest
  // bit, so the value is sure to differ. The name size is at byte 12 + 16 = 28; setting its lowest
  // bit makes it odd, which no string of two-byte characters can have. The last entry leaves the
  // data alone and changes the attributes, so intact contents are not enough to be accepted.
  const std::vector<DAMAGE> Damages = {
      {"truncated in the last record", [](EMU_VARIABLE &V) { V.Data.pop_back(); }},
      {"length field", [](EMU_VARIABLE &V) { V.Data[8] ^= 1; }},
      {"signature", [](EMU_VARIABLE &V) { V.Data[0] ^= 1; }},
      {"record count too high", [](EMU_VARIABLE &V) { V.Data[6] += 1; }},
      {"name size odd", [](EMU_VARIABLE &V) { V.Data[12 + 16] |= 1; }},
      {"visible to the OS", [](EMU_VARIABLE &V) { V.Attributes |= EFI_VARIABLE_RUNTIME_ACCESS; }},
  };
  for (const DAMAGE &Damage : Damages) {
    // Starts again from the intact variable, so that the damages do not add up and a failure
    // belongs to the one named.
    EMU_VARIABLE Bad = Kept;
    Damage.Apply(Bad);
    Machine->Variables().Put(Bad);
    EXPECT_EQ(Service->LoadCustomDefaults(&Request), EFI_COMPROMISED_DATA) << Damage.Name;
    EXPECT_EQ(SetupVariableSets(), Before) << Damage.Name;
    // The custom value of this byte is 1 and the standard one 0, so 0 shows that nothing was
    // applied.
    EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], 0) << Damage.Name;
  }
}

// ---------------------------------------------------------------------------------------------
// The security restore: the administrator first, then both passwords, then the Security stores.

struct RESTORE_CASE {
  const char *Name;
  // Whether the boot has a credential store at all; FALSE boots without the fake.
  bool Store;
  // Makes the fake's lookups fail with EFI_COMPROMISED_DATA, which differs from not finding a
  // password.
  bool Unreadable;
  bool Admin;
  // Null leaves the request without a password, which is not the same as an empty one.
  const CHAR16 *Typed;
  EFI_STATUS Expected;
};

// Takes over the fixture unchanged and adds the case parameter; the fixture's SetUp has already
// booted once with the credential fake when the test body starts.
class SecurityRestoreTest : public DefaultsTest, public ::testing::WithParamInterface<RESTORE_CASE> {};

TEST_P(SecurityRestoreTest, VerifiesThenRemovesThePasswordsAndRestoresTheSecurityStores) {
  const RESTORE_CASE &Case = GetParam();
  // Boots again because the fake must be present or absent before the images start. The variables
  // stay in Machine, so the stores still hold their defaults here.
  StartBoot(Case.Store);
  Credentials.Unreadable = Case.Unreadable;
  if (Case.Admin) {
    Credentials.Passwords["AdminPW"] = {3, "Admin#1"};
  }
  // Present in all cases, so the password list is never empty beforehand and a failed restore has
  // something to lose.
  Credentials.Passwords["PowerOnPW"] = {4, "Power#1"};
  std::vector<UINT8> Options = Bytes(u"DZ_SecurityOptions"), Keel = Bytes(u"DZ_KeelStartSetup");
  SetByte(u"DZ_SecurityOptions", 0, 0x2a);
  SetByte(u"DZ_KeelStartSetup", 2, 1);  // declared by Security and Main
  SetByte(u"BiosRollback", 0, 1);       // Main only
  std::vector<CHAR16> Typed;
  if (Case.Typed != nullptr) {
    // The + 1 copies the terminator too: "Admin" takes six characters. The vector is declared
    // outside the block because Auth keeps a pointer into it until the call.
    Typed.assign(Case.Typed, Case.Typed + std::char_traits<char16_t>::length(Case.Typed) + 1);
    Auth.Password = Typed.data();
  }

  EXPECT_EQ(Service->RestoreSecurityDefaults(&Request), Case.Expected);
  bool Done = Case.Expected == EFI_SUCCESS;
  // Both passwords go or both stay. A run that deleted one and then failed would break this check
  // or the next.
  EXPECT_EQ(Credentials.Passwords.empty(), Done);
  EXPECT_EQ(Credentials.Passwords.count("PowerOnPW"), Done ? 0u : 1u);
  EXPECT_EQ(Bytes(u"DZ_SecurityOptions")[0], Done ? Options[0] : 0x2a);
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], Done ? Keel[2] : 1);
  EXPECT_EQ(Bytes(u"BiosRollback")[0], 1) << "Main's own store stays";
  // Whatever the outcome, a transaction that was begun must have been ended.
  EXPECT_FALSE(Credentials.InTransaction);
}

// The prefix case fails if the comparison stops at the end of the typed text: "Admin" equals the
// first five characters of "Admin#1". The unreadable case has no administrator password, yet it is
// denied: a store that cannot be read must not count as one without a password. The names become
// part of the test names, so they are limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecurityRestoreTest,
    ::testing::Values(RESTORE_CASE{"NoAdministratorPassword", true, false, false, nullptr, EFI_SUCCESS},
                      RESTORE_CASE{"AdministratorVerified", true, false, true, u"Admin#1", EFI_SUCCESS},
                      RESTORE_CASE{"WrongPassword", true, false, true, u"Admin#2", EFI_ACCESS_DENIED},
                      RESTORE_CASE{"PrefixOfThePassword", true, false, true, u"Admin", EFI_ACCESS_DENIED},
                      RESTORE_CASE{"NoPasswordTyped", true, false, true, nullptr, EFI_ACCESS_DENIED},
                      RESTORE_CASE{"StoreUnreadable", true, true, false, nullptr, EFI_ACCESS_DENIED},
                      RESTORE_CASE{"NoCredentialStore", false, false, false, nullptr, EFI_NOT_READY}),
    [](const ::testing::TestParamInfo<RESTORE_CASE> &Info) { return std::string(Info.param.Name); });

TEST_F(DefaultsTest, SecurityRestoreNeedsThePasswordKind) {
  // A kind other than the password kind; the version stays valid, so the refusal comes from the
  // authentication record.
  Auth.Kind = 3;
  EXPECT_EQ(Service->RestoreSecurityDefaults(&Request), EFI_INVALID_PARAMETER);
  Request.Auth = nullptr;
  EXPECT_EQ(Service->RestoreSecurityDefaults(&Request), EFI_INVALID_PARAMETER);
  // SetUp clears the list before booting, so an empty list means that the credential fake was not
  // called at all, and the request was refused before any lookup.
  EXPECT_TRUE(gEvents.empty());
}

// ---------------------------------------------------------------------------------------------
// From the exit questions of a Main session in the emulator's browser to the stored variables.

class ExitSessionTest : public DefaultsTest {
protected:
  // Does not call the base SetUp, which would boot before the hook is set.
  void SetUp() override {
    gEvents.clear();
    // What setup entry writes (volatile, so in every boot): without it Main's DzCpuFlags
    // cannot be saved.
    BeforeImages = [this] {
      Machine->Variables().Put({u"DzCpuFlags", gSetupVariableGuid,
                                EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, std::vector<UINT8>(6, 0)});
    };
    StartBoot();
  }

  // The user changes "Lock BIOS Version" (DZ_KeelStartSetup[2]) in a Main session, then selects
  // the questions; FALSE when the machine restarted.
  bool Session(std::vector<EFI_QUESTION_ID> Questions, bool Change = true) {
    EMU_FORM_BROWSER *Browser = EmuFormBrowser(*Boot);
    const EMU_BROWSER_FORMSET *Main = Browser->FindFormset("Main");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // bool. Inside the lambda below, which returns nothing, ASSERT works.
    EXPECT_NE(Main, nullptr);
    return Boot->Call([&] {
      EMU_BROWSER_SESSION Session(*Browser, {Main->HiiHandle}, &Main->Guid, 0);
      ASSERT_EQ(Session.Status(), EFI_SUCCESS);
      if (Change) {
        ASSERT_EQ(Session.Change(0x0012, 1), EFI_SUCCESS);
      }
      // The order matters: a question that restarts the machine ends the session, so it has to be
      // the last one.
      for (EFI_QUESTION_ID Id : Questions) {
        EXPECT_EQ(Session.Select(Id), EFI_SUCCESS) << std::hex << Id;
      }
    });
  }
  void ExpectColdReset() {
    // Stops here when there was no reset, since the next line reads through the result.
    ASSERT_TRUE(Boot->Reset());
    EXPECT_EQ(Boot->Reset()->Type, EfiResetCold);
  }
};

// A browser that answers only the bytes its questions cover, as OVMF's does: here byte 2 of
// every store (byte 0 of a shorter one), "Lock BIOS Version" in DZ_KeelStartSetup.
struct PARTIAL_BROWSER {
  // Static because the browser calls Callback without a context pointer; Callback finds the real
  // function and the boot through these two.
  static inline EFI_BROWSER_CALLBACK2 Original = nullptr;
  static inline EMU_BOOT *Boot = nullptr;
  static EFI_STATUS EFIAPI Callback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *Size, EFI_STRING Data,
                                    BOOLEAN Retrieve, const EFI_GUID *Guid, const CHAR16 *Name) {
    // Writes into the browser's data pass through unchanged; just the answers to reads are cut
    // down.
    if (!Retrieve) {
      return Original(This, Size, Data, Retrieve, Guid, Name);
    }
    UINTN FullSize = 0;
    CHAR16 Probe = 0;
    // Asks with size 0 to learn the length. Any answer other than "too small", such as an error
    // for an unknown store, goes back to the caller as it is.
    EFI_STATUS Status = Original(This, &FullSize, &Probe, TRUE, Guid, Name);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    // The routing protocol expects a configuration header in front of the body. This placeholder
    // is put there for the two conversions and cut off again by its length.
    std::u16string Hdr = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&";
    // FullSize counts bytes, so it is halved; the extra character keeps the text terminated in any
    // case.
    std::u16string Full(FullSize / sizeof(CHAR16) + 1, u'\0');
    Status = Original(This, &FullSize, Full.data(), TRUE, Guid, Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    VOID *Interface = nullptr;
    EXPECT_EQ(Boot->BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    auto *Routing = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
    std::vector<UINT8> Bytes(64 * 1024);
    UINTN Length = Bytes.size();
    EFI_STRING Progress = nullptr;
    std::u16string Resp = Hdr + std::u16string(Full.c_str());
    // Turns the full answer into a plain block of bytes, from which BlockToConfig then writes a
    // new answer holding a single byte.
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Resp.data(), Bytes.data(), &Length, &Progress), EFI_SUCCESS);
    std::u16string Body(Full.c_str());
    if (Length != 0) {
      // A Length above 2 asks for byte 2, a smaller one for byte 0. With Length 0 this step is
      // skipped and the full answer stays.
      std::u16string Request = Hdr + (Length > 2 ? u"OFFSET=2&WIDTH=1" : u"OFFSET=0&WIDTH=1");
      EFI_STRING Partial = nullptr;
      EXPECT_EQ(Routing->BlockToConfig(Routing, Request.data(), Bytes.data(), Length, &Partial, &Progress), EFI_SUCCESS);
      Body = Partial + Hdr.size();
      // BlockToConfig allocates its result for the caller, and Body already holds a copy.
      Boot->BootServices()->FreePool(Partial);
    }
    // In bytes and with the terminator: a body of 20 characters needs 42.
    UINTN Needed = (Body.size() + 1) * sizeof(CHAR16);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Data, Body.c_str(), Needed);
    return EFI_SUCCESS;
  }
  // Call it once per boot and before the session. A second call would save Callback itself as
  // Original, and Callback would then call itself without end.
  static void Install(EMU_BOOT &On) {
    Boot = &On;
    EFI_FORM_BROWSER2_PROTOCOL *Browser = EmuFormBrowser(On)->Protocol();
    Original = Browser->BrowserCallback;
    Browser->BrowserCallback = Callback;
  }
};

// Bytes the browser does not answer for are saved, and snapshot, as they are stored.
TEST_F(ExitSessionTest, WithABrowserAnsweringOnlyItsQuestionsBytesTheOtherBytesStay) {
  // Byte 4 is one that the reduced browser leaves out, so 0x5a can reach the saved store and the
  // custom defaults from the stored variable alone.
  SetByte(u"DZ_KeelStartSetup", 4, 0x5a);
  PARTIAL_BROWSER::Install(*Boot);
  EXPECT_FALSE(Session({0x1003, 0x1007}));
  ExpectColdReset();
  std::vector<UINT8> Keel = Bytes(u"DZ_KeelStartSetup");
  EXPECT_EQ(Keel[2], 1);
  EXPECT_EQ(Keel[4], 0x5a);
  // The custom defaults hold the store's name, then its bytes.
  std::vector<UINT8> Kept = Bytes(SETUP_CUSTOM_DEFAULTS_VARIABLE_NAME, gSetupCustomDefaultsGuid);
  std::u16string Name = u"DZ_KeelStartSetup";
  const UINT8 *NameBytes = reinterpret_cast<const UINT8 *>(Name.c_str());
  // Searches for the name with its terminator, 18 characters or 36 bytes, so that a longer name
  // with the same beginning does not match.
  auto At = std::search(Kept.begin(), Kept.end(), NameBytes, NameBytes + (Name.size() + 1) * sizeof(CHAR16));
  ASSERT_NE(At, Kept.end());
  // The store's six bytes follow the name directly; they must equal the saved store, the changed
  // byte 2 and the untouched byte 4 included.
  std::vector<UINT8> Custom(At + (Name.size() + 1) * sizeof(CHAR16), At + (Name.size() + 1) * sizeof(CHAR16) + 6);
  EXPECT_EQ(Custom, Keel);
}

TEST_F(ExitSessionTest, SaveChangesAndExitStoresTheChangeThenResets) {
  EXPECT_FALSE(Session({0x1007}));
  ExpectColdReset();
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], 1);
}

TEST_F(ExitSessionTest, SaveChangesAndExitWithNothingChangedWritesNothing) {
  size_t Before = SetupVariableSets();
  // FALSE leaves the session without a pending change; the machine must still restart.
  EXPECT_FALSE(Session({0x1007}, false));
  ExpectColdReset();
  EXPECT_EQ(SetupVariableSets(), Before);
}

// A store that cannot be saved keeps setup open; the others are saved.
TEST_F(ExitSessionTest, SaveChangesAndExitStaysWhenAStoreCannotBeSaved) {
  // Makes writes to this one store fail, the store that holds the session's change.
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, u"DZ_KeelStartSetup", EFI_DEVICE_ERROR);
  EXPECT_TRUE(Session({0x1007}));
  EXPECT_FALSE(Boot->Reset());
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], 0);
}

TEST_F(ExitSessionTest, IgnoreChangesAndExitDropsTheChange) {
  EXPECT_FALSE(Session({0x1006}));
  ExpectColdReset();
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], 0);
}

TEST_F(ExitSessionTest, ApplyFactoryDefaultsAndExitRestoresASavedChange) {
  // Written to the store before the session opens, so it counts as saved and not as a pending
  // change.
  SetByte(u"DZ_KeelStartSetup", 2, 1);
  EXPECT_FALSE(Session({0x1005}, false));
  ExpectColdReset();
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], 0);
}

// Saved as custom defaults while pending, applied by the next exit without ever being saved.
TEST_F(ExitSessionTest, ApplyCustomDefaultsAndExitAppliesWhatSaveCustomDefaultsKept) {
  // 0x1007, the question that saves, is not selected here, so the 1 found after the reset came
  // through the custom defaults.
  EXPECT_FALSE(Session({0x1003, 0x1004}));
  ExpectColdReset();
  EXPECT_EQ(Bytes(u"DZ_KeelStartSetup")[2], 1);
  EXPECT_EQ(Machine->Variables().Find(u"DZ_KeelStartSetup_CUSTOM_BS", gSetupVariableGuid), nullptr);
}

// "Restore Security Settings to Factory Defaults" with the platform's own credential store and
// password dialog: the administrator's password typed, checked twice (by the setup driver, then by
// the defaults service), both passwords removed, the Security stores back to their defaults.
class SecurityRestoreSessionTest : public DefaultsTest {
protected:
  // Replaces the base SetUp so that the image with the real credential store is on the list before
  // the boot, and passes FALSE so that the fake does not compete with it.
  void SetUp() override {
    gEvents.clear();
    ExtraImages = {"SecurityServices"};
    BeforeImages = [this] { Boot->KeepFreedMemory(true); };  // for the scan of what was given back
    StartBoot(false);
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gCredentialStoreProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Store = static_cast<CREDENTIAL_STORE_PROTOCOL *>(Interface);
    // Both get the same password, so one search for its text covers both.
    for (const CHAR16 *Name : {u"AdminPW", u"PowerOnPW"}) {
      UINT64 Handle = CREDENTIAL_HANDLE_ANY;
      ASSERT_EQ(Store->CreateCredential(Name, kPassword, &Handle), EFI_SUCCESS);
    }
    SetByte(u"DZ_SecurityOptions", 0, 0x2a);
  }

  // The typed password in no pool block given back and no variable (UCS-2 or ASCII).
  void ExpectNoTrace(const std::string &Text) {
    // Text must not be empty, as an empty pattern is found in any block with contents. The wide
    // form puts a zero byte after each character: "Ad" becomes 41 00 64 00.
    std::vector<UINT8> Ascii(Text.begin(), Text.end()), Wide;
    for (char C : Text) {
      Wide.insert(Wide.end(), {(UINT8)C, 0});
    }
    auto Holds = [](const std::vector<UINT8> &Data, const std::vector<UINT8> &Needle) {
      return std::search(Data.begin(), Data.end(), Needle.begin(), Needle.end()) != Data.end();
    };
    // Depends on KeepFreedMemory having been turned on before the images ran.
    for (const std::vector<UINT8> &Block : Boot->FreedMemory()) {
      EXPECT_FALSE(Holds(Block, Wide) || Holds(Block, Ascii)) << Text << " in freed pool";
    }
    for (const EMU_VARIABLE &V : Machine->Variables().All()) {
      EXPECT_FALSE(Holds(V.Data, Wide) || Holds(V.Data, Ascii)) << Text << " in " << EmuUtf8FromUcs2(V.Name);
    }
  }

  // Asks through Store, so after a restart Store has to be located again first. A single match
  // with an empty scope counts as existing.
  bool Exists(const CHAR16 *Name) {
    CREDENTIAL_INFO Info;
    UINTN Size = sizeof(Info);
    UINT64 Count = 0;
    return Store->FindCredential(Name, u"", &Size, &Info, &Count) == EFI_SUCCESS && Count == 1;
  }

  // Types Entry into the password dialog and says "Yes" to the restore; FALSE when it restarted.
  bool Restore(const std::string &Entry) {
    // Queued in advance, because the dialog reads its keys during the call below and the test gets
    // no chance to type then.
    Boot->Console().QueueText(Entry);
    Boot->Console().QueueEnter();
    EMU_FORM_BROWSER *Browser = EmuFormBrowser(*Boot);
    const EMU_BROWSER_FORMSET *Security = Browser->FindFormset("Security");
    EXPECT_NE(Security, nullptr);
    return Boot->Call([&] {
      EMU_BROWSER_SESSION Session(*Browser, {Security->HiiHandle}, &Security->Guid, 0);
      ASSERT_EQ(Session.Status(), EFI_SUCCESS);
      EXPECT_EQ(Session.Select(0x201d), EFI_SUCCESS);
    });
  }

  // The wide form of the text that the first test types; the two must stay the same.
  static constexpr const CHAR16 *kPassword = u"Adm1n#Pass";
  CREDENTIAL_STORE_PROTOCOL *Store = nullptr;
};

TEST_F(SecurityRestoreSessionTest, TheAdministratorsPasswordRestoresAndRestarts) {
  EXPECT_FALSE(Restore("Adm1n#Pass"));
  // Has to come before StartBoot, which discards this boot together with its record of freed
  // memory.
  ExpectNoTrace("Adm1n#Pass");
  ASSERT_TRUE(Boot->Reset());
  EXPECT_EQ(Boot->Reset()->Type, EfiResetCold);
  EXPECT_EQ(Bytes(u"DZ_SecurityOptions")[0], 8) << "the standard default";
  // Looks in a fresh boot, so the passwords must be gone from what is stored and not just from the
  // old driver's memory.
  StartBoot(false);
  VOID *Interface = nullptr;
  ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gCredentialStoreProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  Store = static_cast<CREDENTIAL_STORE_PROTOCOL *>(Interface);
  EXPECT_FALSE(Exists(u"AdminPW"));
  EXPECT_FALSE(Exists(u"PowerOnPW"));
}

TEST_F(SecurityRestoreSessionTest, AWrongPasswordChangesNothing) {
  EXPECT_TRUE(Restore("Adm1n#Wrong"));
  // A rejected entry must be wiped just like an accepted one.
  ExpectNoTrace("Adm1n#Wrong");
  EXPECT_FALSE(Boot->Reset());
  EXPECT_TRUE(Exists(u"AdminPW"));
  EXPECT_TRUE(Exists(u"PowerOnPW"));
  EXPECT_EQ(Bytes(u"DZ_SecurityOptions")[0], 0x2a);
}

}  // namespace
