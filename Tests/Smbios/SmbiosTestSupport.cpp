/*
 * Drives an emulated machine for the SMBIOS tests: it seeds identity data and variables, starts a
 * boot, runs the platform and records images, and hands back the records the driver added. Boot
 * has to come before the calls that read records or protocols, since those work on the current
 * boot. The machine outlives its boots, so variables are set on the machine, while the parsed
 * records belong to one boot. The byte helpers build data in the form SetVariable takes.
 */
#include "SmbiosTestSupport.h"

#include <array>
#include <cstdio>

#include <Guid/SetupVariable.h>

#include <cstring>
#include <gtest/gtest.h>

// Writes the low byte first and cuts text that does not fit, so text that fills Size has no
// terminator. With Size 3, u"AB" gives 41 00 00, because B would need byte 3.
std::vector<UINT8> Utf16Bytes(const std::u16string &Text, size_t Size) {
  std::vector<UINT8> Bytes(Size, 0);
  for (size_t Index = 0; Index < Text.size() && Index * 2 + 1 < Size; Index++) {
    Bytes[Index * 2] = (UINT8)(Text[Index] & 0xFF);
    Bytes[Index * 2 + 1] = (UINT8)(Text[Index] >> 8);
  }
  return Bytes;
}

std::vector<UINT8> MakeMud(const MUD_FIELDS &Fields) {
  std::vector<UINT8> Mud(sizeof(MACHINE_UNIQUE_DATA), 0);
  auto Put = [&](size_t Offset, size_t Size, const std::u16string &Text) {
    std::vector<UINT8> Bytes = Utf16Bytes(Text, Size);
    std::memcpy(Mud.data() + Offset, Bytes.data(), Size);
  };
  // Sizes are in bytes: 66 holds 32 characters and a terminator.
  Put(offsetof(MACHINE_UNIQUE_DATA, SerialNumber), 66, Fields.Serial);
  Put(offsetof(MACHINE_UNIQUE_DATA, SkuNumber), 98, Fields.Sku);
  Put(offsetof(MACHINE_UNIQUE_DATA, ProductFamily), 98, Fields.Family);
  Put(offsetof(MACHINE_UNIQUE_DATA, SystemBoardCtNumber), 30, Fields.BoardCt);
  Put(offsetof(MACHINE_UNIQUE_DATA, ProductName), 82, Fields.Product);
  std::memcpy(Mud.data() + offsetof(MACHINE_UNIQUE_DATA, Uuid), Fields.Uuid.data(), 16);
  return Mud;
}

SMBIOS_MACHINE::SMBIOS_MACHINE(const std::string &ProfileJson) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson = ProfileJson;
  mMachine = EMU_MACHINE::Create(Config);
}

void SMBIOS_MACHINE::SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<UINT8> &Data,
                                 UINT32 Attributes) {
  mMachine->Variables().Put(EMU_VARIABLE{Name, Guid, Attributes, Data});
}

const EMU_VARIABLE *SMBIOS_MACHINE::Variable(const std::u16string &Name, const EFI_GUID &Guid) {
  return mMachine->Variables().Find(Name, Guid);
}

EFI_STATUS SMBIOS_MACHINE::Boot(const std::function<void(EMU_BOOT &)> &BeforeDriver,
                                const std::function<void(EMU_BOOT &)> &BeforePlatform) {
  // The old boot is destroyed before StartBoot runs; assignment alone would keep it alive until
  // the new one existed. Clearing the records stops Find from answering with those of the last
  // boot.
  mBoot.reset();
  mRecords.clear();
  mBoot = mMachine->StartBoot();
  if (BeforePlatform) {
    EXPECT_TRUE(mBoot->Call([&] { BeforePlatform(*mBoot); }));
  }
  EXPECT_EQ(mBoot->RunImage("PlatformServices"), EFI_SUCCESS);
  if (BeforeDriver) {
    EXPECT_TRUE(mBoot->Call([&] { BeforeDriver(*mBoot); }));
  }
  // Taken after BeforeDriver, so blocks still held by the hook are part of the baseline and not
  // counted against the driver.
  mPoolBefore = mBoot->Allocations().PoolCount;
  return mBoot->RunImage("SmbiosRecords");
}

std::vector<PARSED_RECORD> SMBIOS_MACHINE::DriverRecords() {
  std::vector<PARSED_RECORD> Result;
  EMU_SMBIOS_TABLE *Table = EmuSmbiosTable(*mBoot);
  if (Table == nullptr) {
    ADD_FAILURE() << "no SMBIOS table";
    return Result;
  }
  for (const auto &Record : Table->Records()) {
    if (Record->Producer != nullptr) {
      Result.push_back(PARSED_RECORD{Record->Type(), Record->Bytes, Record->Strings()});
    }
  }
  mRecords = Result;
  return Result;
}

const PARSED_RECORD *SMBIOS_MACHINE::Find(UINT8 Type) {
  // Parses when nothing is cached yet. A later DriverRecords or Boot replaces the cache, which
  // invalidates pointers returned earlier.
  if (mRecords.empty()) {
    DriverRecords();
  }
  for (const auto &Record : mRecords) {
    if (Record.Type == Type) {
      return &Record;
    }
  }
  ADD_FAILURE() << "no record of type " << (int)Type;
  return nullptr;
}

EFI_PCD_PROTOCOL *SMBIOS_MACHINE::Pcd() {
  VOID *Interface = nullptr;
  EXPECT_EQ(mBoot->BootServices()->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  return static_cast<EFI_PCD_PROTOCOL *>(Interface);
}

std::string ProfileWithFirmwareIdBlock(const std::string &BlockJson) {
  return "{\"name\": \"test\", \"firmwareIdBlock\": " + BlockJson + "}";
}

std::string ShellOutput(const std::string &Command) {
  std::string Output;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Output;
  }
  std::array<char, 4096> Buffer;
  size_t Read;
  while ((Read = fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0) {
    Output.append(Buffer.data(), Read);
  }
  pclose(Pipe);
  return Output;
}
