// Writing and checking PI firmware volumes (FFS2).
#include "FirmwareVolume.h"

#include "IfrLib.h"
#include "TextConversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace FirmwareVolume {
namespace {

// Builds FFS2 firmware volumes in memory and parses them back with strict checks. BuildVolume
// reserves the header, adds an optional pad file that carries the extended header, appends each
// file through AppendFile, and fills in and seals the volume header last. ParseVolume takes the
// bytes in the same order, header and block map first and then file by file until erased space,
// and fills a VOLUME_VIEW. Both use the same checksum helpers, whose result brings the summed
// region to zero. The section views point into the caller's buffer, which must outlive them. The
// first broken rule ends either job with false and a text in Error.
const EFI_GUID mFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const EFI_GUID mFfs3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
constexpr size_t kMaxFfs2Size = 0xFFFFFF;  // a 24-bit size; larger needs the FFS3 headers
// The state bits of a finished file, before erase polarity is applied.
constexpr uint8_t kCompleteState = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
constexpr uint16_t kPeSubsystemApplication = 10;
constexpr uint16_t kPeSubsystemBootServiceDriver = 11;
constexpr uint16_t kPeSubsystemRuntimeDriver = 12;

// Division rather than a mask, so the alignment need not be a power of two, as a block size may
// not be. 100 aligned to 24 gives 123 / 24 * 24 = 120. The alignment must not be 0.
size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

uint32_t Read24(const uint8_t *Bytes) { return (uint32_t)Bytes[0] | (uint32_t)Bytes[1] << 8 | (uint32_t)Bytes[2] << 16; }

// Bits above the 24th are dropped, so callers check the size first.
void Write24(uint8_t *Bytes, size_t Value) {
  Bytes[0] = (uint8_t)Value;
  Bytes[1] = (uint8_t)(Value >> 8);
  Bytes[2] = (uint8_t)(Value >> 16);
}

// Put together byte by byte, so Bytes needs no alignment.
uint16_t Read16(const uint8_t *Bytes) { return (uint16_t)(Bytes[0] | Bytes[1] << 8); }

uint32_t Read32(const uint8_t *Bytes) { return (uint32_t)Read16(Bytes) | (uint32_t)Read16(Bytes + 2) << 16; }

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", (unsigned long long)Value);
  return Text;
}

bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Orders GUIDs by their raw bytes, just so that a std::set can find duplicate file names.
struct GUID_BYTES_LESS {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0; }
};

// The data alignment FFS_ATTRIB_DATA_ALIGNMENT (with FFS_ATTRIB_DATA_ALIGNMENT_2) asks for.
size_t FileDataAlignment(uint8_t Attributes) {
  static const size_t Table[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  static const size_t Table2[8] = {1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23, 1u << 24};
  // The three attribute bits select a row: index 3 means 512, or 1 << 20 when the second attribute
  // is set. Index 0 without it means 1, which is no demand at all.
  size_t Index = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  return (Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? Table2[Index] : Table[Index];
}

// The bodies of the two excluded types are not divided into sections, so ParseVolume leaves their
// section list empty.
bool HasSections(uint8_t FileType) { return FileType != EFI_FV_FILETYPE_RAW && FileType != EFI_FV_FILETYPE_FFS_PAD; }

bool IsImageFile(uint8_t FileType) {
  return FileType == EFI_FV_FILETYPE_DRIVER || FileType == EFI_FV_FILETYPE_APPLICATION;
}

void AppendFile(std::vector<uint8_t> &Volume, const EFI_GUID &Name, uint8_t Type, const std::vector<uint8_t> &Body,
                uint8_t Erased, bool ErasePolarity) {
  // The gap before a file gets the erased value, the same as free space.
  Volume.resize(AlignUp(Volume.size(), FFS_FILE_ALIGNMENT), Erased);
  EFI_FFS_FILE_HEADER Header = {};
  Header.Name = Name;
  Header.Type = Type;
  Header.Attributes = FFS_ATTRIB_CHECKSUM;
  // The size counts the header too. It is cut to 24 bits here, so the caller must have checked it
  // against kMaxFfs2Size.
  Write24(Header.Size, sizeof(Header) + Body.size());
  Header.IntegrityCheck.File = Checksum8(Body.data(), Body.size());
  // Sealing leaves the data checksum and State out of the header sum, so the one may be set before
  // it and the other after.
  SealFileHeader(reinterpret_cast<uint8_t *>(&Header));
  // Under erase polarity 1 a state bit counts as set when it is stored as 0, so 0x07 is stored as
  // 0xF8.
  Header.State = ErasePolarity ? (uint8_t)~kCompleteState : kCompleteState;
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Header);
  Volume.insert(Volume.end(), Bytes, Bytes + sizeof(Header));
  Volume.insert(Volume.end(), Body.begin(), Body.end());
}

}  // namespace

uint8_t Checksum8(const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = (uint8_t)(Sum + Data[Index]);
  }
  // The two's complement of the sum, so that data and checksum together give 0 modulo 256. A sum
  // of 0x34 gives 0xCC, and a sum of 0 gives 0x100, which is cut to 0.
  return (uint8_t)(0x100 - Sum);
}

uint16_t Checksum16(const uint8_t *Data, size_t Size) {
  uint16_t Sum = 0;
  // Sums little-endian 16-bit words. An odd last byte would be left out, so the size should be
  // even.
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum = (uint16_t)(Sum + Read16(Data + Index));
  }
  return (uint16_t)(0x10000 - Sum);
}

// The header is summed with State and both checksum bytes at zero, then State and the data
// checksum are put back. ParseVolume clears State and the data checksum in the same way before its
// test, so the two have to change together.
void SealFileHeader(uint8_t *Header) {
  auto *File = reinterpret_cast<EFI_FFS_FILE_HEADER *>(Header);
  uint8_t State = File->State;
  uint8_t DataSum = File->IntegrityCheck.File;
  File->State = 0;
  File->IntegrityCheck.File = 0;
  File->IntegrityCheck.Header = 0;
  File->IntegrityCheck.Header = Checksum8(Header, sizeof(EFI_FFS_FILE_HEADER));
  File->State = State;
  File->IntegrityCheck.File = DataSum;
}

void SealVolumeHeader(uint8_t *Volume) {
  auto *Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Volume);
  // The field lies within the summed range, so an old value would spoil the result. HeaderLength
  // must already be set, since it gives the range.
  Header->Checksum = 0;
  Header->Checksum = Checksum16(Volume, Header->HeaderLength);
}

bool PeImageFileType(const uint8_t *Data, size_t Size, uint8_t &FileType, std::string &Error) {
  // 0x40 bytes are needed for the 4-byte PE offset read at 0x3C.
  if (Size < 0x40 || Data[0] != 'M' || Data[1] != 'Z') {
    Error = "not a PE32 image (no MZ header)";
    return false;
  }
  // This can be any 32-bit value, so the bounds test below adds in 64 bits and cannot wrap. Its 70
  // is the Subsystem offset 68 plus the field's two bytes.
  uint32_t PeOffset = Read32(Data + 0x3C);
  // Signature, the COFF header (20 bytes), then the optional header with Subsystem at 68.
  if ((uint64_t)PeOffset + 4 + 20 + 70 > Size || std::memcmp(Data + PeOffset, "PE\0\0", 4) != 0) {
    Error = "not a PE32 image (no PE signature at " + Hex(PeOffset) + ")";
    return false;
  }
  const uint8_t *Optional = Data + PeOffset + 4 + 20;
  uint16_t Magic = Read16(Optional);
  // PE32 (0x10B) and PE32+ (0x20B) differ in layout before this field but both keep Subsystem at
  // offset 68, so one read serves both.
  if (Magic != 0x10B && Magic != 0x20B) {
    Error = "not a PE32 image (optional header magic " + Hex(Magic) + ")";
    return false;
  }
  uint16_t Subsystem = Read16(Optional + 68);
  // An application has its own file type, while boot service and runtime drivers share one.
  if (Subsystem == kPeSubsystemApplication) {
    FileType = EFI_FV_FILETYPE_APPLICATION;
  } else if (Subsystem == kPeSubsystemBootServiceDriver || Subsystem == kPeSubsystemRuntimeDriver) {
    FileType = EFI_FV_FILETYPE_DRIVER;
  } else {
    Error = "PE subsystem " + std::to_string(Subsystem) + " is no UEFI application or driver";
    return false;
  }
  return true;
}

// Type is not compared with the image here. ParseVolume refuses a driver or application file whose
// type differs from what PeImageFileType finds in it. An empty UiName gives a file with no name
// section.
BUILD_FILE ImageFile(const EFI_GUID &Name, uint8_t Type, const std::vector<uint8_t> &Pe32, const std::string &UiName) {
  BUILD_FILE File;
  File.Name = Name;
  File.Type = Type;
  File.Sections.push_back({EFI_SECTION_PE32, Pe32});
  if (!UiName.empty()) {
    std::u16string Text = TextConversion::Ucs2FromUtf8Lossy(UiName);
    BUILD_SECTION Ui{EFI_SECTION_USER_INTERFACE, {}};
    // The name is stored as little-endian 16-bit characters with a zero character at the end: "A"
    // becomes 41 00 00 00.
    for (char16_t C : Text) {
      Ui.Data.push_back((uint8_t)C);
      Ui.Data.push_back((uint8_t)(C >> 8));
    }
    Ui.Data.push_back(0);
    Ui.Data.push_back(0);
    File.Sections.push_back(std::move(Ui));
  }
  return File;
}

bool BuildVolume(const BUILD_OPTIONS &Options, const std::vector<BUILD_FILE> &Files, std::vector<uint8_t> &Volume,
                 std::string &Error) {
  // A block size of 0 would divide by zero in AlignUp. A multiple of 8 keeps the volume's end on a
  // file boundary.
  if (Options.BlockSize == 0 || Options.BlockSize % FFS_FILE_ALIGNMENT != 0) {
    Error = "block size " + std::to_string(Options.BlockSize) + " is not a nonzero multiple of 8";
    return false;
  }
  const uint8_t Erased = Options.ErasePolarity ? 0xFF : 0x00;
  // One block-map entry and the terminator.
  const size_t HeaderLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  // Holds the header's place with zeros. The fields are filled in at the end, when the length is
  // known.
  Volume.assign(HeaderLength, 0);
  size_t ExtHeaderOffset = 0;
  if (Options.HasVolumeName) {
    EFI_FIRMWARE_VOLUME_EXT_HEADER Ext = {Options.VolumeName, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Ext);
    EFI_GUID PadName;
    // The pad file's name is 16 bytes of 0xFF. It is not entered in Names, so it takes no part in
    // the duplicate test.
    std::memset(&PadName, 0xFF, sizeof(PadName));
    // Must match what AppendFile does next: it aligns the pad file and puts its header first. With
    // a 72-byte volume header and a 24-byte file header the extended header lands at 96, or 0x60.
    ExtHeaderOffset = AlignUp(HeaderLength, FFS_FILE_ALIGNMENT) + sizeof(EFI_FFS_FILE_HEADER);
    AppendFile(Volume, PadName, EFI_FV_FILETYPE_FFS_PAD, std::vector<uint8_t>(Bytes, Bytes + sizeof(Ext)), Erased,
               Options.ErasePolarity);
  }
  std::set<EFI_GUID, GUID_BYTES_LESS> Names;
  for (const BUILD_FILE &File : Files) {
    // A failure from here on leaves Volume partly built, so its contents are of use only after
    // true is returned.
    if (!Names.insert(File.Name).second) {
      Error = "file " + FormatGuid(File.Name) + " twice";
      return false;
    }
    std::vector<uint8_t> Body;
    for (const BUILD_SECTION &Section : File.Sections) {
      // Padding goes in front of a section, so the last one ends the file without any, and no
      // section's size counts it. With 4-byte alignment a section of 5 data bytes takes 9, and the
      // next starts at 12.
      Body.resize(AlignUp(Body.size(), FFS_SECTION_ALIGNMENT), 0);
      size_t SectionSize = sizeof(EFI_COMMON_SECTION_HEADER) + Section.Data.size();
      // The limit itself is refused, because a section size of 0xFFFFFF marks an extended size.
      // The file size below may reach it.
      if (SectionSize >= kMaxFfs2Size) {
        Error = "a section of file " + FormatGuid(File.Name) + " is too large for FFS2";
        return false;
      }
      EFI_COMMON_SECTION_HEADER Header;
      Write24(Header.Size, SectionSize);
      Header.Type = Section.Type;
      const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Header);
      Body.insert(Body.end(), Bytes, Bytes + sizeof(Header));
      Body.insert(Body.end(), Section.Data.begin(), Section.Data.end());
    }
    if (sizeof(EFI_FFS_FILE_HEADER) + Body.size() > kMaxFfs2Size) {
      Error = "file " + FormatGuid(File.Name) + " is too large for FFS2";
      return false;
    }
    AppendFile(Volume, File.Name, File.Type, Body, Erased, Options.ErasePolarity);
  }
  // Rounded up to whole blocks, with the tail erased: 0x1234 bytes in blocks of 0x1000 become
  // 0x2000, two blocks in the map.
  size_t Length = AlignUp(std::max(Volume.size(), (size_t)1), Options.BlockSize);
  Volume.resize(Length, Erased);

  // Taken after the last resize, since growing the vector can move its bytes.
  auto *Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Volume.data());
  Header->FileSystemGuid = mFfs2Guid;
  Header->FvLength = Length;
  Header->Signature = EFI_FVH_SIGNATURE;
  // AppendFile sets no data alignment in its files, so a volume alignment of 8 satisfies the
  // comparison in ParseVolume.
  Header->Attributes = EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS |
                       EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_READ_LOCK_CAP |
                       EFI_FVB2_READ_LOCK_STATUS | EFI_FVB2_ALIGNMENT_8 |
                       (Options.ErasePolarity ? EFI_FVB2_ERASE_POLARITY : 0);
  Header->HeaderLength = (uint16_t)HeaderLength;
  Header->ExtHeaderOffset = (uint16_t)ExtHeaderOffset;
  Header->Revision = EFI_FVH_REVISION;
  EFI_FV_BLOCK_MAP_ENTRY Map[2] = {{(uint32_t)(Length / Options.BlockSize), Options.BlockSize}, {0, 0}};
  std::memcpy(Volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap), Map, sizeof(Map));
  // Last, because the sum covers the fields and the block map written above.
  SealVolumeHeader(Volume.data());
  return true;
}

// Gives the first match or null. The pointer leads into Sections and is lost when that vector
// changes or the view goes away.
const SECTION_VIEW *FILE_VIEW::FindSection(uint8_t SectionType) const {
  for (const SECTION_VIEW &Section : Sections) {
    if (Section.Type == SectionType) {
      return &Section;
    }
  }
  return nullptr;
}

// Files holds no pad or deleted files after ParseVolume, and its names are unique, so the first
// match is the sole one.
const FILE_VIEW *VOLUME_VIEW::FindFile(const EFI_GUID &FileName) const {
  for (const FILE_VIEW &File : Files) {
    if (GuidEqual(File.Name, FileName)) {
      return &File;
    }
  }
  return nullptr;
}

bool ParseVolume(const uint8_t *Data, size_t Size, VOLUME_VIEW &Volume, std::string &Error) {
  // Fields are filled in as the checks go on, so after false the view can hold part of a volume.
  Volume = VOLUME_VIEW();
  const size_t MapOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  if (Size < MapOffset + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    Error = "volume of " + std::to_string(Size) + " bytes is shorter than a volume header";
    return false;
  }
  EFI_FIRMWARE_VOLUME_HEADER Header;
  // Copied out, so Data needs no alignment.
  std::memcpy(&Header, Data, sizeof(Header));
  if (Header.Signature != EFI_FVH_SIGNATURE) {
    Error = "no volume signature _FVH at 0x28";
    return false;
  }
  if (Header.Revision != EFI_FVH_REVISION) {
    Error = "volume header revision " + std::to_string(Header.Revision) + ", not 2";
    return false;
  }
  Volume.FileSystemGuid = Header.FileSystemGuid;
  Volume.Attributes = Header.Attributes;
  Volume.Length = Header.FvLength;
  Volume.HeaderLength = Header.HeaderLength;
  if (!GuidEqual(Header.FileSystemGuid, mFfs2Guid)) {
    Error = "file system " + FormatGuid(Header.FileSystemGuid) +
            (GuidEqual(Header.FileSystemGuid, mFfs3Guid) ? " (FFS3, not read here)" : "") +
            " is not EFI_FIRMWARE_FILE_SYSTEM2_GUID";
    return false;
  }
  // There must be room for one block map entry and the terminator. An even length is needed for
  // Checksum16 to cover the last byte.
  if (Header.HeaderLength < MapOffset + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY) || Header.HeaderLength > Size ||
      Header.HeaderLength % 2 != 0) {
    Error = "header length " + std::to_string(Header.HeaderLength) + " does not fit a block map and the volume";
    return false;
  }
  // The stored checksum is part of the sum, so an intact header gives 0. The message turns the
  // result back into the plain sum.
  if (Checksum16(Data, Header.HeaderLength) != 0) {
    Error = "volume header checksum " + Hex(Header.Checksum) + " is wrong: the header sums to " +
            Hex((uint16_t)(0x10000 - Checksum16(Data, Header.HeaderLength)));
    return false;
  }
  // An exact match: bytes after the volume are refused as well as a shortened one.
  if (Header.FvLength != Size) {
    Error = "FvLength " + std::to_string(Header.FvLength) + " is not the volume's " + std::to_string(Size) + " bytes";
    return false;
  }
  uint64_t Mapped = 0;
  size_t At = MapOffset;
  for (;; At += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    if (At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) > Header.HeaderLength) {
      Error = "block map has no {0, 0} entry within the header";
      return false;
    }
    EFI_FV_BLOCK_MAP_ENTRY Entry;
    std::memcpy(&Entry, Data + At, sizeof(Entry));
    // Leaves At on the terminator, which the test after the loop relies on.
    if (Entry.NumBlocks == 0 && Entry.Length == 0) {
      break;
    }
    if (Entry.NumBlocks == 0 || Entry.Length == 0) {
      Error = "block map entry at " + Hex(At) + " has a zero count or length";
      return false;
    }
    Volume.BlockMap.push_back(Entry);
    // Widened before the multiplication, as two 32-bit fields can exceed 32 bits: 0x10000 blocks
    // of 0x10000 bytes make 4 GiB.
    Mapped += (uint64_t)Entry.NumBlocks * Entry.Length;
  }
  // The terminator must be the last thing in the header. With one entry that is 56 + 8 + 8 = 72.
  if (Volume.BlockMap.empty() || At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) != Header.HeaderLength) {
    Error = Volume.BlockMap.empty() ? std::string("block map is empty")
                                    : "block map ends at " + Hex(At + sizeof(EFI_FV_BLOCK_MAP_ENTRY)) +
                                          ", not at the header length " + Hex(Header.HeaderLength);
    return false;
  }
  if (Mapped != Header.FvLength) {
    Error = "block map covers " + std::to_string(Mapped) + " bytes, FvLength is " + std::to_string(Header.FvLength);
    return false;
  }
  const bool Polarity = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const uint8_t Erased = Polarity ? 0xFF : 0x00;
  // The attribute field holds the exponent of a power of two, so 3 stands for 8 bytes.
  const size_t VolumeAlignment = (size_t)1 << ((Header.Attributes & EFI_FVB2_ALIGNMENT) >> 16);
  size_t ExtStart = Header.ExtHeaderOffset;
  size_t ExtEnd = 0;
  // An offset of 0 means that the volume has no extended header and so no name.
  if (ExtStart != 0) {
    if (ExtStart % 4 != 0 || ExtStart < Header.HeaderLength ||
        ExtStart + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Size) {
      Error = "extended header offset " + Hex(ExtStart) + " is not 4-byte aligned after the header and in the volume";
      return false;
    }
    EFI_FIRMWARE_VOLUME_EXT_HEADER Ext;
    std::memcpy(&Ext, Data + ExtStart, sizeof(Ext));
    // The size covers the fixed part and may be larger when more data follows it.
    if (Ext.ExtHeaderSize < sizeof(Ext) || ExtStart + Ext.ExtHeaderSize > Size) {
      Error = "extended header at " + Hex(ExtStart) + " has size " + std::to_string(Ext.ExtHeaderSize);
      return false;
    }
    // Kept for the file walk, which checks that the first file encloses this range.
    ExtEnd = ExtStart + Ext.ExtHeaderSize;
    Volume.HasName = true;
    Volume.Name = Ext.FvName;
  }

  std::set<EFI_GUID, GUID_BYTES_LESS> Names;
  size_t Offset = AlignUp(Header.HeaderLength, FFS_FILE_ALIGNMENT);
  bool First = true;
  for (size_t Index = 0;; Index++, First = false) {
    Offset = AlignUp(Offset, FFS_FILE_ALIGNMENT);
    std::string Where = "file " + std::to_string(Index) + " at " + Hex(Offset);
    size_t HeaderEnd = Offset + sizeof(EFI_FFS_FILE_HEADER);
    bool AllErased = true;
    // A header's length of erased bytes means that no file follows. Near the end fewer bytes are
    // compared, and at the end none, which leaves AllErased true.
    for (size_t Byte = Offset; Byte < std::min(HeaderEnd, Size) && AllErased; Byte++) {
      AllErased = Data[Byte] == Erased;
    }
    if (Offset >= Size || AllErased) {
      // Aligning Offset can carry it past the end, so it is cut back to Size.
      Volume.FreeOffset = std::min(Offset, Size);
      // The rest must be erased too, so a file placed after a gap is reported as data in free
      // space and not skipped.
      for (size_t Byte = Volume.FreeOffset; Byte < Size; Byte++) {
        if (Data[Byte] != Erased) {
          Error = "free space from " + Hex(Volume.FreeOffset) + " holds data at " + Hex(Byte) +
                  " (not a file header)";
          return false;
        }
      }
      break;
    }
    if (HeaderEnd > Size) {
      Error = Where + ": header runs past the volume end " + Hex(Size);
      return false;
    }
    EFI_FFS_FILE_HEADER File;
    std::memcpy(&File, Data + Offset, sizeof(File));
    if ((File.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
      Error = Where + ": a large file (FFS3 only)";
      return false;
    }
    size_t FileSize = Read24(File.Size);
    if (FileSize < sizeof(EFI_FFS_FILE_HEADER)) {
      Error = Where + ": size " + std::to_string(FileSize) + " is less than its header";
      return false;
    }
    if (Offset + FileSize > Size) {
      Error = Where + ": truncated, its " + std::to_string(FileSize) + " bytes run to " + Hex(Offset + FileSize) +
              ", past the volume end " + Hex(Size);
      return false;
    }
    // Works on a copy, so the caller's bytes stay as they are. The header checksum is left in,
    // which is why the right sum is 0.
    EFI_FFS_FILE_HEADER Unsealed = File;
    Unsealed.State = 0;
    Unsealed.IntegrityCheck.File = 0;
    uint8_t HeaderSum = (uint8_t)(0x100 - Checksum8(reinterpret_cast<const uint8_t *>(&Unsealed), sizeof(Unsealed)));
    if (HeaderSum != 0) {
      Error = Where + ": header checksum " + Hex(File.IntegrityCheck.Header) + " is wrong: the header sums to " +
              Hex(HeaderSum);
      return false;
    }
    // Brings the state to the form where 1 means set: 0xF8 stored under polarity 1 becomes 0x07.
    uint8_t State = Polarity ? (uint8_t)~File.State : File.State;
    // Bits 6 and 7 are reserved: set, the state is no state a writer leaves.
    bool Deleted = (State & 0xC0) == 0 && (State & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)) != 0;
    // A file marked for update still counts as complete. A deleted one skips this test, but its
    // data checksum, alignment and sections are still checked below.
    if (!Deleted && (State & ~EFI_FILE_MARKED_FOR_UPDATE) != kCompleteState) {
      Error = Where + ": state " + Hex(File.State) + " is not a complete file under erase polarity " +
              (Polarity ? "1" : "0");
      return false;
    }
    const uint8_t *Body = Data + HeaderEnd;
    size_t BodySize = FileSize - sizeof(EFI_FFS_FILE_HEADER);
    if ((File.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
      // Checksum8 gives the negated sum, so taking it from 0x100 restores the data's own sum. Data
      // that sums to 0x34 with a stored 0xCC gives 0.
      uint8_t Sum = (uint8_t)(0x100 - Checksum8(Body, BodySize) + File.IntegrityCheck.File);
      if (Sum != 0) {
        Error = Where + ": data checksum " + Hex(File.IntegrityCheck.File) + " is wrong: the data sums to " +
                Hex((uint8_t)(Sum - File.IntegrityCheck.File)) ;
        return false;
      }
    } else if (File.IntegrityCheck.File != FFS_FIXED_CHECKSUM) {
      Error = Where + ": data checksum byte " + Hex(File.IntegrityCheck.File) +
              " of a file without FFS_ATTRIB_CHECKSUM is not 0xaa";
      return false;
    }
    size_t DataAlignment = FileDataAlignment(File.Attributes);
    // Data positions are measured from the volume's start, so a file cannot count on a stricter
    // alignment than the volume itself has.
    if (DataAlignment > VolumeAlignment || HeaderEnd % DataAlignment != 0) {
      Error = Where + ": its data at " + Hex(HeaderEnd) + " is not on the " + std::to_string(DataAlignment) +
              "-byte alignment its attributes ask for" +
              (DataAlignment > VolumeAlignment ? " (more than the volume's " + std::to_string(VolumeAlignment) + ")"
                                               : "");
      return false;
    }
    // The extended header lies in the body of a pad file, so the walk steps over it like any other
    // file content.
    if (ExtStart != 0 && First) {
      if (File.Type != EFI_FV_FILETYPE_FFS_PAD || ExtStart < HeaderEnd || ExtEnd > Offset + FileSize) {
        Error = "extended header at " + Hex(ExtStart) + " is not inside the pad file that starts the volume (" +
                Where + ")";
        return false;
      }
    } else if (ExtStart != 0 && Offset < ExtEnd) {
      Error = Where + ": overlaps the extended header at " + Hex(ExtStart);
      return false;
    }
    FILE_VIEW View;
    View.Name = File.Name;
    View.Type = File.Type;
    View.Attributes = File.Attributes;
    View.Offset = Offset;
    View.Size = FileSize;
    if (HasSections(File.Type)) {
      size_t SectionAt = 0;
      // Aligning after the last section may carry SectionAt past BodySize, which is a normal end.
      // Leftover bytes too few for a section header are a fault.
      while (SectionAt < BodySize) {
        size_t Absolute = HeaderEnd + SectionAt;
        if (SectionAt + sizeof(EFI_COMMON_SECTION_HEADER) > BodySize) {
          Error = Where + ": section header at " + Hex(Absolute) + " runs past the file";
          return false;
        }
        size_t SectionSize = Read24(Body + SectionAt);
        if (SectionSize == kMaxFfs2Size) {
          Error = Where + ": section at " + Hex(Absolute) + " has an extended size (not read here)";
          return false;
        }
        // The lower bound also keeps the walk moving, since a size of 0 would read the same
        // section again.
        if (SectionSize < sizeof(EFI_COMMON_SECTION_HEADER) || SectionAt + SectionSize > BodySize) {
          Error = Where + ": section at " + Hex(Absolute) + " of " + std::to_string(SectionSize) +
                  " bytes does not fit the file";
          return false;
        }
        SECTION_VIEW Section;
        Section.Type = Body[SectionAt + 3];
        Section.Offset = Absolute;
        // Points into the caller's buffer, with no copy made.
        Section.Data = Body + SectionAt + sizeof(EFI_COMMON_SECTION_HEADER);
        Section.DataSize = SectionSize - sizeof(EFI_COMMON_SECTION_HEADER);
        View.Sections.push_back(Section);
        SectionAt = AlignUp(SectionAt + SectionSize, FFS_SECTION_ALIGNMENT);
      }
    }
    if (const SECTION_VIEW *Ui = View.FindSection(EFI_SECTION_USER_INTERFACE)) {
      std::u16string Text;
      // Stops at the first zero character or the end of the data, so a missing terminator does no
      // harm. An odd last byte is ignored.
      for (size_t Char = 0; Char + 1 < Ui->DataSize; Char += 2) {
        char16_t C = (char16_t)Read16(Ui->Data + Char);
        if (C == 0) {
          break;
        }
        Text += C;
      }
      View.UiName = TextConversion::Utf8FromUcs2Lossy(Text);
    }
    if (!Deleted && IsImageFile(File.Type)) {
      // Counted, because FindSection alone would not notice a second image. Deleted files are
      // exempt.
      size_t Images = 0;
      for (const SECTION_VIEW &Section : View.Sections) {
        Images += Section.Type == EFI_SECTION_PE32;
      }
      if (Images != 1) {
        Error = Where + ": a " + FileTypeName(File.Type) + " file with " + std::to_string(Images) +
                " PE32 sections, not one";
        return false;
      }
      // Not null, as the count above was exactly one.
      const SECTION_VIEW *Pe = View.FindSection(EFI_SECTION_PE32);
      uint8_t PeType = 0;
      std::string PeError;
      if (!PeImageFileType(Pe->Data, Pe->DataSize, PeType, PeError)) {
        Error = Where + ": PE32 section: " + PeError;
        return false;
      }
      if (PeType != File.Type) {
        Error = Where + ": a " + FileTypeName(File.Type) + " file whose image is a UEFI " +
                (PeType == EFI_FV_FILETYPE_APPLICATION ? "application" : "driver");
        return false;
      }
    }
    // Deleted files do not enter Names, so a new file may carry the name of one it replaces.
    if (!Deleted && File.Type != EFI_FV_FILETYPE_FFS_PAD) {
      if (!Names.insert(File.Name).second) {
        Error = Where + ": name " + FormatGuid(File.Name) + " is already used by an earlier file";
        return false;
      }
      Volume.Files.push_back(std::move(View));
    }
    // FileSize is at least the header's size, so each turn moves forward. The next turn does the
    // aligning.
    Offset += FileSize;
  }
  return true;
}

std::string FileTypeName(uint8_t FileType) {
  switch (FileType) {
    case EFI_FV_FILETYPE_RAW: return "RAW";
    case EFI_FV_FILETYPE_FREEFORM: return "FREEFORM";
    case EFI_FV_FILETYPE_DRIVER: return "DRIVER";
    case EFI_FV_FILETYPE_APPLICATION: return "APPLICATION";
    case EFI_FV_FILETYPE_FFS_PAD: return "PAD";
    default: {
      // Room enough: an 8-bit value gives four characters, such as 0x0b, and the terminator.
      char Text[8];
      std::snprintf(Text, sizeof(Text), "0x%02x", FileType);
      return Text;
    }
  }
}

std::string SectionTypeName(uint8_t SectionType) {
  switch (SectionType) {
    case EFI_SECTION_PE32: return "PE32";
    case EFI_SECTION_TE: return "TE";
    case EFI_SECTION_DXE_DEPEX: return "DXE_DEPEX";
    case EFI_SECTION_VERSION: return "VERSION";
    case EFI_SECTION_USER_INTERFACE: return "UI";
    case EFI_SECTION_RAW: return "RAW";
    default: {
      char Text[8];
      std::snprintf(Text, sizeof(Text), "0x%02x", SectionType);
      return Text;
    }
  }
}

std::string FormatGuid(const EFI_GUID &Guid) { return IfrLib::FormatGuid(reinterpret_cast<const uint8_t *>(&Guid)); }

// Gives a summary line and then a line for each entry in Files. Pad and deleted files have no
// line, so their space shows as gaps between the offsets.
std::string DescribeVolume(const VOLUME_VIEW &Volume) {
  std::string Text = "volume " + (Volume.HasName ? FormatGuid(Volume.Name) : std::string("(no name)")) + ": " +
                     std::to_string(Volume.Length) + " bytes,";
  for (const EFI_FV_BLOCK_MAP_ENTRY &Entry : Volume.BlockMap) {
    Text += " " + std::to_string(Entry.NumBlocks) + " blocks of " + std::to_string(Entry.Length);
  }
  Text += ", erase polarity " + std::string((Volume.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? "1" : "0") + ", " +
          std::to_string(Volume.Files.size()) + " files, free from " + Hex(Volume.FreeOffset) + "\n";
  for (const FILE_VIEW &File : Volume.Files) {
    char Head[32];
    // Offsets are padded to eight hex digits to keep the columns level: 0x60 prints as 00000060.
    std::snprintf(Head, sizeof(Head), "  %08zx ", File.Offset);
    Text += Head + FormatGuid(File.Name) + " " + FileTypeName(File.Type) + " " + std::to_string(File.Size) + " bytes";
    if (!File.UiName.empty()) {
      Text += " \"" + File.UiName + "\"";
    }
    Text += " sections:";
    for (const SECTION_VIEW &Section : File.Sections) {
      Text += " " + SectionTypeName(Section.Type);
    }
    Text += "\n";
  }
  return Text;
}

}  // namespace FirmwareVolume
