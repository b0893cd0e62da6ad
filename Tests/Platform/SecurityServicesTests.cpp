// The security-services image on the emulated machine: the password dialog driven by queued
// keys (masking, Backspace, the length limit, Esc), the local-user authentication against a
// recording credential store, the password-state notification and the audio alerts the
// machine's PC speaker records.
#include "EmuConsole.h"
#include "Emulator.h"
#include "RecordingCredentialStore.h"

#include <Guid/SetupVariable.h>
#include <Protocol/AudioAlert.h>
#include <Protocol/LocalUserAuth.h>
#include <Protocol/PasswordDialog.h>
#include <Protocol/PasswordStateNotify.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class SECURITY_BOOT {
public:
  explicit SECURITY_BOOT(CREDENTIAL_STORE_PROTOCOL *Store = nullptr)
      : Machine(EMU_MACHINE::Create()), Boot(Machine->StartBoot()) {
    if (Store != nullptr) {
      EFI_HANDLE Handle = nullptr;
      EXPECT_EQ(Boot->BootServices()->InstallProtocolInterface(&Handle, &gCredentialStoreProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, Store),
                EFI_SUCCESS);
    }
    EXPECT_EQ(Boot->RunImage("SecurityServices"), EFI_SUCCESS);
  }
  template <class T> T *Locate(EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Boot->BootServices()->LocateProtocol(&Guid, nullptr, &Interface), EFI_SUCCESS);
    return static_cast<T *>(Interface);
  }
  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
};

std::u16string U16(const std::string &Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

TEST(PasswordDialog, ReadsAMaskedEntry) {
  struct CASE {
    const char *Label;
    std::vector<EFI_KEY_DATA> Keys;
    UINT16 MaxLength;
    EFI_STATUS Status;
    std::string Entry;  // what comes back (no text for "")
  } Cases[] = {
      {"typed and confirmed", EmuTextKeys("Secr3t!\n"), 32, EFI_SUCCESS, "Secr3t!"},
      {"Backspace deletes", EmuTextKeys("abx\bc\n"), 32, EFI_SUCCESS, "abc"},
      {"nothing typed", EmuTextKeys("\n"), 32, EFI_SUCCESS, ""},
      {"exactly the limit", EmuTextKeys(std::string(32, 'q') + "\n"), 32, EFI_SUCCESS, std::string(32, 'q')},
      // One more than the limit refuses the whole entry; deleting back under it is accepted.
      {"one over the limit", EmuTextKeys(std::string(33, 'q') + "\n"), 32, EFI_BAD_BUFFER_SIZE, ""},
      {"over, then back under", EmuTextKeys("abcde\b\n"), 4, EFI_SUCCESS, "abcd"},
      {"far over, then back to the limit", EmuTextKeys("abcdefgh\b\b\b\b\n"), 4, EFI_SUCCESS, "abcd"},
      {"far over, one short of the limit", EmuTextKeys("abcdefgh\b\b\b\n"), 4, EFI_BAD_BUFFER_SIZE, ""},
      {"Esc", {EmuKey(SCAN_NULL, u'a'), EmuKey(SCAN_ESC, 0)}, 32, EFI_ABORTED, ""},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    SECURITY_BOOT Setup;
    auto *Dialog = Setup.Locate<PASSWORD_DIALOG_PROTOCOL>(gPasswordDialogProtocolGuid);
    ASSERT_NE(Dialog, nullptr);
    Setup.Boot->Console().QueueKeys(Case.Keys);
    CONST CHAR16 *Prompts[] = {u"Enter BIOS Administrator Password"};
    UINT16 Length = 99;
    CHAR16 *Text = nullptr;
    EFI_STATUS Status = EFI_SUCCESS;
    ASSERT_TRUE(Setup.Boot->Call(
        [&] { Status = Dialog->ReadPassword(u"BIOS Administrator Password", 1, Prompts, 1, Case.MaxLength, &Length, &Text); }));
    EXPECT_EQ(Status, Case.Status);
    if (Case.Entry.empty()) {
      EXPECT_EQ(Text, nullptr);
    } else {
      ASSERT_NE(Text, nullptr);
      EXPECT_EQ(std::u16string(Text), U16(Case.Entry));
      EXPECT_EQ(Length, Case.Entry.size());
      Setup.Boot->BootServices()->FreePool(Text);
    }
    std::string Shown = Setup.Boot->ConsoleText();
    EXPECT_NE(Shown.find("Enter BIOS Administrator Password"), std::string::npos);
    EXPECT_EQ(Shown.find("Secr3t"), std::string::npos);
    EXPECT_EQ(Shown.find("qq"), std::string::npos);
  }
}

TEST(PasswordDialog, RefusesALimitAboveThirtyTwo) {
  SECURITY_BOOT Setup;
  auto *Dialog = Setup.Locate<PASSWORD_DIALOG_PROTOCOL>(gPasswordDialogProtocolGuid);
  UINT16 Length = 0;
  CHAR16 *Text = nullptr;
  EXPECT_EQ(Dialog->ReadPassword(u"T", 1, nullptr, 0, 33, &Length, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dialog->ReadPassword(u"T", 1, nullptr, 0, 32, nullptr, &Text), EFI_INVALID_PARAMETER);
}

TEST(LocalUserAuth, VerifiesTheAdministratorsSecretWithTheStore) {
  struct CASE {
    const char *Label;
    bool Enrolled;
    UINT8 User;
    std::vector<EFI_KEY_DATA> Keys;
    EFI_STATUS Status;
  } Cases[] = {
      {"right secret", true, 1, EmuTextKeys("L0cal!us\n"), EFI_SUCCESS},
      {"wrong secret", true, 1, EmuTextKeys("nope1234\n"), EFI_ACCESS_DENIED},
      {"Esc", true, 1, {EmuKey(SCAN_ESC, 0)}, EFI_ABORTED},
      {"not enrolled", false, 1, {}, EFI_NOT_FOUND},
      {"another user", true, 2, {}, EFI_NOT_FOUND},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    RECORDING_CREDENTIAL_STORE Store;
    if (Case.Enrolled) {
      Store.Plant(u"PlinthLocalUser1", u"L0cal!us");
    }
    SECURITY_BOOT Setup(&Store.Protocol);
    Setup.Boot->KeepFreedMemory(true);
    auto *Auth = Setup.Locate<LOCAL_USER_AUTH_PROTOCOL>(gLocalUserAuthProtocolGuid);
    Setup.Boot->Console().QueueKeys(Case.Keys);
    EFI_STATUS Status = EFI_SUCCESS;
    ASSERT_TRUE(Setup.Boot->Call([&] { Status = Auth->Authenticate(Case.User); }));
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Setup.Boot->Console().QueuedKeys(), 0u);
    std::u16string Secret = u"L0cal!us";
    for (const auto &Block : Setup.Boot->FreedMemory()) {
      const UINT8 *Wide = reinterpret_cast<const UINT8 *>(Secret.data());
      EXPECT_EQ(std::search(Block.begin(), Block.end(), Wide, Wide + Secret.size() * 2), Block.end());
    }
  }
  // The image's own store, on a fresh machine, has no local user enrolled.
  SECURITY_BOOT OwnStore;
  auto *Auth = OwnStore.Locate<LOCAL_USER_AUTH_PROTOCOL>(gLocalUserAuthProtocolGuid);
  EFI_STATUS Status = EFI_SUCCESS;
  ASSERT_TRUE(OwnStore.Boot->Call([&] { Status = Auth->Authenticate(1); }));
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST(PasswordStateNotify, KeepsThePasswordBytesOfTheMiscFlags) {
  SECURITY_BOOT Setup;
  constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Setup.Machine->Variables().Put({u"SetupMiscMemFlags", gSetupVariableGuid, kBsRt, {1, 0, 0, 0, 0, 5}});
  auto *Notify = Setup.Locate<PASSWORD_STATE_NOTIFY_PROTOCOL>(gPasswordStateNotifyProtocolGuid);
  struct STEP {
    const CHAR16 *Name;
    UINT8 Present;
    EFI_STATUS Status;
    std::vector<UINT8> Flags;
  } Steps[] = {
      {u"AdminPW", 1, EFI_SUCCESS, {1, 1, 0, 0, 0, 5}},
      {u"PowerOnPW", 1, EFI_SUCCESS, {1, 1, 1, 0, 0, 5}},
      {u"AdminPW", 0, EFI_SUCCESS, {1, 0, 1, 0, 0, 5}},
      {u"Other", 1, EFI_NOT_FOUND, {1, 0, 1, 0, 0, 5}},
  };
  for (const STEP &Step : Steps) {
    EFI_STATUS Status = EFI_SUCCESS;
    ASSERT_TRUE(Setup.Boot->Call([&] { Status = Notify->PasswordChanged(Step.Name, Step.Present); }));
    EXPECT_EQ(Status, Step.Status);
    const EMU_VARIABLE *Flags = Setup.Machine->Variables().Find(u"SetupMiscMemFlags", gSetupVariableGuid);
    ASSERT_NE(Flags, nullptr);
    EXPECT_EQ(Flags->Data, Step.Flags);
    EXPECT_EQ(Flags->Attributes, kBsRt);
  }
  EXPECT_EQ(Notify->GetChangeCount(u"AdminPW"), 2u);
  EXPECT_EQ(Notify->GetChangeCount(u"PowerOnPW"), 1u);
  EXPECT_EQ(Notify->GetChangeCount(u"Other"), 0u);
}

TEST(AudioAlerts, PlayTheirTonesOnThePcSpeaker) {
  SECURITY_BOOT Setup;
  auto *Alerts = Setup.Locate<AUDIO_ALERT_PROTOCOL>(gAudioAlertProtocolGuid);
  ASSERT_TRUE(Setup.Boot->Call([&] {
    EXPECT_EQ(Alerts->AlertFailure(), EFI_SUCCESS);
    EXPECT_EQ(Alerts->AlertSuccess(), EFI_SUCCESS);
  }));
  const std::vector<EMU_BEEP> &Beeps = Setup.Machine->Beeps();
  ASSERT_EQ(Beeps.size(), 2u);
  // The PIT divides 1193182 Hz: the frequencies come back within a hertz of the asked ones.
  EXPECT_NEAR(Beeps[0].FrequencyHz, 440, 1);
  EXPECT_EQ(Beeps[0].DurationMicroseconds, 400000u);
  EXPECT_NEAR(Beeps[1].FrequencyHz, 1320, 1);
  EXPECT_EQ(Beeps[1].DurationMicroseconds, 120000u);
  // The speaker is off again.
  EXPECT_EQ(Setup.Machine->PortRead(0x61) & 0x03, 0);
}

}  // namespace
