// The credential store (SecurityServices on the emulated machine) over a fuzzed record
// variable: it is found, checked, a transaction adds a credential and commits.
//
// Input: [mode][variable bytes]. Mode bits 0-1: 0 the variable is NV+BS, 1 NV+BS+RT, 2 and 3
// absent; bit 7: the target puts a correct SHA-256 trailer on the bytes and lowers every
// record's rounds to at most 16, so inputs get past the integrity check without making each
// check slow.
//
// What must hold: a store that Find does not accept (neither found nor not found) is left
// byte for byte as it was; an accepted one that commits a new credential can be read again.
#include "Emulator.h"

#include <Guid/CredentialStoreVariable.h>
#include <Library/CryptLib.h>
#include <Protocol/CredentialStore.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
const std::u16string kName = CREDENTIAL_STORE_VARIABLE_NAME;
const EFI_GUID kGuid = CREDENTIAL_STORE_VARIABLE_GUID;

CREDENTIAL_STORE_PROTOCOL *StartStore(EMU_BOOT &Boot) {
  VOID *Interface = nullptr;
  if (Boot.RunImage("SecurityServices") != EFI_SUCCESS ||
      Boot.BootServices()->LocateProtocol(&gCredentialStoreProtocolGuid, nullptr, &Interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<CREDENTIAL_STORE_PROTOCOL *>(Interface);
}

EFI_STATUS Find(CREDENTIAL_STORE_PROTOCOL *Store, const CHAR16 *Name, UINT64 *Handle) {
  CREDENTIAL_INFO Info{};
  UINTN Size = sizeof(Info);
  UINT64 Count = 0;
  EFI_STATUS Status = Store->FindCredential(Name, u"", &Size, &Info, &Count);
  if ((Status == EFI_SUCCESS) != (Count == 1)) {
    __builtin_trap();
  }
  *Handle = Info.Handle;
  return Status;
}

// Lowers the rounds of every record the header claims and fixes the trailer.
void Repair(std::vector<UINT8> &Bytes) {
  if (Bytes.size() < sizeof(CREDENTIAL_STORE_HEADER) + SHA256_DIGEST_SIZE) {
    return;
  }
  size_t Records = (Bytes.size() - sizeof(CREDENTIAL_STORE_HEADER) - SHA256_DIGEST_SIZE) / sizeof(CREDENTIAL_RECORD);
  for (size_t I = 0; I < Records; I++) {
    UINT8 *Record = Bytes.data() + sizeof(CREDENTIAL_STORE_HEADER) + I * sizeof(CREDENTIAL_RECORD);
    UINT32 Iterations = 0;
    std::memcpy(&Iterations, Record + offsetof(CREDENTIAL_RECORD, Iterations), sizeof(Iterations));
    Iterations %= 17;
    std::memcpy(Record + offsetof(CREDENTIAL_RECORD, Iterations), &Iterations, sizeof(Iterations));
  }
  Sha256HashAll(Bytes.data(), Bytes.size() - SHA256_DIGEST_SIZE, Bytes.data() + Bytes.size() - SHA256_DIGEST_SIZE);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  if (StartStore(*Boot) == nullptr) {
    std::fprintf(stderr, "SecurityServices from %s did not start\n", EmuImageDirectory().c_str());
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::vector<UINT8> Bytes(Data + 1, Data + Size);
  if ((Data[0] & 0x80) != 0) {
    Repair(Bytes);
  }
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if ((Data[0] & 3) == 1) {
    Attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
  }
  bool Present = (Data[0] & 3) < 2 && !Bytes.empty() && Bytes.size() <= EMU_VARIABLE_STORE::MaxVariableSize / 2;
  if (Present) {
    Machine->Variables().Put({kName, kGuid, Attributes, Bytes});
  }
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  CREDENTIAL_STORE_PROTOCOL *Store = StartStore(*Boot);
  if (Store == nullptr) {
    __builtin_trap();
  }
  UINT64 Handle = 0;
  EFI_STATUS Found = Find(Store, u"AdminPW", &Handle);
  Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, u"Secret12", 16);
  bool Accepted = Found == EFI_SUCCESS || Found == EFI_NOT_FOUND;
  EFI_STATUS Begun = Store->BeginTransaction();
  UINT64 New = CREDENTIAL_HANDLE_ANY;
  EFI_STATUS Created = Store->CreateCredential(u"FuzzPW", u"Fuzz1234", &New);
  EFI_STATUS Committed = Store->EndTransaction(1);
  if (!Accepted) {
    // Not trusted: refused throughout and never replaced.
    const EMU_VARIABLE *After = Machine->Variables().Find(kName, kGuid);
    if (Begun == EFI_SUCCESS || Created == EFI_SUCCESS || After == nullptr || After->Data != Bytes ||
        After->Attributes != Attributes) {
      __builtin_trap();
    }
  } else if (Begun == EFI_SUCCESS && Created == EFI_SUCCESS && Committed == EFI_SUCCESS) {
    UINT64 Again = 0;
    if (Find(Store, u"FuzzPW", &Again) != EFI_SUCCESS || Again != New || Find(Store, u"AdminPW", &Again) != Found) {
      __builtin_trap();
    }
  }
  return 0;
}
