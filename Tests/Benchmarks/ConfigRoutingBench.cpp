// BlockToConfig and ConfigToBlock of the emulator's config routing, for each size of buffer
// varstore the setup formsets declare: a whole-varstore request, its response, and back.
#include "Emulator.h"

#include "ConfigRouting.h"
#include "ConfigString.h"
#include "SetupFormVarstores.h"

#include <benchmark/benchmark.h>

#include <set>

namespace {

// Each size of buffer varstore that the setup formsets declare, once.
std::set<UINTN> VarstoreSizes() {
  std::set<UINTN> Sizes;
  for (const EMU_HII_VARSTORE &Varstore : SetupFormVarstores()) {
    Sizes.insert(Varstore.Size);
  }
  return Sizes;
}

struct FIXTURE {
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = EmuHiiConfigRouting(*Boot)->Protocol();
};

std::u16string WholeRequest(UINTN Size) {
  const uint8_t Path[] = {0x01, 0x04, 0x14, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x7f, 0xff, 4, 0};
  std::u16string Request = ConfigString::BuildHeader({}, u"SetupVarstore", Path, sizeof(Path));
  ConfigString::AppendRequestBlock(Request, 0, Size);
  return Request;
}

void BM_BlockToConfig(benchmark::State &State) {
  FIXTURE Fixture;
  UINTN Size = (UINTN)State.range(0);
  std::vector<UINT8> Block(Size, 0x5A);
  std::u16string Request = WholeRequest(Size);
  for (auto _ : State) {
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    if (Fixture.Routing->BlockToConfig(Fixture.Routing, Request.data(), Block.data(), Size, &Config, &Progress) !=
        EFI_SUCCESS) {
      State.SkipWithError("BlockToConfig failed");
      break;
    }
    Fixture.Boot->BootServices()->FreePool(Config);
  }
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)Size);
}

void BM_ConfigToBlock(benchmark::State &State) {
  FIXTURE Fixture;
  UINTN Size = (UINTN)State.range(0);
  std::vector<UINT8> Block(Size, 0x5A);
  std::u16string Request = WholeRequest(Size);
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  if (Fixture.Routing->BlockToConfig(Fixture.Routing, Request.data(), Block.data(), Size, &Config, &Progress) !=
      EFI_SUCCESS) {
    State.SkipWithError("BlockToConfig failed");
    return;
  }
  for (auto _ : State) {
    UINTN BlockSize = Size;
    if (Fixture.Routing->ConfigToBlock(Fixture.Routing, Config, Block.data(), &BlockSize, &Progress) != EFI_SUCCESS) {
      State.SkipWithError("ConfigToBlock failed");
      break;
    }
  }
  Fixture.Boot->BootServices()->FreePool(Config);
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)Size);
}

void VarstoreArguments(benchmark::internal::Benchmark *Benchmark) {
  for (UINTN Size : VarstoreSizes()) {
    Benchmark->Arg((int64_t)Size);
  }
}

BENCHMARK(BM_BlockToConfig)->Apply(VarstoreArguments);
BENCHMARK(BM_ConfigToBlock)->Apply(VarstoreArguments);

}  // namespace

BENCHMARK_MAIN();
