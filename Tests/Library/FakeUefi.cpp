#include "FakeUefi.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdlib>
#include <cstring>

namespace {
FAKE_UEFI *mActive = nullptr;

std::string GuidKey(const EFI_GUID &Guid) { return std::string(reinterpret_cast<const char *>(&Guid), sizeof(Guid)); }

bool TakeAllocation(FAKE_UEFI &Fake) {
  if (Fake.FailAllocationAfter == 0) {
    return false;
  }
  if (Fake.FailAllocationAfter > 0) {
    Fake.FailAllocationAfter--;
  }
  return true;
}
}  // namespace

struct FAKE_UEFI_SERVICES {
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    if (Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!TakeAllocation(Fake)) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Fresh pool is filled with a pattern so tests see what is not initialised.
    *Buffer = std::malloc(Size == 0 ? 1 : Size);
    std::memset(*Buffer, 0xAF, Size);
    Fake.Pools[*Buffer] = Size;
    Fake.PoolTypes.push_back(PoolType);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    auto It = Fake.Pools.find(Buffer);
    if (It == Fake.Pools.end()) {
      Fake.FreeErrors++;
      return EFI_INVALID_PARAMETER;
    }
    const auto *Bytes = static_cast<const uint8_t *>(Buffer);
    Fake.FreedPools.emplace_back(Bytes, Bytes + It->second);
    Fake.Pools.erase(It);
    std::free(Buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS *Memory) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    if (Type != AllocateAnyPages || Memory == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!TakeAllocation(Fake)) {
      return EFI_OUT_OF_RESOURCES;
    }
    void *Block = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
    Fake.Pages[Block] = Pages;
    Fake.PageTypes.push_back(MemoryType);
    *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    void *Block = reinterpret_cast<void *>(Memory);
    auto It = Fake.Pages.find(Block);
    if (It == Fake.Pages.end() || It->second != Pages) {
      Fake.FreeErrors++;
      return EFI_NOT_FOUND;
    }
    Fake.Pages.erase(It);
    std::free(Block);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *NotifyContext, EFI_EVENT *Event) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    if (Fake.CreateEventStatus != EFI_SUCCESS) {
      return Fake.CreateEventStatus;
    }
    Fake.LastEventType = Type;
    Fake.LastEventTpl = NotifyTpl;
    Fake.LastNotify = NotifyFunction;
    Fake.LastNotifyContext = NotifyContext;
    *Event = reinterpret_cast<EFI_EVENT>(static_cast<uintptr_t>(0x1000 + ++Fake.EventCounter));
    Fake.EventCalls.push_back({"CreateEvent", *Event});
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    Fake.EventCalls.push_back({"RegisterProtocolNotify", Event});
    if (Fake.RegisterNotifyStatus != EFI_SUCCESS) {
      return Fake.RegisterNotifyStatus;
    }
    Fake.LastNotifyGuid = *Protocol;
    *Registration = reinterpret_cast<VOID *>(static_cast<uintptr_t>(0x2000));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    FAKE_UEFI::Active().EventCalls.push_back({"SignalEvent", Event});
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    FAKE_UEFI::Active().EventCalls.push_back({"CloseEvent", Event});
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    auto It = Fake.DevicePaths.find(Handle);
    if (std::memcmp(Protocol, &gEfiDevicePathProtocolGuid, sizeof(EFI_GUID)) != 0 || It == Fake.DevicePaths.end()) {
      return EFI_UNSUPPORTED;
    }
    *Interface = It->second;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                       UINTN *DataSize, VOID *Data) {
    FAKE_UEFI &Fake = FAKE_UEFI::Active();
    Fake.GetVariableCalls++;
    if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto It = Fake.Variables.find({std::u16string(VariableName), GuidKey(*VendorGuid)});
    if (It == Fake.Variables.end()) {
      return EFI_NOT_FOUND;
    }
    const FAKE_VARIABLE &Variable = It->second;
    if (*DataSize < Variable.Data.size()) {
      *DataSize = Variable.Data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Variable.ReadStatus != EFI_SUCCESS) {
      return Variable.ReadStatus;
    }
    if (Data == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Attributes != nullptr) {
      *Attributes = 7;
    }
    std::memcpy(Data, Variable.Data.data(), Variable.Data.size());
    *DataSize = Variable.Data.size();
    return EFI_SUCCESS;
  }
};

FAKE_UEFI::FAKE_UEFI() : SavedSt(gST), SavedBs(gBS), SavedRt(gRT) {
  BootServices.AllocatePool = FAKE_UEFI_SERVICES::AllocatePool;
  BootServices.FreePool = FAKE_UEFI_SERVICES::FreePool;
  BootServices.AllocatePages = FAKE_UEFI_SERVICES::AllocatePages;
  BootServices.FreePages = FAKE_UEFI_SERVICES::FreePages;
  BootServices.CreateEvent = FAKE_UEFI_SERVICES::CreateEvent;
  BootServices.RegisterProtocolNotify = FAKE_UEFI_SERVICES::RegisterProtocolNotify;
  BootServices.SignalEvent = FAKE_UEFI_SERVICES::SignalEvent;
  BootServices.CloseEvent = FAKE_UEFI_SERVICES::CloseEvent;
  BootServices.HandleProtocol = FAKE_UEFI_SERVICES::HandleProtocol;
  RuntimeServices.GetVariable = FAKE_UEFI_SERVICES::GetVariable;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  mActive = this;
  gST = &SystemTable;
  gBS = &BootServices;
  gRT = &RuntimeServices;
}

FAKE_UEFI::~FAKE_UEFI() {
  for (auto &[Block, Size] : Pools) {
    std::free(const_cast<void *>(Block));
  }
  for (auto &[Block, Count] : Pages) {
    std::free(const_cast<void *>(Block));
  }
  mActive = nullptr;
  gST = SavedSt;
  gBS = SavedBs;
  gRT = SavedRt;
}

FAKE_UEFI &FAKE_UEFI::Active() { return *mActive; }

void FAKE_UEFI::SetVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                            EFI_STATUS ReadStatus) {
  Variables[{Name, GuidKey(Guid)}] = FAKE_VARIABLE{std::move(Data), ReadStatus};
}

void FAKE_UEFI::AddConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  Tables.push_back({Guid, Table});
  SystemTable.ConfigurationTable = Tables.data();
  SystemTable.NumberOfTableEntries = Tables.size();
}
