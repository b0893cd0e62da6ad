// A browser session on each setup formset: open it through the session (every varstore
// extracted through HII Config Routing), then save every varstore back unchanged (RouteConfig).
// BM_SessionLoadAndSave gives the setup driver's ConfigAccess a stand-in pair over the same
// varstores, kept as EFI variables: the request's header names the variable, BlockToConfig /
// ConfigToBlock of the routing protocol do the conversions; Callback stays the driver's. Every
// varstore is first given a variable (standard defaults, else zeros).
// BM_DriverSessionLoadAndSave keeps the driver's own ExtractConfig/RouteConfig, timed by wrappers
// that call them, on the variables the first-boot image created; a varstore whose variable does
// not exist yet fails to load and is counted, not saved.
// Counters: the share of the time spent in Config Routing's BlockToConfig/ConfigToBlock (whoever
// calls them), and in routing as a whole (ExtractConfig, RouteConfig and the conversions,
// outermost calls only, the driver inside), in the driver's ExtractConfig/RouteConfig less the
// conversions they call, and in routing's own work (finding the target).
//
// The driver's own time, per pass: the time inside its ExtractConfig/RouteConfig less the
// conversions they call (driver_us, with the variable services they call: driver_variables_us)
// less those variable services too (driver_code_us): the variable services are the platform's,
// the code and its pool allocations are the driver's. driver_code_per_conversion and
// driver_variables_per_conversion set both against the conversions the driver called. Every
// timed call costs a clock read that lands in the time around it; the reads are counted and
// their cost (clock_ns, measured at the start) taken out again.
#include "Emulator.h"

#include "BrowserInternal.h"
#include "ConfigString.h"
#include "FormBrowser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using CLOCK = std::chrono::steady_clock;

struct TIMES {
  double Conversions = 0;  // BlockToConfig + ConfigToBlock
  double Routing = 0;      // outermost routing calls, everything inside included
  double Driver = 0;       // inside the driver (or stand-in), its conversions excluded
  double DriverConversions = 0;  // the conversions the driver (or stand-in) asked for
  double DriverVariables = 0;    // the variable services the driver asked for (part of Driver)
  double DriverCalls = 0;        // ExtractConfig/RouteConfig calls timed
  double DriverConversionCalls = 0;
  double DriverVariableCalls = 0;
  bool InDriver = false;
  int Depth = 0;
};
TIMES mTimes;

// What one clock read adds to a timed interval: the mean of back-to-back reads.
double ClockCost() {
  constexpr int kReads = 20000;
  auto First = CLOCK::now();
  auto Last = First;
  for (int Index = 0; Index < kReads; Index++) {
    Last = CLOCK::now();
  }
  return std::chrono::duration<double>(Last - First).count() / kReads;
}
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
    if (mTimes.InDriver) {
      mTimes.DriverConversionCalls++;
    }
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

// Times a ConfigAccess call, less the conversions it asks for.
template <class FN> EFI_STATUS DriverTimed(FN Fn) {
  auto Start = CLOCK::now();
  double Conversions = mTimes.Conversions;
  mTimes.InDriver = true;
  EFI_STATUS Status = Fn();
  mTimes.InDriver = false;
  double Asked = mTimes.Conversions - Conversions;
  mTimes.Driver += std::chrono::duration<double>(CLOCK::now() - Start).count() - Asked;
  mTimes.DriverConversions += Asked;
  mTimes.DriverCalls++;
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

// The bytes of the variable behind each varstore of Formset (empty when it has none).
std::vector<std::vector<UINT8>> VarstoreVariables(EMU_MACHINE &Machine, const EMU_BROWSER_FORMSET &Formset) {
  std::vector<std::vector<UINT8>> Bytes;
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    const EMU_VARIABLE *Variable = Machine.Variables().Find(EmuUcs2FromUtf8(Store.Name), Store.Guid);
    Bytes.push_back(Variable ? Variable->Data : std::vector<UINT8>());
  }
  return Bytes;
}

// The first varstore whose variable no longer holds Before's bytes; "" when none.
std::string ChangedVarstore(EMU_MACHINE &Machine, const EMU_BROWSER_FORMSET &Formset,
                            const std::vector<std::vector<UINT8>> &Before) {
  std::vector<std::vector<UINT8>> After = VarstoreVariables(Machine, Formset);
  for (size_t Index = 0; Index < After.size(); Index++) {
    if (After[Index] != Before[Index]) {
      return Formset.Varstores[Index].Name;
    }
  }
  return {};
}

// The varstores that go through routing (EFI variable ones go to the variable services).
size_t BufferVarstores(const EMU_BROWSER_FORMSET &Formset) {
  return std::count_if(Formset.Varstores.begin(), Formset.Varstores.end(),
                       [](const EMU_BROWSER_VARSTORE &Store) { return Store.Kind == EMU_VARSTORE_KIND::Buffer; });
}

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
  // A save of what was loaded must change no byte.
  std::vector<std::vector<UINT8>> Before = VarstoreVariables(*Fixture.Machine, *Formset);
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
  std::string Changed = ChangedVarstore(*Fixture.Machine, *Formset, Before);
  if (!Changed.empty()) {
    State.SkipWithError(("saving unchanged changed " + Changed).c_str());
  }
  State.counters["varstores"] = (double)Formset->Varstores.size();
  State.counters["buffer_varstores"] = (double)BufferVarstores(*Formset);
  State.counters["conversion_share"] = Total > 0 ? mTimes.Conversions / Total : 0;
  State.counters["routing_share"] = Total > 0 ? mTimes.Routing / Total : 0;
  State.counters["driver_share"] = Total > 0 ? mTimes.Driver / Total : 0;
  // Routing less the conversions and the driver: finding the target of each header.
  State.counters["routing_own_share"] = Total > 0 ? (mTimes.Routing - mTimes.Conversions - mTimes.Driver) / Total : 0;
}

BENCHMARK(BM_SessionLoadAndSave)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The variable services as booted; the wrappers time what the driver asks of them.
EFI_GET_VARIABLE mGetVariable = nullptr;
EFI_SET_VARIABLE mSetVariable = nullptr;

template <class FN> EFI_STATUS VariableTimed(FN Fn) {
  if (!mTimes.InDriver) {
    return Fn();
  }
  auto Start = CLOCK::now();
  EFI_STATUS Status = Fn();
  mTimes.DriverVariables += std::chrono::duration<double>(CLOCK::now() - Start).count();
  mTimes.DriverVariableCalls++;
  return Status;
}
EFI_STATUS EFIAPI TimedGetVariable(IN CHAR16 *Name, IN EFI_GUID *Guid, OUT UINT32 *Attributes OPTIONAL,
                                   IN OUT UINTN *Size, OUT VOID *Data OPTIONAL) {
  return VariableTimed([&] { return mGetVariable(Name, Guid, Attributes, Size, Data); });
}
EFI_STATUS EFIAPI TimedSetVariable(IN CHAR16 *Name, IN EFI_GUID *Guid, IN UINT32 Attributes, IN UINTN Size,
                                   IN VOID *Data) {
  return VariableTimed([&] { return mSetVariable(Name, Guid, Attributes, Size, Data); });
}

// The driver's own ConfigAccess functions, by instance: the wrappers call these.
struct ACCESS_ORIGINAL {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access;
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
};
std::vector<ACCESS_ORIGINAL> mAccessOriginals;

const ACCESS_ORIGINAL &OriginalOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access) {
  for (const ACCESS_ORIGINAL &Original : mAccessOriginals) {
    if (Original.Access == Access) {
      return Original;
    }
  }
  std::abort();  // only wrapped instances point here
}

EFI_STATUS EFIAPI TimedDriverExtract(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                     OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  EFI_HII_ACCESS_EXTRACT_CONFIG Original = OriginalOf(This).ExtractConfig;
  return DriverTimed([&] { return Original(This, Request, Progress, Results); });
}
EFI_STATUS EFIAPI TimedDriverRoute(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Config,
                                   OUT EFI_STRING *Progress) {
  EFI_HII_ACCESS_ROUTE_CONFIG Original = OriginalOf(This).RouteConfig;
  return DriverTimed([&] { return Original(This, Config, Progress); });
}

// Wraps the ConfigAccess on every setup formset's driver handle, each instance once, and the
// variable services; the destructor puts the originals back.
struct ACCESS_WRAP {
  bool Wrap(EMU_BOOT &Boot, EMU_FORM_BROWSER &Browser, std::string &Error) {
    for (const char *Title : kFormsets) {
      const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(Title);
      EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Formset ? EmuBrowserConfigAccess(Boot, Formset->HiiHandle) : nullptr;
      if (Access == nullptr || Access->ExtractConfig == nullptr || Access->RouteConfig == nullptr) {
        Error = std::string("no ConfigAccess for ") + Title;
        return false;
      }
      if (Access->ExtractConfig == TimedDriverExtract) {
        continue;
      }
      mAccessOriginals.push_back({Access, Access->ExtractConfig, Access->RouteConfig});
      Access->ExtractConfig = TimedDriverExtract;
      Access->RouteConfig = TimedDriverRoute;
    }
    mRuntime = Boot.RuntimeServices();
    mGetVariable = mRuntime->GetVariable;
    mSetVariable = mRuntime->SetVariable;
    mRuntime->GetVariable = TimedGetVariable;
    mRuntime->SetVariable = TimedSetVariable;
    return true;
  }
  ~ACCESS_WRAP() {
    if (mGetVariable != nullptr) {
      mRuntime->GetVariable = mGetVariable;
      mRuntime->SetVariable = mSetVariable;
      mGetVariable = nullptr;
      mSetVariable = nullptr;
    }
    for (const ACCESS_ORIGINAL &Original : mAccessOriginals) {
      Original.Access->ExtractConfig = Original.ExtractConfig;
      Original.Access->RouteConfig = Original.RouteConfig;
    }
    mAccessOriginals.clear();
  }
};

// The driver's ExtractConfig/RouteConfig on the first boot's variables: a session opens the
// formset, then every varstore that loaded is routed back as loaded. Submit would stop at the
// first varstore that did not load, so each is written through the value source itself.
void BM_DriverSessionLoadAndSave(benchmark::State &State) {
  FIXTURE Fixture;
  std::string Error;
  ACCESS_WRAP Wrap;
  if (!Fixture.Start(Error) || !Wrap.Wrap(*Fixture.Boot, *Fixture.Browser, Error)) {
    State.SkipWithError(Error.c_str());
    return;
  }
  EMU_FORM_BROWSER &Browser = *Fixture.Browser;
  const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(kFormsets[State.range(0)]);
  std::vector<std::vector<UINT8>> Before = VarstoreVariables(*Fixture.Machine, *Formset);
  const double Clock = ClockCost();
  mTimes = {};
  double Total = 0;
  size_t Unloaded = 0;
  std::string UnloadedNames;
  for (auto _ : State) {
    auto Start = CLOCK::now();
    auto Source = std::make_shared<EMU_CONFIG_ROUTING_VALUE_SOURCE>(*Fixture.Boot);
    Browser.SetValueSource(Source);
    Unloaded = 0;
    UnloadedNames.clear();
    {
      EMU_BROWSER_SESSION Session(Browser, {Formset->HiiHandle}, &Formset->Guid, 0);
      if (EFI_ERROR(Session.Status())) {
        State.SkipWithError(("session failed: " + Browser.LastError()).c_str());
        break;
      }
      for (const EMU_BROWSER_VARSTORE &Store : Formset->Varstores) {
        EMU_BROWSER_STORAGE &Storage = Browser.Storage(*Formset, Store);
        if (Storage.LoadStatus == EFI_NOT_FOUND) {
          Unloaded++;
          UnloadedNames += " " + Store.Name;
          continue;
        }
        EFI_STATUS Status = EFI_ERROR(Storage.LoadStatus) ? Storage.LoadStatus
                                                          : Source->Write(*Formset, Store, Storage.Saved);
        if (EFI_ERROR(Status)) {
          Error = "varstore " + Store.Name + ": " + EmuStatusToString(Status);
          break;
        }
      }
    }
    if (!Error.empty()) {
      State.SkipWithError(Error.c_str());
      break;
    }
    Total += std::chrono::duration<double>(CLOCK::now() - Start).count();
  }
  std::string Changed = ChangedVarstore(*Fixture.Machine, *Formset, Before);
  if (!Changed.empty()) {
    State.SkipWithError(("saving unchanged changed " + Changed).c_str());
  }
  State.SetLabel(std::string(kFormsets[State.range(0)]) + (Unloaded ? ", not loaded:" + UnloadedNames : ""));
  State.counters["varstores"] = (double)Formset->Varstores.size();
  State.counters["buffer_varstores"] = (double)BufferVarstores(*Formset);
  State.counters["not_loaded"] = (double)Unloaded;
  // A clock read costs Clock: a timed interval holds one of them besides its work, and the time
  // around it the other. So the driver's time less its conversions holds one read of its own,
  // one per conversion and two per variable call.
  const double Passes = (double)std::max<benchmark::IterationCount>(State.iterations(), 1);
  const double Conversions = mTimes.DriverConversions - Clock * mTimes.DriverConversionCalls;
  const double Variables = mTimes.DriverVariables - Clock * mTimes.DriverVariableCalls;
  const double DriverVariables =
      mTimes.Driver - Clock * (mTimes.DriverCalls + mTimes.DriverConversionCalls + 2 * mTimes.DriverVariableCalls);
  const double DriverCode = DriverVariables - Variables;
  State.counters["conversion_share"] = Total > 0 ? mTimes.Conversions / Total : 0;
  State.counters["routing_share"] = Total > 0 ? mTimes.Routing / Total : 0;
  State.counters["conversions_us"] = Conversions / Passes * 1e6;
  State.counters["variables_us"] = Variables / Passes * 1e6;
  State.counters["driver_code_us"] = DriverCode / Passes * 1e6;
  State.counters["driver_variables_us"] = DriverVariables / Passes * 1e6;
  // The driver's own work against the conversions it asked for: the figures to keep small.
  State.counters["driver_code_per_conversion"] = Conversions > 0 ? DriverCode / Conversions : 0;
  State.counters["driver_variables_per_conversion"] = Conversions > 0 ? DriverVariables / Conversions : 0;
  State.counters["clock_ns"] = Clock * 1e9;
  State.counters["driver_calls"] = mTimes.DriverCalls / Passes;
}

BENCHMARK(BM_DriverSessionLoadAndSave)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
