// A machine with the security services image started, and helpers over its credential store.
#pragma once
#include "Emulator.h"

#include <Guid/CredentialStoreVariable.h>
#include <Protocol/CredentialStore.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline const EFI_GUID kSetupGuid = {0xfb3b9ece, 0x4aba, 0x4933, {0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51}};
inline const EFI_GUID kRecordGuid = CREDENTIAL_STORE_VARIABLE_GUID;
inline const std::u16string kRecordName = CREDENTIAL_STORE_VARIABLE_NAME;

// DZ_SecurityOptions bytes 0-6 (the rest zero).
struct POLICY {
  // Stored little endian in bytes 0 and 1 of the variable: a length of 40 becomes 0x28, 0x00.
  UINT16 MinLength;
  UINT8 Symbol, Number, Upper, Lower, Spaces;
};

class CredentialStoreTest : public ::testing::Test {
protected:
  void SetUp() override { Start(); }

  // Boots the machine again (or the first time) and starts the image.
  void Start() {
    // The old boot is destroyed before the next one starts. Machine stays, so its variables carry
    // over, while Store points into the old boot until it is located again below.
    Boot.reset();
    Boot = Machine->StartBoot();
    ASSERT_EQ(Boot->RunImage("SecurityServices"), EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gCredentialStoreProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Store = static_cast<CREDENTIAL_STORE_PROTOCOL *>(Interface);
  }

  void SetPolicy(const POLICY &Policy) {
    std::vector<UINT8> Bytes(16, 0);
    Bytes[0] = (UINT8)Policy.MinLength;
    Bytes[1] = (UINT8)(Policy.MinLength >> 8);
    Bytes[2] = Policy.Symbol;
    Bytes[3] = Policy.Number;
    Bytes[4] = Policy.Upper;
    Bytes[5] = Policy.Lower;
    Bytes[6] = Policy.Spaces;
    Machine->Variables().Put({u"DZ_SecurityOptions", kSetupGuid,
                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                              Bytes});
  }

  EFI_STATUS Create(const std::u16string &Name, const std::u16string &Password, UINT64 *Handle = nullptr) {
    // The handle must go in as CREDENTIAL_HANDLE_ANY; any other value, such as 5, is refused with
    // EFI_INVALID_PARAMETER.
    UINT64 Value = CREDENTIAL_HANDLE_ANY;
    EFI_STATUS Status = Store->CreateCredential(Name.c_str(), Password.c_str(), &Value);
    if (Handle != nullptr) {
      *Handle = Value;
    }
    return Status;
  }

  // FindCredential as the setup driver calls it; the handle when found.
  EFI_STATUS Find(const std::u16string &Name, UINT64 *Handle = nullptr, UINT64 *CountOut = nullptr) {
    CREDENTIAL_INFO Info{};
    UINTN Size = sizeof(Info);
    // A value no caller expects, so a reported 0 or 1 shows that the call really wrote the count.
    UINT64 Count = 99;
    EFI_STATUS Status = Store->FindCredential(Name.c_str(), u"", &Size, &Info, &Count);
    // Filled on failure too; as Info starts zeroed, the handle is then 0 unless the call wrote
    // one.
    if (Handle != nullptr) {
      *Handle = Info.Handle;
    }
    if (CountOut != nullptr) {
      *CountOut = Count;
    }
    return Status;
  }

  UINT64 HandleOf(const std::u16string &Name) {
    UINT64 Handle = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(Find(Name, &Handle), EFI_SUCCESS) << "no credential named " << std::string(Name.begin(), Name.end());
    return Handle;
  }

  BOOLEAN Verify(UINT64 Handle, const std::u16string &Password) {
    // The size is in bytes and leaves out the terminator: "Secret12" is passed as 16.
    return Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, Password.c_str(),
                                   Password.size() * sizeof(CHAR16));
  }

  BOOLEAN VerifyByName(const std::u16string &Name, const std::u16string &Password) {
    UINT64 Handle = 0;
    // FALSE means either no such name or a wrong password; pair it with Find where the difference
    // matters.
    return Find(Name, &Handle) == EFI_SUCCESS && Verify(Handle, Password);
  }

  const EMU_VARIABLE *RecordVariable() { return Machine->Variables().Find(kRecordName, kRecordGuid); }

  // Declared before Boot, so that on destruction the boot goes first and its machine after it.
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot;
  // Not owned: it is the interface of the image in the current Boot, and Start must refresh it.
  CREDENTIAL_STORE_PROTOCOL *Store = nullptr;
};
