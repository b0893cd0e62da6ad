// A browser session on each setup formset: open it through the session (every varstore
// extracted through HII Config Routing), then save every varstore back unchanged (RouteConfig).
// The setup driver's own ExtractConfig/RouteConfig do not serve the varstores, so its
// ConfigAccess is given a stand-in pair over the same varstores, kept as EFI variables: the
// request's header names the variable, BlockToConfig / ConfigToBlock of the routing protocol
// do the conversions; Callback stays the driver's. Every varstore is first given a variable
// (standard defaults, else zeros) since a fresh machine lacks most of them. Counters: the share of the time spent in
// Config Routing's BlockToConfig/ConfigToBlock (whoever calls them), and in routing as a whole
// (ExtractConfig, RouteConfig and the conversions, outermost calls only, the stand-in inside),
// in the stand-in itself (variable access), and in routing's own work (finding the target).
#include "Emulator.h"

#include "BrowserInternal.h"
#include "ConfigString.h"
#include "FormBrowser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

using CLOCK = std::chrono::steady_clock;

struct TIMES {
  double Conversions = 0;  // BlockToConfig + ConfigToBlock
  double Routing = 0;      // outermost routing calls, everything inside included
  double Driver = 0;       // inside the stand-in, its conversions excluded
  int Depth = 0;
};
TIMES mTimes;
EFI_HII_CONFIG_ROUTING_PROTOCOL mOriginal;  // the routing protocol's functions
EFI_RUNTIME_SERVICES *mRuntime = nullptr;

// Times Fn, adding to the conversions when Conversion, to routing when outermost.
template <class FN> EFI_STATUS Timed(bool Conversion, FN Fn) {
  auto Start = CLOCK::now();
  mTimes.Depth++;
  EFI_STATUS Status = Fn();
  mTimes.Depth--;
  double Seconds = std::chrono::duration<double>(CLOCK::now() - Start).count();
  if (Conversion) {
    mTimes.Conversions += Seconds;
  }
  if (mTimes.Depth == 0) {
    mTimes.Routing += Seconds;
  }
  return Status;
}

EFI_STATUS EFIAPI TimedExtract(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Request,
                               OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  return Timed(false, [&] { return mOriginal.ExtractConfig(This, Request, Progress, Results); });
}
EFI_STATUS EFIAPI TimedRoute(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Config,
                             OUT EFI_STRING *Progress) {
  return Timed(false, [&] { return mOriginal.RouteConfig(This, Config, Progress); });
}
EFI_STATUS EFIAPI TimedBlockToConfig(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Request,
                                     IN CONST UINT8 *Block, IN CONST UINTN BlockSize, OUT EFI_STRING *Config,
                                     OUT EFI_STRING *Progress) {
  return Timed(true, [&] { return mOriginal.BlockToConfig(This, Request, Block, BlockSize, Config, Progress); });
}
EFI_STATUS EFIAPI TimedConfigToBlock(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Config,
                                     IN OUT UINT8 *Block, IN OUT UINTN *BlockSize, OUT EFI_STRING *Progress) {
  return Timed(true, [&] { return mOriginal.ConfigToBlock(This, Config, Block, BlockSize, Progress); });
}

EFI_HII_CONFIG_ROUTING_PROTOCOL *mRouting = nullptr;

// The variable a configuration's header names, with the size its blocks reach.
struct TARGET {
  std::u16string Name;
  EFI_GUID Guid;
  UINTN Size = 0;
};
bool TargetOf(const CHAR16 *Text, ConfigString::FORM Form, TARGET &Target) {
  ConfigString::PARSE_OPTIONS Options;
  Options.Form = Form;
  Options.AllowMultiple = false;
  std::vector<ConfigString::CONFIG> Configs;
  ConfigString::FAULT Fault;
  if (Text == nullptr || !ConfigString::Parse(Text, Options, Configs, Fault) || !Configs[0].Header) {
    return false;
  }
  Target.Name = Configs[0].Header->Name;
  std::memcpy(&Target.Guid, Configs[0].Header->Guid.data(), sizeof(EFI_GUID));
  for (const ConfigString::BLOCK &Block : Configs[0].Blocks) {
    Target.Size = std::max<UINTN>(Target.Size, Block.Offset + Block.Width);
  }
  return true;
}

EFI_STATUS ReadVariable(TARGET &Target, std::vector<UINT8> &Bytes, UINT32 &Attributes) {
  UINTN Size = 0;
  EFI_STATUS Status = mRuntime->GetVariable(Target.Name.data(), &Target.Guid, &Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  Bytes.assign(std::max(Size, Target.Size), 0);
  return mRuntime->GetVariable(Target.Name.data(), &Target.Guid, &Attributes, &Size, Bytes.data());
}

// Times a stand-in call, less the conversions it asks for.
template <class FN> EFI_STATUS DriverTimed(FN Fn) {
  auto Start = CLOCK::now();
  double Conversions = mTimes.Conversions;
  EFI_STATUS Status = Fn();
  mTimes.Driver += std::chrono::duration<double>(CLOCK::now() - Start).count() - (mTimes.Conversions - Conversions);
  return Status;
}

EFI_STATUS StandInExtractBody(IN CONST EFI_STRING Request, OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  *Progress = Request;
  TARGET Target;
  if (!TargetOf(Request, ConfigString::FORM::Request, Target)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Bytes;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(Target, Bytes, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return mRouting->BlockToConfig(mRouting, Request, Bytes.data(), Bytes.size(), Results, Progress);
}

EFI_STATUS StandInRouteBody(IN CONST EFI_STRING Config, OUT EFI_STRING *Progress) {
  *Progress = Config;
  TARGET Target;
  if (!TargetOf(Config, ConfigString::FORM::Response, Target)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Bytes;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(Target, Bytes, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = Bytes.size();
  Status = mRouting->ConfigToBlock(mRouting, Config, Bytes.data(), &Size, Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return mRuntime->SetVariable(Target.Name.data(), &Target.Guid, Attributes, Bytes.size(), Bytes.data());
}

EFI_STATUS EFIAPI StandInExtract(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, IN CONST EFI_STRING Request,
                                 OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  return DriverTimed([&] { return StandInExtractBody(Request, Progress, Results); });
}
EFI_STATUS EFIAPI StandInRoute(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, IN CONST EFI_STRING Config,
                               OUT EFI_STRING *Progress) {
  return DriverTimed([&] { return StandInRouteBody(Config, Progress); });
}

// The machine booted with the project's images, the routing protocol timed, and the stand-in
// in the setup driver's ConfigAccess.
struct FIXTURE {
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  EMU_FORM_BROWSER *Browser = nullptr;

  bool Start(std::string &Error) {
    for (const std::string &Image : EmuDefaultImages()) {
      if (Boot->RunImage(Image) != EFI_SUCCESS) {
        Error = "image " + Image + " failed";
        return false;
      }
    }
    Boot->SignalEndOfDxe();
    Browser = EmuFormBrowser(*Boot);
    mRouting = EmuBrowserConfigRouting(*Boot);
    mRuntime = Boot->RuntimeServices();
    if (Browser == nullptr || mRouting == nullptr) {
      Error = "no browser or config routing";
      return false;
    }
    mOriginal = *mRouting;
    mRouting->ExtractConfig = TimedExtract;
    mRouting->RouteConfig = TimedRoute;
    mRouting->BlockToConfig = TimedBlockToConfig;
    mRouting->ConfigToBlock = TimedConfigToBlock;
    return true;
  }

  ~FIXTURE() {
    if (mRouting != nullptr) {
      *mRouting = mOriginal;
      mRouting = nullptr;
    }
  }
};

const char *const kFormsets[] = {"Main", "Security", "Advanced", "UEFI Drivers"};

void BM_SessionLoadAndSave(benchmark::State &State) {
  FIXTURE Fixture;
  std::string Error;
  if (!Fixture.Start(Error)) {
    State.SkipWithError(Error.c_str());
    return;
  }
  EMU_FORM_BROWSER &Browser = *Fixture.Browser;
  const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(kFormsets[State.range(0)]);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Formset ? EmuBrowserConfigAccess(*Fixture.Boot, Formset->HiiHandle) : nullptr;
  if (Access == nullptr) {
    State.SkipWithError("formset or its ConfigAccess missing");
    return;
  }
  // A fresh machine has few setup variables: give every varstore one, with the IFR's
  // standard defaults where the formset has them, zeros elsewhere.
  Browser.UseVariables();
  if (EFI_ERROR(Browser.LoadDefaults(*Formset, EFI_HII_DEFAULT_CLASS_STANDARD, true))) {
    State.SkipWithError(("defaults not written: " + Browser.LastError()).c_str());
    return;
  }
  for (const EMU_BROWSER_VARSTORE &Store : Formset->Varstores) {
    if (Fixture.Machine->Variables().Find(EmuUcs2FromUtf8(Store.Name), Store.Guid) == nullptr) {
      Fixture.Machine->Variables().Put({EmuUcs2FromUtf8(Store.Name), Store.Guid,
                                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                            EFI_VARIABLE_RUNTIME_ACCESS,
                                        std::vector<UINT8>(Store.Size, 0)});
    }
  }
  Access->ExtractConfig = StandInExtract;
  Access->RouteConfig = StandInRoute;
  State.SetLabel(kFormsets[State.range(0)]);
  // Which varstores go through routing, and that a save of what was loaded changes no byte.
  size_t Buffers = 0;
  std::vector<std::vector<UINT8>> Before;
  for (const EMU_BROWSER_VARSTORE &Store : Formset->Varstores) {
    Buffers += Store.Kind == EMU_VARSTORE_KIND::Buffer;
    const EMU_VARIABLE *Variable = Fixture.Machine->Variables().Find(EmuUcs2FromUtf8(Store.Name), Store.Guid);
    Before.push_back(Variable ? Variable->Data : std::vector<UINT8>());
  }
  mTimes = {};
  double Total = 0;
  for (auto _ : State) {
    auto Start = CLOCK::now();
    // Dropping the storages makes the session's opening extract every varstore again.
    Browser.SetValueSource(std::make_shared<EMU_CONFIG_ROUTING_VALUE_SOURCE>(*Fixture.Boot));
    {
      EMU_BROWSER_SESSION Session(Browser, {Formset->HiiHandle}, &Formset->Guid, 0);
      if (EFI_ERROR(Session.Status()) || !Browser.LoadErrors(*Formset).empty() ||
          EFI_ERROR(Browser.Submit(*Formset))) {
        State.SkipWithError(("session failed: " + Browser.LoadErrors(*Formset) + Browser.LastError()).c_str());
        break;
      }
    }
    Total += std::chrono::duration<double>(CLOCK::now() - Start).count();
  }
  for (size_t Index = 0; Index < Formset->Varstores.size(); Index++) {
    const EMU_BROWSER_VARSTORE &Store = Formset->Varstores[Index];
    const EMU_VARIABLE *Variable = Fixture.Machine->Variables().Find(EmuUcs2FromUtf8(Store.Name), Store.Guid);
    if ((Variable ? Variable->Data : std::vector<UINT8>()) != Before[Index]) {
      State.SkipWithError(("saving unchanged changed " + Store.Name).c_str());
      break;
    }
  }
  State.counters["varstores"] = (double)Formset->Varstores.size();
  State.counters["buffer_varstores"] = (double)Buffers;
  State.counters["conversion_share"] = Total > 0 ? mTimes.Conversions / Total : 0;
  State.counters["routing_share"] = Total > 0 ? mTimes.Routing / Total : 0;
  State.counters["driver_share"] = Total > 0 ? mTimes.Driver / Total : 0;
  // Routing less the conversions and the driver: finding the target of each header.
  State.counters["routing_own_share"] = Total > 0 ? (mTimes.Routing - mTimes.Conversions - mTimes.Driver) / Total : 0;
}

BENCHMARK(BM_SessionLoadAndSave)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
