// The SMM component: at every boot, EFI_SMM_COMMUNICATION_PROTOCOL, the region table and the
// handler registry, laid out by the profile's "smm" section (EmuSmm.h); the board-strap port
// the platform's SMM handlers read.
#include "EmuSmm.h"

#include <Platform/BoardStraps.h>
#include <Protocol/SmmHandlerRegistry.h>

#include <cstdlib>
#include <cstring>

namespace {

// Sets up SMM communication for a boot from the profile's "smm" section and dispatches messages to
// registered handlers. InstallSmm parses the section, attaches an EMU_SMM_STATE to the boot,
// allocates the region table and its buffers, and installs both protocols. The protocol functions
// find that state through mActive, so they work only between InstallSmm and the boot's end hook.
// RegisterHandler fills the handler list, and Communicate checks a buffer against the recorded
// ranges before it looks up the message's GUID there.
const char *const kAttachmentKey = "Smm";
constexpr size_t kMaxDescriptors = 64;
// Bounds host memory: 256 pages of 4 KiB are 1 MiB for a descriptor, so 64 descriptors take at
// most 64 MiB.
constexpr UINT64 kMaxPages = 256;

// The memory comes from std::aligned_alloc, which has to be released with free, not delete.
struct PAGE_FREE {
  void operator()(UINT8 *Pages) const { std::free(Pages); }
};

// The GUID is held by value, so the caller's HandlerType need not outlive the registration.
struct HANDLER {
  EFI_MM_HANDLER_ENTRY_POINT Entry;
  EFI_GUID Type;
  EFI_HANDLE DispatchHandle;
};

}  // namespace

// Owns the table and buffers whose raw addresses are published, so it has to live as long as the
// boot may use them.
struct EMU_SMM_STATE {
  explicit EMU_SMM_STATE(EMU_BOOT &BootIn) : Boot(BootIn) {}
  EMU_BOOT &Boot;
  std::vector<std::unique_ptr<UINT8, PAGE_FREE>> Buffers;
  std::unique_ptr<UINT8, PAGE_FREE> Table;
  struct RANGE {
    UINT64 Start;
    UINT64 Size;
  };
  // Kept apart from the published table, so later edits to a descriptor there do not change which
  // buffers Communicate accepts.
  std::vector<RANGE> Ranges;  // every descriptor's buffer as published
  std::vector<HANDLER> Handlers;
  UINTN NextDispatchHandle = 1;
  unsigned Dispatched = 0;
  // Set while a handler runs; Communicate refuses nested calls by it.
  bool Dispatching = false;
};

namespace {

// The registry functions receive no interface pointer and Communicate ignores its own, so this is
// their only way to the state.
EMU_SMM_STATE *mActive = nullptr;  // one boot at a time

EMU_SMM_DESCRIPTOR_SETTING ParseDescriptor(const nlohmann::json &Entry, const std::string &Pointer) {
  // The "comment" key is accepted but not read. Members left out keep the defaults: one page of
  // EfiConventionalMemory with attribute 0.
  EmuProfileCheckKeys(Entry, Pointer, {"type", "pages", "attribute", "comment"});
  EMU_SMM_DESCRIPTOR_SETTING Setting;
  if (Entry.contains("type")) {
    Setting.Type = (UINT32)EmuProfileNumber(Entry["type"], Pointer + "/type", 0xFFFFFFFF);
  }
  if (Entry.contains("pages")) {
    Setting.Pages = EmuProfileNumber(Entry["pages"], Pointer + "/pages", kMaxPages);
  }
  if (Entry.contains("attribute")) {
    Setting.Attribute = EmuProfileNumber(Entry["attribute"], Pointer + "/attribute");
  }
  return Setting;
}

EFI_STATUS EFIAPI Communicate(IN CONST EFI_MM_COMMUNICATION_PROTOCOL *This, IN OUT VOID *CommBuffer,
                              IN OUT UINTN *CommSize OPTIONAL) {
  (VOID)This;
  EMU_SMM_STATE *S = mActive;
  if (S == nullptr || CommBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (S->Dispatching) {
    return EFI_ACCESS_DENIED;  // a handler cannot send from inside SMM
  }
  UINT64 Address = (UINT64)(UINTN)CommBuffer;
  const EMU_SMM_STATE::RANGE *Range = nullptr;
  for (const auto &Candidate : S->Ranges) {
    // The whole header must fit in the range before it is read. Testing the size first keeps the
    // subtraction from wrapping. With a 24-byte header, a one-page buffer accepts offsets 0 to
    // 4072.
    if (Candidate.Size >= SMM_COMMUNICATE_HEADER_SIZE && Address >= Candidate.Start &&
        Address - Candidate.Start <= Candidate.Size - SMM_COMMUNICATE_HEADER_SIZE) {
      Range = &Candidate;
      break;
    }
  }
  if (Range == nullptr) {
    S->Boot.Log().Add(EMU_LOG_KIND::Note, "smm: communication buffer outside the region, EFI_ACCESS_DENIED");
    return EFI_ACCESS_DENIED;
  }
  // Bytes from the message to the end of its range. The range check made this at least the header
  // size, so the subtraction below cannot wrap. At offset 4000 of one page, Room is 96, which
  // leaves 72 bytes of data after a 24-byte header.
  UINT64 Room = Range->Start + Range->Size - Address;
  auto *Header = static_cast<EFI_MM_COMMUNICATE_HEADER *>(CommBuffer);
  UINTN MessageLength = Header->MessageLength;
  if (MessageLength > Room - SMM_COMMUNICATE_HEADER_SIZE) {
    // Tells the caller how large a message, header included, would fit at this address.
    if (CommSize != nullptr) {
      *CommSize = Room;
    }
    return EFI_BAD_BUFFER_SIZE;
  }
  // The sum cannot overflow, as MessageLength is already limited by Room.
  if (CommSize != nullptr && *CommSize < SMM_COMMUNICATE_HEADER_SIZE + MessageLength) {
    return EFI_INVALID_PARAMETER;  // the header claims more than the caller sent
  }
  const HANDLER *Handler = nullptr;
  // Needs no break: RegisterHandler refuses a second handler for the same GUID, so at most one
  // entry matches.
  for (const HANDLER &Candidate : S->Handlers) {
    if (EmuGuidEqual(Candidate.Type, Header->HeaderGuid)) {
      Handler = &Candidate;
    }
  }
  std::string Name = EmuGuidName(Header->HeaderGuid);
  if (Handler == nullptr) {
    S->Boot.Log().Add(EMU_LOG_KIND::Note, "smm: no handler for " + Name + ", EFI_NOT_FOUND");
    return EFI_NOT_FOUND;
  }
  UINTN Size = MessageLength;
  S->Dispatching = true;
  // Handler points into the Handlers vector, which registration can reallocate, so it must not be
  // used after this call. Size goes in as the data length and comes back as the reply length.
  EFI_STATUS HandlerStatus = Handler->Entry(Handler->DispatchHandle, nullptr, Header->Data, &Size);
  S->Dispatching = false;
  S->Dispatched++;
  // The handler may shorten its reply, never lengthen it past the buffer.
  if (Size <= MessageLength) {
    // A 64-byte message answered with Size 16 ends with MessageLength 16. If the handler returns a
    // larger Size than it was given, the header and *CommSize keep their values.
    Header->MessageLength = Size;
    if (CommSize != nullptr) {
      *CommSize = SMM_COMMUNICATE_HEADER_SIZE + Size;
    }
  }
  S->Boot.Log().Add(EMU_LOG_KIND::Note, "smm: " + Name + " handled, " + EmuStatusToString(HandlerStatus));
  // The handler's own status goes only to the log; a caller has to learn the outcome from the
  // reply data.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterHandler(IN EFI_MM_HANDLER_ENTRY_POINT Handler, IN CONST EFI_GUID *HandlerType,
                                  OUT EFI_HANDLE *DispatchHandle) {
  EMU_SMM_STATE *S = mActive;
  if (S == nullptr || Handler == nullptr || HandlerType == nullptr || DispatchHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One handler per GUID: the first registration stays until it is unregistered.
  for (const HANDLER &Existing : S->Handlers) {
    if (EmuGuidEqual(Existing.Type, *HandlerType)) {
      return EFI_ALREADY_STARTED;
    }
  }
  // The first handle is 0x5300001. The counter does not go back on unregistering, so an old handle
  // does not match a later handler.
  EFI_HANDLE Handle = (EFI_HANDLE)(UINTN)(0x5300000 + S->NextDispatchHandle++);
  S->Handlers.push_back({Handler, *HandlerType, Handle});
  *DispatchHandle = Handle;
  S->Boot.Log().Add(EMU_LOG_KIND::Note, "smm: handler registered for " + EmuGuidName(*HandlerType));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterHandler(IN EFI_HANDLE DispatchHandle) {
  EMU_SMM_STATE *S = mActive;
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto It = S->Handlers.begin(); It != S->Handlers.end(); ++It) {
    if (It->DispatchHandle == DispatchHandle) {
      // The erase invalidates the iterator, so the loop must not go on after it.
      S->Handlers.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_MM_COMMUNICATION_PROTOCOL mCommunication = {Communicate};
SMM_HANDLER_REGISTRY_PROTOCOL mRegistry = {RegisterHandler, UnregisterHandler};

// Returns zeroed, page-aligned memory that the caller frees with std::free, here through
// PAGE_FREE. Bytes should be a nonzero multiple of the page size, as std::aligned_alloc expects a
// multiple of the alignment; both callers round to whole pages.
UINT8 *AllocatePagesOnHost(UINT64 Bytes) {
  void *Memory = std::aligned_alloc(EFI_PAGE_SIZE, Bytes);
  if (Memory == nullptr) {
    throw std::bad_alloc();
  }
  std::memset(Memory, 0, Bytes);
  return static_cast<UINT8 *>(Memory);
}

void InstallSmm(EMU_BOOT &Boot) {
  EMU_SMM_PROFILE Profile = EmuSmmProfile(Boot.Machine().Profile());
  UINT8 Straps = Profile.BoardStraps;
  // Comes before the communication check, so the strap port answers even in a boot without SMM.
  // The lambda holds its own copy of the value because Profile ends with this function.
  Boot.Machine().SetPortHandler(BOARD_STRAP_PORT, {[Straps] { return Straps; }, nullptr});
  if (!Profile.Communication) {
    return;
  }
  auto &S = Boot.Attach(kAttachmentKey, std::make_shared<EMU_SMM_STATE>(Boot));
  mActive = &S;
  // Without this, calls after the boot would reach the state of a boot that has ended.
  Boot.AtEnd([] { mActive = nullptr; });
  EFI_BOOT_SERVICES *BootServices = Boot.BootServices();
  if (Profile.RegionTable) {
    size_t Count = Profile.Descriptors.size();
    // Four descriptors of 40 bytes after the 16-byte table header make 176 bytes, hence one page.
    // The largest profile, 64 descriptors of 256 bytes, makes 16400 and needs five.
    UINT64 TableBytes = sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) + (UINT64)Count * Profile.DescriptorSize;
    S.Table.reset(AllocatePagesOnHost(EFI_PAGES_TO_SIZE(EFI_SIZE_TO_PAGES(TableBytes))));
    auto *Table = reinterpret_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(S.Table.get());
    Table->Version = Profile.Version;
    Table->NumberOfEntries = (UINT32)Count;
    Table->DescriptorSize = Profile.DescriptorSize;
    for (size_t Index = 0; Index < Count; Index++) {
      const EMU_SMM_DESCRIPTOR_SETTING &Setting = Profile.Descriptors[Index];
      // Entries lie DescriptorSize bytes apart, which can be more than
      // sizeof(EFI_MEMORY_DESCRIPTOR), so plain array indexing would miss them.
      EFI_MEMORY_DESCRIPTOR *Descriptor = SMM_REGION_DESCRIPTOR(Table, Index);
      Descriptor->Type = Setting.Type;
      Descriptor->NumberOfPages = Setting.Pages;
      Descriptor->Attribute = Setting.Attribute;
      // A descriptor of zero pages is still published, with address 0 from the zeroed table, but
      // gets no range, so no message is accepted for it.
      if (Setting.Pages != 0) {
        S.Buffers.emplace_back(AllocatePagesOnHost(EFI_PAGES_TO_SIZE(Setting.Pages)));
        Descriptor->PhysicalStart = (UINT64)(UINTN)S.Buffers.back().get();
        Descriptor->VirtualStart = Descriptor->PhysicalStart;
        S.Ranges.push_back({Descriptor->PhysicalStart, EFI_PAGES_TO_SIZE(Setting.Pages)});
      }
    }
    BootServices->InstallConfigurationTable(&gEdkiiPiSmmCommunicationRegionTableGuid, Table);
  }
  // A null handle makes the first call create one; the second then adds the registry to that same
  // handle.
  EFI_HANDLE Handle = nullptr;
  BootServices->InstallProtocolInterface(&Handle, &gEfiSmmCommunicationProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &mCommunication);
  BootServices->InstallProtocolInterface(&Handle, &gSmmHandlerRegistryProtocolGuid, EFI_NATIVE_INTERFACE, &mRegistry);
}

const bool mRegistered = EmuRegisterBootComponent("Smm", InstallSmm);
// Runs the full parser on the section and drops the result, so a bad value throws here by the same
// rules as at boot.
const bool mProfileKey = EmuRegisterProfileKey("smm", [](const nlohmann::json &Value) {
  (VOID)EmuSmmProfile(nlohmann::json{{"smm", Value}});
});

}  // namespace

EMU_SMM_PROFILE EmuSmmProfile(const nlohmann::json &Profile) {
  EMU_SMM_PROFILE Result;
  Result.BoardStraps = BOARD_STRAP_CLEAR_PASSWORD_JUMPER;
  // Four one-page buffers, used unless the profile lists its own descriptors.
  Result.Descriptors.assign(4, EMU_SMM_DESCRIPTOR_SETTING{});
  if (!Profile.is_object() || !Profile.contains("smm")) {
    return Result;
  }
  const nlohmann::json &Smm = Profile["smm"];
  EmuProfileCheckKeys(Smm, "/smm", {"communication", "regionTable", "clearPasswordJumper", "comment"});
  if (Smm.contains("communication")) {
    if (!Smm["communication"].is_boolean()) {
      throw EMU_PROFILE_ERROR("/smm/communication",
                              "\"/smm/communication\": " + Smm["communication"].dump() + " is not true or false");
    }
    Result.Communication = Smm["communication"].get<bool>();
  }
  if (Smm.contains("clearPasswordJumper")) {
    std::string Jumper = EmuProfileString(Smm["clearPasswordJumper"], "/smm/clearPasswordJumper");
    if (Jumper == "none") {
      Result.BoardStraps = 0;
    } else if (Jumper == "fitted") {
      Result.BoardStraps = BOARD_STRAP_CLEAR_PASSWORD_JUMPER;
    } else if (Jumper == "removed") {
      Result.BoardStraps = BOARD_STRAP_CLEAR_PASSWORD_JUMPER | BOARD_STRAP_JUMPER_REMOVED;
    } else {
      throw EMU_PROFILE_ERROR("/smm/clearPasswordJumper",
                              "\"/smm/clearPasswordJumper\": \"" + Jumper + "\" is not none, fitted or removed");
    }
  }
  if (!Smm.contains("regionTable")) {
    return Result;
  }
  const nlohmann::json &Table = Smm["regionTable"];
  if (Table.is_null()) {
    // Without a region table InstallSmm records no ranges, so Communicate answers
    // EFI_ACCESS_DENIED for a non-null buffer.
    Result.RegionTable = false;
    return Result;
  }
  // Reached only for a non-null table; an absent or null "regionTable" is accepted with
  // communication off.
  if (!Result.Communication) {
    throw EMU_PROFILE_ERROR("/smm/regionTable", "\"/smm/regionTable\": a region table needs \"communication\": true");
  }
  EmuProfileCheckKeys(Table, "/smm/regionTable", {"version", "descriptorSize", "descriptors", "comment"});
  if (Table.contains("version")) {
    Result.Version = (UINT32)EmuProfileNumber(Table["version"], "/smm/regionTable/version", 0xFFFFFFFF);
  }
  if (Table.contains("descriptorSize")) {
    UINT64 Size = EmuProfileNumber(Table["descriptorSize"], "/smm/regionTable/descriptorSize", 256);
    // Whole multiples of 8 keep the descriptors' 64-bit fields aligned. 48 passes; 44 and 32 do
    // not.
    if (Size < sizeof(EFI_MEMORY_DESCRIPTOR) || Size % 8 != 0) {
      throw EMU_PROFILE_ERROR("/smm/regionTable/descriptorSize",
                              "\"/smm/regionTable/descriptorSize\": " + std::to_string(Size) +
                                  " is not a multiple of 8 from 40 to 256");
    }
    Result.DescriptorSize = (UINT32)Size;
  }
  if (Table.contains("descriptors")) {
    const nlohmann::json &List = Table["descriptors"];
    if (!List.is_array() || List.empty() || List.size() > kMaxDescriptors) {
      throw EMU_PROFILE_ERROR("/smm/regionTable/descriptors",
                              "\"/smm/regionTable/descriptors\": " + List.dump().substr(0, 60) +
                                  " is not a list of 1 to 64 descriptors");
    }
    // The list replaces the four default buffers instead of adding to them.
    Result.Descriptors.clear();
    for (size_t Index = 0; Index < List.size(); Index++) {
      Result.Descriptors.push_back(ParseDescriptor(List[Index], "/smm/regionTable/descriptors/" + std::to_string(Index)));
    }
  }
  return Result;
}

EMU_SMM_STATE *EmuSmm(EMU_BOOT &Boot) { return Boot.Find<EMU_SMM_STATE>(kAttachmentKey); }

EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *EmuSmmRegionTable(EMU_BOOT &Boot) {
  EMU_SMM_STATE *S = EmuSmm(Boot);
  // Also NULL when SMM is present but the profile set "regionTable" to null, as Table was then not
  // allocated.
  return S != nullptr ? reinterpret_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(S->Table.get()) : nullptr;
}

unsigned EmuSmmDispatchCount(EMU_BOOT &Boot) {
  EMU_SMM_STATE *S = EmuSmm(Boot);
  return S != nullptr ? S->Dispatched : 0;
}
