// FvLoader: hands this firmware's volume to the DXE core, as a flash-resident volume would be
// handed over, so that the dispatcher runs its drivers from it.
//
//   FvLoader.efi [-launch] [VOLUME]
//
// VOLUME (default Setup.fv) is read from the loader's own device and folder into boot-services
// pages aligned as the volume header asks; ProcessFirmwareVolume then installs it and Dispatch
// runs its drivers. Each image then dispatched from the volume is listed. With -launch the
// setup launcher is loaded from the volume by its file GUID and started.
#include <Uefi.h>
#include <Guid/FirmwareFiles.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Uefi/Guid/DxeServices.h>
#include <Uefi/PiFirmwareVolume.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#define FV_LOADER_DEFAULT_VOLUME u"Setup.fv"
#define FV_LOADER_PATH_CHARS 260
#define FV_LOADER_PAGE_SIZE 4096

STATIC VOID EFIAPI FvLoaderPrint(IN CONST CHAR16 *Format, ...) {
  CHAR16 Line[256];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrint(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  gST->ConOut->OutputString(gST->ConOut, Line);
}

// The arguments after the command name in the shell's command line: the -launch flag and the
// volume name.
STATIC EFI_STATUS ParseArguments(IN EFI_LOADED_IMAGE_PROTOCOL *LoadedImage, OUT BOOLEAN *Launch,
                                 OUT CHAR16 *Volume, IN UINTN VolumeChars) {
  *Launch = FALSE;
  StrCpyS(Volume, VolumeChars, FV_LOADER_DEFAULT_VOLUME);
  if (LoadedImage->LoadOptions == NULL || LoadedImage->LoadOptionsSize < sizeof(CHAR16)) {
    return EFI_SUCCESS;
  }
  CONST CHAR16 *Options = (CONST CHAR16 *)LoadedImage->LoadOptions;
  UINTN Length = StrnLenS(Options, LoadedImage->LoadOptionsSize / sizeof(CHAR16));
  UINTN Index = 0;
  BOOLEAN NamedVolume = FALSE;
  for (UINTN Token = 0;; Token++) {
    while (Index < Length && Options[Index] == u' ') {
      Index++;
    }
    if (Index >= Length) {
      return EFI_SUCCESS;
    }
    UINTN Start = Index;
    while (Index < Length && Options[Index] != u' ') {
      Index++;
    }
    if (Token == 0) {
      continue;  // the command itself
    }
    UINTN TokenLength = Index - Start;
    if (TokenLength == 7 && StrnCmp(Options + Start, u"-launch", 7) == 0) {
      *Launch = TRUE;
    } else if (!NamedVolume && Options[Start] != u'-' && TokenLength < VolumeChars) {
      StrnCpyS(Volume, VolumeChars, Options + Start, TokenLength);
      NamedVolume = TRUE;
    } else {
      return EFI_INVALID_PARAMETER;
    }
  }
}

// The volume's path on the loader's device: a name with a leading '\' as it is, else in the
// folder the loader was started from.
STATIC VOID VolumePath(IN EFI_LOADED_IMAGE_PROTOCOL *LoadedImage, IN CONST CHAR16 *Volume, OUT CHAR16 *Path,
                       IN UINTN PathChars) {
  Path[0] = 0;
  if (Volume[0] != u'\\' && LoadedImage->FilePath != NULL) {
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = LoadedImage->FilePath;
    for (; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
      if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP &&
          DevicePathNodeLength(Node) > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
        UINTN Chars = (DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
        StrnCatS(Path, PathChars, ((CONST FILEPATH_DEVICE_PATH *)Node)->PathName, Chars);
      }
    }
    // Keep the folder: up to and including the last '\'.
    UINTN Length = StrLen(Path);
    while (Length > 0 && Path[Length - 1] != u'\\') {
      Length--;
    }
    Path[Length] = 0;
  }
  if (Path[0] == 0 && Volume[0] != u'\\') {
    StrCpyS(Path, PathChars, u"\\");
  }
  StrCatS(Path, PathChars, Volume);
}

// Reads the whole file into pages aligned for the volume; the pages stay with the volume.
STATIC EFI_STATUS ReadVolume(IN EFI_HANDLE Device, IN CHAR16 *Path, OUT VOID **Volume, OUT UINTN *Size) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  EFI_STATUS Status = gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File;
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 FileSize = 0;
  Status = File->SetPosition(File, MAX_UINT64);  // the end of the file
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &FileSize);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status) && (FileSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || FileSize > MAX_UINT32)) {
    Status = EFI_VOLUME_CORRUPTED;
  }
  EFI_FIRMWARE_VOLUME_HEADER Header;
  UINTN HeaderSize = sizeof(Header);
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &HeaderSize, &Header);
  }
  if (!EFI_ERROR(Status) && (HeaderSize != sizeof(Header) || Header.Signature != EFI_FVH_SIGNATURE ||
                             Header.FvLength > FileSize)) {
    Status = EFI_VOLUME_CORRUPTED;
  }
  if (EFI_ERROR(Status)) {
    File->Close(File);
    return Status;
  }
  // The DXE core takes a volume only at the base alignment its attributes name.
  UINTN Alignment = FV_LOADER_PAGE_SIZE;
  if ((Header.Attributes & EFI_FVB2_WEAK_ALIGNMENT) == 0) {
    UINTN Wanted = (UINTN)1 << ((Header.Attributes & EFI_FVB2_ALIGNMENT) >> 16);
    Alignment = Wanted > Alignment ? Wanted : Alignment;
  }
  UINTN Length = (UINTN)Header.FvLength;
  UINTN Pages = (Length + Alignment + FV_LOADER_PAGE_SIZE - 1) / FV_LOADER_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Address = 0;
  Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Address);
  if (EFI_ERROR(Status)) {
    File->Close(File);
    return Status;
  }
  UINT8 *Buffer = (UINT8 *)(UINTN)((Address + Alignment - 1) & ~(EFI_PHYSICAL_ADDRESS)(Alignment - 1));
  Status = File->SetPosition(File, 0);
  UINTN ReadSize = Length;
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &ReadSize, Buffer);
  }
  File->Close(File);
  if (!EFI_ERROR(Status) && ReadSize != Length) {
    Status = EFI_VOLUME_CORRUPTED;
  }
  if (EFI_ERROR(Status)) {
    gBS->FreePages(Address, Pages);
    return Status;
  }
  *Volume = Buffer;
  *Size = Length;
  return EFI_SUCCESS;
}

// Lists the images whose loaded-image device is the volume, by their firmware file names.
STATIC VOID ListDispatched(IN EFI_HANDLE VolumeHandle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Image)) ||
        Image->DeviceHandle != VolumeHandle || Image->FilePath == NULL) {
      continue;
    }
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath;
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_PIWG_FW_FILE_DP) {
      FvLoaderPrint(u"FvLoader: dispatched FvFile(%g)\r\n", &((CONST MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Node)->FvFileName);
    }
  }
  FreePool(Handles);
}

STATIC EFI_STATUS LaunchFromVolume(IN EFI_HANDLE VolumeHandle, IN CONST EFI_GUID *FileGuid) {
  EFI_DEVICE_PATH_PROTOCOL *VolumePathNodes = DevicePathFromHandle(VolumeHandle);
  if (VolumePathNodes == NULL) {
    return EFI_NOT_FOUND;
  }
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH FileNode;
  FileNode.Header.Type = MEDIA_DEVICE_PATH;
  FileNode.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&FileNode.Header, sizeof(FileNode));
  CopyMem(&FileNode.FvFileName, FileGuid, sizeof(EFI_GUID));
  EFI_DEVICE_PATH_PROTOCOL *FilePath = AppendDevicePathNode(VolumePathNodes, &FileNode.Header);
  if (FilePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, FilePath, NULL, 0, &Image);
  FreePool(FilePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->StartImage(Image, NULL, NULL);
}

EFI_STATUS EFIAPI FvLoaderMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)SystemTable;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Launch;
  CHAR16 Volume[FV_LOADER_PATH_CHARS];
  if (EFI_ERROR(ParseArguments(LoadedImage, &Launch, Volume, FV_LOADER_PATH_CHARS))) {
    FvLoaderPrint(u"usage: FvLoader.efi [-launch] [VOLUME]\r\n");
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Path[FV_LOADER_PATH_CHARS];
  VolumePath(LoadedImage, Volume, Path, FV_LOADER_PATH_CHARS);

  EFI_DXE_SERVICES *DxeServices = NULL;
  Status = EfiGetSystemConfigurationTable(&gEfiDxeServicesTableGuid, (VOID **)&DxeServices);
  if (EFI_ERROR(Status) || DxeServices->Hdr.Signature != DXE_SERVICES_SIGNATURE) {
    FvLoaderPrint(u"FvLoader: no DXE services table: %r\r\n", EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  VOID *Buffer = NULL;
  UINTN Size = 0;
  Status = ReadVolume(LoadedImage->DeviceHandle, Path, &Buffer, &Size);
  if (EFI_ERROR(Status)) {
    FvLoaderPrint(u"FvLoader: cannot read %s: %r\r\n", Path, Status);
    return Status;
  }
  EFI_HANDLE VolumeHandle = NULL;
  Status = DxeServices->ProcessFirmwareVolume(Buffer, Size, &VolumeHandle);
  FvLoaderPrint(u"FvLoader: ProcessFirmwareVolume %s (%lu bytes at 0x%lx): %r\r\n", Path, (UINT64)Size, (UINT64)(UINTN)Buffer,
                Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = DxeServices->Dispatch();
  FvLoaderPrint(u"FvLoader: Dispatch: %r\r\n", Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ListDispatched(VolumeHandle);
  if (Launch) {
    Status = LaunchFromVolume(VolumeHandle, &gSetupLauncherFileGuid);
    FvLoaderPrint(u"FvLoader: SetupLauncher from the volume: %r\r\n", Status);
  }
  return Status;
}
