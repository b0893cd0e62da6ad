// The emulated graphics output: the modes a profile gives the console, and the state of a boot's
// graphics output for tests (which mode is set, every SetMode in order).
#pragma once
#include "Emulator.h"

#include <Uefi/Protocol/GraphicsOutput.h>

#include <nlohmann/json.hpp>

#include <vector>

struct EMU_GRAPHICS_MODE {
  UINT32 Width;
  UINT32 Height;
};

// The profile's "graphicsModes": [[width, height], ...], mode numbers in list order. Absent:
// the one mode 1024x768; an empty list: no graphics output on the console at all.
// EMU_PROFILE_ERROR for a malformed list (sizes 1..16384, each size once).
std::vector<EMU_GRAPHICS_MODE> EmuGraphicsModes(const nlohmann::json &Profile);

struct EMU_GRAPHICS_STATE {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;  // first: the interface pointer finds the state
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
  std::vector<EMU_GRAPHICS_MODE> Modes;
  std::vector<UINT32> SetModeCalls;  // every SetMode that succeeded, in order
};

// The graphics output of the running boot; NULL when its console has none.
EMU_GRAPHICS_STATE *EmuGraphicsOf(EMU_BOOT &Boot);
