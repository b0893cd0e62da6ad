// The protocol database: handles, interfaces, open records, protocol notifications.
#include "EmuInternal.h"

#include <algorithm>
#include <cstring>

namespace {
UINT64 mInstallOrder = 1;

// Stable GUID storage for ProtocolsPerHandle results.
const EFI_GUID *InternGuid(const EFI_GUID &Guid) {
  static std::set<EFI_GUID, EMU_GUID_LESS> Guids;
  return &*Guids.insert(Guid).first;
}

EMU_NOTIFY_REGISTRATION *ValidRegistration(EMU_BOOT_STATE &S, const VOID *Key) {
  for (auto &Reg : S.Registrations) {
    if (Reg.get() == Key) {
      return Reg.get();
    }
  }
  return nullptr;
}

void DropPending(EMU_BOOT_STATE &S, EFI_HANDLE Handle, VOID *Interface) {
  for (auto &Reg : S.Registrations) {
    std::erase_if(Reg->Pending, [&](const auto &Entry) { return Entry.first == Handle && Entry.second == Interface; });
  }
}

bool OpenedByDriver(const EMU_INTERFACE &I) {
  return std::any_of(I.Opens.begin(), I.Opens.end(), [](const EMU_OPEN_RECORD &R) {
    return (R.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0;
  });
}

// Handles carrying Protocol, in the order the protocol was installed on them.
std::vector<EFI_HANDLE> HandlesWith(EMU_BOOT_STATE &S, const EFI_GUID &Protocol) {
  std::vector<std::pair<UINT64, EFI_HANDLE>> Found;
  if (S.Hidden(Protocol)) {
    return {};
  }
  for (auto &H : S.Handles) {
    if (EMU_INTERFACE *I = S.FindInterface(*H, Protocol)) {
      Found.push_back({I->InstallOrder, H.get()});
    }
  }
  std::sort(Found.begin(), Found.end());
  std::vector<EFI_HANDLE> Out;
  for (auto &[Order, Handle] : Found) {
    Out.push_back(Handle);
  }
  return Out;
}

size_t DevicePathBytesWithoutEnd(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Up to the first end node (instance or entire).
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (Offset < 0x10000) {
    const UINT8 *Node = Bytes + Offset;
    size_t Length = (size_t)Node[2] | (size_t)Node[3] << 8;
    if (Node[0] == END_DEVICE_PATH_TYPE || Length < 4) {
      return Offset;
    }
    Offset += Length;
  }
  return Offset;
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                           VOID *Interface) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return S.InstallOne(Handle, *Protocol, Interface, true);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return S.UninstallOne(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                             VOID *NewInterface) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_HANDLE *H = S.ValidHandle(Handle);
  if (H == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_INTERFACE *I = S.FindInterface(*H, *Protocol);
  if (I == nullptr || I->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  if (OpenedByDriver(*I)) {
    return EFI_ACCESS_DENIED;
  }
  DropPending(S, Handle, OldInterface);
  I->Interface = NewInterface;
  S.LogProtocol("reinstall", *Protocol, Handle);
  S.NotifyInstalled(*Protocol, Handle, NewInterface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_HANDLE *H = S.ValidHandle(Handle);
  if (H == nullptr || Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  EMU_INTERFACE *I = S.FindInterface(*H, *Protocol);
  if (I == nullptr || S.Hidden(*Protocol)) {
    return EFI_UNSUPPORTED;
  }
  *Interface = I->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  EMU_BOOT_STATE &S = EmuActive();
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::RegisterProtocolNotify)) {
    return *Fault;
  }
  if (Protocol == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Event == nullptr) {
    // Cancels the registration given in *Registration.
    for (auto It = S.Registrations.begin(); It != S.Registrations.end(); ++It) {
      if (It->get() == *Registration && EmuGuidEqual((*It)->Protocol, *Protocol)) {
        S.Registrations.erase(It);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  if (S.ValidEvent(Event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Reg = std::make_unique<EMU_NOTIFY_REGISTRATION>();
  Reg->Signature = EMU_REGISTRATION_SIGNATURE;
  Reg->Protocol = *Protocol;
  Reg->Event = Event;
  *Registration = Reg.get();
  S.Registrations.push_back(std::move(Reg));
  return EFI_SUCCESS;
}

// The handles a search finds; for ByRegisterNotify only the next one, not yet consumed.
EFI_STATUS Search(EMU_BOOT_STATE &S, EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                  std::vector<EFI_HANDLE> &Found, EMU_NOTIFY_REGISTRATION **Reg) {
  *Reg = nullptr;
  switch (SearchType) {
    case AllHandles:
      for (auto &H : S.Handles) {
        Found.push_back(H.get());
      }
      break;
    case ByProtocol:
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      Found = HandlesWith(S, *Protocol);
      break;
    case ByRegisterNotify:
      *Reg = ValidRegistration(S, SearchKey);
      if (*Reg == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (!(*Reg)->Pending.empty() && !S.Hidden((*Reg)->Protocol)) {
        Found.push_back((*Reg)->Pending.front().first);
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  return Found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  EMU_BOOT_STATE &S = EmuActive();
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  EMU_NOTIFY_REGISTRATION *Reg;
  EFI_STATUS Status = Search(S, SearchType, Protocol, SearchKey, Found, &Reg);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  if (Reg != nullptr) {
    Reg->Pending.pop_front();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  EMU_BOOT_STATE &S = EmuActive();
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  EMU_NOTIFY_REGISTRATION *Reg;
  EFI_STATUS Status = Search(S, SearchType, Protocol, SearchKey, Found, &Reg);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Block;
  Status = S.Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Block, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  *NoHandles = Found.size();
  if (Reg != nullptr) {
    Reg->Pending.pop_front();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (S.Hidden(*Protocol)) {
    return EFI_NOT_FOUND;
  }
  if (Registration != nullptr) {
    EMU_NOTIFY_REGISTRATION *Reg = ValidRegistration(S, Registration);
    if (Reg == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Reg->Pending.empty()) {
      return EFI_NOT_FOUND;
    }
    *Interface = Reg->Pending.front().second;
    Reg->Pending.pop_front();
    return EFI_SUCCESS;
  }
  std::vector<EFI_HANDLE> Found = HandlesWith(S, *Protocol);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  *Interface = S.FindInterface(*S.ValidHandle(Found.front()), *Protocol)->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Source = reinterpret_cast<const UINT8 *>(*DevicePath);
  size_t SourceSize = DevicePathBytesWithoutEnd(*DevicePath);
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (EFI_HANDLE Handle : HandlesWith(S, *Protocol)) {
    EMU_INTERFACE *Path = S.FindInterface(*S.ValidHandle(Handle), gEfiDevicePathProtocolGuid);
    if (Path == nullptr || Path->Interface == nullptr) {
      continue;
    }
    auto *HandlePath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->Interface);
    size_t Size = DevicePathBytesWithoutEnd(HandlePath);
    if (Size <= SourceSize && std::memcmp(HandlePath, Source, Size) == 0 && (Best == nullptr || Size > BestSize)) {
      Best = Handle;
      BestSize = Size;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Source + BestSize));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                               EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Protocol == nullptr || (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_HANDLE *H = S.ValidHandle(Handle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool AgentValid = S.ValidHandle(AgentHandle) != nullptr;
  bool ControllerValid = S.ValidHandle(ControllerHandle) != nullptr;
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!AgentValid || !ControllerValid || Handle == ControllerHandle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!AgentValid || !ControllerValid) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!AgentValid) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  EMU_INTERFACE *I = S.Hidden(*Protocol) ? nullptr : S.FindInterface(*H, *Protocol);
  if (I == nullptr) {
    if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *Interface = nullptr;
    }
    return EFI_UNSUPPORTED;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  *Interface = I->Interface;
  if ((Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
    for (const auto &R : I->Opens) {
      bool Exclusive = (R.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
      bool ByDriver = (R.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
      if (Exclusive || ((Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0 && ByDriver) ||
          (ByDriver && (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0)) {
        return R.AgentHandle == AgentHandle ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
      }
    }
  }
  for (auto &R : I->Opens) {
    if (R.AgentHandle == AgentHandle && R.ControllerHandle == ControllerHandle && R.Attributes == Attributes) {
      R.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  I->Opens.push_back({AgentHandle, ControllerHandle, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_HANDLE *H = S.ValidHandle(Handle);
  if (H == nullptr || Protocol == nullptr || S.ValidHandle(AgentHandle) == nullptr ||
      (ControllerHandle != nullptr && S.ValidHandle(ControllerHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_INTERFACE *I = S.FindInterface(*H, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Before = I->Opens.size();
  std::erase_if(I->Opens, [&](const EMU_OPEN_RECORD &R) {
    return R.AgentHandle == AgentHandle && R.ControllerHandle == ControllerHandle;
  });
  return I->Opens.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_HANDLE *H = S.ValidHandle(Handle);
  if (H == nullptr || Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_INTERFACE *I = S.Hidden(*Protocol) ? nullptr : S.FindInterface(*H, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *Block;
  EFI_STATUS Status = S.Allocate(EfiBootServicesData, I->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY),
                                 &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Block);
  for (size_t Index = 0; Index < I->Opens.size(); Index++) {
    const auto &R = I->Opens[Index];
    Entries[Index] = {R.AgentHandle, R.ControllerHandle, R.Attributes, R.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = I->Opens.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_HANDLE *H = S.ValidHandle(Handle);
  if (H == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID *> Guids;
  for (const auto &I : H->Interfaces) {
    if (!S.Hidden(I.Protocol)) {
      Guids.push_back(const_cast<EFI_GUID *>(InternGuid(I.Protocol)));
    }
  }
  VOID *Block;
  EFI_STATUS Status = S.Allocate(EfiBootServicesData, Guids.size() * sizeof(EFI_GUID *), &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Block, Guids.data(), Guids.size() * sizeof(EFI_GUID *));
  *ProtocolBuffer = static_cast<EFI_GUID **>(Block);
  *ProtocolBufferCount = Guids.size();
  return EFI_SUCCESS;
}

// The (protocol GUID, interface) pairs of a NULL-terminated variadic list.
std::vector<std::pair<EFI_GUID *, VOID *>> ReadProtocolPairs(VA_LIST &Args) {
  std::vector<std::pair<EFI_GUID *, VOID *>> Pairs;
  for (;;) {
    EFI_GUID *Protocol = VA_ARG(Args, EFI_GUID *);
    if (Protocol == nullptr) {
      return Pairs;
    }
    VOID *Interface = VA_ARG(Args, VOID *);
    Pairs.push_back({Protocol, Interface});
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<std::pair<EFI_GUID *, VOID *>> Pairs = ReadProtocolPairs(Args);
  VA_END(Args);

  if (auto Fault = S.Machine.Faults().TakeInstallMultipleFault()) {
    S.Log.Add(EMU_LOG_KIND::Fault, "InstallMultipleProtocolInterfaces failed with " + EmuStatusToString(*Fault) +
                                       " (injected)");
    return *Fault;
  }

  EFI_TPL OldTpl = S.BootServices.RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (; Installed < Pairs.size(); Installed++) {
    auto [Protocol, Interface] = Pairs[Installed];
    if (EmuGuidEqual(*Protocol, gEfiDevicePathProtocolGuid) && Interface != nullptr) {
      // A device path already on some handle means that device is already there.
      auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface);
      size_t Size = EmuDevicePathSize(Path);
      for (EFI_HANDLE Other : HandlesWith(S, gEfiDevicePathProtocolGuid)) {
        auto *OtherPath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
            S.FindInterface(*S.ValidHandle(Other), gEfiDevicePathProtocolGuid)->Interface);
        if (Size != 0 && EmuDevicePathSize(OtherPath) == Size && std::memcmp(OtherPath, Path, Size) == 0) {
          Status = EFI_ALREADY_STARTED;
          break;
        }
      }
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    Status = S.InstallOne(Handle, *Protocol, Interface, true);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    while (Installed-- > 0) {
      S.UninstallOne(*Handle, *Pairs[Installed].first, Pairs[Installed].second);
    }
    *Handle = Original;
  }
  S.BootServices.RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  EMU_BOOT_STATE &S = EmuActive();
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<std::pair<EFI_GUID *, VOID *>> Pairs = ReadProtocolPairs(Args);
  VA_END(Args);
  EMU_HANDLE *H = S.ValidHandle(Handle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // All or nothing: check every pair before removing any.
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    EMU_INTERFACE *I = S.FindInterface(*H, *Pairs[Index].first);
    bool Repeated = false;
    for (size_t Earlier = 0; Earlier < Index; Earlier++) {
      Repeated |= EmuGuidEqual(*Pairs[Earlier].first, *Pairs[Index].first);
    }
    if (I == nullptr || I->Interface != Pairs[Index].second || OpenedByDriver(*I) || Repeated) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (auto [Protocol, Interface] : Pairs) {
    S.UninstallOne(Handle, *Protocol, Interface);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
  // No driver-model drivers exist in the emulated machine.
  return EmuActive().ValidHandle(ControllerHandle) == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE, EFI_HANDLE) {
  return EmuActive().ValidHandle(ControllerHandle) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

EMU_HANDLE *EMU_BOOT_STATE::ValidHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) {
    return nullptr;
  }
  for (const auto &H : Handles) {
    if (H.get() == Handle) {
      return H.get();
    }
  }
  return nullptr;
}

EMU_INTERFACE *EMU_BOOT_STATE::FindInterface(EMU_HANDLE &Handle, const EFI_GUID &Protocol) {
  for (auto &I : Handle.Interfaces) {
    if (EmuGuidEqual(I.Protocol, Protocol)) {
      return &I;
    }
  }
  return nullptr;
}

EFI_STATUS EMU_BOOT_STATE::InstallOne(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface, bool Notify) {
  EMU_HANDLE *H = nullptr;
  if (*Handle == nullptr) {
    auto Fresh = std::make_unique<EMU_HANDLE>();
    Fresh->Signature = EMU_HANDLE_SIGNATURE;
    Fresh->Serial = NextHandleSerial++;
    H = Fresh.get();
    Handles.push_back(std::move(Fresh));
    *Handle = H;
  } else {
    H = ValidHandle(*Handle);
    if (H == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (FindInterface(*H, Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  H->Interfaces.push_back({Protocol, Interface, {}, mInstallOrder++});
  if (Notify) {
    LogProtocol("install", Protocol, *Handle);
    NotifyInstalled(Protocol, *Handle, Interface);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EMU_BOOT_STATE::UninstallOne(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  EMU_HANDLE *H = ValidHandle(Handle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_INTERFACE *I = FindInterface(*H, Protocol);
  if (I == nullptr || I->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  if (OpenedByDriver(*I)) {
    return EFI_ACCESS_DENIED;
  }
  LogProtocol("uninstall", Protocol, Handle);
  DropPending(*this, Handle, Interface);
  H->Interfaces.erase(H->Interfaces.begin() + (I - H->Interfaces.data()));
  if (H->Interfaces.empty()) {
    Handles.remove_if([&](const std::unique_ptr<EMU_HANDLE> &Entry) { return Entry.get() == H; });
  }
  return EFI_SUCCESS;
}

void EMU_BOOT_STATE::NotifyInstalled(const EFI_GUID &Protocol, EFI_HANDLE Handle, VOID *Interface) {
  if (Hidden(Protocol)) {
    return;
  }
  std::vector<EFI_EVENT> ToSignal;
  for (auto &Reg : Registrations) {
    if (EmuGuidEqual(Reg->Protocol, Protocol)) {
      Reg->Pending.push_back({Handle, Interface});
      ToSignal.push_back(Reg->Event);
    }
  }
  for (EFI_EVENT Event : ToSignal) {
    BootServices.SignalEvent(Event);
  }
}

void EmuInitProtocolServices(EFI_BOOT_SERVICES &Bs) {
  Bs.InstallProtocolInterface = InstallProtocolInterface;
  Bs.ReinstallProtocolInterface = ReinstallProtocolInterface;
  Bs.UninstallProtocolInterface = UninstallProtocolInterface;
  Bs.HandleProtocol = HandleProtocol;
  Bs.RegisterProtocolNotify = RegisterProtocolNotify;
  Bs.LocateHandle = LocateHandle;
  Bs.LocateDevicePath = LocateDevicePath;
  Bs.ConnectController = ConnectController;
  Bs.DisconnectController = DisconnectController;
  Bs.OpenProtocol = OpenProtocol;
  Bs.CloseProtocol = CloseProtocol;
  Bs.OpenProtocolInformation = OpenProtocolInformation;
  Bs.ProtocolsPerHandle = ProtocolsPerHandle;
  Bs.LocateHandleBuffer = LocateHandleBuffer;
  Bs.LocateProtocol = LocateProtocol;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
}
