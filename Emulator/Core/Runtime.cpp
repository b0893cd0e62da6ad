// Runtime services: variables with the UEFI rules over the machine's store, time, reset.
#include "EmuInternal.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr UINT32 mKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
                                    EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;

// Attribute rules shared by SetVariable and QueryVariableInfo. This platform keeps no hardware
// error records and no authenticated variables.
EFI_STATUS CheckAttributes(UINT32 Attributes) {
  if ((Attributes & ~mKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS)) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & (EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Runtime access needs boot-service access too: 0x7 (non-volatile, boot, runtime) passes and 0x5
  // (non-volatile, runtime) does not. A value of 0 passes as well, because EmuSetVariable takes it
  // as a request to delete.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

std::string Describe(const CHAR16 *Name, const EFI_GUID &Guid) {
  return "'" + EmuUtf8FromUcs2(Name) + "' " + EmuGuidName(Guid);
}

EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  return EmuGetVariable(EmuActive(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                              VOID *Data) {
  EMU_BOOT_STATE &S = EmuActive();
  // Empty means that no power loss is injected. Otherwise the value tells whether the write
  // happens before the reset, so the test below asks whether a value is present, not whether it is
  // true.
  std::optional<bool> ResetAfterWrite = S.Machine.Faults().TakeVariableReset(VariableName);
  if (!ResetAfterWrite) {
    return EmuSetVariable(S, VariableName, VendorGuid, Attributes, DataSize, Data);
  }
  if (*ResetAfterWrite) {
    EFI_STATUS Status = EmuSetVariable(S, VariableName, VendorGuid, Attributes, DataSize, Data);
    S.Log.Add(EMU_LOG_KIND::Fault, "power lost after SetVariable: " + EmuStatusToString(Status) + " (injected)");
  } else {
    S.Log.Add(EMU_LOG_KIND::Fault, "power lost before SetVariable (injected)");
  }
  // No return statement follows, so this path relies on ResetNow not coming back to it.
  S.ResetNow(EfiResetCold, EFI_ABORTED, 0, nullptr);
}

// Walks the store by position: an empty name starts at index 0, and a name with its GUID is looked
// up and answered with the entry after it. Nothing is remembered between calls, so the caller must
// hand back the name and GUID it last received.
EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  EMU_BOOT_STATE &S = EmuActive();
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The size is in bytes, so 10 gives room for 5 characters. A size of 0 or 1 gives 0 and ends in
  // EFI_INVALID_PARAMETER below, before the name is read.
  size_t MaxChars = *VariableNameSize / sizeof(CHAR16);
  size_t Length = 0;
  while (Length < MaxChars && VariableName[Length] != 0) {
    Length++;
  }
  if (Length == MaxChars) {
    return EFI_INVALID_PARAMETER;  // no terminator within the given size
  }
  const EMU_VARIABLE_STORE &Store = S.Machine.Variables();
  const auto &All = Store.All();
  size_t Next = 0;
  if (Length != 0) {
    std::optional<size_t> Current = Store.IndexOf(std::u16string_view(VariableName, Length), *VendorGuid);
    if (!Current) {
      return EFI_INVALID_PARAMETER;  // not an existing variable
    }
    Next = *Current + 1;
  }
  if (Next >= All.size()) {
    return EFI_NOT_FOUND;
  }
  const EMU_VARIABLE &V = All[Next];
  // Counts the terminator: an 8-character name needs 18 bytes. When the buffer is too small only
  // the size changes; name and GUID still mark the old position, so the caller can retry with a
  // larger buffer.
  UINTN Needed = (V.Name.size() + 1) * sizeof(CHAR16);
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, V.Name.c_str(), Needed);
  *VendorGuid = V.Guid;
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  EMU_BOOT_STATE &S = EmuActive();
  // Append-write is masked out, so a query with that bit alone counts as one without attributes.
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || (Attributes & ~EFI_VARIABLE_APPEND_WRITE) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckAttributes(Attributes);
  if (EFI_ERROR(Status)) {
    return Status == EFI_INVALID_PARAMETER && (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 ? EFI_UNSUPPORTED
                                                                                                     : Status;
  }
  bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  UINT64 Capacity = NonVolatile ? EMU_VARIABLE_STORE::NvCapacity : EMU_VARIABLE_STORE::VolatileCapacity;
  // Volatile and non-volatile variables have separate quotas. If Used were above Capacity the
  // unsigned difference would wrap, so the remaining size is then given as 0.
  UINT64 Used = S.Machine.Variables().UsedBytes(NonVolatile);
  *MaximumVariableStorageSize = Capacity;
  *RemainingVariableStorageSize = Used < Capacity ? Capacity - Used : 0;
  *MaximumVariableSize = EMU_VARIABLE_STORE::MaxVariableSize;
  return EFI_SUCCESS;
}

bool ValidTime(const EFI_TIME &T) {
  // February has 29 here; the leap-year test at the end refuses the 29th in other years.
  static const UINT8 Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month range has to be tested before Days is indexed; || stops at the first failure, so
  // Month 0 or 13 never reaches the table. The time zone is in minutes, up to a day either way.
  if (T.Year < 1900 || T.Year > 9999 || T.Month < 1 || T.Month > 12 || T.Day < 1 || T.Day > Days[T.Month - 1] ||
      T.Hour > 23 || T.Minute > 59 || T.Second > 59 || T.Nanosecond > 999999999U ||
      (T.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (T.TimeZone < -1440 || T.TimeZone > 1440)) ||
      (T.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) != 0) {
    return false;
  }
  bool Leap = (T.Year % 4 == 0 && T.Year % 100 != 0) || T.Year % 400 == 0;
  return !(T.Month == 2 && T.Day == 29 && !Leap);
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Time = S.Machine.Now();
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    // The unit is 1E-6 parts per million, so this is 50 ppm.
    Capabilities->Accuracy = 50000000;
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Time == nullptr || !ValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  S.Machine.SetNow(*Time);
  return EFI_SUCCESS;
}

// These six services only return EFI_UNSUPPORTED. EmuInitRuntimeServices still enters them in the
// table, so a caller gets a status instead of jumping through an unset pointer.
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UpdateCapsule(VOID **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilities(VOID **, UINTN, UINT64 *, EFI_RESET_TYPE *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = EmuActive().Machine.BootCount();
  return EFI_SUCCESS;
}

VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  EmuActive().ResetNow(ResetType, ResetStatus, DataSize, ResetData);
}
}  // namespace

// ---------------------------------------------------------------------------------------------

std::string EmuStoredAttributesProblem(UINT32 Attributes) {
  char Bits[16];
  std::snprintf(Bits, sizeof(Bits), "0x%08X", Attributes);
  // Zero and append-write pass CheckAttributes because they are valid requests, but neither can be
  // the state of a stored variable, so they are refused here first.
  if (Attributes == 0) {
    return "no attributes";
  }
  if ((Attributes & ~mKnownAttributes) != 0) {
    return std::string("unknown attribute bits in ") + Bits;
  }
  if ((Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    return "append-write is a request, never a stored attribute";
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return "runtime access without boot-service access";
  }
  if (EFI_ERROR(CheckAttributes(Attributes))) {
    return "attributes " + EmuVariableAttributesText(Attributes) + " are not supported on this platform";
  }
  return {};
}

EFI_STATUS EmuGetVariable(EMU_BOOT_STATE &S, CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                          VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Asked before the lookup, so an injected status also replaces EFI_NOT_FOUND. It has to follow
  // the null checks because the GUID is dereferenced here.
  if (auto Fault = S.Machine.Faults().VariableFault(EMU_VARIABLE_OP::Get, Name, *Guid)) {
    S.Log.Add(EMU_LOG_KIND::Fault, "GetVariable " + Describe(Name, *Guid) + ": " + EmuStatusToString(*Fault) +
                                       " (injected)");
    return *Fault;
  }
  if (Name[0] == 0) {
    return EFI_NOT_FOUND;
  }
  const EMU_VARIABLE *V = S.Machine.Variables().Find(Name, *Guid);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Attributes != nullptr) {
    *Attributes = V->Attributes;
  }
  // The size test precedes the null test of Data, so a caller may pass size 0 and a null buffer to
  // learn the size. Attributes has been filled in by then and holds with EFI_BUFFER_TOO_SMALL too.
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, V->Data.data(), V->Data.size());
  *DataSize = V->Data.size();
  return EFI_SUCCESS;
}

// The request is checked before the store is touched; then the store changes in memory, and
// Persist saves it or undoes the change. The log line is written only after that, so it records
// changes that held.
EFI_STATUS EmuSetVariable(EMU_BOOT_STATE &S, CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                          VOID *Data) {
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (auto Fault = S.Machine.Faults().VariableFault(EMU_VARIABLE_OP::Set, Name, *Guid)) {
    S.Log.Add(EMU_LOG_KIND::Fault, "SetVariable " + Describe(Name, *Guid) + ": " + EmuStatusToString(*Fault) +
                                       " (injected)");
    return *Fault;
  }
  if (DataSize != 0 && Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckAttributes(Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EMU_VARIABLE_STORE &Store = S.Machine.Variables();
  const EMU_VARIABLE *Existing = Store.Find(Name, *Guid);
  // Append-write says how to write and is not kept, so comparisons with Existing use the
  // attributes without it.
  const UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;

  // A store file that was not replaced undoes the change in memory as well: Before is what the
  // change took out of the store.
  auto Persist = [&](bool NonVolatile, std::optional<EMU_VARIABLE> &Before) -> EFI_STATUS {
    if (!NonVolatile || S.Machine.SaveStore()) {
      return EFI_SUCCESS;
    }
    // After a delete or an overwrite Before holds the old variable. It is empty only for a new
    // one, which is undone by removing it.
    if (Before) {
      Store.Put(std::move(*Before));
    } else {
      Store.Remove(Name, *Guid);
    }
    return EFI_DEVICE_ERROR;
  };

  // Two forms of delete: no attributes besides append-write, whatever the data, or no data without
  // append-write. The first ignores the stored attributes; the second must name them exactly.
  if (Stored == 0 || (DataSize == 0 && !Append)) {
    if (Existing == nullptr) {
      return EFI_NOT_FOUND;
    }
    if (Stored != 0 && Existing->Attributes != Stored) {
      return EFI_INVALID_PARAMETER;
    }
    // Read before Take, which removes the entry that Existing points to.
    bool NonVolatile = (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    std::optional<EMU_VARIABLE> Before = Store.Take(Name, *Guid);
    Status = Persist(NonVolatile, Before);
    if (!EFI_ERROR(Status)) {
      S.Log.Add(EMU_LOG_KIND::Variable, "delete " + Describe(Name, *Guid));
    }
    return Status;
  }
  if (Existing != nullptr && Existing->Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes after the attribute check, so an empty append with other attributes still fails, and one
  // to a missing variable creates nothing.
  if (DataSize == 0) {
    return EFI_SUCCESS;  // appending nothing
  }
  EMU_VARIABLE New;
  New.Name = Name;
  New.Guid = *Guid;
  New.Attributes = Stored;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  // Appending to a missing variable skips this and acts as a plain set.
  if (Append && Existing != nullptr) {
    New.Data.reserve(Existing->Data.size() + DataSize);
    New.Data = Existing->Data;
  }
  New.Data.insert(New.Data.end(), Bytes, Bytes + DataSize);
  size_t NameBytes = (New.Name.size() + 1) * sizeof(CHAR16);
  bool NonVolatile = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  size_t Capacity = NonVolatile ? EMU_VARIABLE_STORE::NvCapacity : EMU_VARIABLE_STORE::VolatileCapacity;
  // The replaced bytes are credited: with a 4-character name (10 bytes), going from 20 to 50 data
  // bytes adds 60 and frees 30, so the quota must have room for 30 more. Existing has the same
  // attributes as New by now, so both count against the same quota.
  size_t OldBytes = Existing != nullptr ? NameBytes + Existing->Data.size() : 0;
  // Kept because New is moved into the store before the log line needs its size.
  size_t NewSize = New.Data.size();
  if (NameBytes + NewSize > EMU_VARIABLE_STORE::MaxVariableSize ||
      Store.UsedBytes(NonVolatile) - OldBytes + NameBytes + NewSize > Capacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::optional<EMU_VARIABLE> Before = Store.Put(std::move(New));
  Status = Persist(NonVolatile, Before);
  if (!EFI_ERROR(Status)) {
    S.Log.Add(EMU_LOG_KIND::Variable, std::string(Append ? "append " : "set ") + Describe(Name, *Guid) + " " +
                                          EmuVariableAttributesText(Stored) + " size " + std::to_string(NewSize));
  }
  return Status;
}

// Sets the service pointers only; any other field of the table, such as its header, is left as the
// caller had it.
void EmuInitRuntimeServices(EFI_RUNTIME_SERVICES &Rt) {
  Rt.GetTime = GetTime;
  Rt.SetTime = SetTime;
  Rt.GetWakeupTime = GetWakeupTime;
  Rt.SetWakeupTime = SetWakeupTime;
  Rt.SetVirtualAddressMap = SetVirtualAddressMap;
  Rt.ConvertPointer = ConvertPointer;
  Rt.GetVariable = GetVariable;
  Rt.GetNextVariableName = GetNextVariableName;
  Rt.SetVariable = SetVariable;
  Rt.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Rt.ResetSystem = ResetSystem;
  Rt.UpdateCapsule = UpdateCapsule;
  Rt.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  Rt.QueryVariableInfo = QueryVariableInfo;
}
