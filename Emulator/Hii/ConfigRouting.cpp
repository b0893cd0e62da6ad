// The HII config routing protocol of the emulator.
#include "ConfigRouting.h"

#include "Emulator.h"

#include <ConfigString.h>
#include <IfrLib.h>

#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace ConfigString;

// Routes configuration strings between callers and the drivers that own the settings. Routes keeps
// each package list's device path and varstores, taken from its packages, and FindTarget matches a
// configuration header against them to reach a driver's ConfigAccess. ExtractConfig and
// RouteConfig run through Dispatch, which resolves and calls configuration by configuration;
// ExportConfig writes the requests itself. BlockToConfig, ConfigToBlock and GetAltConfig work on
// the text alone and call no driver. Strings handed out are pool memory made by NewString, and
// Progress points into the caller's own string.
constexpr size_t kMaxDevicePath = 0x10000;

// The bytes as they lie in memory, the same form that Resolve copies back into an EFI_GUID.
GUID_BYTES ToBytes(const EFI_GUID &Guid) {
  GUID_BYTES Bytes;
  std::memcpy(Bytes.data(), &Guid, sizeof(Guid));
  return Bytes;
}

std::u16string_view View(const CHAR16 *Text) { return std::u16string_view(Text); }

// A name stored as NUL-terminated ASCII at Offset of an opcode.
std::u16string AsciiName(const IfrLib::IFR_OPCODE &Op, size_t Offset) {
  std::u16string Name;
  // Stops at the NUL or at the end of the opcode, so an unterminated name cannot be read past its
  // record.
  for (size_t Index = Offset; Index < Op.Bytes.size() && Op.Bytes[Index] != 0; Index++) {
    Name += (char16_t)Op.Bytes[Index];
  }
  return Name;
}

// A field of a packed record, copied out (the parser has checked the record's length).
template <class T> T Field(const IfrLib::IFR_OPCODE &Op, size_t Offset) {
  // A field that does not fit in the opcode reads as zero.
  T Value{};
  if (Offset + sizeof(T) <= Op.Bytes.size()) {
    std::memcpy(&Value, Op.Bytes.data() + Offset, sizeof(T));
  }
  return Value;
}

// Request, response and ALTCFG parsing as routing needs it: decoded headers.
PARSE_OPTIONS RoutingOptions(FORM Form, bool AltCfg = false) {
  PARSE_OPTIONS Options;
  Options.Form = Form;
  Options.AllowAltCfg = AltCfg;
  return Options;
}

// The block helpers skip the header: callers put placeholders there.
PARSE_OPTIONS BlockOptions(FORM Form) {
  PARSE_OPTIONS Options;
  Options.Form = Form;
  Options.HeaderCheck = HEADER_CHECK::SyntaxOnly;
  Options.HeaderRequired = false;
  Options.AllowMultiple = false;
  return Options;
}

// The configurations that a sequential walk handles: all of them when the text parsed, else
// those before the one with the fault.
size_t CompleteConfigs(bool Parsed, const std::vector<CONFIG> &Configs) {
  // With three configurations listed and a fault in the last, the result is 2; if the fault came
  // before the first, it is 0.
  return Parsed ? Configs.size() : (Configs.empty() ? 0 : Configs.size() - 1);
}

// The blocks of a single-configuration parse.
const std::vector<BLOCK> &BlocksOf(const std::vector<CONFIG> &Configs) {
  // Static because a reference is returned; it stands in for the blocks when nothing was parsed.
  static const std::vector<BLOCK> kNone;
  return Configs.empty() ? kNone : Configs.back().Blocks;
}

}  // namespace

// -------------------------------------------------------------------------------------------
// Varstores of a package list.

std::vector<EMU_HII_VARSTORE> EmuHiiFormPackageVarstores(const UINT8 *Package, size_t Size) {
  std::vector<EMU_HII_VARSTORE> Varstores;
  IfrLib::IFR_PACKAGE Ifr;
  std::string Error;
  // A missing or malformed package yields no varstores and no error; the parser's message is
  // dropped.
  if (Package == nullptr || !IfrLib::ParseFormPackage(Package, Size, Ifr, Error)) {
    return Varstores;
  }
  EFI_GUID Formset{};
  size_t FormsetStart = Varstores.size();
  std::vector<UINT16> DefaultStores;
  // Gives the default stores to the varstores of the current formset, those from FormsetStart on.
  // This waits until the formset is over, because a default store may be declared after a varstore
  // it applies to.
  auto CloseFormset = [&] {
    for (size_t Index = FormsetStart; Index < Varstores.size(); Index++) {
      Varstores[Index].DefaultStores = DefaultStores;
    }
  };
  for (const IfrLib::IFR_OPCODE &Op : Ifr.Opcodes) {
    switch (Op.OpCode) {
      case EFI_IFR_FORM_SET_OP:
        // Must come before the resets below, or the previous formset would lose its default
        // stores. At the first formset the range is empty.
        CloseFormset();
        std::memcpy(&Formset, Op.Bytes.data() + OFFSET_OF(EFI_IFR_FORM_SET, Guid), sizeof(Formset));
        FormsetStart = Varstores.size();
        DefaultStores.clear();
        break;
      case EFI_IFR_DEFAULTSTORE_OP:
        DefaultStores.push_back(Op.As<EFI_IFR_DEFAULTSTORE>().DefaultId);
        break;
      case EFI_IFR_VARSTORE_OP: {
        auto Record = Op.As<EFI_IFR_VARSTORE>();
        Varstores.push_back({Op.OpCode, Field<EFI_GUID>(Op, OFFSET_OF(EFI_IFR_VARSTORE, Guid)),
                             AsciiName(Op, OFFSET_OF(EFI_IFR_VARSTORE, Name)), Record.VarStoreId, Record.Size,
                             Formset, {}});
        break;
      }
      case EFI_IFR_VARSTORE_EFI_OP: {
        auto Record = Op.As<EFI_IFR_VARSTORE_EFI>();
        Varstores.push_back({Op.OpCode, Field<EFI_GUID>(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Guid)),
                             AsciiName(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name)), Record.VarStoreId, Record.Size,
                             Formset, {}});
        break;
      }
      // Recorded with an empty name and size 0. FindTarget and ExportConfig pass over this kind,
      // as it has no block to address.
      case EFI_IFR_VARSTORE_NAME_VALUE_OP: {
        // Header, VarStoreId, Guid.
        Varstores.push_back({Op.OpCode, Field<EFI_GUID>(Op, 4), u"", Field<UINT16>(Op, 2), 0, Formset, {}});
        break;
      }
      default:
        break;
    }
  }
  // No further formset opcode follows the last one, so it is closed here.
  CloseFormset();
  return Varstores;
}

std::vector<EMU_HII_VARSTORE> EmuHiiVarstores(const EMU_HII_PACKAGE_LIST &List) {
  std::vector<EMU_HII_VARSTORE> Varstores;
  for (const EMU_HII_PACKAGE &Package : List.Packages) {
    if (Package.Type == EFI_HII_PACKAGE_FORMS) {
      std::vector<EMU_HII_VARSTORE> More = EmuHiiFormPackageVarstores(Package.Bytes.data(), Package.Bytes.size());
      Varstores.insert(Varstores.end(), More.begin(), More.end());
    }
  }
  return Varstores;
}

std::vector<UINT8> EmuHiiListDevicePath(const EMU_HII_PACKAGE_LIST &List) {
  for (const EMU_HII_PACKAGE &Package : List.Packages) {
    // The first device path package with a body wins, and its package header is stripped so that
    // the result compares directly with the path in a configuration header. A list without one
    // gets an empty path.
    if (Package.Type == EFI_HII_PACKAGE_DEVICE_PATH && Package.Bytes.size() > sizeof(EFI_HII_PACKAGE_HEADER)) {
      return std::vector<UINT8>(Package.Bytes.begin() + sizeof(EFI_HII_PACKAGE_HEADER), Package.Bytes.end());
    }
  }
  return {};
}

// -------------------------------------------------------------------------------------------
// The protocol table: the interface first, so that This leads back to the routing.

struct EMU_HII_CONFIG_ROUTING::PROTOCOL {
  EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
  EMU_HII_CONFIG_ROUTING *Owner;
};

// What Resolve found for one configuration. The varstore is a copy, so its size stays usable if a
// driver changes the database during the call and the routes are rebuilt.
struct EMU_HII_CONFIG_ROUTING::TARGET {
  EMU_HII_VARSTORE Varstore;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
};

namespace {

// This must be the pointer that Protocol() returned. The cast relies on the interface being the
// first member of PROTOCOL and then follows Owner.
EMU_HII_CONFIG_ROUTING &Routing(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This) {
  return *reinterpret_cast<const EMU_HII_CONFIG_ROUTING::PROTOCOL *>(This)->Owner;
}

EFI_STATUS EFIAPI RtExtractConfig(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Request,
                                  OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  return Routing(This).ExtractConfig(Request, Progress, Results);
}
EFI_STATUS EFIAPI RtExportConfig(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, OUT EFI_STRING *Results) {
  return Routing(This).ExportConfig(Results);
}
EFI_STATUS EFIAPI RtRouteConfig(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Configuration,
                                OUT EFI_STRING *Progress) {
  return Routing(This).RouteConfig(Configuration, Progress);
}
EFI_STATUS EFIAPI RtBlockToConfig(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING ConfigRequest,
                                  IN CONST UINT8 *Block, IN CONST UINTN BlockSize, OUT EFI_STRING *Config,
                                  OUT EFI_STRING *Progress) {
  return Routing(This).BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress);
}
EFI_STATUS EFIAPI RtConfigToBlock(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING ConfigResp,
                                  IN OUT UINT8 *Block, IN OUT UINTN *BlockSize, OUT EFI_STRING *Progress) {
  return Routing(This).ConfigToBlock(ConfigResp, Block, BlockSize, Progress);
}
EFI_STATUS EFIAPI RtGetAltConfig(IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING ConfigResp,
                                 IN CONST EFI_GUID *Guid, IN CONST EFI_STRING Name,
                                 IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN CONST UINT16 *AltCfgId,
                                 OUT EFI_STRING *AltCfgResp) {
  return Routing(This).GetAltConfig(ConfigResp, Guid, Name, DevicePath, AltCfgId, AltCfgResp);
}

}  // namespace

EMU_HII_CONFIG_ROUTING::EMU_HII_CONFIG_ROUTING(EMU_HII_DATABASE &Database, EFI_BOOT_SERVICES *BootServices)
    : mDatabase(Database), mBootServices(BootServices), mProtocol(std::make_unique<PROTOCOL>()) {
  mProtocol->Protocol = {RtExtractConfig, RtExportConfig, RtRouteConfig,
                         RtBlockToConfig, RtConfigToBlock, RtGetAltConfig};
  // The table points back at this object, so the object has to stay at its address for as long as
  // the protocol is in use.
  mProtocol->Owner = this;
}

// Defined here because the unique_ptr needs the complete PROTOCOL type to delete it.
EMU_HII_CONFIG_ROUTING::~EMU_HII_CONFIG_ROUTING() = default;

EFI_HII_CONFIG_ROUTING_PROTOCOL *EMU_HII_CONFIG_ROUTING::Protocol() { return &mProtocol->Protocol; }

// Copies Text with its terminator into boot-services pool memory, which then belongs to the
// caller. Two characters take 6 bytes. Out is written only on success.
EFI_STATUS EMU_HII_CONFIG_ROUTING::NewString(const std::u16string &Text, EFI_STRING *Out) {
  VOID *Buffer = nullptr;
  size_t Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(mBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer)) || Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Text.c_str(), Size);
  *Out = static_cast<EFI_STRING>(Buffer);
  return EFI_SUCCESS;
}

// The lists as routing sees them. Parsing a list's form packages is most of the work of a
// routed call, so it is done once per revision of the list.
const std::vector<EMU_HII_CONFIG_ROUTING::LIST_ROUTE> &EMU_HII_CONFIG_ROUTING::Routes() {
  // Nothing in the database has changed since the last call, so the cached routes stand. The
  // reference returned is good until a later call rebuilds them.
  if (mRoutesGeneration == mDatabase.Generation()) {
    return mRoutes;
  }
  std::vector<LIST_ROUTE> Fresh;
  for (EMU_HII_PACKAGE_LIST *List : mDatabase.Lists()) {
    // Both pointer and revision must match: a list at the same address with another revision is
    // parsed again.
    auto Kept = std::find_if(mRoutes.begin(), mRoutes.end(), [&](const LIST_ROUTE &Route) {
      return Route.List == List && Route.Revision == List->Revision;
    });
    if (Kept != mRoutes.end()) {
      // Moving leaves the old entry hollow, which is harmless as mRoutes is replaced as a whole
      // below.
      Fresh.push_back(std::move(*Kept));
    } else {
      Fresh.push_back({List, List->Revision, EmuHiiListDevicePath(*List), EmuHiiVarstores(*List)});
    }
  }
  mRoutes = std::move(Fresh);
  mRoutesGeneration = mDatabase.Generation();
  return mRoutes;
}

// The list whose device path is Path, whose formsets declare a buffer varstore of that GUID and
// name, and whose driver handle carries a ConfigAccess.
bool EMU_HII_CONFIG_ROUTING::FindTarget(const std::vector<UINT8> &Path, const EFI_GUID &Guid,
                                        const std::u16string &Name, TARGET &Target) {
  for (const LIST_ROUTE &Route : Routes()) {
    // The path is compared byte for byte. A list without a driver handle has nobody to answer for
    // it.
    if (Route.List->DriverHandle == nullptr || Route.Path != Path) {
      continue;
    }
    for (const EMU_HII_VARSTORE &Varstore : Route.Varstores) {
      if (Varstore.OpCode == EFI_IFR_VARSTORE_NAME_VALUE_OP || !EmuGuidEqual(Varstore.Guid, Guid) ||
          Varstore.Name != Name) {
        continue;
      }
      VOID *Access = nullptr;
      // Without the protocol the search goes on, as another list may have the same path and
      // varstore. The first match that has it is taken.
      if (EFI_ERROR(mBootServices->HandleProtocol(Route.List->DriverHandle, &gEfiHiiConfigAccessProtocolGuid,
                                                  &Access)) ||
          Access == nullptr) {
        continue;
      }
      Target.Varstore = Varstore;
      Target.Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
      return true;
    }
  }
  return false;
}

// The target of a configuration and the range of its blocks, in the order a sequential walk
// meets them; a header cut short by a syntax fault resolves to nothing and is not an error.
EFI_STATUS EMU_HII_CONFIG_ROUTING::Resolve(const ConfigString::CONFIG &Config, TARGET &Target, size_t &At) {
  // Success here leaves Target.Access null. That holds only because Dispatch stops at the faulty
  // configuration before it would call a driver.
  if (!Config.Header || Config.Header->End == 0) {
    return EFI_SUCCESS;
  }
  EFI_GUID Guid;
  std::memcpy(&Guid, Config.Header->Guid.data(), sizeof(Guid));
  if (!FindTarget(Config.Header->Path, Guid, Config.Header->Name, Target)) {
    At = Config.Start;
    return EFI_NOT_FOUND;
  }
  for (const BLOCK &Block : Config.Blocks) {
    // A block may end exactly at the varstore's size: with 16 bytes, offset 12 and width 4 pass,
    // while width 5 fails with At on that block.
    if (Block.Offset + Block.Width > Target.Varstore.Size) {
      At = Block.Start;
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// The walk ExtractConfig and RouteConfig share: each configuration of Text is resolved, then
// handed to its driver through Call, in order, up to the first fault. A driver's Progress is
// moved into the caller's string (the configuration's start when it points elsewhere).
EFI_STATUS EMU_HII_CONFIG_ROUTING::Dispatch(const CHAR16 *Text, FORM Form, EFI_STRING *Progress,
                                            const DRIVER_CALL &Call) {
  EFI_STRING Caller = const_cast<EFI_STRING>(Text);
  std::u16string_view Source = View(Text);
  std::vector<CONFIG> Configs;
  FAULT Fault;
  bool Parsed = Parse(Source, RoutingOptions(Form), Configs, Fault);
  for (size_t Index = 0; Index < Configs.size(); Index++) {
    const CONFIG &Config = Configs[Index];
    TARGET Target;
    size_t At = 0;
    // Resolving comes before the syntax-fault test below, so an unknown target or a block out of
    // range in the faulty configuration is reported ahead of the syntax fault that follows it.
    EFI_STATUS Status = Resolve(Config, Target, At);
    if (EFI_ERROR(Status)) {
      *Progress = Caller + At;
      return Status;
    }
    if (Index == CompleteConfigs(Parsed, Configs)) {
      break;  // the configuration with the syntax fault
    }
    // The driver gets a NUL-terminated string with this one configuration. Call may append to it,
    // which is why it is not const.
    std::u16string Part(Source.substr(Config.Start, Config.End - Config.Start));
    // Measured before Call can lengthen Part, since only the original characters have a
    // counterpart in the caller's string.
    size_t Given = Part.size();
    EFI_STRING DriverProgress = nullptr;
    Status = Call(Config, Target, Part, &DriverProgress);
    if (EFI_ERROR(Status)) {
      // Compared as integers because the driver's pointer may lie outside Part. Begin is read
      // after the call, as appending may have moved the buffer. A driver that stops 12 characters
      // into a configuration starting at 100 gives position 112 in the caller's string.
      uintptr_t Reached = (uintptr_t)DriverProgress;
      uintptr_t Begin = (uintptr_t)Part.data();
      bool Inside = DriverProgress != nullptr && Reached >= Begin && Reached <= Begin + Given * sizeof(CHAR16);
      *Progress = Caller + Config.Start + (Inside ? (Reached - Begin) / sizeof(CHAR16) : 0);
      return Status;
    }
  }
  // By now the configurations before the fault have been passed to their drivers, and what those
  // did is not undone.
  if (!Parsed) {
    *Progress = Caller + Fault.Position;
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Caller + Source.size();
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_CONFIG_ROUTING::ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STRING Text = const_cast<EFI_STRING>(Request);
  *Progress = Text;
  *Results = nullptr;
  if (Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out;
  auto Call = [&](const CONFIG &Config, const TARGET &Target, std::u16string &Part, EFI_STRING *DriverProgress) {
    // A header alone asks for the whole varstore.
    if (Config.Blocks.empty()) {
      // Part grows here, but Progress still refers to the caller's text: a driver that stops
      // inside the added block is reported at the start of the configuration.
      AppendRequestBlock(Part, 0, Target.Varstore.Size);
    }
    EFI_STRING DriverResults = nullptr;
    EFI_STATUS Answer = Target.Access->ExtractConfig(Target.Access, Part.data(), DriverProgress, &DriverResults);
    // A driver may succeed without a result; it then adds neither text nor a separator.
    if (!EFI_ERROR(Answer) && DriverResults != nullptr) {
      if (!Out.empty()) {
        Out += u'&';
      }
      Out += View(DriverResults);
      // The result string is the driver's pool allocation, handed over to the caller, so it is
      // released once copied.
      mBootServices->FreePool(DriverResults);
    }
    return Answer;
  };
  // If one driver fails, the answers gathered so far are dropped and Results stays null.
  EFI_STATUS Status = Dispatch(Request, FORM::Request, Progress, Call);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (EFI_ERROR(NewString(Out, Results))) {
    *Progress = Text;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Asks each driver for the full contents of its varstores and joins the answers with '&'. Failures
// of single drivers are skipped, so with no answers at all the result is an empty string and
// success.
EFI_STATUS EMU_HII_CONFIG_ROUTING::ExportConfig(EFI_STRING *Results) {
  if (Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out;
  // A copy: a driver that changes the database while it answers must not pull it away.
  const std::vector<LIST_ROUTE> Lists = Routes();
  for (const LIST_ROUTE &Route : Lists) {
    const std::vector<UINT8> &Path = Route.Path;
    VOID *Interface = nullptr;
    if (Route.List->DriverHandle == nullptr || Path.empty() ||
        EFI_ERROR(mBootServices->HandleProtocol(Route.List->DriverHandle, &gEfiHiiConfigAccessProtocolGuid,
                                                &Interface)) ||
        Interface == nullptr) {
      continue;
    }
    auto *Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
    // Several formsets of a list may declare the same varstore. GUID and name identify it in a
    // header, so a second request would fetch the same data again.
    std::vector<EMU_HII_VARSTORE> Seen;
    for (const EMU_HII_VARSTORE &Varstore : Route.Varstores) {
      bool Repeated = std::any_of(Seen.begin(), Seen.end(), [&](const EMU_HII_VARSTORE &Other) {
        return EmuGuidEqual(Other.Guid, Varstore.Guid) && Other.Name == Varstore.Name;
      });
      if (Varstore.OpCode == EFI_IFR_VARSTORE_NAME_VALUE_OP || Repeated) {
        continue;
      }
      Seen.push_back(Varstore);
      std::u16string Request = BuildHeader(ToBytes(Varstore.Guid), Varstore.Name, Path.data(), Path.size());
      // One block from offset 0 over the whole size, the same request that ExtractConfig forms
      // from a bare header.
      AppendRequestBlock(Request, 0, Varstore.Size);
      EFI_STRING Progress = nullptr;
      EFI_STRING Answer = nullptr;
      // A driver that cannot answer for a varstore leaves it out of the export.
      if (!EFI_ERROR(Access->ExtractConfig(Access, Request.data(), &Progress, &Answer)) && Answer != nullptr) {
        if (!Out.empty()) {
          Out += u'&';
        }
        Out += View(Answer);
        mBootServices->FreePool(Answer);
      }
    }
  }
  return NewString(Out, Results);
}

// Hands each configuration to its driver in order. It is not a transaction: when the second driver
// refuses, the first has already been given its settings, and Progress shows where to resume.
EFI_STATUS EMU_HII_CONFIG_ROUTING::RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = const_cast<EFI_STRING>(Configuration);
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Dispatch(Configuration, FORM::Response, Progress,
                  [](const CONFIG &, const TARGET &Target, std::u16string &Part, EFI_STRING *DriverProgress) {
                    return Target.Access->RouteConfig(Target.Access, Part.data(), DriverProgress);
                  });
}

EFI_STATUS EMU_HII_CONFIG_ROUTING::BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                                 EFI_STRING *Config, EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STRING Text = const_cast<EFI_STRING>(ConfigRequest);
  *Progress = Text;
  if (ConfigRequest == nullptr || Block == nullptr || Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string_view Source = View(ConfigRequest);
  std::vector<CONFIG> Configs;
  FAULT Fault;
  bool Parsed = Parse(Source, BlockOptions(FORM::Request), Configs, Fault);
  // The request's own text with each block's VALUE after its WIDTH.
  std::u16string Out;
  Out.reserve(Source.size() + 16);
  // Position in Source up to which the text has been copied. Each round copies through the end of
  // a block element and then adds the value, so the header and separators come through unchanged.
  size_t Copied = 0;
  for (const BLOCK &Item : BlocksOf(Configs)) {
    // This loop runs before the syntax result is looked at, so a block beyond the data is reported
    // ahead of a later syntax fault. With BlockSize 8, offset 6 and width 2 still fit.
    if (Item.Offset + Item.Width > BlockSize) {
      *Progress = Text + Item.Start;
      return EFI_DEVICE_ERROR;
    }
    Out.append(Source.substr(Copied, Item.End - Copied));
    AppendValue(Out, Block + Item.Offset, (size_t)Item.Width);
    Copied = Item.End;
  }
  if (!Parsed) {
    *Progress = Text + Fault.Position;
    return EFI_INVALID_PARAMETER;
  }
  // Whatever follows the last block; with no blocks this is the whole request.
  Out.append(Source.substr(Copied));
  // Progress still points at the start of the request, where it was set on entry.
  if (EFI_ERROR(NewString(Out, Config))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = Text + Source.size();
  return EFI_SUCCESS;
}

EFI_STATUS EMU_HII_CONFIG_ROUTING::ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                                 EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STRING Text = const_cast<EFI_STRING>(ConfigResp);
  *Progress = Text;
  if (ConfigResp == nullptr || BlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string_view Source = View(ConfigResp);
  std::vector<CONFIG> Configs;
  FAULT Fault;
  bool Parsed = Parse(Source, BlockOptions(FORM::Response), Configs, Fault);
  const std::vector<BLOCK> &Blocks = BlocksOf(Configs);
  // The smallest buffer that holds the blocks, whatever their order: offset 0 width 4 and offset 8
  // width 2 need 10 bytes.
  UINT64 Needed = 0;
  for (const BLOCK &Item : Blocks) {
    Needed = std::max<UINT64>(Needed, Item.Offset + Item.Width);
  }
  // A null Block counts as too small, so a caller can pass one to learn the size.
  bool Fits = Block != nullptr && Needed <= *BlockSize;
  // A fault leaves the blocks before it written.
  if (!Parsed) {
    if (Fits) {
      for (const BLOCK &Item : Blocks) {
        std::memcpy(Block + Item.Offset, Item.Value.data(), Item.Value.size());
      }
    }
    *Progress = Text + Fault.Position;
    return EFI_INVALID_PARAMETER;
  }
  // Nothing has been written at this point. BlockSize returns a length here, 10 in the example,
  // but the last index, 9, after success. With no blocks there is nothing to store, so even a null
  // Block succeeds and BlockSize is left alone.
  if (!Fits && Needed != 0) {
    *BlockSize = (UINTN)Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (const BLOCK &Item : Blocks) {
    std::memcpy(Block + Item.Offset, Item.Value.data(), Item.Value.size());
  }
  if (Needed != 0) {
    *BlockSize = (UINTN)(Needed - 1);  // the highest index written
  }
  *Progress = Text + Source.size();
  return EFI_SUCCESS;
}

// Picks the first section of a response that matches the filters and returns it as a string of its
// own. A null Guid, Name or DevicePath matches everything; a null AltCfgId does not, but asks for
// a section without an ALTCFG element.
EFI_STATUS EMU_HII_CONFIG_ROUTING::GetAltConfig(const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
                                                const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                                EFI_STRING *AltCfgResp) {
  if (ConfigResp == nullptr || AltCfgResp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *AltCfgResp = nullptr;
  std::vector<UINT8> Path;
  if (DevicePath != nullptr) {
    auto *Bytes = reinterpret_cast<const UINT8 *>(DevicePath);
    // The walk for the end node is limited to 64 KiB, because the caller gives no length. A path
    // without a valid size is refused.
    size_t Size = DevicePathSize(Bytes, kMaxDevicePath);
    if (Size == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Path.assign(Bytes, Bytes + Size);
  }
  std::u16string_view Source = View(ConfigResp);
  std::vector<CONFIG> Configs;
  FAULT Fault;
  // A syntax fault anywhere refuses the whole response, even if a matching section stands before
  // it.
  if (!Parse(Source, RoutingOptions(FORM::Response, true), Configs, Fault)) {
    return EFI_INVALID_PARAMETER;
  }
  for (const CONFIG &Config : Configs) {
    const HEADER &Header = *Config.Header;
    // The optional is compared with a plain value, so a section without an ALTCFG element differs
    // from every requested id and is passed over.
    if ((Guid != nullptr && Header.Guid != ToBytes(*Guid)) || (Name != nullptr && Header.Name != View(Name)) ||
        (DevicePath != nullptr && Header.Path != Path) ||
        (AltCfgId == nullptr ? Config.AltCfgId.has_value() : Config.AltCfgId != *AltCfgId)) {
      continue;
    }
    // The section as a <ConfigResp>: its header, then its blocks without the ALTCFG element.
    std::u16string Out(Source.substr(Header.Start, Header.End - Header.Start));
    // Copying from the first block to the section's end leaves out what stands between header and
    // blocks. A section without blocks is returned as its header alone.
    if (!Config.Blocks.empty()) {
      Out.append(Source.substr(Config.Blocks.front().Start, Config.End - Config.Blocks.front().Start));
    }
    return NewString(Out, AltCfgResp);
  }
  // AltCfgResp was set to null above and stays so.
  return EFI_NOT_FOUND;
}
