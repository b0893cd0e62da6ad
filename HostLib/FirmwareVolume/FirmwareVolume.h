// Host-side writing and checking of PI firmware volumes (FFS2): the volume builder writes them,
// its --check and the emulator read them. Layouts: Include/Uefi/PiFirmwareVolume.h.
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/PiFirmwareVolume.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FirmwareVolume {

// The byte that makes Data[0..Size) sum to zero (mod 256) when added.
uint8_t Checksum8(const uint8_t *Data, size_t Size);
// The word that makes the UINT16 words of Data[0..Size) (Size even) sum to zero when added.
uint16_t Checksum16(const uint8_t *Data, size_t Size);

// Sets the header checksum of the file header at Header (State and the data checksum byte
// count as zero), as the builder does; tests use it to forge files that differ in one fault.
void SealFileHeader(uint8_t *Header);
// Sets the volume header checksum over its HeaderLength bytes.
void SealVolumeHeader(uint8_t *Volume);

// The FFS file type that runs a PE32 image of this subsystem: EFI_FV_FILETYPE_APPLICATION for
// an EFI application, EFI_FV_FILETYPE_DRIVER for a boot-service or runtime driver. False, with
// Error, when Data is no PE32(+) image or the subsystem is not a UEFI one.
bool PeImageFileType(const uint8_t *Data, size_t Size, uint8_t &FileType, std::string &Error);

struct BUILD_SECTION {
  uint8_t Type = 0;
  std::vector<uint8_t> Data;  // without the section header
};

struct BUILD_FILE {
  EFI_GUID Name = {};
  uint8_t Type = 0;
  std::vector<BUILD_SECTION> Sections;
};

struct BUILD_OPTIONS {
  uint32_t BlockSize = 0x1000;
  bool ErasePolarity = true;  // free space and unset state bits are 0xFF
  bool HasVolumeName = true;  // an extended header naming the volume, in a pad file first
  EFI_GUID VolumeName = {};
};

// A file of an image: a PE32 section and a user-interface section with UiName.
BUILD_FILE ImageFile(const EFI_GUID &Name, uint8_t Type, const std::vector<uint8_t> &Pe32, const std::string &UiName);

// Writes the volume: header and block map, the extended header in a pad file, each file on
// 8 bytes with its header and data checksums (FFS_ATTRIB_CHECKSUM) and the state of a complete
// file, sections on 4 bytes, free space to whole blocks. False, with Error, for a file or
// section too large for FFS2 or a block size that is not a nonzero multiple of 8.
bool BuildVolume(const BUILD_OPTIONS &Options, const std::vector<BUILD_FILE> &Files, std::vector<uint8_t> &Volume,
                 std::string &Error);

struct SECTION_VIEW {
  uint8_t Type = 0;
  size_t Offset = 0;  // of the section header, from the start of the volume
  const uint8_t *Data = nullptr;  // after the section header
  size_t DataSize = 0;
};

struct FILE_VIEW {
  EFI_GUID Name = {};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  size_t Offset = 0;  // of the file header, from the start of the volume
  size_t Size = 0;    // header included
  std::vector<SECTION_VIEW> Sections;  // files of types with sections only
  std::string UiName;                  // the user-interface section, UTF-8; empty without one

  const SECTION_VIEW *FindSection(uint8_t SectionType) const;
};

struct VOLUME_VIEW {
  EFI_GUID FileSystemGuid = {};
  uint32_t Attributes = 0;
  uint64_t Length = 0;
  uint16_t HeaderLength = 0;
  std::vector<EFI_FV_BLOCK_MAP_ENTRY> BlockMap;  // without the terminating entry
  bool HasName = false;
  EFI_GUID Name = {};
  std::vector<FILE_VIEW> Files;  // complete files in volume order, pad files and deleted ones left out
  size_t FreeOffset = 0;         // where the free space starts

  const FILE_VIEW *FindFile(const EFI_GUID &FileName) const;
};

// Checks a whole volume of Size bytes and lists its files. Volume: signature, revision, the
// FFS2 file-system GUID, FvLength equal to Size and to the block map's total, the block map
// ending in {0, 0} exactly at HeaderLength, the header checksum, the extended header (4-byte
// aligned, inside the data of a pad file that comes first). Files: 8-byte aligned, header
// within the volume, size within the volume, the header checksum, the data checksum (or 0xAA
// without FFS_ATTRIB_CHECKSUM), a complete state under the volume's erase polarity, the data
// alignment the attributes ask for (and no more than the volume's), no name twice, sections on
// 4 bytes each within its file, an image file with exactly one PE32 section whose subsystem
// fits the file type; only erased bytes after the last file. Errors say what and where.
bool ParseVolume(const uint8_t *Data, size_t Size, VOLUME_VIEW &Volume, std::string &Error);

std::string FileTypeName(uint8_t FileType);        // "DRIVER", "APPLICATION", "0x0b"
std::string SectionTypeName(uint8_t SectionType);  // "PE32", "UI", "0x19"
std::string FormatGuid(const EFI_GUID &Guid);      // "8e3a6f52-1c4b-..."

// One line for the volume, then one per file: offset, name, type, size, UI name, sections.
std::string DescribeVolume(const VOLUME_VIEW &Volume);

}  // namespace FirmwareVolume
