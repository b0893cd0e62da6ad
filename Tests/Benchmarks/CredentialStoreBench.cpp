// One password check of the credential store (the image as loaded, with this build's work
// factor), and the PBKDF2 it spends its time in. The work factor's default is chosen from it.
#include "Emulator.h"

#include <CredentialStoreConfig.h>
#include <Library/CryptLib.h>
#include <Protocol/CredentialStore.h>

#include <benchmark/benchmark.h>

namespace {

void BM_VerifyCredential(benchmark::State &State) {
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  VOID *Interface = nullptr;
  if (Boot->RunImage("SecurityServices") != EFI_SUCCESS ||
      Boot->BootServices()->LocateProtocol(&gCredentialStoreProtocolGuid, nullptr, &Interface) != EFI_SUCCESS) {
    State.SkipWithError("SecurityServices did not start");
    return;
  }
  auto *Store = static_cast<CREDENTIAL_STORE_PROTOCOL *>(Interface);
  UINT64 Handle = CREDENTIAL_HANDLE_ANY;
  if (Store->CreateCredential(u"AdminPW", u"Bench1234", &Handle) != EFI_SUCCESS) {
    State.SkipWithError("no credential");
    return;
  }
  for (auto _ : State) {
    if (!Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, u"Bench1234", 18)) {
      State.SkipWithError("the password did not verify");
      return;
    }
  }
  State.counters["iterations"] = CREDENTIAL_PBKDF2_ITERATIONS;
}
BENCHMARK(BM_VerifyCredential)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Pbkdf2HmacSha256(benchmark::State &State) {
  const UINT8 Salt[32] = {1, 2, 3};
  UINT8 Key[32];
  for (auto _ : State) {
    Pbkdf2HmacSha256("Bench1234", 9, Salt, sizeof(Salt), (UINT32)State.range(0), Key, sizeof(Key));
    benchmark::DoNotOptimize(Key);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_Pbkdf2HmacSha256)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
