// LOCAL_FIRMWARE_UPDATE_PROTOCOL: finds an update file on removable media and says so. Flashing
// belongs to the production update tool, which this service does not contain.
#include "LocalFirmwareUpdate.h"

#include <Library/ConsoleBoxLib.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LocalFirmwareUpdate.h>
#include <Uefi/Protocol/BlockIo.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

// Installing a protocol records this pointer, not a copy, so the structure needs static storage
// for as long as the protocol stays installed.
STATIC LOCAL_FIRMWARE_UPDATE_PROTOCOL mLocalFirmwareUpdate = {StartLocalFirmwareUpdateService};

// Both flags must be set: an empty card reader is removable but has no medium. A handle without
// Block I/O counts as not removable, so its file system is skipped.
STATIC BOOLEAN IsRemovableMedium(IN EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) || BlockIo == NULL ||
      BlockIo->Media == NULL) {
    return FALSE;
  }
  return BlockIo->Media->RemovableMedia && BlockIo->Media->MediaPresent;
}

// The size of the update file on one file system; EFI_NOT_FOUND when it has none (a directory
// of that name does not count).
STATIC EFI_STATUS UpdateFileSize(IN EFI_HANDLE Handle, OUT UINT64 *FileSize) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (EFI_ERROR(Status) || FileSystem == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root)) || Root == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status = Root->Open(Root, &File, (CHAR16 *)LOCAL_FIRMWARE_UPDATE_FILE_NAME, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status) && File != NULL) {
    UINTN InfoSize = 0;
    // The file information ends in a name of variable length, so this call with a zero size only
    // learns how much to allocate.
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, NULL);
    EFI_FILE_INFO *Info = Status == EFI_BUFFER_TOO_SMALL ? (EFI_FILE_INFO *)AllocateZeroPool(InfoSize) : NULL;
    // Clears the expected EFI_BUFFER_TOO_SMALL. A failed allocation, a failed second query and a
    // directory then all end as EFI_NOT_FOUND.
    Status = EFI_NOT_FOUND;
    if (Info != NULL && !EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info)) &&
        (Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
      *FileSize = Info->FileSize;
      Status = EFI_SUCCESS;
    }
    if (Info != NULL) {
      FreePool(Info);
    }
    File->Close(File);
  } else {
    Status = EFI_NOT_FOUND;
  }
  Root->Close(Root);
  return Status;
}

// Both outputs are written only when a file is found; an empty file counts, with size 0.
EFI_STATUS FindLocalFirmwareUpdateFile(OUT EFI_HANDLE *FileSystemHandle, OUT UINT64 *FileSize) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  // Status is both the result and the stop condition, so the first match wins. With a fixed disk,
  // then two sticks that both hold the file, the first stick is reported and the second is not
  // opened.
  for (UINTN Index = 0; Index < Count && Status == EFI_NOT_FOUND; Index++) {
    if (IsRemovableMedium(Handles[Index]) && !EFI_ERROR(UpdateFileSize(Handles[Index], FileSize))) {
      *FileSystemHandle = Handles[Index];
      Status = EFI_SUCCESS;
    }
  }
  // LocateHandleBuffer allocated the array from pool, and the caller has to free it.
  FreePool(Handles);
  return Status;
}

// Returns the search result: EFI_SUCCESS means a file was found, not that anything was updated.
EFI_STATUS EFIAPI StartLocalFirmwareUpdateService(VOID) {
  EFI_HANDLE Handle = NULL;
  UINT64 FileSize = 0;
  EFI_STATUS Status = FindLocalFirmwareUpdateFile(&Handle, &FileSize);
  CHAR16 Found[96];
  CONST CHAR16 *Lines[4];
  if (!EFI_ERROR(Status)) {
    // The size is in bytes, 192 for 96 characters; longer text is cut to fit.
    UnicodeSPrint(Found, sizeof(Found), u"Update file %s found (%lu bytes).", LOCAL_FIRMWARE_UPDATE_FILE_NAME, FileSize);
    Lines[0] = Found;
    Lines[1] = u"This firmware does not apply updates itself: nothing was changed.";
  } else {
    UnicodeSPrint(Found, sizeof(Found), u"No update file %s on removable media.", LOCAL_FIRMWARE_UPDATE_FILE_NAME);
    Lines[0] = Found;
    Lines[1] = u"Nothing was changed.";
  }
  Lines[2] = u"";
  Lines[3] = u"Press any key to continue.";
  DrawConsoleBox(Lines, ARRAY_SIZE(Lines));
  EFI_INPUT_KEY Key;
  (VOID)ReadConsoleKey(&Key);
  return Status;
}

EFI_STATUS InstallLocalFirmwareUpdate(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gLocalFirmwareUpdateProtocolGuid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;  // a second copy of the image
  }
  // A NULL handle makes the boot services create a new one for the protocol.
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gLocalFirmwareUpdateProtocolGuid, &mLocalFirmwareUpdate, NULL);
}
