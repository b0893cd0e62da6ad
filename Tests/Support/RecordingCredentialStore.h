// For host tests: a credential store that records its calls. Passwords are kept in host memory
// (never pool, never the NV store, so scans for them see only what the drivers left), and its
// policy is at least four characters. One store is active at a time (the protocol's entries take
// no interface pointer); it installs itself as the active one when made.
#pragma once
#include <Uefi.h>
#include <Protocol/CredentialStore.h>

#include <map>
#include <string>
#include <vector>

struct RECORDING_CREDENTIAL {
  UINT64 Handle;
  std::u16string Password;
};

class RECORDING_CREDENTIAL_STORE {
public:
  RECORDING_CREDENTIAL_STORE();
  ~RECORDING_CREDENTIAL_STORE();
  RECORDING_CREDENTIAL_STORE(const RECORDING_CREDENTIAL_STORE &) = delete;
  RECORDING_CREDENTIAL_STORE &operator=(const RECORDING_CREDENTIAL_STORE &) = delete;

  void Plant(const std::u16string &Name, const std::u16string &Password) {
    Credentials[Name] = {NextHandle++, Password};
  }
  const RECORDING_CREDENTIAL *ByHandle(UINT64 Handle) const;

  CREDENTIAL_STORE_PROTOCOL Protocol{};
  std::map<std::u16string, RECORDING_CREDENTIAL> Credentials;
  std::vector<std::string> Calls;  // "Create NAME", "Change", "Delete", "Verify", "Begin", "End N"
  UINT64 NextHandle = 0x100;
  EFI_STATUS BeginStatus = EFI_SUCCESS;
  EFI_STATUS ChangeStatus = EFI_SUCCESS;  // when not EFI_SUCCESS, what ChangeCredential answers
  std::u16string LastChangeOld;

  static inline RECORDING_CREDENTIAL_STORE *Active = nullptr;
};

namespace RecordingCredentialStoreDetail {


inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) {
    Out += (char)*Text;
  }
  return Out;
}

inline EFI_STATUS EFIAPI StoreCreate(IN CONST CHAR16 *Name, IN CONST CHAR16 *Password, IN OUT UINT64 *Handle) {
  RECORDING_CREDENTIAL_STORE::Active->Calls.push_back("Create " + Narrow(Name));
  if (*Handle != CREDENTIAL_HANDLE_ANY) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Text(Password);
  if (Text.size() < 4) {
    return EFI_SECURITY_VIOLATION;
  }
  *Handle = RECORDING_CREDENTIAL_STORE::Active->NextHandle++;
  RECORDING_CREDENTIAL_STORE::Active->Credentials[Name] = {*Handle, Text};
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI StoreChange(IN UINT64 Handle, IN UINT8 Type, IN CONST CHAR16 *Old, IN CONST CHAR16 *New) {
  RECORDING_CREDENTIAL_STORE::Active->Calls.push_back("Change");
  RECORDING_CREDENTIAL_STORE::Active->LastChangeOld = Old != nullptr ? Old : u"";
  if (RECORDING_CREDENTIAL_STORE::Active->ChangeStatus != EFI_SUCCESS) {
    return RECORDING_CREDENTIAL_STORE::Active->ChangeStatus;
  }
  for (auto &[Name, Stored] : RECORDING_CREDENTIAL_STORE::Active->Credentials) {
    if (Stored.Handle == Handle && Type == CREDENTIAL_TYPE_PASSWORD) {
      if (std::u16string(New).size() < 4) {
        return EFI_SECURITY_VIOLATION;
      }
      Stored.Password = New;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

inline BOOLEAN EFIAPI StoreDelete(IN UINT64 Handle) {
  RECORDING_CREDENTIAL_STORE::Active->Calls.push_back("Delete");
  for (auto It = RECORDING_CREDENTIAL_STORE::Active->Credentials.begin(); It != RECORDING_CREDENTIAL_STORE::Active->Credentials.end(); ++It) {
    if (It->second.Handle == Handle) {
      RECORDING_CREDENTIAL_STORE::Active->Credentials.erase(It);
      return TRUE;
    }
  }
  return FALSE;
}

inline BOOLEAN EFIAPI StoreVerify(IN UINT64 Handle, IN UINT8 Type, IN CONST VOID *Context, IN CONST CHAR16 *Password,
                           IN UINTN Size) {
  RECORDING_CREDENTIAL_STORE::Active->Calls.push_back("Verify");
  const RECORDING_CREDENTIAL *Stored = RECORDING_CREDENTIAL_STORE::Active->ByHandle(Handle);
  return Stored != nullptr && Type == CREDENTIAL_TYPE_PASSWORD && Context == nullptr &&
         Size == Stored->Password.size() * sizeof(CHAR16) &&
         std::u16string(Password, Size / sizeof(CHAR16)) == Stored->Password;
}

inline EFI_STATUS EFIAPI StoreFind(IN CONST CHAR16 *Name, IN CONST CHAR16 *Scope, IN OUT UINTN *InfoSize,
                            OUT CREDENTIAL_INFO *Info, OUT UINT64 *Count) {
  if (Scope == nullptr || Scope[0] != 0 || *InfoSize < sizeof(CREDENTIAL_INFO)) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = RECORDING_CREDENTIAL_STORE::Active->Credentials.find(Name);
  if (It == RECORDING_CREDENTIAL_STORE::Active->Credentials.end()) {
    *Count = 0;
    return EFI_NOT_FOUND;
  }
  Info->Handle = It->second.Handle;
  *Count = 1;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI StoreBegin(VOID) {
  RECORDING_CREDENTIAL_STORE::Active->Calls.push_back("Begin");
  return RECORDING_CREDENTIAL_STORE::Active->BeginStatus;
}

inline EFI_STATUS EFIAPI StoreEnd(IN UINT8 Commit) {
  RECORDING_CREDENTIAL_STORE::Active->Calls.push_back("End " + std::to_string(Commit));
  return EFI_SUCCESS;
}

}  // namespace RecordingCredentialStoreDetail

inline RECORDING_CREDENTIAL_STORE::RECORDING_CREDENTIAL_STORE() {
  using namespace RecordingCredentialStoreDetail;
  Protocol.CreateCredential = StoreCreate;
  Protocol.ChangeCredential = StoreChange;
  Protocol.DeleteCredential = StoreDelete;
  Protocol.VerifyCredential = StoreVerify;
  Protocol.FindCredential = StoreFind;
  Protocol.BeginTransaction = StoreBegin;
  Protocol.EndTransaction = StoreEnd;
  Active = this;
}

inline RECORDING_CREDENTIAL_STORE::~RECORDING_CREDENTIAL_STORE() {
  if (Active == this) {
    Active = nullptr;
  }
}

inline const RECORDING_CREDENTIAL *RECORDING_CREDENTIAL_STORE::ByHandle(UINT64 Handle) const {
  for (const auto &[Name, Stored] : Credentials) {
    if (Stored.Handle == Handle) {
      return &Stored;
    }
  }
  return nullptr;
}
