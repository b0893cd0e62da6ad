// The setup driver's SMM transport (SetupPages/Core/SmmRequests.cpp, compiled into the target)
// over a fuzzed region table and fuzzed SMM replies, with a system table of its own.
//
// Input, little-endian, reads past the end as zero:
//   [flags]  bit 0: the communication protocol exists; bit 1: it appears only at the second
//            lookup; bit 2: a region table is published
//   [UINT32 Version][UINT8 NumberOfEntries, modulo 41][UINT8 DescriptorSize]
//   per descriptor: [type][pages: 0-4, 255 = 2^62][attribute byte][start: 0 = none]
//   then requests, each an opcode byte (modulo 5) and its operands:
//     0 platform query     [request][answer][reply]
//     1 manufacturing      [command][UINT16 chars, modulo 4000][terminated][reply] chars bytes
//     2 manufacturing, NULL Data [command][reply]
//     3 allocate and send  [UINT16 size]
//     4 copy and send      [UINT16 size]
//   A reply is [mode][UINT64 status][answer][UINT16 CommSize]: mode bit 0 writes the answer or
//   status, bit 1 scribbles over the header, bit 2 changes *CommSize.
// Checked for every input: descriptor 0 and every descriptor that was not free are never
// written; after each request every descriptor has its first type again; a message reaches the
// handler in a held descriptor with the data copy in another, terminated and equal to the
// caller's string up to the end of its buffer; each result is the reply, or what the request
// was sent with, or EFI_OUT_OF_RESOURCES.
#include "FuzzInput.h"
#include "SetupPages.h"

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct REPLY {
  uint8_t Mode = 0;
  EFI_STATUS Status = 0;
  uint8_t Answer = 0;
  uint16_t CommSize = 0;
};

REPLY ReadReply(FUZZ_INPUT &In) {
  REPLY Reply;
  Reply.Mode = In.U8();
  Reply.Status = In.U64();
  Reply.Answer = In.U8();
  Reply.CommSize = In.U16();
  return Reply;
}

struct PAGES_FREE {
  void operator()(UINT8 *Pages) const { std::free(Pages); }
};

struct WORLD {
  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_CONFIGURATION_TABLE Config{};
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = nullptr;
  std::vector<EFI_MEMORY_DESCRIPTOR> Initial;
  bool ProtocolPresent = false;
  bool ProtocolLate = false;
  unsigned Lookups = 0;
  // The request in flight.
  REPLY Reply;
  const CHAR16 *ExpectedData = nullptr;  // the caller's string, NULL for none
  size_t ExpectedChars = 0;
  bool ExpectManufacturing = false;
  unsigned Calls = 0;
};
WORLD *mWorld = nullptr;

EFI_MEMORY_DESCRIPTOR *Descriptor(UINT32 Index) { return SMM_REGION_DESCRIPTOR(mWorld->Table, Index); }

// Index of the descriptor at whose start Address lies; only descriptors 1 and up count.
UINT32 HolderOf(UINT64 Address) {
  for (UINT32 Index = 1; Index < mWorld->Table->NumberOfEntries; Index++) {
    if (Descriptor(Index)->PhysicalStart == Address && Descriptor(Index)->Type == EfiReservedMemoryType) {
      return Index;
    }
  }
  __builtin_trap();
}

EFI_STATUS EFIAPI FakeCommunicate(IN CONST EFI_MM_COMMUNICATION_PROTOCOL *, IN OUT VOID *CommBuffer,
                                  IN OUT UINTN *CommSize) {
  WORLD &W = *mWorld;
  W.Calls++;
  if (W.Table == nullptr || CommSize == nullptr) {
    __builtin_trap();
  }
  UINT32 HeaderIndex = HolderOf((UINT64)(UINTN)CommBuffer);
  auto *Header = static_cast<EFI_MM_COMMUNICATE_HEADER *>(CommBuffer);
  UINTN Expected = W.ExpectManufacturing ? 48 : 26;
  if (*CommSize != Expected || Header->MessageLength != Expected - 24 ||
      !CompareGuid(&Header->HeaderGuid, W.ExpectManufacturing ? &gManufacturingDataSmmGuid : &gPlatformQuerySmmGuid)) {
    __builtin_trap();
  }
  if (W.ExpectManufacturing) {
    UINT64 Address;
    std::memcpy(&Address, Header->Data + 8, sizeof(Address));
    if ((W.ExpectedData == nullptr) != (Address == 0)) {
      __builtin_trap();
    }
    if (Address != 0) {
      UINT32 DataIndex = HolderOf(Address);
      const CHAR16 *Copy = (const CHAR16 *)(UINTN)Address;
      if (DataIndex == HeaderIndex || Descriptor(DataIndex)->Attribute >> 32 != (W.ExpectedChars + 1) * 2 ||
          std::memcmp(Copy, W.ExpectedData, W.ExpectedChars * 2) != 0 || Copy[W.ExpectedChars] != 0) {
        __builtin_trap();
      }
    }
  }
  const REPLY &R = W.Reply;
  if (R.Mode & 1) {
    if (W.ExpectManufacturing) {
      std::memcpy(Header->Data + 16, &R.Status, sizeof(R.Status));
    } else {
      Header->Data[1] = R.Answer;
    }
  }
  if (R.Mode & 2) {
    std::memset(Header, R.Answer, SMM_COMMUNICATE_HEADER_SIZE);
  }
  if (R.Mode & 4) {
    *CommSize = R.CommSize;
  }
  return (R.Mode & 8) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_MM_COMMUNICATION_PROTOCOL mFakeSmm = {FakeCommunicate};

EFI_STATUS EFIAPI FakeLocateProtocol(IN EFI_GUID *Protocol, IN VOID *, OUT VOID **Interface) {
  WORLD &W = *mWorld;
  *Interface = nullptr;
  if (!CompareGuid(Protocol, &gEfiSmmCommunicationProtocolGuid) || !W.ProtocolPresent) {
    return EFI_NOT_FOUND;
  }
  if (W.ProtocolLate && W.Lookups++ == 0) {
    return EFI_NOT_FOUND;
  }
  *Interface = &mFakeSmm;
  return EFI_SUCCESS;
}

// Descriptor 0 and every descriptor not free at the start are never written; the others have
// their first type again and their place and size unchanged.
void CheckRegion() {
  WORLD &W = *mWorld;
  for (UINT32 Index = 0; W.Table != nullptr && Index < W.Initial.size(); Index++) {
    const EFI_MEMORY_DESCRIPTOR &Was = W.Initial[Index];
    EFI_MEMORY_DESCRIPTOR Now;
    std::memcpy(&Now, Descriptor(Index), sizeof(Now));
    bool Untouchable = Index == 0 || Was.Type != EfiConventionalMemory;
    if (Now.Type != Was.Type || Now.PhysicalStart != Was.PhysicalStart || Now.NumberOfPages != Was.NumberOfPages ||
        (Untouchable && Now.Attribute != Was.Attribute)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_INPUT In{Data, Size};
  WORLD W;
  mWorld = &W;
  uint8_t Flags = In.U8();
  W.ProtocolPresent = (Flags & 1) != 0;
  W.ProtocolLate = (Flags & 2) != 0;
  UINT32 Version = In.U32();
  UINT32 Entries = In.U8() % 41;
  UINT32 DescriptorSize = In.U8();

  // The table is 8-byte aligned, as any configuration table is; its descriptors may not be.
  std::vector<uint64_t> TableStorage((16 + Entries * (size_t)DescriptorSize + 7) / 8 + 1, 0);
  std::vector<std::unique_ptr<UINT8, PAGES_FREE>> Buffers;
  if (Flags & 4) {
    W.Table = reinterpret_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(TableStorage.data());
    W.Table->Version = Version;
    W.Table->NumberOfEntries = Entries;
    W.Table->DescriptorSize = DescriptorSize;
    for (UINT32 Index = 0; Index < Entries; Index++) {
      EFI_MEMORY_DESCRIPTOR D{};
      D.Type = In.U8() % 16;
      uint8_t Pages = In.U8();
      D.NumberOfPages = Pages == 255 ? (1ull << 62) : Pages % 5;
      D.Attribute = In.U8();
      bool HasStart = In.U8() != 0;
      if (HasStart && D.NumberOfPages != 0) {
        // Backing for every request the target makes (at most four pages), however large
        // the descriptor claims to be.
        size_t Bytes = EFI_PAGE_SIZE * (size_t)std::min<UINT64>(D.NumberOfPages, 4);
        Buffers.emplace_back(static_cast<UINT8 *>(std::aligned_alloc(EFI_PAGE_SIZE, Bytes)));
        D.PhysicalStart = (UINT64)(UINTN)Buffers.back().get();
      }
      W.Initial.push_back(D);
      if (DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
        std::memcpy(SMM_REGION_DESCRIPTOR(W.Table, Index), &D, sizeof(D));
      }
    }
    if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
      W.Initial.clear();  // the descriptors overlap; the transport must not walk them at all
    }
    W.Config.VendorGuid = gEdkiiPiSmmCommunicationRegionTableGuid;
    W.Config.VendorTable = W.Table;
  }
  W.BootServices.LocateProtocol = FakeLocateProtocol;
  W.SystemTable.BootServices = &W.BootServices;
  W.SystemTable.NumberOfTableEntries = W.Table != nullptr ? 1 : 0;
  W.SystemTable.ConfigurationTable = &W.Config;
  gST = &W.SystemTable;
  gBS = &W.BootServices;
  mSmmCommunication = nullptr;
  std::vector<uint8_t> TableBefore(reinterpret_cast<uint8_t *>(TableStorage.data()),
                                   reinterpret_cast<uint8_t *>(TableStorage.data()) + TableStorage.size() * 8);
  bool Walkable = W.Table != nullptr && DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR) && DescriptorSize % 8 == 0;

  for (unsigned Requests = 0; In.More() && Requests < 64; Requests++) {
    unsigned CallsBefore = W.Calls;
    uint8_t Opcode = In.U8() % 5;
    switch (Opcode) {
    case 0: {
      PLATFORM_QUERY_MESSAGE Message = {In.U8(), In.U8()};
      PLATFORM_QUERY_MESSAGE Sent = Message;
      W.Reply = ReadReply(In);
      W.ExpectManufacturing = false;
      SendPlatformQuery(&Message);
      bool Answered = W.Calls != CallsBefore && (W.Reply.Mode & 1);
      if (Message.Request != Sent.Request || Message.Answer != (Answered ? W.Reply.Answer : Sent.Answer)) {
        __builtin_trap();
      }
      break;
    }
    case 1:
    case 2: {
      bool WithData = Opcode == 1;
      UINT8 Command = In.U8();
      size_t Chars = 0;
      bool Terminated = false;
      std::unique_ptr<CHAR16[]> Buffer;
      size_t BufferBytes = 0;
      if (WithData) {
        Chars = In.U16() % 4000;
        Terminated = In.U8() & 1;
        BufferBytes = (Chars + (Terminated ? 1 : 0)) * sizeof(CHAR16);
        // An exact heap block, so a read past its end is a sanitizer report.
        Buffer.reset(new CHAR16[Chars + (Terminated ? 1 : 0)]);
        for (size_t Index = 0; Index < Chars; Index++) {
          Buffer[Index] = (CHAR16)(In.U8() | 0x20);  // never a NUL: the length is the bound
        }
        if (Terminated) {
          Buffer[Chars] = 0;
        }
      }
      W.Reply = ReadReply(In);
      W.ExpectManufacturing = true;
      W.ExpectedData = WithData ? Buffer.get() : nullptr;
      W.ExpectedChars = Chars;
      MANUFACTURING_WRITE_REQUEST Request = {Command, {}, W.ExpectedData ? Buffer.get() : nullptr,
                                             EFI_INVALID_PARAMETER};
      EFI_STATUS Result = SendManufacturingRequest(&Request, BufferBytes);
      bool Sent = W.Calls != CallsBefore;
      if (Request.Data != (WithData ? Buffer.get() : nullptr) || Request.Command != Command) {
        __builtin_trap();
      }
      // Sent: the reply's status, or the one it was sent with; not sent: no buffer for it
      // (status untouched) or no protocol (the status it would have been sent with).
      EFI_STATUS Expected = Sent ? ((W.Reply.Mode & 1) ? W.Reply.Status : EFI_INVALID_PARAMETER)
                                 : (Result == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER);
      if (Result != Expected || Request.Status != (Sent ? Expected : EFI_INVALID_PARAMETER)) {
        __builtin_trap();
      }
      break;
    }
    default: {
      bool Copy = Opcode == 4;
      UINTN Want = In.U16() % (4 * EFI_PAGE_SIZE + 1);
      std::vector<UINT8> Source(Want + 1, 0xC3);
      VOID *Buffer = (VOID *)0x10;
      EFI_STATUS Status = Copy ? AllocateSmmCommBufferCopy(&Buffer, Want, Source.data())
                               : AllocateSmmCommBuffer(&Buffer, Want);
      if (Status == EFI_SUCCESS) {
        if (!Walkable || Want == 0) {
          __builtin_trap();
        }
        (VOID)HolderOf((UINT64)(UINTN)Buffer);
        if (Copy && std::memcmp(Buffer, Source.data(), Want) != 0) {
          __builtin_trap();
        }
      } else if (Buffer != (VOID *)0x10) {
        __builtin_trap();
      }
      // Not sent: the fake would see an unexpected message, so release through a NULL size
      // first (rejected, holds stay), then a send that nobody answers.
      UINTN CommSize = 0;
      if (SendSmmCommBuffer(Buffer, nullptr) != EFI_INVALID_PARAMETER) {
        __builtin_trap();
      }
      bool Present = W.ProtocolPresent;
      W.ProtocolPresent = false;
      EFI_SMM_COMMUNICATION_PROTOCOL *Saved = mSmmCommunication;
      mSmmCommunication = nullptr;
      (VOID)SendSmmCommBuffer(Buffer, &CommSize);
      mSmmCommunication = Saved;
      W.ProtocolPresent = Present;
      break;
    }
    }
    CheckRegion();
  }
  if (!Walkable && W.Table != nullptr &&
      std::memcmp(TableBefore.data(), TableStorage.data(), TableBefore.size()) != 0) {
    __builtin_trap();  // a table the transport cannot walk is never written
  }
  gST = nullptr;
  gBS = nullptr;
  mWorld = nullptr;
  return 0;
}
