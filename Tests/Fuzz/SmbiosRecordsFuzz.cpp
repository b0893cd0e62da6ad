// SmbiosRecords over fuzzed machine-identity variables: DZ_MUD, DZ_TAGS, FactoryConfig, BuildId
// and E83D2AA9 are set from the input, then the platform and the driver boot on the emulated
// machine (default profile) and its records are read back.
//
// Input: entries of [variable index][storage][UINT16 length, little-endian][length bytes];
// storage 0: NV+BS+RT, 1: NV+BS (no runtime access), 2: NV+RT (no boot-service access),
// 3: deleted; an empty entry deletes too, as SetVariable with no data does. A variable no entry
// names keeps what the machine has; a later entry wins.
#include "Emulator.h"
#include "SmbiosTable.h"

#include <Guid/MachineIdentity.h>
#include <Guid/SetupVariable.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct IDENTITY_VARIABLE {
  const char16_t *Name;
  const EFI_GUID *Guid;
};
const IDENTITY_VARIABLE kVariables[] = {
    {MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gManufacturingVariableGuid},
    {ASSET_TAGS_VARIABLE_NAME, &gSetupVariableGuid},
    {FACTORY_CONFIG_VARIABLE_NAME, &gManufacturingVariableGuid},
    {BUILD_ID_VARIABLE_NAME, &gManufacturingVariableGuid},
    {SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, &gManufacturingVariableGuid},
};
constexpr size_t kVariableCount = sizeof(kVariables) / sizeof(kVariables[0]);
const UINT32 kStorage[] = {
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS,
};

}  // namespace

// The images must load: without them every input would pass without running the driver.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  for (const char *Image : {"PlatformServices", "SmbiosRecords"}) {
    EFI_STATUS Status = Boot->RunImage(Image);
    if (Status != EFI_SUCCESS) {
      std::fprintf(stderr, "%s from %s: %s\n", Image, EmuImageDirectory().c_str(), EmuStatusToString(Status).c_str());
      std::exit(1);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  EMU_VARIABLE_STORE &Store = Machine->Variables();
  for (size_t Pos = 0; Pos + 4 <= Size;) {
    const IDENTITY_VARIABLE &Variable = kVariables[Data[Pos] % kVariableCount];
    UINT8 Storage = Data[Pos + 1] % 4;
    size_t Length = (size_t)Data[Pos + 2] | (size_t)Data[Pos + 3] << 8;
    Pos += 4;
    Length = std::min(Length, Size - Pos);
    if (Storage == 3 || Length == 0) {
      Store.Remove(Variable.Name, *Variable.Guid);
    } else {
      Store.Put(EMU_VARIABLE{Variable.Name, *Variable.Guid, kStorage[Storage],
                             std::vector<UINT8>(Data + Pos, Data + Pos + Length)});
    }
    Pos += Length;
  }

  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  (void)Boot->RunImage("PlatformServices");
  (void)Boot->RunImage("SmbiosRecords");
  if (Boot->Running()) {
    EMU_SMBIOS_TABLE *Table = EmuSmbiosTable(*Boot);
    if (Table == nullptr) {
      __builtin_trap();
    }
    for (const auto &Record : Table->Records()) {
      (void)Record->Strings();
    }
    (void)EmuSmbiosShowText(*Table);
  }
  Boot->End();
  return 0;
}
