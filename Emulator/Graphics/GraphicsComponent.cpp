// Graphics output on the console-out handle. There is no frame buffer: the modes, the current
// mode and the mode switches are what the firmware can see and tests check. A mode switch
// clears the text screen, as a real console does when its resolution changes.
#include "EmuGraphics.h"
#include "EmuInternal.h"

#include <cstring>

namespace {

// Gives a boot's console a graphics output whose mode list comes from the profile. InstallGraphics
// parses the list, attaches one EMU_GRAPHICS_STATE to the boot under this key and installs the
// protocol inside it. QueryMode and SetMode get from the interface pointer back to that state,
// while EmuGraphicsOf finds the same state by key. The profile check and the installation share
// one parser, EmuGraphicsModes.
const char kAttachmentKey[] = "Graphics";

void FillInfo(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info, const EMU_GRAPHICS_MODE &Mode) {
  std::memset(&Info, 0, sizeof(Info));
  Info.Version = 0;
  Info.HorizontalResolution = Mode.Width;
  Info.VerticalResolution = Mode.Height;
  // Tells firmware that there is no linear frame buffer it may address.
  Info.PixelFormat = PixelBltOnly;
  Info.PixelsPerScanLine = Mode.Width;
}

// Valid only for the Protocol member of a state, whose address is also that of the state.
EMU_GRAPHICS_STATE &StateOf(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<EMU_GRAPHICS_STATE *>(This); }

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (This == nullptr || SizeOfInfo == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_GRAPHICS_STATE &S = StateOf(This);
  if (ModeNumber >= S.Modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  // The information is returned in pool memory of the running boot, which the caller frees. The
  // out parameters are written only after the allocation has succeeded.
  EFI_STATUS Status = EmuActive().BootServices.AllocatePool(EfiBootServicesData, sizeof(**Info), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FillInfo(*static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer), S.Modes[ModeNumber]);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  *SizeOfInfo = sizeof(**Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_GRAPHICS_STATE &S = StateOf(This);
  if (ModeNumber >= S.Modes.size()) {
    // A bad mode number is EFI_UNSUPPORTED here but EFI_INVALID_PARAMETER in QueryMode.
    return EFI_UNSUPPORTED;
  }
  // Info is rewritten in place, so the pointer to it in Mode stays right across switches. Setting
  // the current mode again is recorded and logged like a change.
  S.Mode.Mode = ModeNumber;
  FillInfo(S.Info, S.Modes[ModeNumber]);
  S.SetModeCalls.push_back(ModeNumber);
  EMU_BOOT_STATE &Boot = EmuActive();
  Boot.Log.Add(EMU_LOG_KIND::Note, "graphics mode " + std::to_string(ModeNumber) + " (" +
                                       std::to_string(S.Modes[ModeNumber].Width) + "x" +
                                       std::to_string(S.Modes[ModeNumber].Height) + ")");
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = Boot.SystemTable.ConOut;
  if (ConOut != nullptr) {
    (VOID)ConOut->ClearScreen(ConOut);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *, EFI_GRAPHICS_OUTPUT_BLT_OPERATION,
                      UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN) {
  return EFI_UNSUPPORTED;  // no frame buffer
}

void InstallGraphics(EMU_BOOT &Boot) {
  std::vector<EMU_GRAPHICS_MODE> Modes = EmuGraphicsModes(Boot.Machine().Profile());
  EFI_HANDLE Console = Boot.SystemTable()->ConsoleOutHandle;
  if (Modes.empty() || Console == nullptr) {
    return;
  }
  // The state is filled in after it is attached, in its final place, because Protocol and Mode
  // hold pointers to its own members. A copy of the struct would still point into the original.
  auto &S = Boot.Attach(kAttachmentKey, std::make_shared<EMU_GRAPHICS_STATE>());
  static_assert(offsetof(EMU_GRAPHICS_STATE, Protocol) == 0);
  S.Modes = std::move(Modes);
  S.Protocol = {QueryMode, SetMode, Blt, &S.Mode};
  S.Mode.MaxMode = (UINT32)S.Modes.size();
  S.Mode.Mode = 0;
  // Mode 0 is current from the start without a SetMode call, so SetModeCalls begins empty.
  FillInfo(S.Info, S.Modes[0]);
  S.Mode.Info = &S.Info;
  S.Mode.SizeOfInfo = sizeof(S.Info);
  S.Mode.FrameBufferBase = 0;
  S.Mode.FrameBufferSize = 0;
  Boot.BootServices()->InstallProtocolInterface(&Console, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &S.Protocol);
}

const bool mRegistered = EmuRegisterBootComponent("Graphics", InstallGraphics);
// Wraps the bare value under its key again, so the check raises the same errors, with the same
// paths, as the parse at boot. The modes themselves are discarded.
const bool mProfileKey = EmuRegisterProfileKey("graphicsModes", [](const nlohmann::json &Value) {
  (VOID)EmuGraphicsModes(nlohmann::json{{"graphicsModes", Value}});
});

}  // namespace

std::vector<EMU_GRAPHICS_MODE> EmuGraphicsModes(const nlohmann::json &Profile) {
  if (!Profile.is_object() || !Profile.contains("graphicsModes")) {
    return {{1024, 768}};
  }
  const nlohmann::json &List = Profile["graphicsModes"];
  if (!List.is_array()) {
    throw EMU_PROFILE_ERROR("/graphicsModes", "\"/graphicsModes\": must be an array of [width, height]");
  }
  std::vector<EMU_GRAPHICS_MODE> Modes;
  for (size_t Index = 0; Index < List.size(); Index++) {
    // Errors carry the place of the entry: a third entry of [0, 768] is reported at
    // "/graphicsModes/2".
    const std::string Pointer = "/graphicsModes/" + std::to_string(Index);
    const nlohmann::json &Entry = List[Index];
    if (!Entry.is_array() || Entry.size() != 2) {
      throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": must be [width, height]");
    }
    // Kept in 64 bits until the range check, so a huge number cannot be cut down to one that
    // passes.
    UINT64 Width = EmuProfileNumber(Entry[0], Pointer + "/0");
    UINT64 Height = EmuProfileNumber(Entry[1], Pointer + "/1");
    if (Width < 1 || Width > 16384 || Height < 1 || Height > 16384) {
      throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": out of range (1..16384)");
    }
    for (const EMU_GRAPHICS_MODE &Earlier : Modes) {
      if (Earlier.Width == Width && Earlier.Height == Height) {
        throw EMU_PROFILE_ERROR(Pointer, "\"" + Pointer + "\": repeats an earlier mode");
      }
    }
    Modes.push_back({(UINT32)Width, (UINT32)Height});
  }
  return Modes;
}

EMU_GRAPHICS_STATE *EmuGraphicsOf(EMU_BOOT &Boot) { return Boot.Find<EMU_GRAPHICS_STATE>(kAttachmentKey); }
