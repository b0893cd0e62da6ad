// Host builds only: how the library's processor, port and flash access reach the emulator's
// machine model. The emulator hands each loaded image a bridge before its entry point runs.
#pragma once
#include <Uefi/UefiBaseType.h>

typedef struct {
  UINT8(EFIAPI *IoRead8)(IN UINT16 Port);
  VOID(EFIAPI *IoWrite8)(IN UINT16 Port, IN UINT8 Value);
  VOID(EFIAPI *Cpuid)(IN UINT32 Leaf, IN UINT32 SubLeaf, OUT UINT32 Registers[4]);
  // Returns FALSE when the MSR does not exist (real hardware would fault).
  BOOLEAN(EFIAPI *ReadMsr)(IN UINT32 Index, OUT UINT64 *Value);
  BOOLEAN(EFIAPI *WriteMsr)(IN UINT32 Index, IN UINT64 Value);
  // Copies Length bytes of the physical address space at Address; FALSE where nothing is mapped.
  BOOLEAN(EFIAPI *ReadPhysical)(IN UINT64 Address, OUT VOID *Buffer, IN UINTN Length);
  // The board's platform feature bytes: EFI_SUCCESS with Size bytes; EFI_NOT_FOUND when the
  // machine has no feature source; EFI_UNSUPPORTED when it leaves them to the platform defaults.
  EFI_STATUS(EFIAPI *ReadPlatformFeatures)(OUT UINT8 *Features, IN UINTN Size);
  // TRUE while the machine is in factory (manufacturing) mode.
  BOOLEAN(EFIAPI *FactoryMode)(VOID);
} HOST_MACHINE_BRIDGE;

#if defined(EFI_HOST_BUILD)
// Set by the emulator (each image copy has its own); NULL outside an emulated boot.
extern const HOST_MACHINE_BRIDGE *gHostMachineBridge;
UEFI_IMAGE_EXPORT VOID EFIAPI HostSetMachineBridge(IN CONST HOST_MACHINE_BRIDGE *Bridge);
#endif
