// A boot of the setup driver with a recording string-update service in place of
// the platform's, SMBIOS records from a profile, and readers of what setup
// entry left behind.
#pragma once
#include "Emulator.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupVariable.h>
#include <Protocol/SetupStringToken.h>
#include <Protocol/SetupStringUpdate.h>
#include <Uefi/Protocol/HiiString.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Every UpdateString call in order; indices in gFailingIndices answer
// EFI_DEVICE_ERROR.
struct STRING_UPDATE_CALL {
  UINT32 Index;
  std::u16string Text;
};
// Shared by the whole test program: building an INFO_BOOT empties both lists, so read the calls of
// one boot before building the next.
inline std::vector<STRING_UPDATE_CALL> gUpdateCalls;
inline std::set<UINT32> gFailingIndices;

// The call is recorded before the answer is chosen, so a refused update also shows in Updated and
// UpdateCount. Text becomes a copy, independent of the caller's buffer. Nothing is written to the
// HII database here.
inline EFI_STATUS EFIAPI RecordUpdateString(IN UINT32 Index, IN CHAR16 *String) {
  gUpdateCalls.push_back({Index, String});
  return gFailingIndices.count(Index) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
inline SETUP_STRING_UPDATE_PROTOCOL gRecordingStringUpdate = {RecordUpdateString};

inline std::string Utf8(const std::u16string &Text) { return EmuUtf8FromUcs2(Text); }

// The order of use is: construct, set variables or faults, Enter, then read. Updated tells what
// the service was handed and TokenText what the HII database holds; the two can differ for the
// same index.
class INFO_BOOT {
public:
  // Profile: a machine profile; Records: the SMBIOS records, which replace the
  // built-in set.
  explicit INFO_BOOT(nlohmann::json Profile, const std::vector<nlohmann::json> &Records = {}) {
    gUpdateCalls.clear();
    gFailingIndices.clear();
    // Profile is a copy, so a caller can reuse its own for several boots. An empty Records still
    // replaces the built-in set, with no records at all.
    Profile["smbios"] = {{"records", nlohmann::json(Records)}};
    EMU_MACHINE_CONFIG Config;
    Config.ProfileJson = Profile.dump();
    Machine = EMU_MACHINE::Create(Config);
    Boot = Machine->StartBoot();
    // EXPECT, because ASSERT returns from the function and cannot be used in a constructor.
    EXPECT_EQ(Boot->RunImage("SetupPages"), EFI_SUCCESS);
  }

  void InstallRecordingService() {
    // A null handle asks the boot services to create a new one for the protocol.
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Boot->BootServices()->InstallProtocolInterface(&Handle, &gSetupStringUpdateProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &gRecordingStringUpdate),
              EFI_SUCCESS);
  }

  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<UINT8> &Data,
                   UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS) {
    // The casts only satisfy the UEFI signature, which takes non-const pointers. Empty Data
    // deletes the variable.
    ASSERT_EQ(Boot->RuntimeServices()->SetVariable((CHAR16 *)Name.c_str(), (EFI_GUID *)&Guid, Attributes, Data.size(),
                                                   (VOID *)Data.data()),
              EFI_SUCCESS);
  }
  // Gives the text with its NUL. A non-zero Size then pads with zeros or cuts: 250 characters make
  // 502 bytes, and a Size of 500 removes just the terminator.
  static std::vector<UINT8> Ucs2Bytes(const std::u16string &Text, size_t Size = 0) {
    std::vector<UINT8> Bytes((Text.size() + 1) * 2, 0);
    std::memcpy(Bytes.data(), Text.data(), Text.size() * 2);
    if (Size != 0) {
      Bytes.resize(Size, 0);
    }
    return Bytes;
  }

  // Records service, enters setup.
  void Enter() {
    InstallRecordingService();
    ASSERT_EQ(EmuEnterSetup(*Boot), EFI_SUCCESS);
  }

  // The last text handed to the service for Index; "<none>" when it never was.
  std::string Updated(UINT32 Index) const {
    std::string Text = "<none>";
    for (const STRING_UPDATE_CALL &Call : gUpdateCalls) {
      if (Call.Index == Index) {
        Text = Utf8(Call.Text);
      }
    }
    return Text;
  }
  // Counts refused calls too, and tells a line written once from one written again with the same
  // text.
  size_t UpdateCount(UINT32 Index) const {
    size_t Count = 0;
    for (const STRING_UPDATE_CALL &Call : gUpdateCalls) {
      Count += Call.Index == Index ? 1 : 0;
    }
    return Count;
  }

  // The English text the HII database holds for a string-token index.
  std::string TokenText(UINT32 Index, const char *Language = "en-US") {
    VOID *Interface = nullptr;
    EXPECT_EQ(Boot->BootServices()->LocateProtocol(&gSetupStringTokenProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    auto *Tokens = static_cast<SETUP_STRING_TOKEN_PROTOCOL *>(Interface);
    EFI_HII_HANDLE Handle = nullptr;
    EFI_STRING_ID Id = 0;
    std::string Result = "<none>";
    Boot->Call([&] {
      if (EFI_ERROR(Tokens->GetStringToken(Index, &Handle, &Id))) {
        return;
      }
      VOID *StringInterface = nullptr;
      Boot->BootServices()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &StringInterface);
      auto *Strings = static_cast<EFI_HII_STRING_PROTOCOL *>(StringInterface);
      CHAR16 Buffer[512];
      // GetString takes the size in bytes, not characters, and fails when the string does not fit.
      UINTN Size = sizeof(Buffer);
      if (!EFI_ERROR(Strings->GetString(Strings, Language, Handle, Id, Buffer, &Size, nullptr))) {
        Result = Utf8(Buffer);
      }
    });
    return Result;
  }

  // A missing variable and an empty one both give an empty vector; use Find where the difference
  // matters.
  std::vector<UINT8> Variable(const std::u16string &Name, const EFI_GUID &Guid = gSetupVariableGuid) const {
    const EMU_VARIABLE *Found = Machine->Variables().Find(Name, Guid);
    return Found != nullptr ? Found->Data : std::vector<UINT8>{};
  }
  const EMU_VARIABLE *Find(const std::u16string &Name, const EFI_GUID &Guid = gSetupVariableGuid) const {
    return Machine->Variables().Find(Name, Guid);
  }

  // Declared before Boot, so that Boot, which was started from it, is destroyed first.
  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
};

// Malformed JSON throws, which fails the test at once.
inline nlohmann::json Record(const char *Text) { return nlohmann::json::parse(Text); }
