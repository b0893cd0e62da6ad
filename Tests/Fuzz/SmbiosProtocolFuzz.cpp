// The emulator's EFI_SMBIOS_PROTOCOL driven by a fuzzed sequence of calls. Every record handed
// to Add is a well-formed buffer as a caller's would be: its fuzzed bytes, zero-padded past the
// formatted area, ending in a double NUL.
//
// Input: operations back to back, each an opcode byte (taken modulo 5) and its operands:
//   0 Add           [handle mode][UINT16 handle][producer][UINT16 length][length record bytes]
//   1 UpdateString  [handle mode][UINT16 handle][string number][length][length characters]
//   2 Remove        [handle mode][UINT16 handle]
//   3 GetNext walk  [type]        every record of one type
//   4 GetNext walk                every record
// Handle mode 0: SMBIOS_HANDLE_PI_RESERVED (Add assigns one); 1: a handle added earlier
// (the UINT16 picks which); otherwise the UINT16 as given.
// UINT16 values are little-endian; operands past the end read as zero.
#include "FuzzInput.h"
#include "Emulator.h"
#include "SmbiosTable.h"

#include <string>
#include <vector>

namespace {

int mProducerA, mProducerB;

// Walks the table with GetNext (all types or one) and checks each record it hands out.
void Walk(EFI_SMBIOS_PROTOCOL *Smbios, const UINT8 *Type) {
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  EFI_HANDLE Producer = nullptr;
  for (unsigned Steps = 0; Smbios->GetNext(Smbios, &Handle, const_cast<UINT8 *>(Type), &Record, &Producer) == EFI_SUCCESS;
       Steps++) {
    if (Steps > 0x10000 || Record == nullptr || Record->Handle != Handle || (Type != nullptr && Record->Type != *Type)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_INPUT In{Data, Size};
  EMU_SMBIOS_TABLE Table(nullptr);
  EFI_SMBIOS_PROTOCOL *Smbios = Table.Protocol();
  std::vector<EFI_SMBIOS_HANDLE> Added;
  auto Handle = [&](uint8_t Mode) -> EFI_SMBIOS_HANDLE {
    uint16_t Value = In.U16();
    if (Mode == 0) {
      return SMBIOS_HANDLE_PI_RESERVED;
    }
    if (Mode == 1 && !Added.empty()) {
      return Added[Value % Added.size()];
    }
    return Value;
  };
  while (In.More()) {
    switch (In.U8() % 5) {
    case 0: {
      EFI_SMBIOS_HANDLE Assigned = Handle(In.U8());
      uint8_t Producer = In.U8() % 3;
      std::vector<UINT8> Record = In.Bytes(In.U16());
      size_t Formatted = Record.size() > 1 ? Record[1] : 0;
      if (Record.size() < Formatted) {
        Record.resize(Formatted, 0);
      }
      Record.push_back(0);
      Record.push_back(0);
      if (Smbios->Add(Smbios, Producer == 0 ? nullptr : Producer == 1 ? &mProducerA : &mProducerB, &Assigned,
                      reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Record.data())) == EFI_SUCCESS) {
        Added.push_back(Assigned);
      }
      break;
    }
    case 1: {
      EFI_SMBIOS_HANDLE Target = Handle(In.U8());
      UINTN Number = In.U8();
      std::vector<uint8_t> Text = In.Bytes(In.U8());
      Text.push_back(0);
      (void)Smbios->UpdateString(Smbios, &Target, &Number, reinterpret_cast<CHAR8 *>(Text.data()));
      break;
    }
    case 2:
      (void)Smbios->Remove(Smbios, Handle(In.U8()));
      break;
    case 3: {
      UINT8 Type = In.U8();
      Walk(Smbios, &Type);
      break;
    }
    default:
      Walk(Smbios, nullptr);
      break;
    }
  }
  Walk(Smbios, nullptr);
  (void)EmuSmbiosShowText(Table);
  (void)Table.DumpImage();
  return 0;
}
