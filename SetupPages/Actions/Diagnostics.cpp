// The diagnostics application and the local-media firmware update, both outside this driver.
#include "Diagnostics.h"

#include <Guid/FirmwareFiles.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LocalFirmwareUpdate.h>
#include <Uefi/Protocol/GraphicsOutput.h>

// Runs the diagnostics application from the driver's own firmware volume and starts the platform's
// local-media update service. For diagnostics, the console is switched to its largest graphics
// mode, the image is loaded and started, and the earlier mode is put back once it returns. The
// graphics helpers look up the output on the console handle anew at each call, and a console
// without one doesn't stop the launch.
STATIC EFI_GRAPHICS_OUTPUT_PROTOCOL *ConsoleGraphicsOutput(VOID) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (gST->ConsoleOutHandle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop)) ||
      Gop == NULL || Gop->Mode == NULL) {
    return NULL;
  }
  return Gop;
}

BOOLEAN SetHighestGraphicsMode(OUT UINT32 *PreviousMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphicsOutput();
  if (Gop == NULL || Gop->Mode->MaxMode == 0) {
    return FALSE;
  }
  *PreviousMode = Gop->Mode->Mode;
  UINT32 BestMode = 0;
  UINT32 BestWidth = 0;
  UINT32 BestHeight = 0;
  BOOLEAN Found = FALSE;
  // Modes that can't be queried are skipped. Strict comparisons keep the first of equal modes:
  // given 1280x1024, 1920x1080 and 1920x1200 in that order, each replaces the one before, and a
  // second 1920x1200 would change nothing.
  for (UINT32 ModeNumber = 0; ModeNumber < Gop->Mode->MaxMode; ModeNumber++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    if (EFI_ERROR(Gop->QueryMode(Gop, ModeNumber, &InfoSize, &Info)) || Info == NULL) {
      continue;
    }
    if (!Found || Info->HorizontalResolution > BestWidth ||
        (Info->HorizontalResolution == BestWidth && Info->VerticalResolution > BestHeight)) {
      Found = TRUE;
      BestMode = ModeNumber;
      BestWidth = Info->HorizontalResolution;
      BestHeight = Info->VerticalResolution;
    }
    // QueryMode allocates the information block for its caller, so each one is freed inside the
    // loop.
    FreePool(Info);
  }
  if (Found && BestMode != Gop->Mode->Mode) {
    (VOID)Gop->SetMode(Gop, BestMode);
  }
  // TRUE means that *PreviousMode was filled in, not that the mode changed: it is also returned
  // when the best mode was already set or SetMode failed.
  return TRUE;
}

VOID RestoreGraphicsMode(IN UINT32 Mode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphicsOutput();
  // A mode number outside the current range is ignored, and setting the current mode again is
  // avoided because SetMode also clears the screen.
  if (Gop == NULL || Mode >= Gop->Mode->MaxMode || Gop->Mode->Mode == Mode) {
    return;
  }
  (VOID)Gop->SetMode(Gop, Mode);
}

EFI_STATUS LaunchDiagnosticsApplication(VOID) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Names the file by its GUID within a firmware volume; the volume itself comes from the device
  // handle this driver was loaded from.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH FileNode;
  FileNode.Header.Type = MEDIA_DEVICE_PATH;
  FileNode.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&FileNode.Header, sizeof(FileNode));
  FileNode.FvFileName = gSystemDiagnosticsAppFileGuid;

  // The volume's path, then the file; without a device path on the driver's device handle the
  // file node stands alone and the load fails, as it should for a driver not from a volume.
  EFI_DEVICE_PATH_PROTOCOL *FilePath =
      AppendDevicePathNode(DevicePathFromHandle(LoadedImage->DeviceHandle), &FileNode.Header);
  if (FilePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE ImageHandle = NULL;
  // With no source buffer, LoadImage reads the file through the device path. It can fail and still
  // return a handle, hence the unload below.
  Status = gBS->LoadImage(TRUE, gImageHandle, FilePath, NULL, 0, &ImageHandle);
  if (!EFI_ERROR(Status)) {
    Status = gBS->StartImage(ImageHandle, NULL, NULL);
  } else if (ImageHandle != NULL) {
    (VOID)gBS->UnloadImage(ImageHandle);  // loaded but refused (security)
  }
  // AppendDevicePathNode returned a new pool copy, which belongs to this function and is released
  // whether or not the launch worked.
  FreePool(FilePath);
  return Status;
}

EFI_STATUS RunSystemDiagnostics(VOID) {
  UINT32 SetupMode = 0;
  BOOLEAN Switched = SetHighestGraphicsMode(&SetupMode);
  (VOID)gST->ConOut->ClearScreen(gST->ConOut);
  EFI_STATUS Status = LaunchDiagnosticsApplication();
  // SetupMode holds a real mode number only when Switched is TRUE; otherwise it is just its
  // initial 0, which must not be applied.
  if (Switched) {
    RestoreGraphicsMode(SetupMode);
  }
  (VOID)gST->ConOut->ClearScreen(gST->ConOut);
  return Status;
}

EFI_STATUS StartLocalFirmwareUpdate(VOID) {
  LOCAL_FIRMWARE_UPDATE_PROTOCOL *Update = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gLocalFirmwareUpdateProtocolGuid, NULL, (VOID **)&Update);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A service that is registered but has no StartUpdate entry is reported as not found, before the
  // pointer is called.
  if (Update == NULL || Update->StartUpdate == NULL) {
    return EFI_NOT_FOUND;
  }
  return Update->StartUpdate();
}
