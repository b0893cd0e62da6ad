// The administrator check the security restore makes, linked into the test and bound to a boot
// of the default images (the real password dialog, local-user authentication and PC-speaker
// alerts of SecurityServices), with a recording credential store and setup dialog in front.
#include "SetupPagesTestSupport.h"

#include "ImageLibraries.h"
#include "PasswordHandlers.h"
#include "RecordingCredentialStore.h"
#include "SetupPages.h"

#include <Guid/SetupVariable.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/SetupDialog.h>

#include <optional>
#include <string>
#include <vector>

// Defined in the linked driver code and declared here so that the test can set it back to null
// before each boot and once more after the last one.
extern SETUP_DIALOG_PROTOCOL *mSetupDialog;

namespace {

using RecordingCredentialStoreDetail::Narrow;

// RecordBox has no context argument, so it finds the current row's list through this pointer. It
// must point to a live vector whenever a box may be shown.
std::vector<std::string> *mBoxTitles = nullptr;
// Keeps a box as "title: first line". A null line array or a null first line gives an empty text
// after the colon. The OUT argument is not written, so a caller learns nothing but the success
// status.
EFI_STATUS EFIAPI RecordBox(IN CONST CHAR16 *Title, IN UINT64, IN DIALOG_LINE **Lines, IN DIALOG_BUTTON **, IN UINT64,
                            IN UINT8, IN UINT8, IN UINT16, OUT UINT64 *, IN UINT8, IN UINT8, IN UINT8) {
  mBoxTitles->push_back(Narrow(Title) + ": " + (Lines != nullptr && Lines[0] != nullptr ? Narrow(Lines[0]->Text) : ""));
  return EFI_SUCCESS;
}
// The braces zero the whole structure first, so MessageBox is the one member with a function
// behind it.
SETUP_DIALOG_PROTOCOL mRecordingDialog = [] {
  SETUP_DIALOG_PROTOCOL Dialog{};
  Dialog.MessageBox = RecordBox;
  return Dialog;
}();

// The rows use this set alone to open the restore through SmcInProgress. Adding runtime access, or
// runtime access and non-volatility, must bring the password prompt back.
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | kBsRt;

// Attributes and the single data byte of the SmcInProgress variable. A row with no SMC value
// leaves the variable out of the store altogether.
struct SMC {
  UINT32 Attributes;
  UINT8 Value;
};

// One row is one complete boot: the members down to Keys set up the machine, and those from Result
// on are what the check must produce.
struct CASE {
  const char *Label;
  bool WithStore;
  std::optional<std::u16string> Admin;      // the stored administrator password
  std::optional<std::u16string> LocalUser;  // the local user's secret
  std::optional<SMC> SmcInProgress;
  std::vector<UINT8> AudioAlert;  // DZ_AudioAlert; empty: absent
  std::vector<EFI_KEY_DATA> Keys;
  bool Result;
  // Empty means more than an empty string: the caller's pointer must be null and the size 0. That
  // also holds for successes without a typed administrator password, such as the SmcInProgress and
  // local-user rows.
  std::u16string Returned;             // the password handed to the caller
  std::vector<std::string> Boxes;      // title: first line
  // These are labels for two bands, not measured values: a beep below 800 Hz is entered as 440,
  // any other as 1320.
  std::vector<UINT32> BeepFrequencies;  // 440 failure, 1320 success
};

const std::string kInvalid = "BIOS Administrator Credentials: Invalid Credentials";

TEST(AuthenticateAdministrator, GoesAheadOnlyWhenNoPasswordOrTheRightOne) {
  const CASE Cases[] = {
      {"no credential store: fails closed", false, std::nullopt, std::nullopt, std::nullopt, {}, {}, false, u"", {}, {}},
      {"no administrator password", true, std::nullopt, std::nullopt, std::nullopt, {}, {}, true, u"", {}, {}},
      {"the right password", true, u"Adm1n!pw", std::nullopt, std::nullopt, {}, EmuTextKeys("Adm1n!pw\n"), true,
       u"Adm1n!pw", {}, {}},
      {"a wrong password", true, u"Adm1n!pw", std::nullopt, std::nullopt, {}, EmuTextKeys("Adm1n!px\n"), false, u"",
       {kInvalid}, {}},
      {"an empty entry", true, u"Adm1n!pw", std::nullopt, std::nullopt, {}, EmuTextKeys("\n"), false, u"", {kInvalid},
       {}},
      {"Esc: silent", true, u"Adm1n!pw", std::nullopt, std::nullopt, {}, {EmuKey(SCAN_ESC)}, false, u"", {}, {}},
      {"too long an entry", true, u"Adm1n!pw", std::nullopt, std::nullopt, {}, EmuTextKeys(std::string(40, 'a') + "\n"),
       false, u"", {kInvalid}, {}},
      // SmcInProgress opens the restore only as a volatile boot-service-only variable.
      {"SmcInProgress BS only", true, u"Adm1n!pw", std::nullopt, SMC{kBs, 1}, {}, {}, true, u"", {}, {}},
      {"SmcInProgress 0", true, u"Adm1n!pw", std::nullopt, SMC{kBs, 0}, {}, EmuTextKeys("no\n"), false, u"",
       {kInvalid}, {}},
      {"SmcInProgress with runtime access", true, u"Adm1n!pw", std::nullopt, SMC{kBsRt, 1}, {}, EmuTextKeys("no\n"),
       false, u"", {kInvalid}, {}},
      {"SmcInProgress non-volatile", true, u"Adm1n!pw", std::nullopt, SMC{kNvBsRt, 1}, {}, EmuTextKeys("no\n"), false,
       u"", {kInvalid}, {}},
      // The local user replaces the typed password.
      {"local user authenticated", true, u"Adm1n!pw", u"L0cal!us", std::nullopt, {}, EmuTextKeys("L0cal!us\n"), true,
       u"", {}, {}},
      {"local user refused", true, u"Adm1n!pw", u"L0cal!us", std::nullopt, {}, EmuTextKeys("Adm1n!pw\n"), false, u"",
       {kInvalid}, {}},
      {"local user cancelled", true, std::nullopt, u"L0cal!us", std::nullopt, {}, {EmuKey(SCAN_ESC)}, false, u"", {},
       {}},
      // Alerts sound when both bytes of DZ_AudioAlert are set.
      {"alert on a match", true, u"Adm1n!pw", std::nullopt, std::nullopt, {1, 1}, EmuTextKeys("Adm1n!pw\n"), true,
       u"Adm1n!pw", {}, {1320}},
      {"alert on a mismatch", true, u"Adm1n!pw", std::nullopt, std::nullopt, {1, 1}, EmuTextKeys("wrong!1\n"), false,
       u"", {kInvalid}, {440}},
      {"alerts off during boot", true, u"Adm1n!pw", std::nullopt, std::nullopt, {0, 1}, EmuTextKeys("wrong!1\n"), false,
       u"", {kInvalid}, {}},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    // A new machine for each row keeps variables and beeps of one row out of the next.
    auto Machine = EMU_MACHINE::Create();
    auto Boot = Machine->StartBoot();
    // Binds the linked libraries to this boot's system table, so it has to come before library
    // calls such as HiiGetHiiHandles and FreePool below.
    InitImageLibraries(Boot->CoreImageHandle(), Boot->SystemTable());
    // Module state of the linked driver code, fresh per boot.
    mSetupDialog = nullptr;
    // Rows differ in DZ_AudioAlert, so both the pointer and the looked-up flag are cleared. A
    // result kept from the previous row would otherwise decide whether this one beeps.
    mAudioAlert = nullptr;
    mAudioAlertLookedUp = FALSE;
    std::vector<std::string> Boxes;
    mBoxTitles = &Boxes;
    RECORDING_CREDENTIAL_STORE Store;
    EFI_HANDLE Handle = nullptr;
    // The recording dialog goes in before the images run, and the loop below leaves SetupUi out,
    // so boxes land in the row's list.
    ASSERT_EQ(Boot->BootServices()->InstallProtocolInterface(&Handle, &gSetupDialogProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &mRecordingDialog),
              EFI_SUCCESS);
    for (const std::string &Image : EmuDefaultImages()) {
      // Without a store at all, the image that holds one stays out too (with its dialog).
      if (Image != "SetupUi" && (Case.WithStore || Image != "SecurityServices")) {
        if (Case.WithStore && Image == "SecurityServices") {
          // A null handle makes InstallProtocolInterface create a new one. Without this the store
          // would be added to the handle that already carries the dialog.
          Handle = nullptr;
          ASSERT_EQ(Boot->BootServices()->InstallProtocolInterface(&Handle, &gCredentialStoreProtocolGuid,
                                                                   EFI_NATIVE_INTERFACE, &Store.Protocol),
                    EFI_SUCCESS);
        }
        ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
      }
    }
    // The call returns a pool array of handles. The first is kept for the driver code's string
    // lookups, and freeing the array does not remove the package list itself.
    EFI_HII_HANDLE *Strings = HiiGetHiiHandles(&gSetupStringPackageListGuid);
    ASSERT_NE(Strings, nullptr);
    mSetupStringsHiiHandle = Strings[0];
    FreePool(Strings);
    if (Case.Admin) {
      Store.Plant(u"AdminPW", *Case.Admin);
    }
    if (Case.LocalUser) {
      Store.Plant(u"PlinthLocalUser1", *Case.LocalUser);
    }
    if (Case.SmcInProgress) {
      Machine->Variables().Put({u"SmcInProgress", gSetupVariableGuid, Case.SmcInProgress->Attributes,
                                {Case.SmcInProgress->Value}});
    }
    if (!Case.AudioAlert.empty()) {
      Machine->Variables().Put({u"DZ_AudioAlert", gSetupVariableGuid, kNvBsRt, Case.AudioAlert});
    }
    Boot->Console().QueueKeys(Case.Keys);
    // Switched on just before the check, so that blocks it frees are kept for the search at the
    // end of the row.
    Boot->KeepFreedMemory(true);

    // A non-null pointer and a size of 99 go in, so rows that return nothing show that the check
    // itself clears both outputs.
    CHAR16 *Password = reinterpret_cast<CHAR16 *>(1);
    UINTN Size = 99;
    BOOLEAN Result = FALSE;
    ASSERT_TRUE(Boot->Call([&] { Result = AuthenticateAdministrator(&Password, &Size); }));
    EXPECT_EQ(Result, Case.Result);
    EXPECT_EQ(Boot->Console().QueuedKeys(), 0u) << "every key was read";
    if (Case.Returned.empty()) {
      EXPECT_EQ(Password, nullptr);
      EXPECT_EQ(Size, 0u);
    } else {
      ASSERT_NE(Password, nullptr);
      EXPECT_EQ(std::u16string(Password), Case.Returned);
      // The size is in bytes and leaves out the terminator: "Adm1n!pw" has 8 characters, so 16.
      // The wipe below takes characters, hence the division back to 8.
      EXPECT_EQ(Size, Case.Returned.size() * sizeof(CHAR16));
      ASSERT_TRUE(Boot->Call([&] { WipeAndFreeString(&Password, Size / sizeof(CHAR16)); }));
      EXPECT_EQ(Password, nullptr);
    }
    EXPECT_EQ(Boxes, Case.Boxes);
    std::vector<UINT32> Frequencies;
    for (const EMU_BEEP &Beep : Machine->Beeps()) {
      Frequencies.push_back(Beep.FrequencyHz < 800 ? 440 : 1320);
    }
    EXPECT_EQ(Frequencies, Case.BeepFrequencies);
    // Nothing typed is left in memory given back.
    for (const char *Typed : {"Adm1n!pw", "Adm1n!px", "L0cal!us", "wrong!1"}) {
      // Passwords are held as 16-bit characters, so the search uses that form: 8 characters become
      // a 16-byte pattern without terminator. Each string is looked for in each row, whether typed
      // there or not.
      std::u16string Wide(Typed, Typed + std::strlen(Typed));
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Wide.data());
      for (const auto &Block : Boot->FreedMemory()) {
        EXPECT_EQ(std::search(Block.begin(), Block.end(), Bytes, Bytes + Wide.size() * 2), Block.end()) << Typed;
      }
    }
    // Boxes is local to this pass, so the pointer is dropped before the vector goes away.
    mBoxTitles = nullptr;
    Boot->End();
  }
  // The driver state may still refer to the last row's boot, which has ended, so it is cleared for
  // whatever test runs next.
  mSetupDialog = nullptr;
  mAudioAlert = nullptr;
  mAudioAlertLookedUp = FALSE;
}

}  // namespace
