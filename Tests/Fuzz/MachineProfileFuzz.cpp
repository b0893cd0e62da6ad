// The machine-profile loader on fuzzed JSON: the machine's own keys (CPUID, MSRs, CMOS,
// physical memory, clock), then the SMBIOS records and the firmware identification block the
// SMBIOS component takes from it, its records added to a table and shown. A rejected profile
// is the documented std::runtime_error.
#include "Emulator.h"
#include "SmbiosTable.h"

#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  EMU_MACHINE_CONFIG Config;
  Config.ProfileJson.assign(reinterpret_cast<const char *>(Data), Size);
  if (Config.ProfileJson.empty()) {
    return 0;  // empty text selects the built-in profile
  }
  try {
    std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create(Config);
    UINT32 Registers[4];
    Machine->Cpuid(0, 0, Registers);
    Machine->Cpuid(1, 0, Registers);
    (void)Machine->Now();
    std::vector<SMBIOS_HANDLE> Handles;
    std::vector<std::vector<UINT8>> Records = EmuSmbiosProfileRecords(Machine->Profile(), Handles);
    // Into a table as the SMBIOS component adds them at boot.
    EMU_SMBIOS_TABLE Table(nullptr);
    for (size_t Index = 0; Index < Records.size() && Index < Handles.size(); Index++) {
      SMBIOS_HANDLE Handle = Handles[Index];
      (void)Table.Add(nullptr, &Handle, reinterpret_cast<SMBIOS_STRUCTURE *>(Records[Index].data()));
    }
    (void)EmuSmbiosShowText(Table);
    (void)EmuFirmwareIdBlock(Machine->Profile());
  } catch (const std::runtime_error &) {
  }
  return 0;
}
