// The local-media firmware update service of the setup UI image. It only looks: it reports
// whether a removable medium holds the update file and changes nothing.
#pragma once
#include <Uefi.h>

// Where the update file is looked for, from the root of each removable file system.
#define LOCAL_FIRMWARE_UPDATE_FILE_NAME u"\\FWUPDATE\\FIRMWARE.BIN"

// Finds the first removable file system (by handle order) holding the update file; its size in
// *FileSize. EFI_NOT_FOUND when none does.
EFI_STATUS FindLocalFirmwareUpdateFile(OUT EFI_HANDLE *FileSystemHandle, OUT UINT64 *FileSize);
// Looks for the file, shows what it found in a box and waits for a key. EFI_SUCCESS when the
// file was found, EFI_NOT_FOUND when not.
EFI_STATUS EFIAPI StartLocalFirmwareUpdateService(VOID);
// Installs LOCAL_FIRMWARE_UPDATE_PROTOCOL on a new handle; EFI_ALREADY_STARTED when one exists.
EFI_STATUS InstallLocalFirmwareUpdate(IN EFI_HANDLE ImageHandle);
