// SMM communication of the emulated machine: EFI_SMM_COMMUNICATION_PROTOCOL, the SMM
// communication region table (a configuration table) and the handler registry that platform
// images register their SMM handlers with. A message is dispatched by its HeaderGuid to the
// handler registered for that GUID, as an SMM core dispatches root MMI handlers.
//
// Profile key "smm" (every member optional):
//   {
//     "communication": true,          // false: no SMM at all (no protocol, registry or table)
//     "regionTable": {                // null: the protocol without a region table
//       "version": 1,
//       "descriptorSize": 40,         // 40 to 256, a multiple of 8
//       "descriptors": [              // 1 to 64; absent: four free one-page buffers
//         {"type": 7, "pages": 1, "attribute": 0}   // type: EFI_MEMORY_TYPE, pages 0 to 256
//       ]
//     },
//     "clearPasswordJumper": "fitted" // "none" (no jumper header), "fitted", "removed"
//   }
// The buffers are host memory whose addresses stand for physical ones. Communicate answers
// EFI_ACCESS_DENIED for a buffer outside the region's descriptors (as published),
// EFI_BAD_BUFFER_SIZE when the message runs past its descriptor, EFI_NOT_FOUND when no handler
// is registered for the HeaderGuid, else EFI_SUCCESS after the handler ran.
#pragma once
#include "Emulator.h"

#include <Uefi/Guid/PiSmmCommunicationRegionTable.h>
#include <Uefi/Protocol/SmmCommunication.h>

#include <vector>

struct EMU_SMM_DESCRIPTOR_SETTING {
  UINT32 Type = EfiConventionalMemory;
  UINT64 Pages = 1;
  UINT64 Attribute = 0;
};

struct EMU_SMM_PROFILE {
  bool Communication = true;
  bool RegionTable = true;
  UINT32 Version = EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_REVISION;
  UINT32 DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  std::vector<EMU_SMM_DESCRIPTOR_SETTING> Descriptors;
  UINT8 BoardStraps = 0;  // BOARD_STRAP_PORT value (Platform/BoardStraps.h)
};

// The "smm" section of a machine profile; EMU_PROFILE_ERROR when it is unusable.
EMU_SMM_PROFILE EmuSmmProfile(const nlohmann::json &Profile);

struct EMU_SMM_STATE;
// The SMM side of the running boot; NULL when the profile has no SMM communication.
EMU_SMM_STATE *EmuSmm(EMU_BOOT &Boot);
// The region table as published (the setup driver marks descriptors in it); NULL without one.
EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *EmuSmmRegionTable(EMU_BOOT &Boot);
// Messages handed to a handler in this boot.
unsigned EmuSmmDispatchCount(EMU_BOOT &Boot);
