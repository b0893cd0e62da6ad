// Services the exit handlers call, installed by the tests: a defaults service, a browser
// control and a credential store that record each call in one list of events.
#pragma once
#include "Emulator.h"

#include <Protocol/CredentialStore.h>
#include <Protocol/SetupBrowserControl.h>
#include <Protocol/SetupDefaults.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ExitFakes {

// Stands in for the services that the exit handlers call and writes their calls as text into one
// shared list, so a test can check the order across services. Protocol functions carry no context,
// so each fake has a static Current pointer through which they find its answers and state; Install
// sets it and publishes the interface in a boot. One fake of each type can therefore be active at
// a time, and it has to live as long as calls may arrive.
inline std::vector<std::string> gEvents;

// Keeps the low byte of each character, which is enough for ASCII test text. Null gives an empty
// string.
inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) {
    Out += (char)*Text;
  }
  return Out;
}

// A request record as the service saw it.
struct SEEN_REQUEST {
  // The pointers tell whether the caller passed the same record; the byte copies keep its contents
  // at the time of the call, even if the caller clears the record afterwards.
  const DEFAULTS_REQUEST *Request;
  UINT8 Bytes[sizeof(DEFAULTS_REQUEST)];
  const DEFAULTS_AUTH *Auth;
  UINT8 AuthBytes[sizeof(DEFAULTS_AUTH)];
  // Without a value when the password pointer was null, which keeps that apart from an empty
  // password.
  std::optional<std::string> Password;
};

struct DEFAULTS_FAKE {
  EFI_STATUS Answer = EFI_SUCCESS;
  std::vector<SEEN_REQUEST> Seen;
  // Filled by position, so the order here must be the order of the protocol's members.
  SETUP_DEFAULTS_PROTOCOL Interface{LoadFactory, LoadCustom, SaveCustom, RestoreSecurity};
  static inline DEFAULTS_FAKE *Current = nullptr;

  // Records the call first and then returns Answer, so calls that are told to fail appear in the
  // list too. Request must not be null.
  static EFI_STATUS Record(const char *Name, DEFAULTS_REQUEST *Request) {
    SEEN_REQUEST Seen{};
    Seen.Request = Request;
    std::memcpy(Seen.Bytes, Request, sizeof(Seen.Bytes));
    Seen.Auth = Request->Auth;
    if (Request->Auth != nullptr) {
      std::memcpy(Seen.AuthBytes, Request->Auth, sizeof(Seen.AuthBytes));
      if (Request->Auth->Password != nullptr) {
        Seen.Password = Narrow(Request->Auth->Password);
      }
    }
    Current->Seen.push_back(Seen);
    // For example "RestoreSecurityDefaults password Admin#1", or just the name when there was no
    // password.
    gEvents.push_back(std::string(Name) + (Seen.Password ? " password " + *Seen.Password : ""));
    return Current->Answer;
  }
  static EFI_STATUS EFIAPI LoadFactory(DEFAULTS_REQUEST *R) { return Record("LoadFactoryDefaults", R); }
  static EFI_STATUS EFIAPI LoadCustom(DEFAULTS_REQUEST *R) { return Record("LoadCustomDefaults", R); }
  static EFI_STATUS EFIAPI SaveCustom(DEFAULTS_REQUEST *R) { return Record("SaveCustomDefaults", R); }
  static EFI_STATUS EFIAPI RestoreSecurity(DEFAULTS_REQUEST *R) { return Record("RestoreSecurityDefaults", R); }
};

struct BROWSER_CONTROL_FAKE {
  BOOLEAN Answer = TRUE;
  SETUP_BROWSER_CONTROL_PROTOCOL Interface{Submit, Confirm};
  static inline BROWSER_CONTROL_FAKE *Current = nullptr;
  static BOOLEAN EFIAPI Submit() {
    gEvents.push_back("SubmitChanges");
    return Current->Answer;
  }
  static BOOLEAN EFIAPI Confirm() {
    gEvents.push_back("ConfirmRestart");
    // Fixed, unlike the answer of Submit, which a test can set.
    return FALSE;
  }
};

// Passwords by name, kept in clear: only what the callers do with them matters here.
struct CREDENTIAL_FAKE {
  // Maps the name to the handle and the password. Handles must be unique, as Delete and Verify
  // take the first entry that matches.
  std::map<std::string, std::pair<UINT64, std::string>> Passwords;
  bool Unreadable = false;   // FindCredential answers EFI_COMPROMISED_DATA
  bool InTransaction = false;
  // The passwords as they were at BeginTransaction, for the way back.
  std::map<std::string, std::pair<UINT64, std::string>> Before;
  CREDENTIAL_STORE_PROTOCOL Interface{};
  static inline CREDENTIAL_FAKE *Current = nullptr;

  // Entries not set here stay null through the empty initializer, so code under test may call just
  // these five.
  CREDENTIAL_FAKE() {
    Interface.DeleteCredential = Delete;
    Interface.VerifyCredential = Verify;
    Interface.FindCredential = Find;
    Interface.BeginTransaction = Begin;
    Interface.EndTransaction = End;
  }
  static BOOLEAN EFIAPI Delete(UINT64 Handle) {
    gEvents.push_back("Delete " + std::to_string(Handle));
    for (auto It = Current->Passwords.begin(); It != Current->Passwords.end(); ++It) {
      if (It->second.first == Handle) {
        Current->Passwords.erase(It);
        // Returns at once, because the erased iterator must not be advanced.
        return TRUE;
      }
    }
    return FALSE;
  }
  // Size is in bytes, without the terminator: "Admin#1" is 14. With 16, Typed would end in a zero
  // character and not match.
  static BOOLEAN EFIAPI Verify(UINT64 Handle, UINT8 Type, const VOID *Context, const CHAR16 *Password, UINTN Size) {
    std::string Typed;
    for (UINTN Index = 0; Index < Size / sizeof(CHAR16); Index++) {
      Typed += (char)Password[Index];
    }
    gEvents.push_back("Verify " + std::to_string(Handle) + " " + Typed);
    for (auto &[Name, Entry] : Current->Passwords) {
      if (Entry.first == Handle) {
        return Type == CREDENTIAL_TYPE_PASSWORD && Context == nullptr && Entry.second == Typed;
      }
    }
    return FALSE;
  }
  static EFI_STATUS EFIAPI Find(const CHAR16 *Name, const CHAR16 *Scope, UINTN *InfoSize, CREDENTIAL_INFO *Info,
                                UINT64 *Count) {
    gEvents.push_back("Find " + Narrow(Name));
    *Count = 0;
    // Comes before the lookup, so an unreadable store gives this error for an unknown name as
    // well.
    if (Current->Unreadable) {
      return EFI_COMPROMISED_DATA;
    }
    auto It = Current->Passwords.find(Narrow(Name));
    // The scope must be an empty string; null, another scope or a buffer that is too small all
    // answer as not found.
    if (Scope == nullptr || *Scope != 0 || *InfoSize < sizeof(CREDENTIAL_INFO) || It == Current->Passwords.end()) {
      return EFI_NOT_FOUND;
    }
    std::memset(Info, 0, sizeof(*Info));
    Info->Handle = It->second.first;
    Info->CredentialType = CREDENTIAL_TYPE_PASSWORD;
    *InfoSize = sizeof(CREDENTIAL_INFO);
    *Count = 1;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Begin() {
    gEvents.push_back("BeginTransaction");
    // A nested begin is refused before Before is touched, so the state for the rollback stays that
    // of the outer transaction.
    if (Current->InTransaction) {
      return EFI_ALREADY_STARTED;
    }
    Current->InTransaction = true;
    Current->Before = Current->Passwords;
    return EFI_SUCCESS;
  }
  // Commit 0 brings back the saved passwords, any other value keeps the changes. Without an open
  // transaction it changes no passwords and still succeeds.
  static EFI_STATUS EFIAPI End(UINT8 Commit) {
    gEvents.push_back("EndTransaction " + std::to_string(Commit));
    if (Current->InTransaction && Commit == 0) {
      Current->Passwords = Current->Before;
    }
    Current->InTransaction = false;
    return EFI_SUCCESS;
  }
};

// Sets Current before installing, so the fake is ready by the time the interface can be found. The
// null handle asks for a new one.
template <class T> void Install(EMU_BOOT &Boot, EFI_GUID &Guid, T &Fake) {
  T::Current = &Fake;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Boot.BootServices()->InstallMultipleProtocolInterfaces(&Handle, &Guid, &Fake.Interface, nullptr),
            EFI_SUCCESS);
}

}  // namespace ExitFakes
