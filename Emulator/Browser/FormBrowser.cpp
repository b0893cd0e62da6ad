// The browser engine: the model cache, the storages and their loads and saves, question values
// and defaults.
#include "FormBrowser.h"

#include "BrowserInternal.h"
#include "Emulator.h"
#include "HiiDatabase.h"

#include <ConfigString.h>

#include <Uefi/Protocol/DevicePath.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The whole variable; EFI_NOT_FOUND when absent.
EFI_STATUS GetWholeVariable(EFI_RUNTIME_SERVICES *Runtime, const std::string &Name, const EFI_GUID &Guid,
                            std::vector<UINT8> &Data, UINT32 &Attributes) {
  // Reads in two calls: the first, with size 0, learns the length, the second fetches the data.
  // Name and GUID are copied because the service takes pointers to non-const data.
  std::u16string Name16 = EmuUcs2FromUtf8(Name);
  EFI_GUID Vendor = Guid;
  UINTN Size = 0;
  Data.clear();
  EFI_STATUS Status = Runtime->GetVariable(Name16.data(), &Vendor, &Attributes, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.resize(Size);
    Status = Runtime->GetVariable(Name16.data(), &Vendor, &Attributes, &Size, Data.data());
    // The second call reports the size it delivered, so Data is cut to that length.
    Data.resize(Size);
  }
  return Status;
}

EFI_STATUS SetWholeVariable(EFI_RUNTIME_SERVICES *Runtime, const std::string &Name, const EFI_GUID &Guid,
                            UINT32 Attributes, const std::vector<UINT8> &Data) {
  std::u16string Name16 = EmuUcs2FromUtf8(Name);
  EFI_GUID Vendor = Guid;
  // Replaces the whole variable, so a caller that changes a few bytes has to pass the others
  // along. The const_cast only fits the service's signature.
  return Runtime->SetVariable(Name16.data(), &Vendor, Attributes, Data.size(), const_cast<UINT8 *>(Data.data()));
}

constexpr UINT32 kNewVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The elements as OVMF's browser spells them: a load asks "OFFSET=0&WIDTH=SSSS", a save
// names each block with four digits.
constexpr size_t kLoadOffsetDigits = 1;
constexpr size_t kSaveDigits = 4;
constexpr size_t kWidthDigits = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value sources.

EFI_STATUS EMU_VARIABLE_VALUE_SOURCE::Read(const EMU_BROWSER_FORMSET &, const EMU_BROWSER_VARSTORE &Store,
                                          std::vector<UINT8> &Bytes, bool &Present) {
  // Bytes ends up exactly Store.Size long whatever the variable's length. A variable of 4 bytes
  // under a varstore of 6 leaves the last two zero; one of 8 bytes is cut to 6.
  std::vector<UINT8> Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = GetWholeVariable(mRuntime, Store.Name, Store.Guid, Data, Attributes);
  Bytes.assign(Store.Size, 0);
  Present = Status == EFI_SUCCESS;
  // A missing variable is not a failed load: the caller gets zeros, success and Present false.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Bytes.data(), Data.data(), std::min(Data.size(), Bytes.size()));
  return EFI_SUCCESS;
}

EFI_STATUS EMU_VARIABLE_VALUE_SOURCE::Write(const EMU_BROWSER_FORMSET &, const EMU_BROWSER_VARSTORE &Store,
                                           const std::vector<UINT8> &Bytes, const std::vector<UINT8> *) {
  // Reads the variable first, so that an existing one keeps its own attributes and its tail.
  std::vector<UINT8> Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = GetWholeVariable(mRuntime, Store.Name, Store.Guid, Data, Attributes);
  if (Status == EFI_NOT_FOUND) {
    // Only a new variable needs attributes chosen here: those the varstore declares if it is an
    // EfiVariable with a nonzero value, otherwise the default set.
    Attributes = Store.Kind == EMU_VARSTORE_KIND::EfiVariable && Store.Attributes != 0 ? Store.Attributes
                                                                                       : kNewVariableAttributes;
    Data.clear();
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  // Bytes past the varstore's size (a longer variable) are kept.
  if (Data.size() < Bytes.size()) {
    // Growing Data makes room for the copy below. With 12 bytes in the variable and 8 in the
    // varstore nothing grows, and the last 4 bytes are written back as they were.
    Data.resize(Bytes.size());
  }
  std::memcpy(Data.data(), Bytes.data(), Bytes.size());
  return SetWholeVariable(mRuntime, Store.Name, Store.Guid, Attributes, Data);
}

EFI_STATUS EMU_VARIABLE_VALUE_SOURCE::ReadClock(EFI_TIME &Time) { return mRuntime->GetTime(&Time, nullptr); }

// Looks the protocol up at each call and answers null when it is not installed, which the Read and
// Write below turn into EFI_NOT_FOUND.
EFI_HII_CONFIG_ROUTING_PROTOCOL *EmuBrowserConfigRouting(EMU_BOOT &Boot) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Boot.BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
}

// Builds the header that names the storage to the routing protocol from three parts: the
// varstore's GUID, its name and the device path of the driver that owns the package list.
std::u16string EmuBrowserConfigHdr(EMU_BOOT &Boot, const EMU_BROWSER_FORMSET &Formset,
                                   const EMU_BROWSER_VARSTORE &Store) {
  ConfigString::GUID_BYTES Guid;
  std::memcpy(Guid.data(), &Store.Guid, sizeof(Store.Guid));
  EFI_HANDLE Driver = EmuBrowserDriverHandle(Boot, Formset.HiiHandle);
  VOID *Path = nullptr;
  size_t PathSize = 0;
  // A driver handle without a device path is accepted: PathSize stays 0 and the header is built
  // without path bytes.
  if (Driver != nullptr &&
      !EFI_ERROR(Boot.BootServices()->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, &Path)) && Path != nullptr) {
    // A malformed path gives "PATH=" with no digits: no driver answers it.
    PathSize = ConfigString::DevicePathSize(static_cast<const uint8_t *>(Path), SIZE_MAX / 2);
  }
  return ConfigString::BuildHeader(Guid, EmuUcs2FromUtf8(Store.Name), static_cast<const uint8_t *>(Path), PathSize);
}

// Asks for the whole storage as a single block. A Size of 32 appends "&OFFSET=0&WIDTH=0020", as
// numbers in these strings are hexadecimal.
void EmuBrowserAppendLoadRequest(std::u16string &Request, size_t Size) {
  ConfigString::AppendRequestBlock(Request, 0, Size, kLoadOffsetDigits, kWidthDigits);
}

// The database knows which driver handle registered a package list. Null covers both a missing
// database and a handle it does not accept.
EFI_HANDLE EmuBrowserDriverHandle(EMU_BOOT &Boot, EFI_HII_HANDLE HiiHandle) {
  EMU_HII_DATABASE *Database = EmuHiiDatabase(Boot);
  EFI_HANDLE Driver = nullptr;
  if (Database == nullptr || EFI_ERROR(Database->GetPackageListHandle(HiiHandle, &Driver))) {
    return nullptr;
  }
  return Driver;
}

// Finds the driver's own callback interface on the handle that registered the forms; null if there
// is no such handle or it carries no interface.
EFI_HII_CONFIG_ACCESS_PROTOCOL *EmuBrowserConfigAccess(EMU_BOOT &Boot, EFI_HII_HANDLE HiiHandle) {
  EFI_HANDLE Driver = EmuBrowserDriverHandle(Boot, HiiHandle);
  VOID *Interface = nullptr;
  if (Driver == nullptr ||
      EFI_ERROR(Boot.BootServices()->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
}

// The base class gets the runtime services because EfiVariable varstores and the clock still go
// through it.
EMU_CONFIG_ROUTING_VALUE_SOURCE::EMU_CONFIG_ROUTING_VALUE_SOURCE(EMU_BOOT &Boot)
    : EMU_VARIABLE_VALUE_SOURCE(Boot.RuntimeServices()), mBoot(Boot) {}

// Loads a varstore through its driver: header and block request go to ExtractConfig, and the
// answer is turned back into bytes by ConfigToBlock. Present becomes true only after the last
// step, so an early return leaves it false. EfiVariable varstores bypass the driver and are read
// as variables.
EFI_STATUS EMU_CONFIG_ROUTING_VALUE_SOURCE::Read(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                                                std::vector<UINT8> &Bytes, bool &Present) {
  if (Store.Kind == EMU_VARSTORE_KIND::EfiVariable) {
    return EMU_VARIABLE_VALUE_SOURCE::Read(Formset, Store, Bytes, Present);
  }
  Bytes.assign(Store.Size, 0);
  Present = false;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = EmuBrowserConfigRouting(mBoot);
  if (Routing == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::u16string Request = EmuBrowserConfigHdr(mBoot, Formset, Store);
  EmuBrowserAppendLoadRequest(Request, Store.Size);
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EFI_STATUS Status = Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Success without a result string is treated as a device error, since the copy below needs a
  // string.
  if (Results == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Only the first <ConfigResp>: default sections (ALTCFG) follow it, each with its own header.
  std::u16string Answer(Results);
  // Results was allocated by the protocol and is the caller's to free; Answer already holds a
  // copy.
  mBoot.BootServices()->FreePool(Results);
  ConfigString::PARSE_OPTIONS Options;
  Options.Form = ConfigString::FORM::Response;
  Options.AllowAltCfg = true;
  std::vector<ConfigString::CONFIG> Configs;
  ConfigString::FAULT Fault;
  ConfigString::Parse(Answer, Options, Configs, Fault);
  if (Configs.size() > 1) {
    // End is where the first response stops. Cutting there keeps the default values that follow
    // from being applied over the current ones.
    Answer.resize(Configs.front().End);
  }
  // Size goes in as the capacity of Bytes, which was sized to the varstore above.
  UINTN Size = Bytes.size();
  Status = Routing->ConfigToBlock(Routing, Answer.data(), Bytes.data(), &Size, &Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Present = true;
  return EFI_SUCCESS;
}

// Saves a varstore through its driver: it collects the blocks of the questions, has BlockToConfig
// add their values from Bytes, and hands the string to RouteConfig. With Saved given, questions
// whose bytes did not change are left out; with null they are sent regardless.
EFI_STATUS EMU_CONFIG_ROUTING_VALUE_SOURCE::Write(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                                                 const std::vector<UINT8> &Bytes, const std::vector<UINT8> *Saved) {
  if (Store.Kind == EMU_VARSTORE_KIND::EfiVariable) {
    return EMU_VARIABLE_VALUE_SOURCE::Write(Formset, Store, Bytes);
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = EmuBrowserConfigRouting(mBoot);
  if (Routing == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::u16string Request = EmuBrowserConfigHdr(mBoot, Formset, Store);
  std::set<UINT16> Offsets;
  for (const EMU_BROWSER_STATEMENT &S : Formset.Statements) {
    // Passes over statements without bytes in this varstore and questions that would reach past
    // Bytes. The insert stands last, so a question turned down by the earlier tests does not claim
    // its offset, and two questions on one offset give one block.
    if (!S.IsQuestion || S.VarStoreId != Store.VarStoreId || S.Width == 0 ||
        (size_t)S.VarOffset + S.Width > Bytes.size() || !Offsets.insert(S.VarOffset).second) {
      continue;
    }
    // The size test comes first because std::equal reads Saved at the same offsets as Bytes.
    if (Saved != nullptr && Saved->size() == Bytes.size() &&
        std::equal(Bytes.begin() + S.VarOffset, Bytes.begin() + S.VarOffset + S.Width, Saved->begin() + S.VarOffset)) {
      continue;
    }
    // A question of 2 bytes at offset 16 appends "&OFFSET=0010&WIDTH=0002".
    ConfigString::AppendRequestBlock(Request, S.VarOffset, S.Width, kSaveDigits, kWidthDigits);
  }
  // The header alone contains no block, so a missing "&OFFSET=" means that nothing was collected,
  // and the driver is not called.
  if (Request.find(u"&OFFSET=") == std::u16string::npos) {
    return EFI_SUCCESS;  // nothing a question shows changed
  }
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status = Routing->BlockToConfig(Routing, Request.data(), Bytes.data(), Bytes.size(), &Config, &Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Config == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  Status = Routing->RouteConfig(Routing, Config, &Progress);
  // Config is freed before the status is returned, so a refused save does not leak it.
  mBoot.BootServices()->FreePool(Config);
  return Status;
}

// ---------------------------------------------------------------------------------------------
// Engine state.

struct EMU_FORM_BROWSER::STATE {
  // One package list: its form packages as last built, and the models built from them.
  struct LIST {
    // Compared byte for byte at the next call of Formsets to decide whether the models can be
    // kept.
    std::vector<std::vector<UINT8>> FormPackages;
    std::vector<std::shared_ptr<EMU_BROWSER_FORMSET>> Formsets;
    // Kept with the list so that an unchanged list with a broken package reports its error again,
    // although it is not parsed again.
    std::string Error;
  };
  std::map<EFI_HII_HANDLE, LIST> Lists;
  std::vector<EFI_HII_HANDLE> Order;  // as ListPackageLists answered
  // Every model ever handed out; replaced ones stay until the boot ends.
  std::vector<std::shared_ptr<EMU_BROWSER_FORMSET>> Retired;
  // Keyed by the variable and not by formset, so formsets that declare the same GUID and name
  // share one buffer of edits.
  std::map<std::pair<std::string, std::string>, EMU_BROWSER_STORAGE> Storages;  // (GUID text, name)
  // The key holds a model's address. That works because replaced models stay in Retired, so an
  // address is not reused for another model.
  std::map<std::pair<const EMU_BROWSER_FORMSET *, EFI_QUESTION_ID>, UINT64> Unstored;  // date/time without storage
};

// Values go through the drivers unless another source is set. The protocol is installed in the
// body, once the members of the initializer list exist.
EMU_FORM_BROWSER::EMU_FORM_BROWSER(EMU_BOOT &Boot)
    : mBoot(Boot), mSource(std::make_shared<EMU_CONFIG_ROUTING_VALUE_SOURCE>(Boot)), mState(std::make_unique<STATE>()) {
  EmuBrowserInstallProtocol(*this);
}

// Defined here because the unique_ptr needs the complete STATE to delete it.
EMU_FORM_BROWSER::~EMU_FORM_BROWSER() = default;

// Drops what was loaded from the old source, unsaved edits included; the next access loads from
// the new one. References obtained from Storage or FindStorage before this call are no longer
// valid.
void EMU_FORM_BROWSER::SetValueSource(std::shared_ptr<EMU_BROWSER_VALUE_SOURCE> Source) {
  mSource = std::move(Source);
  mState->Storages.clear();
  mState->Unstored.clear();
}

void EMU_FORM_BROWSER::UseVariables() {
  SetValueSource(std::make_shared<EMU_VARIABLE_VALUE_SOURCE>(mBoot.RuntimeServices()));
}

// Fetches the two HII protocols on first need and keeps them. A failure is not remembered, so a
// later call tries again once the protocol is installed.
bool EMU_FORM_BROWSER::Locate() {
  if (mDatabase == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(mBoot.BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface))) {
      mLastError = "no HII database protocol";
      return false;
    }
    mDatabase = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  }
  if (mStrings == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(mBoot.BootServices()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface))) {
      mLastError = "no HII string protocol";
      return false;
    }
    mStrings = static_cast<EFI_HII_STRING_PROTOCOL *>(Interface);
  }
  return true;
}

// Refreshes the model cache and lists the formsets. Each call compares the database with the
// cache, reuses models whose form packages are unchanged and rebuilds the others. Pointers
// returned earlier stay valid, but after a rebuild they refer to the old model.
std::vector<const EMU_BROWSER_FORMSET *> EMU_FORM_BROWSER::Formsets() {
  std::vector<const EMU_BROWSER_FORMSET *> Result;
  mLastError.clear();
  if (!Locate()) {
    return Result;
  }
  EMU_HII_DATABASE *Database = EmuHiiDatabase(mBoot);
  UINTN Length = 0;
  std::vector<EFI_HII_HANDLE> Handles;
  EFI_STATUS Status = mDatabase->ListPackageLists(mDatabase, EFI_HII_PACKAGE_FORMS, nullptr, &Length, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Length is in bytes, so 24 bytes with 8-byte handles make 3 entries.
    Handles.resize(Length / sizeof(EFI_HII_HANDLE));
    Status = mDatabase->ListPackageLists(mDatabase, EFI_HII_PACKAGE_FORMS, nullptr, &Length, Handles.data());
  }
  if (EFI_ERROR(Status) || Database == nullptr) {
    // With no handles the new map stays empty, and the result is an empty list instead of the
    // previous models.
    Handles.clear();
  }
  std::map<EFI_HII_HANDLE, STATE::LIST> Lists;
  for (EFI_HII_HANDLE Handle : Handles) {
    EMU_HII_PACKAGE_LIST *Packages = Database->Find(Handle);
    // A handle without a package list gets no entry in Lists; the result loop at the end passes
    // over it for the same reason.
    if (Packages == nullptr) {
      continue;
    }
    std::vector<std::vector<UINT8>> Forms;
    for (const EMU_HII_PACKAGE &Package : Packages->Packages) {
      if (Package.Type == EFI_HII_PACKAGE_FORMS) {
        Forms.push_back(Package.Bytes);
      }
    }
    // Only a change of the form packages rebuilds the models; strings are read when shown.
    auto Old = mState->Lists.find(Handle);
    if (Old != mState->Lists.end() && Old->second.FormPackages == Forms) {
      // The entry moves to the new map with its models, so their addresses and the values stored
      // under them survive the refresh.
      Lists.emplace(Handle, std::move(Old->second));
      mState->Lists.erase(Old);
      continue;
    }
    STATE::LIST List;
    List.FormPackages = std::move(Forms);
    for (const std::vector<UINT8> &Bytes : List.FormPackages) {
      IfrLib::IFR_PACKAGE Ifr;
      std::vector<EMU_BROWSER_FORMSET> Built;
      std::string Error;
      // A package that fails to parse or build adds a message and is skipped, while the other
      // packages of the list still give their formsets.
      if (!IfrLib::ParseFormPackage(Bytes.data(), Bytes.size(), Ifr, Error) ||
          !FormsetModel::BuildFormsets(Ifr, Built, Error)) {
        List.Error += "package list " + EmuGuidToString(Packages->Guid) + ": " + Error + "\n";
        continue;
      }
      for (EMU_BROWSER_FORMSET &Formset : Built) {
        // The form bytes do not hold these two; they come from the database and are needed later
        // to fetch strings and find the driver.
        Formset.HiiHandle = Handle;
        Formset.PackageListGuid = Packages->Guid;
        auto Model = std::make_shared<EMU_BROWSER_FORMSET>(std::move(Formset));
        // Retired takes its share first, because the next line moves Model away.
        mState->Retired.push_back(Model);
        List.Formsets.push_back(std::move(Model));
      }
    }
    Lists.emplace(Handle, std::move(List));
  }
  mState->Lists = std::move(Lists);
  mState->Order = Handles;
  // Walks the handles in the database's order. Iterating over Lists would sort the formsets by
  // handle value instead.
  for (EFI_HII_HANDLE Handle : mState->Order) {
    auto It = mState->Lists.find(Handle);
    if (It == mState->Lists.end()) {
      continue;
    }
    mLastError += It->second.Error;
    for (const auto &Formset : It->second.Formsets) {
      Result.push_back(Formset.get());
    }
  }
  return Result;
}

// Goes through Formsets, so the cache is refreshed before filtering. An unknown handle gives an
// empty list.
std::vector<const EMU_BROWSER_FORMSET *> EMU_FORM_BROWSER::FormsetsOf(EFI_HII_HANDLE Handle) {
  std::vector<const EMU_BROWSER_FORMSET *> Result;
  for (const EMU_BROWSER_FORMSET *Formset : Formsets()) {
    if (Formset->HiiHandle == Handle) {
      Result.push_back(Formset);
    }
  }
  return Result;
}

// Compares the exact en-US title and returns the first match in list order. A formset whose title
// has no en-US string cannot match.
const EMU_BROWSER_FORMSET *EMU_FORM_BROWSER::FindFormset(const std::string &EnglishTitle) {
  for (const EMU_BROWSER_FORMSET *Formset : Formsets()) {
    std::optional<std::u16string> Title = GetString(*Formset, Formset->Title, "en-US");
    if (Title && EmuUtf8FromUcs2(*Title) == EnglishTitle) {
      return Formset;
    }
  }
  return nullptr;
}

// When several formsets share the GUID, the first in list order is returned.
const EMU_BROWSER_FORMSET *EMU_FORM_BROWSER::FindFormset(const EFI_GUID &FormsetGuid) {
  for (const EMU_BROWSER_FORMSET *Formset : Formsets()) {
    if (EmuGuidEqual(Formset->Guid, FormsetGuid)) {
      return Formset;
    }
  }
  return nullptr;
}

std::optional<std::u16string> EMU_FORM_BROWSER::GetString(const EMU_BROWSER_FORMSET &Formset, EFI_STRING_ID Id,
                                                          const std::string &Language) {
  // ID 0 means no string, which callers show as empty text; nullopt is kept for a string that
  // could not be read.
  if (Id == 0) {
    return std::u16string();
  }
  if (!Locate()) {
    return std::nullopt;
  }
  // Tries the wanted language first and falls back to English, so a partly translated package
  // still shows text.
  for (const std::string &Tag : {Language, std::string("en-US")}) {
    UINTN Size = 0;
    EFI_STATUS Status = mStrings->GetString(mStrings, Tag.c_str(), Formset.HiiHandle, Id, nullptr, &Size, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Size is in bytes. A size of 10 gives 5 characters plus one extra zero, so the text is
      // terminated even if the data is not.
      std::vector<CHAR16> Text(Size / sizeof(CHAR16) + 1, 0);
      if (!EFI_ERROR(mStrings->GetString(mStrings, Tag.c_str(), Formset.HiiHandle, Id, Text.data(), &Size, nullptr))) {
        return std::u16string(Text.data());
      }
    }
  }
  return std::nullopt;
}

// Gets the languages as one string separated by semicolons and splits it. A failure at any step
// gives an empty list.
std::vector<std::string> EMU_FORM_BROWSER::Languages(const EMU_BROWSER_FORMSET &Formset) {
  std::vector<std::string> Tags;
  if (!Locate()) {
    return Tags;
  }
  UINTN Size = 0;
  if (mStrings->GetLanguages(mStrings, Formset.HiiHandle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) {
    return Tags;
  }
  std::string Text(Size, '\0');
  if (EFI_ERROR(mStrings->GetLanguages(mStrings, Formset.HiiHandle, Text.data(), &Size))) {
    return Tags;
  }
  // Size counts the terminator, which would otherwise end up in the last tag.
  Text.resize(std::strlen(Text.c_str()));
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find(';', Start);
    // The last tag has no semicolon after it. For "en-US;fr-FR" the tags end at 5 and 11; Start
    // then becomes 12 and the loop stops. Empty tags are left out.
    End = End == std::string::npos ? Text.size() : End;
    if (End > Start) {
      Tags.push_back(Text.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Tags;
}

// ---------------------------------------------------------------------------------------------
// Storages.

void EMU_FORM_BROWSER::Load(EMU_BROWSER_STORAGE &Storage, const EMU_BROWSER_FORMSET &Formset,
                            const EMU_BROWSER_VARSTORE &Store) {
  // Fills a storage from the source and throws away its pending edits. Saved and Edit start out
  // equal, so a later difference between them comes from an edit or a partial save.
  std::vector<UINT8> Bytes;
  bool Present = false;
  EFI_STATUS Status = mSource->Read(Formset, Store, Bytes, Present);
  if (EFI_ERROR(Status)) {
    // A failed read may leave partial data; it is dropped so that the storage shows zeros.
    Bytes.clear();
    Present = false;
  }
  Bytes.resize(Store.Size, 0);
  // Set on failure too: the error stays in LoadStatus, and the source is not asked again at each
  // access. Reload tries again.
  Storage.Loaded = true;
  Storage.LoadStatus = Status;
  Storage.Present = Present;
  Storage.Saved = Bytes;
  Storage.Edit = std::move(Bytes);
  Storage.Changed.clear();
}

// Returns the storage of a varstore and loads it on first use. The map does not move its elements,
// so the reference stays valid while other storages are added.
EMU_BROWSER_STORAGE &EMU_FORM_BROWSER::Storage(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store) {
  EMU_BROWSER_STORAGE &Storage = mState->Storages[{EmuGuidToString(Store.Guid), Store.Name}];
  if (!Storage.Loaded) {
    Storage.Guid = Store.Guid;
    Storage.Name = Store.Name;
    Storage.Size = Store.Size;
    Storage.Kind = Store.Kind;
    Load(Storage, Formset, Store);
  }
  return Storage;
}

// Looks without loading, unlike Storage: null means that the storage has not been used yet.
EMU_BROWSER_STORAGE *EMU_FORM_BROWSER::FindStorage(const EFI_GUID &Guid, const std::string &Name) {
  auto It = mState->Storages.find({EmuGuidToString(Guid), Name});
  return It == mState->Storages.end() ? nullptr : &It->second;
}

// Reads the varstores again and drops unsaved edits, including dates and times without storage,
// which then follow the clock again. A failure does not stop the loop; the first error is returned
// after the rest are loaded.
EFI_STATUS EMU_FORM_BROWSER::Reload(const EMU_BROWSER_FORMSET &Formset) {
  EFI_STATUS First = EFI_SUCCESS;
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, Store);
    Load(Storage, Formset, Store);
    if (EFI_ERROR(Storage.LoadStatus) && !EFI_ERROR(First)) {
      First = Storage.LoadStatus;
    }
  }
  for (auto It = mState->Unstored.begin(); It != mState->Unstored.end();) {
    It = It->first.first == &Formset ? mState->Unstored.erase(It) : std::next(It);
  }
  return First;
}

// Goes through Storage, so asking for the errors loads the varstores that were not loaded yet.
// Each message ends with a newline, which ViewForm needs to split the text.
std::string EMU_FORM_BROWSER::LoadErrors(const EMU_BROWSER_FORMSET &Formset) {
  std::string Errors;
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    const EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, Store);
    if (EFI_ERROR(Storage.LoadStatus)) {
      Errors += "varstore " + Store.Name + " could not be loaded: " + EmuStatusToString(Storage.LoadStatus) + "\n";
    }
  }
  return Errors;
}

// Writes Bytes and, on success, makes them the new Saved. On failure Saved and Edit stay as they
// were, so the save can be repeated. Changed is left to the callers, because SubmitForm clears
// only part of it.
EFI_STATUS EMU_FORM_BROWSER::Save(EMU_BROWSER_STORAGE &Storage, const EMU_BROWSER_FORMSET &Formset,
                                  const EMU_BROWSER_VARSTORE &Store, const std::vector<UINT8> &Bytes, bool Whole) {
  // Without the old bytes the source cannot leave out unchanged questions, which is how Whole
  // forces a full save.
  EFI_STATUS Status = mSource->Write(Formset, Store, Bytes, Whole ? nullptr : &Storage.Saved);
  if (EFI_ERROR(Status)) {
    mLastError += "varstore " + Store.Name + " could not be saved: " + EmuStatusToString(Status) + "\n";
    return Status;
  }
  Storage.Saved = Bytes;
  Storage.Present = true;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Values.

std::optional<UINT64> EMU_FORM_BROWSER::QuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId) {
  const EMU_BROWSER_STATEMENT *S = Formset.FindQuestion(QuestionId);
  if (S == nullptr) {
    return std::nullopt;
  }
  if (S->VarStoreId != EFI_VARSTORE_ID_NONE) {
    // Reads the edit buffer, so the value includes changes that are not saved yet.
    const std::vector<UINT8> &Bytes = Storage(Formset, *Formset.FindVarstore(S->VarStoreId)).Edit;
    UINT64 Value = 0;
    for (size_t Index = 0; Index < S->Width; Index++) {
      size_t At = (size_t)S->VarOffset + Index;
      // The lowest byte comes first: bytes 34 12 with Width 2 give 0x1234. Bytes past the end of
      // the buffer count as 0.
      Value |= (UINT64)(At < Bytes.size() ? Bytes[At] : 0) << (8 * Index);
    }
    return Value;
  }
  // Without storage only dates and times have a value of their own; other questions read as 0.
  if (S->Kind != EMU_STATEMENT_KIND::Date && S->Kind != EMU_STATEMENT_KIND::Time) {
    return 0;
  }
  // A value set by the user takes the place of the clock until Reload, Discard or a new value
  // source removes it.
  auto Changed = mState->Unstored.find({&Formset, QuestionId});
  if (Changed != mState->Unstored.end()) {
    return Changed->second;
  }
  EFI_TIME Now{};
  if (EFI_ERROR(mSource->ReadClock(Now))) {
    return 0;
  }
  return S->Kind == EMU_STATEMENT_KIND::Date ? EmuBrowserDateValue(Now) : EmuBrowserTimeValue(Now);
}

// Changes the edit buffer only; the source sees the value at the next submit. Bytes of Value above
// the question's width are dropped.
EFI_STATUS EMU_FORM_BROWSER::SetQuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId,
                                              UINT64 Value) {
  const EMU_BROWSER_STATEMENT *S = Formset.FindQuestion(QuestionId);
  if (S == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (S->VarStoreId == EFI_VARSTORE_ID_NONE) {
    if (S->Kind != EMU_STATEMENT_KIND::Date && S->Kind != EMU_STATEMENT_KIND::Time) {
      return EFI_UNSUPPORTED;
    }
    // This value stays in the engine: the submit methods work on varstores and do not write it
    // anywhere.
    mState->Unstored[{&Formset, QuestionId}] = Value & EmuBrowserWidthMask(S->Width);
    return EFI_SUCCESS;
  }
  EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, *Formset.FindVarstore(S->VarStoreId));
  // Checked before the first byte is stored, so a refused value leaves the buffer untouched.
  if ((size_t)S->VarOffset + S->Width > Storage.Edit.size()) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t Index = 0; Index < S->Width; Index++) {
    Storage.Edit[S->VarOffset + Index] = (UINT8)(Value >> (8 * Index));
  }
  // Marked even when the new value equals the old one; the mark records that the question was set.
  Storage.Changed.insert(QuestionId);
  return EFI_SUCCESS;
}

// Edits raw bytes of a varstore, whether or not a question covers them. A value too large for
// Width is refused instead of cut: 0x100 with Width 1 gives EFI_INVALID_PARAMETER.
EFI_STATUS EMU_FORM_BROWSER::SetVarstoreBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName,
                                              UINT16 Offset, UINT64 Value, UINT8 Width) {
  const EMU_BROWSER_VARSTORE *Store = Formset.FindVarstore(VarstoreName);
  if (Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Width == 0 || Width > 8 || (size_t)Offset + Width > Store->Size || (Value & ~EmuBrowserWidthMask(Width)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, *Store);
  for (size_t Index = 0; Index < Width; Index++) {
    Storage.Edit[Offset + Index] = (UINT8)(Value >> (8 * Index));
  }
  // Raw bytes carry no question ID, so the questions they touch have to be found by their
  // position.
  EmuBrowserMarkChanged(Formset, *Store, Storage, Offset, Width);
  return EFI_SUCCESS;
}

// Marks the questions whose bytes overlap the written range. For Offset 4 and Width 2, a question
// at 5 with width 1 is marked; one at 6, or one at 2 with width 2, only borders on the range and
// is not.
void EmuBrowserMarkChanged(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                           EMU_BROWSER_STORAGE &Storage, size_t Offset, size_t Width) {
  for (const EMU_BROWSER_STATEMENT &S : Formset.Statements) {
    if (S.IsQuestion && S.VarStoreId == Store.VarStoreId && S.VarOffset < Offset + Width &&
        (size_t)S.VarOffset + S.Width > Offset) {
      Storage.Changed.insert(S.QuestionId);
    }
  }
}

// Loads the storage on first use. Present also becomes true after a successful save, when the
// source had nothing before.
bool EMU_FORM_BROWSER::VarstorePresent(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId) {
  const EMU_BROWSER_VARSTORE *Store = Formset.FindVarstore(VarStoreId);
  return Store != nullptr && Storage(Formset, *Store).Present;
}

// Returns a copy of the edit buffer, so unsaved changes are included and writing to the result has
// no effect on the engine. An unknown varstore gives an empty vector.
std::vector<UINT8> EMU_FORM_BROWSER::VarstoreBytes(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId) {
  const EMU_BROWSER_VARSTORE *Store = Formset.FindVarstore(VarStoreId);
  return Store != nullptr ? Storage(Formset, *Store).Edit : std::vector<UINT8>();
}

// Puts the defaults of one default ID into the edit buffers and, with WriteBack, saves the
// varstores that received one. Questions without a default for that ID keep their value. The first
// failure ends the call, and defaults set before it stay in the buffers.
EFI_STATUS EMU_FORM_BROWSER::LoadDefaults(const EMU_BROWSER_FORMSET &Formset, UINT16 DefaultId, bool WriteBack) {
  std::vector<EFI_VARSTORE_ID> Changed;
  for (const EMU_BROWSER_STATEMENT &S : Formset.Statements) {
    auto Default = S.Defaults.find(DefaultId);
    if (!S.IsQuestion || Default == S.Defaults.end()) {
      continue;
    }
    EFI_STATUS Status = SetQuestionValue(Formset, S.QuestionId, Default->second);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Several questions can share a varstore; the search keeps its ID in the list once. Dates and
    // times without storage have nothing to save.
    if (S.VarStoreId != EFI_VARSTORE_ID_NONE &&
        std::find(Changed.begin(), Changed.end(), S.VarStoreId) == Changed.end()) {
      Changed.push_back(S.VarStoreId);
    }
  }
  if (!WriteBack) {
    return EFI_SUCCESS;
  }
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    if (std::find(Changed.begin(), Changed.end(), Store.VarStoreId) == Changed.end()) {
      continue;
    }
    EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, Store);
    // The whole edit buffer is saved, so earlier unsaved edits in the same varstore go out with
    // the defaults. That is why Changed can be cleared entirely.
    EFI_STATUS Status = Save(Storage, Formset, Store, Storage.Edit);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Storage.Changed.clear();
  }
  return EFI_SUCCESS;
}

// Saves the varstores in full, changed or not. It stops at the first failure: the varstores before
// it are saved, while the failed one and those after it keep their edits and marks.
EFI_STATUS EMU_FORM_BROWSER::Submit(const EMU_BROWSER_FORMSET &Formset) {
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, Store);
    EFI_STATUS Status = Save(Storage, Formset, Store, Storage.Edit, true);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Storage.Changed.clear();
  }
  return EFI_SUCCESS;
}

// Like Submit, but skips varstores that are not dirty and lets the source leave out questions
// whose bytes equal the saved ones.
EFI_STATUS EMU_FORM_BROWSER::SubmitChanged(const EMU_BROWSER_FORMSET &Formset) {
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, Store);
    if (!Storage.Dirty()) {
      continue;
    }
    EFI_STATUS Status = Save(Storage, Formset, Store, Storage.Edit);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Storage.Changed.clear();
  }
  return EFI_SUCCESS;
}

// Goes back to the bytes last loaded or saved without asking the source, unlike Reload, so a
// change made elsewhere in the meantime is not picked up.
void EMU_FORM_BROWSER::Discard(const EMU_BROWSER_FORMSET &Formset) {
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, Store);
    Storage.Edit = Storage.Saved;
    Storage.Changed.clear();
  }
  for (auto It = mState->Unstored.begin(); It != mState->Unstored.end();) {
    // erase returns the next element, so the iterator stays usable while entries of this formset
    // are removed.
    It = It->first.first == &Formset ? mState->Unstored.erase(It) : std::next(It);
  }
}

// The questions of one form that changed, with their varstores.
static std::vector<const EMU_BROWSER_STATEMENT *> FormChanges(EMU_FORM_BROWSER &Engine, const EMU_BROWSER_FORMSET &Formset,
                                                              EFI_FORM_ID FormId) {
  std::vector<const EMU_BROWSER_STATEMENT *> Result;
  const EMU_BROWSER_FORM *Form = Formset.FindForm(FormId);
  if (Form == nullptr) {
    return Result;
  }
  for (size_t Index : Form->Statements) {
    const EMU_BROWSER_STATEMENT &S = Formset.Statements[Index];
    // Dates and times without storage have no entry in a Changed set, so a submit or discard of
    // one form does not touch them.
    if (!S.IsQuestion || S.VarStoreId == EFI_VARSTORE_ID_NONE) {
      continue;
    }
    if (Engine.Storage(Formset, *Formset.FindVarstore(S.VarStoreId)).Changed.count(S.QuestionId) != 0) {
      Result.push_back(&S);
    }
  }
  return Result;
}

// Saves the changed questions of one form and leaves edits made on other forms pending.
EFI_STATUS EMU_FORM_BROWSER::SubmitForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId) {
  std::vector<const EMU_BROWSER_STATEMENT *> Changes = FormChanges(*this, Formset, FormId);
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, Store);
    // Starts from the saved bytes, not from Edit. If this form changed offset 0 and another form
    // changed offset 4, only offset 0 is copied over, and the edit at offset 4 stays in Edit with
    // its mark.
    std::vector<UINT8> Bytes = Storage.Saved;
    bool Any = false;
    for (const EMU_BROWSER_STATEMENT *S : Changes) {
      if (S->VarStoreId == Store.VarStoreId) {
        std::copy_n(Storage.Edit.begin() + S->VarOffset, S->Width, Bytes.begin() + S->VarOffset);
        Any = true;
      }
    }
    // Without a change from this form the varstore is not written, even if other forms changed it.
    if (!Any) {
      continue;
    }
    EFI_STATUS Status = Save(Storage, Formset, Store, Bytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (const EMU_BROWSER_STATEMENT *S : Changes) {
      // Clearing the whole set here would lose the marks of edits made on other forms.
      Storage.Changed.erase(S->QuestionId);
    }
  }
  return EFI_SUCCESS;
}

void EMU_FORM_BROWSER::DiscardForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId) {
  // FormChanges returns its own list, so erasing marks inside the loop does not disturb the
  // iteration.
  for (const EMU_BROWSER_STATEMENT *S : FormChanges(*this, Formset, FormId)) {
    EMU_BROWSER_STORAGE &Storage = this->Storage(Formset, *Formset.FindVarstore(S->VarStoreId));
    std::copy_n(Storage.Saved.begin() + S->VarOffset, S->Width, Storage.Edit.begin() + S->VarOffset);
    Storage.Changed.erase(S->QuestionId);
  }
}

// Changes bytes directly in the variable, past the value source and the edit buffer. On success
// the storage is loaded again, which drops unsaved edits to that varstore; on failure it stays as
// it was.
EFI_STATUS EMU_FORM_BROWSER::SetVariableBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName,
                                              UINT16 Offset, UINT64 Value, UINT8 Width) {
  const EMU_BROWSER_VARSTORE *Store = Formset.FindVarstore(VarstoreName);
  if (Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Width == 0 || Width > 8 || (size_t)Offset + Width > Store->Size || (Value & ~EmuBrowserWidthMask(Width)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_RUNTIME_SERVICES *Runtime = mBoot.RuntimeServices();
  std::vector<UINT8> Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = GetWholeVariable(Runtime, Store->Name, Store->Guid, Data, Attributes);
  // A missing variable is created with zeros up to the varstore's size, so the bytes around the
  // written ones are defined.
  if (Status == EFI_NOT_FOUND) {
    Attributes = kNewVariableAttributes;
    Data.assign(Store->Size, 0);
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  // A variable shorter than the varstore is extended, since the range was checked against the
  // varstore's size and the loop below writes at those offsets.
  if (Data.size() < Store->Size) {
    Data.resize(Store->Size, 0);
  }
  for (size_t Index = 0; Index < Width; Index++) {
    Data[Offset + Index] = (UINT8)(Value >> (8 * Index));
  }
  // Writes back the data just read with its own attributes, so the other bytes, including those
  // past the varstore's size, do not change.
  Status = SetWholeVariable(Runtime, Store->Name, Store->Guid, Attributes, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The one storage of this variable, shared by every formset that declares it, sees the new bytes.
  Load(Storage(Formset, *Store), Formset, *Store);
  return EFI_SUCCESS;
}
