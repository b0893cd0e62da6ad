// The emulator's SMBIOS table: EFI_SMBIOS_PROTOCOL over a list of records, the SMBIOS 3.x entry
// point published as a configuration table, the records of the machine profile, and the
// exports of `setup-emu smbios`.
#pragma once

#include "Emulator.h"

#include <Uefi/IndustryStandard/SmBios.h>
#include <Uefi/Protocol/Smbios.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

struct EMU_SMBIOS_RECORD {
  SMBIOS_HANDLE Handle;
  EFI_HANDLE Producer;
  std::vector<UINT8> Bytes;  // formatted area, strings, double NUL
  UINT8 Type() const { return Bytes[0]; }
  UINT8 Length() const { return Bytes[1]; }
  std::vector<std::string> Strings() const;
};

class EMU_SMBIOS_TABLE {
public:
  static constexpr UINT8 kMajorVersion = 3;
  static constexpr UINT8 kMinorVersion = 2;
  // The largest record accepted (formatted area and strings).
  static constexpr size_t kMaxRecordSize = 0x10000;

  explicit EMU_SMBIOS_TABLE(EFI_BOOT_SERVICES *BootServices);
  EMU_SMBIOS_TABLE(const EMU_SMBIOS_TABLE &) = delete;
  EMU_SMBIOS_TABLE &operator=(const EMU_SMBIOS_TABLE &) = delete;

  EFI_SMBIOS_PROTOCOL *Protocol() { return &mProtocol.Protocol; }

  // The protocol's operations, also used directly by host code.
  EFI_STATUS Add(EFI_HANDLE Producer, SMBIOS_HANDLE *Handle, const SMBIOS_STRUCTURE *Record);
  EFI_STATUS UpdateString(SMBIOS_HANDLE Handle, UINTN StringNumber, const CHAR8 *String);
  EFI_STATUS Remove(SMBIOS_HANDLE Handle);
  EFI_STATUS GetNext(SMBIOS_HANDLE *Handle, const UINT8 *Type, SMBIOS_STRUCTURE **Record, EFI_HANDLE *Producer);

  const std::vector<std::unique_ptr<EMU_SMBIOS_RECORD>> &Records() const { return mRecords; }
  // The table as published: every record, then the end-of-table record.
  const std::vector<UINT8> &TableBytes() const { return mTable; }
  const SMBIOS_TABLE_3_0_ENTRY_POINT &EntryPoint() const { return mEntryPoint; }
  // A file `dmidecode --from-dump` reads: the entry point at offset 0 with the table address
  // set to 32, the table at offset 32.
  std::vector<UINT8> DumpImage() const;

private:
  struct PROTOCOL_BLOCK {
    EFI_SMBIOS_PROTOCOL Protocol;  // first, so the interface pointer leads back to the table
    EMU_SMBIOS_TABLE *Table;
  };
  EMU_SMBIOS_RECORD *Find(SMBIOS_HANDLE Handle);
  void Publish();  // rebuilds the table bytes and the entry point, installs the configuration table

  EFI_BOOT_SERVICES *mBootServices;
  PROTOCOL_BLOCK mProtocol;
  std::vector<std::unique_ptr<EMU_SMBIOS_RECORD>> mRecords;  // in the order added
  std::vector<UINT8> mTable;
  SMBIOS_TABLE_3_0_ENTRY_POINT mEntryPoint{};
  bool mTableInstalled = false;
};

// The SMBIOS table of a boot (NULL when the component is not installed).
EMU_SMBIOS_TABLE *EmuSmbiosTable(EMU_BOOT &Boot);

// Profile: the records other platform drivers would add ("smbios": {"records": [...]}; the
// built-in set of a two-battery notebook when the profile has no "smbios" key) and the
// firmware identification block ("firmwareIdBlock": {...}, null for none; a built-in block
// when absent). Records are objects {"type": N, "handle": H (optional), FIELD: value, ...,
// "strings": [...] for types 11 and 13}; FIELD names are those of the SMBIOS_TABLE_TYPEn
// structures; string fields take text (empty: string number 0) or a
// JSON number, stored as the string number itself. Throws std::runtime_error on a bad record.
std::vector<std::vector<UINT8>> EmuSmbiosProfileRecords(const nlohmann::json &Profile,
                                                        std::vector<SMBIOS_HANDLE> &Handles);
// The block's bytes from offset 0 of FIRMWARE_ID_BLOCK_ADDRESS, or empty for none.
std::vector<UINT8> EmuFirmwareIdBlock(const nlohmann::json &Profile);
// The built-in profile parts, as JSON text.
extern const char *const gEmuSmbiosDefaultRecordsJson;
extern const char *const gEmuFirmwareIdBlockDefaultJson;

// `setup-emu smbios show`: the records decoded as dmidecode decodes them (names of
// enumerated values, flags by name, sizes with units); only the Types given, all when empty.
std::string EmuSmbiosShowText(const EMU_SMBIOS_TABLE &Table, const std::set<UINT8> &Types = {});

// Profile: the factory identity block ("machineIdentity": {"serialNumber": TEXT, ..., "uuid":
// GUID or null, "factoryFlags": [bytes], ...}, MachineIdentityProfile.cpp), mapped at
// MACHINE_IDENTITY_BLOCK_ADDRESS; empty without the key. Throws EMU_PROFILE_ERROR on a bad value.
std::vector<UINT8> EmuMachineIdentityBlock(const nlohmann::json &Profile);
