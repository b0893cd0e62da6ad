// The setup driver's ExtractConfig and RouteConfig over fuzzed request and configuration strings,
// on a machine booted once with the default images, every buffer varstore of the formsets
// present (zero-filled where the boot makes none, as a first boot would) and the platform's SMM
// handlers behind FactoryConfig and BuildId. Each input is sent either to the driver's
// EFI_HII_CONFIG_ACCESS_PROTOCOL directly or through the HII Config Routing protocol.
//
// Input: [mode][header][text...]
//   mode bit 0: 0 extract, 1 route; bit 1: 0 the driver's ConfigAccess, 1 Config Routing;
//        bit 2: text as UTF-16LE pairs instead of one character per byte.
//   header 0: the text is the whole string; k > 0: the real <ConfigHdr> (GUID, NAME, PATH) of
//        varstore (k - 1) modulo their count, followed by the text.
// Checks for every input: Progress points into the string, no pool block is left behind,
// extracting changes no variable, and a rejected configuration changes no variable (when the
// string holds one configuration; routing delivers the ones before a fault).
// The store is put back after each input, so inputs do not depend on one another.
#include "Emulator.h"
#include "FormBrowser.h"

#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/Protocol/HiiConfigRouting.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TARGET_VARSTORE {
  std::u16string Header;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
};

struct WORLD {
  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *AnyAccess = nullptr;
  std::vector<TARGET_VARSTORE> Varstores;
  std::vector<EMU_VARIABLE> Store;  // as each input finds it
};

WORLD *mWorld = nullptr;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "ConfigAccessFuzz: %s\n", What);
  std::abort();
}

bool SameStore(const std::vector<EMU_VARIABLE> &A, const std::vector<EMU_VARIABLE> &B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (A[Index].Name != B[Index].Name || !EmuGuidEqual(A[Index].Guid, B[Index].Guid) ||
        A[Index].Attributes != B[Index].Attributes || A[Index].Data != B[Index].Data) {
      return false;
    }
  }
  return true;
}

void RestoreStore(WORLD &World) {
  EMU_VARIABLE_STORE &Variables = World.Machine->Variables();
  if (SameStore(Variables.All(), World.Store)) {
    return;
  }
  std::vector<EMU_VARIABLE> Now = Variables.All();
  for (const EMU_VARIABLE &Variable : Now) {
    Variables.Remove(Variable.Name, Variable.Guid);
  }
  for (const EMU_VARIABLE &Variable : World.Store) {
    Variables.Put(Variable);
  }
}

EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessOf(EMU_BOOT &Boot, EFI_HII_HANDLE HiiHandle) {
  VOID *Interface = nullptr;
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(Boot.BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface))) {
    return nullptr;
  }
  auto *Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  if (EFI_ERROR(Database->GetPackageListHandle(Database, HiiHandle, &Driver)) || Driver == nullptr ||
      EFI_ERROR(Boot.BootServices()->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
}

std::unique_ptr<WORLD> MakeWorld() {
  auto World = std::make_unique<WORLD>();
  World->Machine = EMU_MACHINE::Create();
  World->Boot = World->Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    EFI_STATUS Status = World->Boot->RunImage(Image);
    if (Status != EFI_SUCCESS) {
      std::fprintf(stderr, "%s from %s: %s\n", Image.c_str(), EmuImageDirectory().c_str(),
                   EmuStatusToString(Status).c_str());
      std::exit(1);
    }
  }
  World->Boot->SignalEndOfDxe();
  World->Routing = EmuBrowserConfigRouting(*World->Boot);
  EMU_FORM_BROWSER *Browser = EmuFormBrowser(*World->Boot);
  if (World->Routing == nullptr || Browser == nullptr) {
    Fail("no config routing or browser in the boot");
  }
  for (const EMU_BROWSER_FORMSET *Formset : Browser->Formsets()) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOf(*World->Boot, Formset->HiiHandle);
    for (const EMU_BROWSER_VARSTORE &Store : Formset->Varstores) {
      if (Store.Kind != EMU_VARSTORE_KIND::Buffer || Access == nullptr) {
        continue;
      }
      std::u16string Name(Store.Name.begin(), Store.Name.end());
      if (World->Machine->Variables().Find(Name, Store.Guid) == nullptr) {
        World->Machine->Variables().Put(EMU_VARIABLE{
            Name, Store.Guid,
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
            std::vector<UINT8>(Store.Size, 0)});
      }
      World->Varstores.push_back({EmuBrowserConfigHdr(*World->Boot, *Formset, Store), Access});
      World->AnyAccess = Access;
    }
  }
  if (World->Varstores.empty()) {
    Fail("the formsets declare no varstore served by the driver");
  }
  World->Store = World->Machine->Variables().All();
  return World;
}

size_t CountOf(const std::u16string &Text, const std::u16string &What) {
  size_t Count = 0;
  for (size_t At = Text.find(What); At != std::u16string::npos; At = Text.find(What, At + 1)) {
    Count++;
  }
  return Count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static std::unique_ptr<WORLD> World = MakeWorld();
  mWorld = World.get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  WORLD &World = *mWorld;
  const bool Route = (Data[0] & 1) != 0;
  const bool ThroughRouting = (Data[0] & 2) != 0;
  const bool Wide = (Data[0] & 4) != 0;
  const TARGET_VARSTORE *Target = Data[1] == 0 ? nullptr : &World.Varstores[(Data[1] - 1) % World.Varstores.size()];

  std::u16string Text = Target != nullptr ? Target->Header : u"";
  if (Wide) {
    for (size_t Pos = 2; Pos + 1 < Size; Pos += 2) {
      Text += (char16_t)(Data[Pos] | Data[Pos + 1] << 8);
    }
  } else {
    for (size_t Pos = 2; Pos < Size; Pos++) {
      Text += (char16_t)Data[Pos];
    }
  }
  // The string ends at its first NUL, as the callee sees it.
  Text.resize(std::char_traits<char16_t>::length(Text.c_str()));
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Target != nullptr ? Target->Access : World.AnyAccess;

  UINTN PoolsBefore = World.Boot->Allocations().PoolCount;
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EFI_STATUS Status;
  if (Route) {
    Status = ThroughRouting ? World.Routing->RouteConfig(World.Routing, Text.data(), &Progress)
                            : Access->RouteConfig(Access, Text.data(), &Progress);
  } else {
    Status = ThroughRouting ? World.Routing->ExtractConfig(World.Routing, Text.data(), &Progress, &Results)
                            : Access->ExtractConfig(Access, Text.data(), &Progress, &Results);
  }
  if (Progress != nullptr && (Progress < Text.data() || Progress > Text.data() + Text.size())) {
    Fail("Progress outside the string");
  }
  if (Results != nullptr) {
    World.Boot->BootServices()->FreePool(Results);
  }
  if (World.Boot->Allocations().PoolCount != PoolsBefore) {
    Fail("a pool block left behind");
  }
  bool Unchanged = SameStore(World.Machine->Variables().All(), World.Store);
  if (!Route && !Unchanged) {
    Fail("extracting changed a variable");
  }
  if (Route && EFI_ERROR(Status) && !Unchanged && (!ThroughRouting || CountOf(Text, u"GUID=") <= 1)) {
    Fail("a rejected configuration changed a variable");
  }
  RestoreStore(World);
  return 0;
}
