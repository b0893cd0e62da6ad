// Shared helpers of the SMBIOS tests: a machine with the platform and the records driver, seeded
// variables, and the records the driver added.
#pragma once

#include "Emulator.h"
#include "SmbiosTable.h"

#include <Guid/MachineIdentity.h>
#include <Guid/PlatformTokenSpace.h>
#include <Uefi/Protocol/Pcd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct PARSED_RECORD {
  UINT8 Type;
  std::vector<UINT8> Bytes;  // the whole record
  std::vector<std::string> Strings;
  UINT8 U8(size_t Offset) const { return Bytes.at(Offset); }
  UINT16 U16(size_t Offset) const { return (UINT16)(Bytes.at(Offset) | Bytes.at(Offset + 1) << 8); }
  UINT32 U32(size_t Offset) const { return (UINT32)U16(Offset) | (UINT32)U16(Offset + 2) << 16; }
  UINT64 U64(size_t Offset) const { return (UINT64)U32(Offset) | (UINT64)U32(Offset + 4) << 32; }
  // The text of the string whose number is at Offset; "" for none or a missing one.
  std::string StringAt(size_t Offset) const {
    UINT8 Number = U8(Offset);
    return Number != 0 && Number <= Strings.size() ? Strings[Number - 1] : "";
  }
};

// A DZ_MUD image with the given text fields (UTF-8, ASCII expected) and UUID bytes.
struct MUD_FIELDS {
  std::u16string Serial, Sku, Family, BoardCt, Product;
  std::vector<UINT8> Uuid = std::vector<UINT8>(16, 0xFF);
};
std::vector<UINT8> MakeMud(const MUD_FIELDS &Fields);
std::vector<UINT8> Utf16Bytes(const std::u16string &Text, size_t Size);  // zero-padded to Size

class SMBIOS_MACHINE {
public:
  explicit SMBIOS_MACHINE(const std::string &ProfileJson = "");
  EMU_MACHINE &Machine() { return *mMachine; }
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<UINT8> &Data,
                   UINT32 Attributes = kNvBsRt);
  const EMU_VARIABLE *Variable(const std::u16string &Name, const EFI_GUID &Guid);

  // Starts a boot, runs BeforePlatform, PlatformServices, BeforeDriver, then SmbiosRecords.
  // Returns the driver's status; the boot stays open for inspection.
  EFI_STATUS Boot(const std::function<void(EMU_BOOT &)> &BeforeDriver = nullptr,
                  const std::function<void(EMU_BOOT &)> &BeforePlatform = nullptr);
  EMU_BOOT &Current() { return *mBoot; }
  void EndBoot() { mBoot.reset(); }
  // Records added by an image (producer set), in table order.
  std::vector<PARSED_RECORD> DriverRecords();
  const PARSED_RECORD *Find(UINT8 Type);
  // The platform's PCD store.
  EFI_PCD_PROTOCOL *Pcd();
  UINTN PoolBlocksBeforeDriver() const { return mPoolBefore; }

private:
  std::unique_ptr<EMU_MACHINE> mMachine;
  std::unique_ptr<EMU_BOOT> mBoot;
  std::vector<PARSED_RECORD> mRecords;
  UINTN mPoolBefore = 0;
};

// What a shell command prints on stdout ("" when it cannot be started).
std::string ShellOutput(const std::string &Command);

// A profile with the given firmware identification block (JSON object text, or "null").
std::string ProfileWithFirmwareIdBlock(const std::string &BlockJson);
