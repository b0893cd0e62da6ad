// The firmware-volume writer and checker: what the writer lays out, that the checker reads it
// back, and that the checker catches each fault of a volume that differs from a good one in it.
#include "FirmwareVolume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace FirmwareVolume;

const EFI_GUID kDriverGuid = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x01}};
const EFI_GUID kAppGuid = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x02}};
const EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x03}};
const EFI_GUID kVolumeName = {0x5f1c8e2a, 0x3b7d, 0x4e61, {0x9a, 0x0c, 0x6d, 0x2e, 0x71, 0x4b, 0x88, 0x03}};

// A PE32+ header with the given subsystem, then Extra bytes of a pattern.
std::vector<uint8_t> FakePe(uint16_t Subsystem, size_t Extra) {
  std::vector<uint8_t> Image(0x40 + 4 + 20 + 112, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[0x3C] = 0x40;
  std::memcpy(Image.data() + 0x40, "PE\0\0", 4);
  uint8_t *Optional = Image.data() + 0x40 + 4 + 20;
  Optional[0] = 0x0B;
  Optional[1] = 0x02;
  Optional[68] = (uint8_t)Subsystem;
  for (size_t Index = 0; Index < Extra; Index++) {
    Image.push_back((uint8_t)(Index * 7 + 3));
  }
  return Image;
}

std::vector<BUILD_FILE> SampleFiles() {
  return {ImageFile(kDriverGuid, EFI_FV_FILETYPE_DRIVER, FakePe(11, 301), "SampleDriver"),
          ImageFile(kAppGuid, EFI_FV_FILETYPE_APPLICATION, FakePe(10, 77), "SampleApp")};
}

std::vector<uint8_t> SampleVolume(bool ErasePolarity = true) {
  BUILD_OPTIONS Options;
  Options.ErasePolarity = ErasePolarity;
  Options.VolumeName = kVolumeName;
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_TRUE(BuildVolume(Options, SampleFiles(), Volume, Error)) << Error;
  return Volume;
}

EFI_FIRMWARE_VOLUME_HEADER *Header(std::vector<uint8_t> &Volume) {
  return reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Volume.data());
}

// The file header of the file listed at Index.
EFI_FFS_FILE_HEADER *FileHeader(std::vector<uint8_t> &Volume, size_t Index) {
  VOLUME_VIEW View;
  std::string Error;
  EXPECT_TRUE(ParseVolume(Volume.data(), Volume.size(), View, Error)) << Error;
  return reinterpret_cast<EFI_FFS_FILE_HEADER *>(Volume.data() + View.Files.at(Index).Offset);
}

TEST(FirmwareVolumeTest, WritesTheHeaderBlockMapAndExtendedHeader) {
  std::vector<uint8_t> Volume = SampleVolume();
  const EFI_FIRMWARE_VOLUME_HEADER *Fv = Header(Volume);
  const EFI_GUID Ffs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  EXPECT_EQ(std::memcmp(&Fv->FileSystemGuid, &Ffs2, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Fv->Signature, 0x4856465Fu);
  EXPECT_EQ(Fv->Revision, 2);
  EXPECT_EQ(Fv->FvLength, Volume.size());
  EXPECT_EQ(Volume.size() % 0x1000, 0u);
  EXPECT_EQ(Fv->HeaderLength, 72);  // 56 bytes, one block-map entry and the {0, 0} entry
  EXPECT_EQ(Fv->BlockMap[0].Length, 0x1000u);
  EXPECT_EQ(Fv->BlockMap[0].NumBlocks, Volume.size() / 0x1000);
  EXPECT_NE(Fv->Attributes & EFI_FVB2_ERASE_POLARITY, 0u);
  uint16_t Sum = 0;
  for (size_t At = 0; At < Fv->HeaderLength; At += 2) {
    Sum = (uint16_t)(Sum + (Volume[At] | Volume[At + 1] << 8));
  }
  EXPECT_EQ(Sum, 0);
  // The extended header lies in the data of the pad file that opens the volume.
  EXPECT_EQ(Fv->ExtHeaderOffset, 72 + 24);
  EXPECT_EQ(Volume[72 + 18], EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(std::memcmp(Volume.data() + Fv->ExtHeaderOffset, &kVolumeName, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Volume[Fv->ExtHeaderOffset + 16], 20);
}

TEST(FirmwareVolumeTest, RoundTripKeepsFilesInOrderWithTheirSections) {
  for (bool Polarity : {true, false}) {
    std::vector<uint8_t> Volume = SampleVolume(Polarity);
    VOLUME_VIEW View;
    std::string Error;
    ASSERT_TRUE(ParseVolume(Volume.data(), Volume.size(), View, Error)) << Error;
    ASSERT_TRUE(View.HasName);
    EXPECT_EQ(std::memcmp(&View.Name, &kVolumeName, sizeof(EFI_GUID)), 0);
    std::vector<BUILD_FILE> Files = SampleFiles();
    ASSERT_EQ(View.Files.size(), Files.size());
    for (size_t Index = 0; Index < Files.size(); Index++) {
      const FILE_VIEW &File = View.Files[Index];
      EXPECT_EQ(std::memcmp(&File.Name, &Files[Index].Name, sizeof(EFI_GUID)), 0) << Index;
      EXPECT_EQ(File.Type, Files[Index].Type);
      EXPECT_EQ(File.Offset % 8, 0u);
      EXPECT_EQ(File.Attributes, FFS_ATTRIB_CHECKSUM);
      const uint8_t State = Volume[File.Offset + 23];
      EXPECT_EQ(State, Polarity ? 0xF8 : 0x07);
      ASSERT_EQ(File.Sections.size(), 2u);
      EXPECT_EQ(File.Sections[1].Offset % 4, 0u);
      const SECTION_VIEW *Pe = File.FindSection(EFI_SECTION_PE32);
      ASSERT_NE(Pe, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(Pe->Data, Pe->Data + Pe->DataSize), Files[Index].Sections[0].Data);
    }
    EXPECT_EQ(View.Files[0].UiName, "SampleDriver");
    EXPECT_EQ(View.Files[1].UiName, "SampleApp");
    EXPECT_EQ(View.FindFile(kAppGuid), &View.Files[1]);
    EXPECT_EQ(View.FindFile(kOtherGuid), nullptr);
    // Free space to the end of the last block holds the erased byte only.
    for (size_t At = View.FreeOffset; At < Volume.size(); At++) {
      ASSERT_EQ(Volume[At], Polarity ? 0xFF : 0x00) << At;
    }
  }
}

TEST(FirmwareVolumeTest, PeSubsystemGivesTheFileType) {
  struct ROW {
    uint16_t Subsystem;
    bool Ok;
    uint8_t Type;
  } Rows[] = {{10, true, EFI_FV_FILETYPE_APPLICATION}, {11, true, EFI_FV_FILETYPE_DRIVER},
              {12, true, EFI_FV_FILETYPE_DRIVER},      {13, false, 0},
              {2, false, 0}};
  for (const ROW &Row : Rows) {
    std::vector<uint8_t> Pe = FakePe(Row.Subsystem, 0);
    uint8_t Type = 0;
    std::string Error;
    EXPECT_EQ(PeImageFileType(Pe.data(), Pe.size(), Type, Error), Row.Ok) << Row.Subsystem;
    if (Row.Ok) {
      EXPECT_EQ(Type, Row.Type) << Row.Subsystem;
    }
  }
  std::vector<uint8_t> NotPe(200, 0);
  uint8_t Type = 0;
  std::string Error;
  EXPECT_FALSE(PeImageFileType(NotPe.data(), NotPe.size(), Type, Error));
  EXPECT_NE(Error.find("MZ"), std::string::npos) << Error;
}

TEST(FirmwareVolumeTest, BuilderRefusesTheSameFileNameTwiceAndBadBlockSizes) {
  std::vector<BUILD_FILE> Files = SampleFiles();
  Files[1].Name = Files[0].Name;
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_FALSE(BuildVolume(BUILD_OPTIONS(), Files, Volume, Error));
  EXPECT_NE(Error.find("twice"), std::string::npos) << Error;
  BUILD_OPTIONS Odd;
  Odd.BlockSize = 12;
  EXPECT_FALSE(BuildVolume(Odd, SampleFiles(), Volume, Error));
}

TEST(FirmwareVolumeTest, FileWithoutDataChecksumCarriesTheFixedByte) {
  std::vector<uint8_t> Volume = SampleVolume();
  EFI_FFS_FILE_HEADER *File = FileHeader(Volume, 0);
  File->Attributes &= (uint8_t)~FFS_ATTRIB_CHECKSUM;
  File->IntegrityCheck.File = FFS_FIXED_CHECKSUM;
  SealFileHeader(reinterpret_cast<uint8_t *>(File));
  VOLUME_VIEW View;
  std::string Error;
  EXPECT_TRUE(ParseVolume(Volume.data(), Volume.size(), View, Error)) << Error;
}

TEST(FirmwareVolumeTest, DeletedFilesAreSkipped) {
  std::vector<uint8_t> Volume = SampleVolume();
  EFI_FFS_FILE_HEADER *File = FileHeader(Volume, 0);
  File->State = (uint8_t) ~(0x07 | EFI_FILE_DELETED);
  VOLUME_VIEW View;
  std::string Error;
  ASSERT_TRUE(ParseVolume(Volume.data(), Volume.size(), View, Error)) << Error;
  ASSERT_EQ(View.Files.size(), 1u);
  EXPECT_EQ(std::memcmp(&View.Files[0].Name, &kAppGuid, sizeof(EFI_GUID)), 0);
}

struct FAULT {
  const char *Name;
  std::function<void(std::vector<uint8_t> &)> Spoil;
  const char *Message;  // a part of the error
};

TEST(FirmwareVolumeTest, CheckerCatchesEachFault) {
  const FAULT Faults[] = {
      {"volume header checksum", [](auto &V) { Header(V)->Checksum ^= 1; }, "volume header checksum"},
      {"file-system GUID FFS3",
       [](auto &V) {
         const EFI_GUID Ffs3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
         Header(V)->FileSystemGuid = Ffs3;
         SealVolumeHeader(V.data());
       },
       "is not EFI_FIRMWARE_FILE_SYSTEM2_GUID"},
      {"file-system GUID other",
       [](auto &V) {
         Header(V)->FileSystemGuid.Data1 ^= 0x100;
         SealVolumeHeader(V.data());
       },
       "is not EFI_FIRMWARE_FILE_SYSTEM2_GUID"},
      {"signature", [](auto &V) { V[0x28] = 'x'; }, "signature"},
      {"revision",
       [](auto &V) {
         Header(V)->Revision = 1;
         SealVolumeHeader(V.data());
       },
       "revision"},
      {"FvLength not the volume's size", [](auto &V) { V.erase(V.end() - 8, V.end()); }, "FvLength"},
      {"block map total",
       [](auto &V) {
         Header(V)->BlockMap[0].NumBlocks += 1;
         SealVolumeHeader(V.data());
       },
       "block map covers"},
      {"header longer than its block map",
       [](auto &V) {
         Header(V)->HeaderLength = 80;
         SealVolumeHeader(V.data());
       },
       "block map ends at"},
      {"file header checksum", [](auto &V) { FileHeader(V, 1)->IntegrityCheck.Header ^= 0x10; }, "header checksum"},
      {"file header changed, checksum kept", [](auto &V) { FileHeader(V, 0)->Type = EFI_FV_FILETYPE_APPLICATION; },
       "header checksum"},
      {"file data checksum",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 0);
         reinterpret_cast<uint8_t *>(File)[sizeof(*File) + 40] ^= 0x01;
       },
       "data checksum"},
      {"fixed checksum byte without FFS_ATTRIB_CHECKSUM",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 1);
         File->Attributes &= (uint8_t)~FFS_ATTRIB_CHECKSUM;
         File->IntegrityCheck.File = 0xAB;  // a checksum byte may be 0xAA by chance
         SealFileHeader(reinterpret_cast<uint8_t *>(File));
       },
       "is not 0xaa"},
      {"truncated file",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 1);
         File->Size[2] = 0x7F;
         SealFileHeader(reinterpret_cast<uint8_t *>(File));
       },
       "truncated"},
      {"file shorter than its header",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 1);
         File->Size[0] = 8;
         File->Size[1] = 0;
         File->Size[2] = 0;
         SealFileHeader(reinterpret_cast<uint8_t *>(File));
       },
       "less than its header"},
      {"incomplete state",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 0);
         File->State = (uint8_t)~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID);
       },
       "not a complete file"},
      {"state of the other erase polarity", [](auto &V) { FileHeader(V, 0)->State = 0x07; }, "not a complete file"},
      {"data alignment not met",
       [](auto &V) {
         // Ask for 16 bytes where the data lies 8 bytes off.
         for (size_t Index = 0; Index < 2; Index++) {
           EFI_FFS_FILE_HEADER *File = FileHeader(V, Index);
           if ((reinterpret_cast<uint8_t *>(File) - V.data() + sizeof(*File)) % 16 != 0) {
             File->Attributes |= 0x08;
             SealFileHeader(reinterpret_cast<uint8_t *>(File));
             return;
           }
         }
         FAIL() << "no file with its data 8 bytes off 16";
       },
       "-byte alignment its attributes ask for"},
      {"data alignment above the volume's",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 0);
         File->Attributes |= 0x28;  // 4 KiB, the volume is aligned on 8 bytes
         SealFileHeader(reinterpret_cast<uint8_t *>(File));
       },
       "more than the volume's"},
      {"extended header misaligned",
       [](auto &V) {
         Header(V)->ExtHeaderOffset += 2;
         SealVolumeHeader(V.data());
       },
       "not 4-byte aligned"},
      {"extended header overlapping a file",
       [](auto &V) {
         Header(V)->ExtHeaderOffset = (uint16_t)(reinterpret_cast<uint8_t *>(FileHeader(V, 0)) - V.data() + 24);
         SealVolumeHeader(V.data());
       },
       "extended header at"},
      {"same name twice",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 1);
         File->Name = kDriverGuid;
         SealFileHeader(reinterpret_cast<uint8_t *>(File));
       },
       "already used"},
      {"data in the free space", [](auto &V) { V[V.size() - 3] = 0x12; }, "free space"},
      {"driver file holding an application",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 1);
         File->Type = EFI_FV_FILETYPE_DRIVER;
         SealFileHeader(reinterpret_cast<uint8_t *>(File));
       },
       "whose image is a UEFI application"},
      {"section past its file",
       [](auto &V) {
         EFI_FFS_FILE_HEADER *File = FileHeader(V, 0);
         uint8_t *Section = reinterpret_cast<uint8_t *>(File) + sizeof(*File);
         Section[1] += 0x40;  // the PE32 section grows by 16 KiB
         File->IntegrityCheck.File = (uint8_t)(File->IntegrityCheck.File - 0x40);
       },
       "does not fit the file"},
  };
  std::vector<uint8_t> Good = SampleVolume();
  VOLUME_VIEW View;
  std::string Error;
  ASSERT_TRUE(ParseVolume(Good.data(), Good.size(), View, Error)) << Error;
  for (const FAULT &Fault : Faults) {
    std::vector<uint8_t> Volume = Good;
    Fault.Spoil(Volume);
    ASSERT_NE(Volume, Good) << Fault.Name;
    EXPECT_FALSE(ParseVolume(Volume.data(), Volume.size(), View, Error)) << Fault.Name;
    EXPECT_NE(Error.find(Fault.Message), std::string::npos) << Fault.Name << ": " << Error;
  }
}

TEST(FirmwareVolumeTest, ShortInputsAreRefusedWithoutReadingPastThem) {
  std::vector<uint8_t> Good = SampleVolume();
  VOLUME_VIEW View;
  std::string Error;
  for (size_t Size : {0, 1, 56, 71}) {
    std::vector<uint8_t> Short(Good.begin(), Good.begin() + Size);
    EXPECT_FALSE(ParseVolume(Short.data(), Short.size(), View, Error)) << Size;
  }
}

}  // namespace
