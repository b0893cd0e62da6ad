// The SMBIOS records driver when memory, services or the platform fail: every record it adds is
// whole, the entry reports what it could not add, and nothing it allocated is left behind.
#include "SmbiosTestSupport.h"

#include <Guid/SetupVariable.h>
#include <Protocol/PlatformServices.h>
#include <Protocol/SetupLanguage.h>
#include <Protocol/SetupStringUpdate.h>

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {

const std::string kBlock =
    R"({"familyId": "ABC", "leadingVersion": 1, "majorVersion": 2, "minorVersion": 3, "buildNumber": 7,
        "releaseYear": 2021, "releaseMonth": 4, "releaseDay": 5})";
const std::vector<UINT8> kUuid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Every identity variable present, so each builder has work that allocates.
void SeedIdentity(SMBIOS_MACHINE &M) {
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN1", u"SKU1", u"FAM", u"CT1", u"PROD", kUuid}));
  M.SetVariable(FACTORY_CONFIG_VARIABLE_NAME, gManufacturingVariableGuid, Utf16Bytes(u"3X47", 500));
  M.SetVariable(BUILD_ID_VARIABLE_NAME, gManufacturingVariableGuid, Utf16Bytes(u"B1", 112));
  std::vector<UINT8> Tags(sizeof(ASSET_TAGS_DATA), 0);
  std::vector<UINT8> Tag = Utf16Bytes(u"TAG9", 8);
  std::memcpy(Tags.data() + OFFSET_OF(ASSET_TAGS_DATA, AssetTrackingNumber), Tag.data(), Tag.size());
  M.SetVariable(ASSET_TAGS_VARIABLE_NAME, gSetupVariableGuid, Tags);
}

// The number of strings each record of the driver carries, by type.
const std::map<UINT8, size_t> kStringCounts = {{0, 3}, {1, 6}, {2, 6}, {3, 4}, {11, 4}, {13, 15}};

// A string-update service that keeps nothing, unlike the platform's (which keeps the build
// number), so the pool count shows what the driver itself left behind. Installed before the
// platform, so that it is the one the driver locates.
std::vector<UINT32> gUpdatedIndices;
EFI_STATUS EFIAPI RecordIndex(IN UINT32 Index, IN CHAR16 *) {
  gUpdatedIndices.push_back(Index);
  return EFI_SUCCESS;
}
SETUP_STRING_UPDATE_PROTOCOL gIndexRecorder = {RecordIndex};
void InstallIndexRecorder(EMU_BOOT &Boot) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Boot.BootServices()->InstallProtocolInterface(&Handle, &gSetupStringUpdateProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, &gIndexRecorder),
            EFI_SUCCESS);
}

struct RUN {
  EFI_STATUS Status;
  std::map<UINT8, PARSED_RECORD> Records;
  bool PoolBack;  // the driver left no pool block behind
  std::vector<UINT8> Mud;
};

RUN BootWith(const std::function<void(EMU_FAULTS &)> &Arm, unsigned *Allocations = nullptr) {
  SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock(kBlock));
  SeedIdentity(M);
  unsigned Before = 0;
  RUN Run{};
  Run.Status = M.Boot(
      [&](EMU_BOOT &) {
        Before = M.Machine().Faults().AllocationCalls();
        Arm(M.Machine().Faults());
      },
      InstallIndexRecorder);
  if (Allocations != nullptr) {
    *Allocations = M.Machine().Faults().AllocationCalls() - Before;
  }
  M.Machine().Faults().Clear();
  for (const PARSED_RECORD &Record : M.DriverRecords()) {
    Run.Records[Record.Type] = Record;
  }
  Run.PoolBack = M.Current().Allocations().PoolCount == M.PoolBlocksBeforeDriver();
  if (const EMU_VARIABLE *Mud = M.Variable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid)) {
    Run.Mud = Mud->Data;
  }
  return Run;
}

// A record is whole when it is the one a healthy boot adds. Where the driver's string package
// could not be registered, the maker's name (string 1 of types 0 to 3) is a blank instead.
void ExpectWhole(const PARSED_RECORD &Record, const PARSED_RECORD &Healthy) {
  SCOPED_TRACE("type " + std::to_string(Record.Type));
  EXPECT_EQ(Record.Strings.size(), kStringCounts.at(Record.Type));
  // Handles are given out in order, so they move when an earlier record is missing.
  auto WithoutHandle = [](std::vector<UINT8> Bytes) {
    Bytes.at(2) = Bytes.at(3) = 0;
    return Bytes;
  };
  if (WithoutHandle(Record.Bytes) == WithoutHandle(Healthy.Bytes)) {
    return;
  }
  ASSERT_LE(Record.Type, 3) << "differs from the healthy record";
  ASSERT_EQ(Record.Strings.size(), Healthy.Strings.size());
  EXPECT_EQ(Record.Strings.front(), " ");
  std::vector<std::string> Rest(Record.Strings.begin() + 1, Record.Strings.end());
  EXPECT_EQ(Rest, std::vector<std::string>(Healthy.Strings.begin() + 1, Healthy.Strings.end()));
  EXPECT_EQ(0, std::memcmp(Record.Bytes.data() + 4, Healthy.Bytes.data() + 4, Record.U8(1) - 4));
}

TEST(SmbiosRecordsFailures, EveryAllocationPointGivesWholeRecordsOrAReportedLoss) {
  unsigned Allocations = 0;
  RUN Healthy = BootWith([](EMU_FAULTS &) {}, &Allocations);
  ASSERT_EQ(Healthy.Status, EFI_SUCCESS);
  ASSERT_EQ(Healthy.Records.size(), 6u);
  ASSERT_GT(Allocations, 20u) << "the sweep should reach the builders' allocations";

  for (bool Persistent : {false, true}) {
    for (unsigned Nth = 1; Nth <= Allocations; Nth++) {
      SCOPED_TRACE((Persistent ? "out of memory from allocation " : "allocation ") + std::to_string(Nth));
      RUN Run = BootWith([&](EMU_FAULTS &Faults) {
        Persistent ? Faults.FailAllocationsFrom(Nth) : Faults.FailAllocation(Nth);
      });
      for (const auto &[Type, Record] : Run.Records) {
        ASSERT_TRUE(Healthy.Records.count(Type));
        ExpectWhole(Record, Healthy.Records.at(Type));
      }
      if (Run.Records.size() < Healthy.Records.size()) {
        EXPECT_EQ(Run.Status, EFI_OUT_OF_RESOURCES) << "a record is missing but the entry did not say so";
      } else {
        EXPECT_TRUE(Run.Status == EFI_SUCCESS || Run.Status == EFI_OUT_OF_RESOURCES);
      }
      EXPECT_TRUE(Run.PoolBack) << "the driver leaked pool";
      EXPECT_EQ(Run.Mud, Healthy.Mud) << "DZ_MUD changed";
    }
  }
}

TEST(SmbiosRecordsFailures, ARefusedRecordIsReportedAndTheOthersAreStillAdded) {
  RUN Run = BootWith([](EMU_FAULTS &Faults) { Faults.FailCall(EMU_FAULT_CALL::SmbiosAdd, 2, EFI_OUT_OF_RESOURCES); });
  EXPECT_EQ(Run.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Run.Records.count(1), 0u) << "the second record, type 1, was refused";
  EXPECT_EQ(Run.Records.size(), 5u);
  EXPECT_TRUE(Run.PoolBack);

  RUN Full = BootWith([](EMU_FAULTS &Faults) { Faults.FailCall(EMU_FAULT_CALL::SmbiosAdd, 1, EFI_OUT_OF_RESOURCES, true); });
  EXPECT_EQ(Full.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Full.Records.empty());
  EXPECT_TRUE(Full.PoolBack);
}

TEST(SmbiosRecordsFailures, WithoutTheStringPackageTheRecordsKeepABlankMaker) {
  RUN Healthy = BootWith([](EMU_FAULTS &) {});
  RUN Run = BootWith([](EMU_FAULTS &Faults) {
    Faults.FailCall(EMU_FAULT_CALL::HiiNewPackageList, 1, EFI_OUT_OF_RESOURCES, true);
  });
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  ASSERT_EQ(Run.Records.size(), 6u);
  for (const auto &[Type, Record] : Run.Records) {
    ExpectWhole(Record, Healthy.Records.at(Type));
  }
  EXPECT_EQ(Run.Records.at(0).Strings.front(), " ");
}

// OEM strings of variables far larger than their fields stay bounded by the fields.
TEST(SmbiosRecordsFailures, OemStringsAreBoundedByTheirFieldsNotTheVariableSize) {
  SMBIOS_MACHINE M;
  M.SetVariable(FACTORY_CONFIG_VARIABLE_NAME, gManufacturingVariableGuid, std::vector<UINT8>(65520, 'F'));
  M.SetVariable(BUILD_ID_VARIABLE_NAME, gManufacturingVariableGuid, std::vector<UINT8>(65520, 'B'));
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  const PARSED_RECORD *Oem = M.Find(11);
  ASSERT_NE(Oem, nullptr);
  // 'F','F' reads as U+4646, outside ASCII: each field character becomes one '?'.
  EXPECT_EQ(Oem->Strings.at(0), "FBYTE#" + std::string(250, '?') + ";");
  EXPECT_EQ(Oem->Strings.at(1), "BUILDID#" + std::string(56, '?') + ";");
}

// A generator that fails part-way leaves no UUID behind: the field stays unassigned in the
// record and in DZ_MUD.
UINTN gGenerateCalls = 0;
EFI_STATUS EFIAPI FailingGenerator(IN OUT VOID *Buffer, IN UINTN Length) {
  gGenerateCalls++;
  std::memset(Buffer, 0x5A, Length / 2);
  return EFI_DEVICE_ERROR;
}
PLATFORM_SERVICES_PROTOCOL gFailingServices = {{}, FailingGenerator};

TEST(SmbiosRecordsFailures, AGeneratorThatFailsAfterAPartialWriteIsNotKept) {
  SMBIOS_MACHINE M;
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)}));
  gGenerateCalls = 0;
  ASSERT_EQ(M.Boot(nullptr,
                   [](EMU_BOOT &Boot) {
                     EFI_HANDLE Handle = nullptr;
                     ASSERT_EQ(Boot.BootServices()->InstallProtocolInterface(
                                   &Handle, &gPlatformServicesProtocolGuid, EFI_NATIVE_INTERFACE, &gFailingServices),
                               EFI_SUCCESS);
                   }),
            EFI_SUCCESS);
  EXPECT_EQ(gGenerateCalls, 1u);
  EXPECT_FALSE(M.Current().Log().Contains("set 'DZ_MUD'"));
  EXPECT_EQ(std::vector<UINT8>(M.Find(1)->Bytes.begin() + 8, M.Find(1)->Bytes.begin() + 24),
            std::vector<UINT8>(16, 0xFF));
}

// DZ_MUD cannot be written: the record still carries the generated UUID for this boot, and the
// next boot, finding the field unassigned, generates another.
TEST(SmbiosRecordsFailures, AFailedUuidWriteBackKeepsTheRecordAndTheNextBootGeneratesAgain) {
  SMBIOS_MACHINE M;
  M.SetVariable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid,
                MakeMud(MUD_FIELDS{u"SN", u"SKU", u"F", u"B", u"P", std::vector<UINT8>(16, 0xFF)}));
  M.Machine().Faults().FailVariable(EMU_VARIABLE_OP::Set, MACHINE_UNIQUE_DATA_VARIABLE_NAME, EFI_WRITE_PROTECTED);
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  std::vector<UINT8> First(M.Find(1)->Bytes.begin() + 8, M.Find(1)->Bytes.begin() + 24);
  EXPECT_NE(First, std::vector<UINT8>(16, 0xFF));
  const EMU_VARIABLE *Stored = M.Variable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid);
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(std::vector<UINT8>(Stored->Data.begin() + 374, Stored->Data.end()), std::vector<UINT8>(16, 0xFF));
  M.EndBoot();

  M.Machine().Faults().Clear();
  ASSERT_EQ(M.Boot(), EFI_SUCCESS);
  std::vector<UINT8> Second(M.Find(1)->Bytes.begin() + 8, M.Find(1)->Bytes.begin() + 24);
  EXPECT_NE(Second, std::vector<UINT8>(16, 0xFF));
  EXPECT_NE(Second, First);
  Stored = M.Variable(MACHINE_UNIQUE_DATA_VARIABLE_NAME, gManufacturingVariableGuid);
  EXPECT_EQ(std::vector<UINT8>(Stored->Data.begin() + 374, Stored->Data.end()), Second);
}

// The reference language service refuses indices above 14 itself; a service that answers 15
// with success shows the driver's own guard.
EFI_STATUS EFIAPI AnswerFifteen(OUT UINT8 *Index) {
  *Index = SETUP_LANGUAGE_COUNT;
  return EFI_SUCCESS;
}
SETUP_LANGUAGE_PROTOCOL gFifteen = {AnswerFifteen};

TEST(SmbiosRecordsFailures, ALanguageIndexPastTheTableKeepsLanguageOne) {
  SMBIOS_MACHINE M;
  ASSERT_EQ(M.Boot(nullptr,
                   [](EMU_BOOT &Boot) {
                     EFI_HANDLE Handle = nullptr;
                     ASSERT_EQ(Boot.BootServices()->InstallProtocolInterface(&Handle, &gSetupLanguageProtocolGuid,
                                                                             EFI_NATIVE_INTERFACE, &gFifteen),
                               EFI_SUCCESS);
                   }),
            EFI_SUCCESS);
  const PARSED_RECORD *Language = M.Find(13);
  ASSERT_NE(Language, nullptr);
  EXPECT_EQ(Language->U8(21), 1);
  EXPECT_EQ(Language->Strings.size(), 15u);
}

// Without an identification block no version is published: neither the packed firmware
// version (PCD 305) nor the build number under string index 127.

TEST(SmbiosRecordsFailures, WithoutAnIdentificationBlockNoVersionIsPublished) {
  for (const std::string &Block : {kBlock, std::string("null")}) {
    SCOPED_TRACE(Block);
    SMBIOS_MACHINE M(ProfileWithFirmwareIdBlock(Block));
    gUpdatedIndices.clear();
    ASSERT_EQ(M.Boot(nullptr, InstallIndexRecorder), EFI_SUCCESS);
    bool HasBlock = Block != "null";
    EXPECT_EQ(M.Pcd()->Get32(&gPlatformTokenSpaceGuid, PCD_TOKEN_FIRMWARE_VERSION), HasBlock ? 0x010203u : 0u);
    EXPECT_EQ(std::count(gUpdatedIndices.begin(), gUpdatedIndices.end(), 127u), HasBlock ? 1 : 0);
  }
}

}  // namespace
