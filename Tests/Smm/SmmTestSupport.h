// A boot of the emulated machine with a chosen "smm" profile section, the setup driver's SMM
// transport linked into the test and bound to the boot, and a recording handler that tests
// register in place of the platform's.
#pragma once
#include "EmuSmm.h"
#include "Emulator.h"
#include "ImageLibraries.h"
#include "SetupPages.h"

#include <Guid/SetupSmmMessages.h>
#include <Protocol/SmmHandlerRegistry.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a handler saw of one message, and the state of the region while it ran.
struct SMM_SEEN {
  std::vector<UINT8> Message;
  std::vector<UINT32> Types;        // descriptor types during the dispatch
  std::vector<UINT64> Attributes;   // descriptor attributes during the dispatch
  std::u16string Data;              // manufacturing request: the string at Data (bounded by its descriptor)
  UINT64 DataAddress = 0;
  size_t DataDescriptor = ~size_t(0);    // index of the descriptor holding Data
  size_t HeaderDescriptor = ~size_t(0);  // index of the descriptor holding the message
};

class SMM_BOOT {
public:
  // SmmJson: the value of the profile's "smm" key ("" leaves it out).
  explicit SMM_BOOT(const std::string &SmmJson = "", bool RunPlatformHandlers = false) {
    EMU_MACHINE_CONFIG Config;
    Config.ProfileJson = SmmJson.empty() ? "{}" : "{\"smm\": " + SmmJson + "}";
    Machine = EMU_MACHINE::Create(Config);
    Boot = Machine->StartBoot();
    InitImageLibraries(Boot->CoreImageHandle(), Boot->SystemTable());
    mSmmCommunication = nullptr;  // module state of the linked driver code, fresh per boot
    if (RunPlatformHandlers) {
      EXPECT_EQ(Boot->RunImage("SmmHandlers"), EFI_SUCCESS);
    }
  }

  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table() {
    VOID *Found = nullptr;
    for (UINTN Index = 0; Index < Boot->SystemTable()->NumberOfTableEntries; Index++) {
      EFI_CONFIGURATION_TABLE &Entry = Boot->SystemTable()->ConfigurationTable[Index];
      if (EmuGuidEqual(Entry.VendorGuid, gEdkiiPiSmmCommunicationRegionTableGuid)) {
        Found = Entry.VendorTable;
      }
    }
    return static_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(Found);
  }
  EFI_MEMORY_DESCRIPTOR *Descriptor(UINT32 Index) { return SMM_REGION_DESCRIPTOR(Table(), Index); }
  std::vector<UINT32> Types() {
    std::vector<UINT32> Result;
    for (UINT32 Index = 0; Table() != nullptr && Index < Table()->NumberOfEntries; Index++) {
      Result.push_back(Descriptor(Index)->Type);
    }
    return Result;
  }

  template <class T> T *Locate(const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    return Boot->BootServices()->LocateProtocol((EFI_GUID *)&Guid, nullptr, &Interface) == EFI_SUCCESS
               ? static_cast<T *>(Interface)
               : nullptr;
  }

  std::unique_ptr<EMU_MACHINE> Machine;
  std::unique_ptr<EMU_BOOT> Boot;
};

// A handler registered in tests: records each message and lets the test write the reply.
class SMM_RECORDER {
public:
  SMM_RECORDER(SMM_BOOT &Boot, const EFI_GUID &Type) : mBoot(Boot) {
    mActive = this;
    auto *Registry = Boot.Locate<SMM_HANDLER_REGISTRY_PROTOCOL>(gSmmHandlerRegistryProtocolGuid);
    EXPECT_NE(Registry, nullptr);
    if (Registry != nullptr) {
      EXPECT_EQ(Registry->Register(Handle, &Type, &mDispatchHandle), EFI_SUCCESS);
    }
  }
  ~SMM_RECORDER() { mActive = nullptr; }

  std::vector<SMM_SEEN> Seen;
  std::function<void(UINT8 *Message, UINTN Size)> Reply;

private:
  static EFI_STATUS EFIAPI Handle(IN EFI_HANDLE, IN CONST VOID *, IN OUT VOID *CommBuffer, IN OUT UINTN *Size) {
    SMM_RECORDER *Self = mActive;
    SMM_SEEN One;
    auto *Bytes = static_cast<UINT8 *>(CommBuffer);
    One.Message.assign(Bytes, Bytes + *Size);
    auto *Table = Self->mBoot.Table();
    for (UINT32 Index = 0; Index < Table->NumberOfEntries; Index++) {
      EFI_MEMORY_DESCRIPTOR *D = SMM_REGION_DESCRIPTOR(Table, Index);
      One.Types.push_back(D->Type);
      One.Attributes.push_back(D->Attribute);
    }
    auto Holder = [&](UINT64 Address) {
      for (UINT32 Index = 0; Index < Table->NumberOfEntries; Index++) {
        EFI_MEMORY_DESCRIPTOR *D = SMM_REGION_DESCRIPTOR(Table, Index);
        if (D->NumberOfPages != 0 && Address >= D->PhysicalStart &&
            Address < D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE) {
          return (size_t)Index;
        }
      }
      return ~size_t(0);
    };
    One.HeaderDescriptor = Holder((UINT64)(UINTN)CommBuffer);
    if (*Size == sizeof(MANUFACTURING_WRITE_REQUEST)) {
      std::memcpy(&One.DataAddress, Bytes + 8, 8);
      One.DataDescriptor = Holder(One.DataAddress);
      if (One.DataDescriptor != ~size_t(0)) {
        EFI_MEMORY_DESCRIPTOR *D = SMM_REGION_DESCRIPTOR(Table, One.DataDescriptor);
        auto *Text = (const CHAR16 *)(UINTN)One.DataAddress;
        size_t Max = (D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE - One.DataAddress) / 2;
        for (size_t Index = 0; Index < Max && Text[Index] != 0; Index++) {
          One.Data.push_back(Text[Index]);
        }
      }
    }
    Self->Seen.push_back(One);
    if (Self->Reply) {
      Self->Reply(Bytes, *Size);
    }
    return EFI_SUCCESS;
  }

  static inline SMM_RECORDER *mActive = nullptr;
  SMM_BOOT &mBoot;
  EFI_HANDLE mDispatchHandle = nullptr;
};

inline EFI_STATUS ReplyStatus(UINT8 *Message, EFI_STATUS Status) {
  std::memcpy(Message + OFFSET_OF(MANUFACTURING_WRITE_REQUEST, Status), &Status, sizeof(Status));
  return Status;
}
