// EFI_SMBIOS_PROTOCOL over the emulator's record list, and the published table.
#include "SmbiosTable.h"

#include <Uefi/Guid/SmBios.h>

#include <cstring>

namespace {

// Keeps SMBIOS records in a list and serves them through the EFI_SMBIOS_PROTOCOL functions, which
// recover the table object from the interface pointer and forward to its methods. Add,
// UpdateString and Remove change the list and then call Publish, which joins the record bytes,
// appends the end-of-table record and refreshes the entry point. GetNext walks the list in the
// order records were added. Code that changes the list or a record's bytes must end in Publish, or
// the published table keeps the old contents.
constexpr SMBIOS_HANDLE kEndOfTableHandle = 0xFEFF;

// Size of a record (formatted area, strings, double NUL) within Limit bytes; 0 when malformed.
size_t RecordSize(const UINT8 *Bytes, size_t Limit) {
  // The first test keeps Limit - 2 from wrapping; the last leaves room for the two bytes read at
  // the end of the formatted area.
  if (Limit < sizeof(SMBIOS_STRUCTURE) + 2 || Bytes[1] < sizeof(SMBIOS_STRUCTURE) || Bytes[1] > Limit - 2) {
    return 0;
  }
  size_t Offset = Bytes[1];
  if (Bytes[Offset] == 0 && Bytes[Offset + 1] == 0) {
    return Offset + 2;  // no strings
  }
  // With a length of 4 and the string "AB", bytes 4 and 5 are text and 6 and 7 are NUL, so the
  // scan stops at offset 6 and the size is 8. Reaching Limit without a double NUL means malformed.
  while (Offset + 1 < Limit) {
    if (Bytes[Offset] == 0 && Bytes[Offset + 1] == 0) {
      return Offset + 2;
    }
    Offset++;
  }
  return 0;
}

// Sets the checksum byte so that the entry point's bytes sum to zero.
void SetEntryPointChecksum(SMBIOS_TABLE_3_0_ENTRY_POINT &Entry) {
  // Cleared first so that an old checksum does not enter the sum.
  Entry.EntryPointStructureChecksum = 0;
  UINT8 Sum = 0;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Entry);
  for (size_t Index = 0; Index < sizeof(Entry); Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  // A sum of 0x2C gives 0xD4; a sum of 0 gives 0x100, which the cast turns into 0.
  Entry.EntryPointStructureChecksum = (UINT8)(0x100 - Sum);
}

EMU_SMBIOS_TABLE *TableOf(const EFI_SMBIOS_PROTOCOL *This) {
  // The protocol is the first member of the block that also holds the table pointer.
  struct BLOCK {
    // Must match the layout of EMU_SMBIOS_TABLE::PROTOCOL_BLOCK, which is private to the class; a
    // member moved in one has to move in the other.
    EFI_SMBIOS_PROTOCOL Protocol;
    EMU_SMBIOS_TABLE *Table;
  };
  return This != nullptr ? reinterpret_cast<const BLOCK *>(This)->Table : nullptr;
}

EFI_STATUS EFIAPI ProtocolAdd(IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_HANDLE ProducerHandle,
                              IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle, IN EFI_SMBIOS_TABLE_HEADER *Record) {
  // An injected fault returns before the arguments are looked at, so the table and *SmbiosHandle
  // stay as they were.
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::SmbiosAdd)) {
    return *Fault;
  }
  EMU_SMBIOS_TABLE *Table = TableOf(This);
  return Table != nullptr ? Table->Add(ProducerHandle, SmbiosHandle, Record) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI ProtocolUpdateString(IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_SMBIOS_HANDLE *SmbiosHandle,
                                       IN UINTN *StringNumber, IN CHAR8 *String) {
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::SmbiosUpdateString)) {
    return *Fault;
  }
  EMU_SMBIOS_TABLE *Table = TableOf(This);
  // Checked here because the handle and number are passed on by value and the table's UpdateString
  // gives String to strnlen without a null check.
  if (Table == nullptr || SmbiosHandle == nullptr || StringNumber == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Table->UpdateString(*SmbiosHandle, *StringNumber, String);
}

EFI_STATUS EFIAPI ProtocolRemove(IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_SMBIOS_HANDLE SmbiosHandle) {
  EMU_SMBIOS_TABLE *Table = TableOf(This);
  return Table != nullptr ? Table->Remove(SmbiosHandle) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI ProtocolGetNext(IN CONST EFI_SMBIOS_PROTOCOL *This, IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle,
                                  IN EFI_SMBIOS_TYPE *Type, OUT EFI_SMBIOS_TABLE_HEADER **Record,
                                  OUT EFI_HANDLE *ProducerHandle) {
  EMU_SMBIOS_TABLE *Table = TableOf(This);
  return Table != nullptr ? Table->GetNext(SmbiosHandle, Type, Record, ProducerHandle) : EFI_INVALID_PARAMETER;
}

}  // namespace

// Reads from the end of the formatted area up to the first empty string. The element at index N is
// string number N + 1.
std::vector<std::string> EMU_SMBIOS_RECORD::Strings() const {
  std::vector<std::string> Result;
  size_t Offset = Length();
  if (Offset + 1 < Bytes.size() && Bytes[Offset] == 0 && Bytes[Offset + 1] == 0) {
    return Result;
  }
  while (Offset < Bytes.size() && Bytes[Offset] != 0) {
    const char *Text = reinterpret_cast<const char *>(Bytes.data() + Offset);
    size_t Length = strnlen(Text, Bytes.size() - Offset);
    Result.emplace_back(Text, Length);
    Offset += Length + 1;
  }
  return Result;
}

// The protocol block stores this, so a copied object would lead back to the original. Publishing
// here gives a new table its six-byte image, just the end-of-table record, before a record is
// added.
EMU_SMBIOS_TABLE::EMU_SMBIOS_TABLE(EFI_BOOT_SERVICES *BootServices) : mBootServices(BootServices) {
  mProtocol.Protocol = {ProtocolAdd, ProtocolUpdateString, ProtocolRemove, ProtocolGetNext, kMajorVersion,
                        kMinorVersion};
  mProtocol.Table = this;
  static_assert(offsetof(PROTOCOL_BLOCK, Protocol) == 0, "protocol first");
  Publish();
}

EMU_SMBIOS_RECORD *EMU_SMBIOS_TABLE::Find(SMBIOS_HANDLE Handle) {
  for (auto &Record : mRecords) {
    if (Record->Handle == Handle) {
      return Record.get();
    }
  }
  return nullptr;
}

EFI_STATUS EMU_SMBIOS_TABLE::Add(EFI_HANDLE Producer, SMBIOS_HANDLE *Handle, const SMBIOS_STRUCTURE *Record) {
  if (Handle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Record);
  // The caller passes no size, so it is measured from the contents. The end-of-table type is
  // refused because Publish appends that record itself.
  size_t Size = RecordSize(Bytes, kMaxRecordSize);
  if (Size == 0 || Record->Type == SMBIOS_TYPE_END_OF_TABLE) {
    return EFI_INVALID_PARAMETER;
  }
  SMBIOS_HANDLE Assigned = *Handle;
  if (Assigned == SMBIOS_HANDLE_PI_RESERVED) {
    // The lowest handle in use by no record.
    Assigned = 0;
    // With handles 0, 1 and 3 in use this picks 2. No record can hold SMBIOS_HANDLE_PI_RESERVED,
    // so the search stops there at the latest and does not wrap.
    while (Find(Assigned) != nullptr || Assigned == kEndOfTableHandle) {
      Assigned++;
    }
    if (Assigned >= SMBIOS_HANDLE_PI_RESERVED) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (Assigned == 0xFFFF || Assigned == kEndOfTableHandle || Find(Assigned) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  auto Stored = std::make_unique<EMU_SMBIOS_RECORD>();
  Stored->Handle = Assigned;
  Stored->Producer = Producer;
  Stored->Bytes.assign(Bytes, Bytes + Size);
  // The stored copy has to carry the assigned handle, low byte first: 0x0102 becomes 02 01. The
  // caller's record is not written to.
  Stored->Bytes[2] = (UINT8)(Assigned & 0xFF);
  Stored->Bytes[3] = (UINT8)(Assigned >> 8);
  mRecords.push_back(std::move(Stored));
  *Handle = Assigned;
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SMBIOS_TABLE::UpdateString(SMBIOS_HANDLE Handle, UINTN StringNumber, const CHAR8 *String) {
  EMU_SMBIOS_RECORD *Record = Find(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::string> Strings = Record->Strings();
  // String numbers start at 1. An existing string can be replaced here, but none can be added.
  if (StringNumber == 0 || StringNumber > Strings.size()) {
    return EFI_NOT_FOUND;
  }
  size_t Length = strnlen(String, kMaxRecordSize);
  if (Length == 0 || Length >= kMaxRecordSize) {
    return EFI_UNSUPPORTED;  // an empty string would end the string set
  }
  Strings[StringNumber - 1].assign(String, Length);
  std::vector<UINT8> Bytes(Record->Bytes.begin(), Record->Bytes.begin() + Record->Length());
  for (const std::string &Text : Strings) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    Bytes.push_back(0);
  }
  // Together with the last string's own terminator this forms the double NUL.
  Bytes.push_back(0);
  // Tested before the record is touched, so a refused update leaves the old strings in place.
  if (Bytes.size() > kMaxRecordSize) {
    return EFI_UNSUPPORTED;
  }
  // The byte buffer is replaced, so a pointer GetNext returned for this record must not be used
  // afterwards.
  Record->Bytes = std::move(Bytes);
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS EMU_SMBIOS_TABLE::Remove(SMBIOS_HANDLE Handle) {
  for (auto It = mRecords.begin(); It != mRecords.end(); ++It) {
    if ((*It)->Handle == Handle) {
      mRecords.erase(It);
      Publish();
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EMU_SMBIOS_TABLE::GetNext(SMBIOS_HANDLE *Handle, const UINT8 *Type, SMBIOS_STRUCTURE **Record,
                                     EFI_HANDLE *Producer) {
  if (Handle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Start = 0;
  // SMBIOS_HANDLE_PI_RESERVED starts the walk; another value continues after the record with that
  // handle. Records added with handles 5, 2 and 9 come back in that order. If the record was
  // removed in between, the walk fails and *Handle stays unchanged.
  if (*Handle != SMBIOS_HANDLE_PI_RESERVED) {
    size_t Index = 0;
    while (Index < mRecords.size() && mRecords[Index]->Handle != *Handle) {
      Index++;
    }
    if (Index == mRecords.size()) {
      return EFI_NOT_FOUND;
    }
    Start = Index + 1;
  }
  for (size_t Index = Start; Index < mRecords.size(); Index++) {
    EMU_SMBIOS_RECORD &Candidate = *mRecords[Index];
    if (Type == nullptr || Candidate.Type() == *Type) {
      *Handle = Candidate.Handle;
      *Record = reinterpret_cast<SMBIOS_STRUCTURE *>(Candidate.Bytes.data());
      if (Producer != nullptr) {
        *Producer = Candidate.Producer;
      }
      return EFI_SUCCESS;
    }
  }
  *Handle = SMBIOS_HANDLE_PI_RESERVED;
  // With the handle reset, the next call starts again at the first record.
  return EFI_NOT_FOUND;
}

void EMU_SMBIOS_TABLE::Publish() {
  mTable.clear();
  for (const auto &Record : mRecords) {
    mTable.insert(mTable.end(), Record->Bytes.begin(), Record->Bytes.end());
  }
  const UINT8 End[] = {SMBIOS_TYPE_END_OF_TABLE, 4, kEndOfTableHandle & 0xFF, kEndOfTableHandle >> 8, 0, 0};
  mTable.insert(mTable.end(), End, End + sizeof(End));

  SMBIOS_TABLE_3_0_ENTRY_POINT Entry{};
  std::memcpy(Entry.AnchorString, "_SM3_", 5);
  Entry.EntryPointLength = sizeof(Entry);
  Entry.MajorVersion = kMajorVersion;
  Entry.MinorVersion = kMinorVersion;
  Entry.DocRev = 0;
  Entry.EntryPointRevision = 1;
  // Size and address are taken after the last insert, because growing mTable can move its buffer.
  Entry.TableMaximumSize = (UINT32)mTable.size();
  Entry.TableAddress = (UINT64)(uintptr_t)mTable.data();
  // Comes last, since the sum covers the fields set above.
  SetEntryPointChecksum(Entry);
  mEntryPoint = Entry;
  // The entry point stays where it is; later changes update it in place.
  if (mBootServices != nullptr && !mTableInstalled) {
    // A failed installation is tried again at the next Publish.
    mTableInstalled = !EFI_ERROR(mBootServices->InstallConfigurationTable(&gEfiSmbios3TableGuid, &mEntryPoint));
  }
}

std::vector<UINT8> EMU_SMBIOS_TABLE::DumpImage() const {
  constexpr size_t kTableOffset = 32;
  std::vector<UINT8> Image(kTableOffset, 0);
  // Works on a copy, so the live entry point keeps its memory address. Replacing that address with
  // a file offset changes the sum, hence the new checksum.
  SMBIOS_TABLE_3_0_ENTRY_POINT Entry = mEntryPoint;
  Entry.TableAddress = kTableOffset;
  SetEntryPointChecksum(Entry);
  std::memcpy(Image.data(), &Entry, sizeof(Entry));
  Image.insert(Image.end(), mTable.begin(), mTable.end());
  return Image;
}
