// The driver entry on the emulated machine: what it publishes, in which order, and what a
// failure part-way leaves behind.
#include "SetupPagesTestSupport.h"

#include "SetupForms.h"
#include "SetupPages.h"

#include <Protocol/SetupEnter.h>
#include <Protocol/SetupFormset.h>
#include <Protocol/SetupStringToken.h>
#include <Uefi/Protocol/HiiConfigAccess.h>

#include <vector>

namespace {

// The packages inside a length-prefixed array.
std::vector<PUBLISHED_PACKAGE> PackagesOf(const UINT8 *Array) {
  UINT32 Total;
  std::memcpy(&Total, Array, sizeof(Total));
  std::vector<HiiPackage::PACKAGE_VIEW> Views;
  std::string Error;
  EXPECT_TRUE(HiiPackage::SplitPackageArray(Array, Total, Views, Error)) << Error;
  std::vector<PUBLISHED_PACKAGE> Packages;
  for (const HiiPackage::PACKAGE_VIEW &View : Views) {
    Packages.push_back({View.Type, std::vector<UINT8>(View.Data, View.Data + View.Length)});
  }
  return Packages;
}

// Rows of the formset table in publication order.
std::vector<size_t> PublicationRows() {
  std::vector<size_t> Rows;
  for (size_t Index = 0; Index < SETUP_FORMSET_COUNT; Index++) {
    Rows.push_back(Index);
  }
  return Rows;
}

void ExpectVendorDevicePath(SETUP_BOOT &Setup, EFI_HANDLE DriverHandle, const EFI_GUID &FormsetGuid) {
  VOID *Interface = nullptr;
  ASSERT_EQ(Setup.Boot->BootServices()->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, &Interface),
            EFI_SUCCESS);
  const UINT8 *Path = static_cast<const UINT8 *>(Interface);
  // One vendor node carrying the formset GUID, then the end of the path.
  const UINT8 Expected[] = {0x01, 0x04, 0x14, 0x00};
  EXPECT_EQ(std::memcmp(Path, Expected, 4), 0);
  EXPECT_TRUE(GuidEq(*reinterpret_cast<const EFI_GUID *>(Path + 4), FormsetGuid));
  const UINT8 End[] = {0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(std::memcmp(Path + 20, End, 4), 0);
  VOID *Access = nullptr;
  EXPECT_EQ(Setup.Boot->BootServices()->HandleProtocol(DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Access),
            EFI_SUCCESS);
}

TEST(SetupPagesEntry, PublishesFormsetsThenTheStringOnlyList) {
  SETUP_BOOT Setup;
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);

  std::vector<PUBLISHED_LIST> Lists = Setup.Lists();
  std::vector<size_t> Rows = PublicationRows();
  ASSERT_FALSE(Rows.empty());
  ASSERT_EQ(Lists.size(), Rows.size() + 1);

  std::vector<PUBLISHED_PACKAGE> Strings = PackagesOf(gSetupPagesStrings);
  ASSERT_EQ(Strings.size(), 15u);
  for (size_t Position = 0; Position < Rows.size(); Position++) {
    const FORMSET_ENTRY &Entry = mFormsetTable[Rows[Position]];
    const PUBLISHED_LIST &List = Lists[Position];
    SCOPED_TRACE(EmuUtf8FromUcs2(Entry.Title));
    EXPECT_TRUE(GuidEq(List.Guid, Entry.FormsetGuid));

    // The whole string package, then the forms package; a device-path package may follow.
    ASSERT_GE(List.Packages.size(), Strings.size() + 1);
    for (size_t Index = 0; Index < Strings.size(); Index++) {
      EXPECT_EQ(List.Packages[Index].Bytes, Strings[Index].Bytes) << "string package " << Index;
    }
    std::vector<PUBLISHED_PACKAGE> Forms = PackagesOf(Entry.FormPackage);
    ASSERT_EQ(Forms.size(), 1u);
    EXPECT_EQ(List.Packages[Strings.size()].Type, EFI_HII_PACKAGE_FORMS);
    EXPECT_EQ(List.Packages[Strings.size()].Bytes, Forms[0].Bytes);
    for (size_t Index = Strings.size() + 1; Index < List.Packages.size(); Index++) {
      EXPECT_EQ(List.Packages[Index].Type, EFI_HII_PACKAGE_DEVICE_PATH);
    }

    EFI_HANDLE DriverHandle = Setup.DriverHandleOf(List.Handle);
    ASSERT_NE(DriverHandle, nullptr);
    ExpectVendorDevicePath(Setup, DriverHandle, Entry.FormsetGuid);
  }

  const PUBLISHED_LIST &StringOnly = Lists.back();
  EXPECT_TRUE(GuidEq(StringOnly.Guid, gSetupStringPackageListGuid));
  EXPECT_EQ(Setup.DriverHandleOf(StringOnly.Handle), nullptr);
  ASSERT_EQ(StringOnly.Packages.size(), Strings.size());
  for (size_t Index = 0; Index < Strings.size(); Index++) {
    EXPECT_EQ(StringOnly.Packages[Index].Bytes, Strings[Index].Bytes);
  }

  // Both services, the setup-entry registration and the End-of-DXE event are in place.
  EXPECT_NE(Setup.Locate<SETUP_FORMSET_PROTOCOL>(gSetupFormsetProtocolGuid), nullptr);
  EXPECT_NE(Setup.Locate<SETUP_STRING_TOKEN_PROTOCOL>(gSetupStringTokenProtocolGuid), nullptr);
  EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 1u);
  EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 1u);
}

TEST(SetupPagesEntry, AllFormsetsShareTheSameConfigAccessMembers) {
  SETUP_BOOT Setup;
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  std::vector<PUBLISHED_LIST> Lists = Setup.Lists();
  std::vector<EFI_HII_CONFIG_ACCESS_PROTOCOL *> Accesses;
  for (size_t Position = 0; Position + 1 < Lists.size(); Position++) {
    VOID *Interface = nullptr;
    ASSERT_EQ(Setup.Boot->BootServices()->HandleProtocol(Setup.DriverHandleOf(Lists[Position].Handle),
                                                        &gEfiHiiConfigAccessProtocolGuid, &Interface),
              EFI_SUCCESS);
    Accesses.push_back(static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface));
  }
  ASSERT_FALSE(Accesses.empty());
  for (size_t Index = 1; Index < Accesses.size(); Index++) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Accesses[Index];
    EXPECT_NE(Access, Accesses[0]);  // each formset has its own instance...
    EXPECT_EQ(Access->ExtractConfig, Accesses[0]->ExtractConfig);  // ...with the same three members
    EXPECT_EQ(Access->RouteConfig, Accesses[0]->RouteConfig);
    EXPECT_EQ(Access->Callback, Accesses[0]->Callback);
  }
}

TEST(SetupPagesEntry, ThirdInstallationFailingStopsPublicationButNotTheRest) {
  std::vector<size_t> Rows = PublicationRows();
  SETUP_BOOT Setup;
  Setup.Machine->Faults().FailInstallMultiple(3, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_OUT_OF_RESOURCES);

  std::vector<PUBLISHED_LIST> Lists = Setup.Lists();
  ASSERT_EQ(Lists.size(), 3u);  // the first two formsets and the string-only list
  EXPECT_TRUE(GuidEq(Lists[0].Guid, mFormsetTable[Rows[0]].FormsetGuid));
  EXPECT_TRUE(GuidEq(Lists[1].Guid, mFormsetTable[Rows[1]].FormsetGuid));
  EXPECT_TRUE(GuidEq(Lists[2].Guid, gSetupStringPackageListGuid));

  SETUP_FORMSET_PROTOCOL *Formsets = Setup.Locate<SETUP_FORMSET_PROTOCOL>(gSetupFormsetProtocolGuid);
  ASSERT_NE(Formsets, nullptr);
  EFI_GUID Third = mFormsetTable[Rows[2]].FormsetGuid;
  EXPECT_EQ(Formsets->GetFormsetHiiHandle(&Third), nullptr);
  EFI_GUID First = mFormsetTable[Rows[0]].FormsetGuid;
  EXPECT_EQ(Formsets->GetFormsetHiiHandle(&First), Lists[0].Handle);

  // No notification is registered after a failed publication.
  EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 0u);
  EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
}

TEST(SetupPagesEntry, OutOfMemoryForTheContextsPublishesNothing) {
  SETUP_BOOT Setup;
  // The core allocates for the image itself without counting; the first counted allocation
  // is the driver's record array.
  Setup.Machine->Faults().FailAllocation(1);
  EXPECT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Setup.Lists().empty());
  EXPECT_EQ(Setup.Locate<SETUP_FORMSET_PROTOCOL>(gSetupFormsetProtocolGuid), nullptr);
}

// Counted allocations of the entry: 1 the records, then per formset its device-path copy and
// the package list HiiAddPackages joins.
struct ALLOCATION_FAULT_CASE {
  const char *Name;
  unsigned FailingAllocation;
  size_t PublishedFormsets;
  bool LastFormsetHasHandle;  // the failing formset's handle with device path and ConfigAccess
};

const ALLOCATION_FAULT_CASE kAllocationFaults[] = {
    {"FirstDevicePath", 2, 0, false},
    {"FirstPackageList", 3, 0, true},
    {"SecondDevicePath", 4, 1, false},
    {"SecondPackageList", 5, 1, true},
};

void PrintTo(const ALLOCATION_FAULT_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class SetupPagesAllocationFault : public ::testing::TestWithParam<ALLOCATION_FAULT_CASE> {};

TEST_P(SetupPagesAllocationFault, StopsPublishingButStillPublishesTheRest) {
  const ALLOCATION_FAULT_CASE &Case = GetParam();
  std::vector<size_t> Rows = PublicationRows();
  ASSERT_GE(Rows.size(), 2u);
  SETUP_BOOT Setup;
  Setup.Machine->Faults().FailAllocation(Case.FailingAllocation);
  EXPECT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_OUT_OF_RESOURCES);

  std::vector<PUBLISHED_LIST> Lists = Setup.Lists();
  ASSERT_EQ(Lists.size(), Case.PublishedFormsets + 1);
  for (size_t Position = 0; Position < Case.PublishedFormsets; Position++) {
    EXPECT_TRUE(GuidEq(Lists[Position].Guid, mFormsetTable[Rows[Position]].FormsetGuid));
  }
  EXPECT_TRUE(GuidEq(Lists.back().Guid, gSetupStringPackageListGuid));
  SETUP_FORMSET_PROTOCOL *Formsets = Setup.Locate<SETUP_FORMSET_PROTOCOL>(gSetupFormsetProtocolGuid);
  ASSERT_NE(Formsets, nullptr);
  EXPECT_NE(Setup.Locate<SETUP_STRING_TOKEN_PROTOCOL>(gSetupStringTokenProtocolGuid), nullptr);
  EFI_GUID Failing = mFormsetTable[Rows[Case.PublishedFormsets]].FormsetGuid;
  EXPECT_EQ(Formsets->GetFormsetHiiHandle(&Failing), nullptr);

  // Handles carrying a ConfigAccess: one per published formset, plus the failing formset's
  // when only its package list was refused.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_BOOT_SERVICES *Bs = Setup.Boot->BootServices();
  EFI_STATUS Status = Bs->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles);
  size_t ExpectedHandles = Case.PublishedFormsets + (Case.LastFormsetHasHandle ? 1 : 0);
  if (ExpectedHandles == 0) {
    EXPECT_EQ(Status, EFI_NOT_FOUND);
  } else {
    ASSERT_EQ(Status, EFI_SUCCESS);
    ASSERT_EQ(Count, ExpectedHandles);
    if (Case.LastFormsetHasHandle) {
      ExpectVendorDevicePath(Setup, Handles[Count - 1], Failing);
    }
    Bs->FreePool(Handles);
  }

  EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 0u);
  EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupPagesAllocationFault, ::testing::ValuesIn(kAllocationFaults),
                         [](const ::testing::TestParamInfo<ALLOCATION_FAULT_CASE> &Info) { return Info.param.Name; });

// Every counted allocation of the entry, failed once and failed for good from there on: the
// entry either publishes every formset or reports the failure, what it published is a prefix
// of the publication order, and a failed entry registers no notification.
TEST(SetupPagesEntry, EveryAllocationPointFailsCleanly) {
  unsigned Allocations = 0;
  size_t HealthyLists = 0;
  {
    SETUP_BOOT Setup;
    unsigned Before = Setup.Machine->Faults().AllocationCalls();
    ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    Allocations = Setup.Machine->Faults().AllocationCalls() - Before;
    HealthyLists = Setup.Lists().size();
  }
  ASSERT_GE(Allocations, 10u);
  std::vector<EFI_GUID> Order;
  for (size_t Row : PublicationRows()) {
    Order.push_back(mFormsetTable[Row].FormsetGuid);
  }
  for (bool Persistent : {false, true}) {
    for (unsigned Nth = 1; Nth <= Allocations; Nth++) {
      SCOPED_TRACE((Persistent ? "out of memory from allocation " : "allocation ") + std::to_string(Nth));
      SETUP_BOOT Setup;
      Persistent ? Setup.Machine->Faults().FailAllocationsFrom(Nth) : Setup.Machine->Faults().FailAllocation(Nth);
      EFI_STATUS Status = Setup.Boot->RunImage("SetupPages");
      Setup.Machine->Faults().Clear();
      std::vector<PUBLISHED_LIST> Lists = Setup.Lists();
      size_t Formsets = 0;
      while (Formsets < Lists.size() && Formsets < Order.size() && GuidEq(Lists[Formsets].Guid, Order[Formsets])) {
        Formsets++;
      }
      // After the formsets, at most the string-only list.
      ASSERT_LE(Lists.size(), Formsets + 1);
      if (Lists.size() == Formsets + 1) {
        EXPECT_TRUE(GuidEq(Lists.back().Guid, gSetupStringPackageListGuid));
      }
      if (Status == EFI_SUCCESS) {
        // A refused string-only list goes unreported: the formsets do not need it.
        EXPECT_EQ(Formsets, Order.size());
        EXPECT_GE(Lists.size() + 1, HealthyLists);
        EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 1u);
        EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 1u);
      } else {
        EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
        if (Formsets < Order.size()) {
          EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 0u);
        }
      }
    }
  }
}

// Event creation refused: without the setup-entry event nothing waits for setup; without the
// End-of-DXE event the entry reports the failure.
TEST(SetupPagesEntry, RefusedEventsAreReportedOrLeaveNothingBehind) {
  {
    SETUP_BOOT Setup;
    Setup.Machine->Faults().FailCall(EMU_FAULT_CALL::CreateEvent, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 0u);
    EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 1u);
  }
  {
    SETUP_BOOT Setup;
    Setup.Machine->Faults().FailCall(EMU_FAULT_CALL::CreateEvent, 2, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 1u);
    EXPECT_EQ(Setup.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
  }
}

// A refused notification registration leaves no event behind: the boot has one event fewer than
// a boot whose registration succeeded.
TEST(SetupPagesEntry, ARefusedRegistrationClosesItsEvent) {
  size_t HealthyEvents = 0;
  {
    SETUP_BOOT Healthy;
    ASSERT_EQ(Healthy.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    ASSERT_EQ(Healthy.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 1u);
    HealthyEvents = Healthy.Boot->State().Events.size();
  }
  SETUP_BOOT Refused;
  Refused.Machine->Faults().FailCall(EMU_FAULT_CALL::RegisterProtocolNotify, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Refused.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EXPECT_EQ(Refused.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 0u);
  EXPECT_EQ(Refused.Boot->State().Events.size() + 1, HealthyEvents);
  EXPECT_EQ(Refused.EventsInGroup(gEfiEndOfDxeEventGroupGuid), 1u);
}

TEST(SetupPagesEntry, SetupEnterInstalledBeforeTheDriverDoesNotRunTheHandler) {
  SETUP_BOOT Setup;
  EFI_BOOT_SERVICES *Bs = Setup.Boot->BootServices();
  static int EarlyInterface;
  EFI_HANDLE Early = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Early, &gSetupEnterProtocolGuid, EFI_NATIVE_INTERFACE, &EarlyInterface),
            EFI_SUCCESS);
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  // Registered but not signalled by the earlier installation.
  ASSERT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 1u);

  // A later installation runs the handler once; it closes its own event.
  static int LaterInterface;
  EFI_HANDLE Later = nullptr;
  ASSERT_TRUE(Setup.Boot->Call([&] {
    EXPECT_EQ(Bs->InstallProtocolInterface(&Later, &gSetupEnterProtocolGuid, EFI_NATIVE_INTERFACE, &LaterInterface),
              EFI_SUCCESS);
  }));
  EXPECT_EQ(Setup.NotifyRegistrationsFor(gSetupEnterProtocolGuid), 0u);
}

TEST(SetupPagesEntry, DriverDoesNotCopyTheStringPackage) {
  SETUP_BOOT Setup;
  EMU_ALLOCATION_STATS Before = Setup.Boot->Allocations();
  ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EMU_ALLOCATION_STATS After = Setup.Boot->Allocations();
  // What stays allocated by the driver: the record array and one device path per formset
  // (the database keeps its own copies, outside the pool accounting of images).
  EXPECT_LT(After.PoolBytes - Before.PoolBytes, 4096u);
  EXPECT_LE(After.PoolCount - Before.PoolCount, 1u + PublicationRows().size() + 8u);
}

class SetupServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(Setup.Boot->RunImage("SetupPages"), EFI_SUCCESS);
    Tokens = Setup.Locate<SETUP_STRING_TOKEN_PROTOCOL>(gSetupStringTokenProtocolGuid);
    Formsets = Setup.Locate<SETUP_FORMSET_PROTOCOL>(gSetupFormsetProtocolGuid);
    ASSERT_NE(Tokens, nullptr);
    ASSERT_NE(Formsets, nullptr);
  }

  EFI_HII_HANDLE ListHandle(const EFI_GUID &Guid) {
    for (const PUBLISHED_LIST &List : Setup.Lists()) {
      if (GuidEq(List.Guid, Guid)) {
        return List.Handle;
      }
    }
    return nullptr;
  }

  SETUP_BOOT Setup;
  SETUP_STRING_TOKEN_PROTOCOL *Tokens = nullptr;
  SETUP_FORMSET_PROTOCOL *Formsets = nullptr;
};

TEST_F(SetupServicesTest, GetStringTokenResults) {
  EFI_HII_HANDLE Main = ListHandle(gSetupMainFormsetGuid);
  ASSERT_NE(Main, nullptr);

  struct CASE {
    UINT32 Index;
    EFI_STATUS Status;
    EFI_HII_HANDLE Handle;
    EFI_STRING_ID StringId;
  };
  const CASE Cases[] = {
      {121, EFI_SUCCESS, Main, 1043},
      {1, EFI_SUCCESS, Main, 901},
      {23, EFI_SUCCESS, Setup.Lists().front().Handle, 669},  // the first list of the database
      {122, EFI_NOT_FOUND, nullptr, 0},
      {128, EFI_NOT_FOUND, nullptr, 0},
      {129, EFI_INVALID_PARAMETER, nullptr, 0},
      {0xFFFFFFFF, EFI_INVALID_PARAMETER, nullptr, 0},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Index);
    EFI_HII_HANDLE Handle = nullptr;
    EFI_STRING_ID StringId = 0;
    EXPECT_EQ(Tokens->GetStringToken(Case.Index, &Handle, &StringId), Case.Status);
    EXPECT_EQ(Handle, Case.Handle);
    EXPECT_EQ(StringId, Case.StringId);
  }

  // A NULL output is rejected before anything is written.
  EFI_HII_HANDLE Untouched = (EFI_HII_HANDLE)0x1234;
  EFI_STRING_ID UntouchedId = 77;
  EXPECT_EQ(Tokens->GetStringToken(121, &Untouched, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Untouched, (EFI_HII_HANDLE)0x1234);
  EXPECT_EQ(Tokens->GetStringToken(121, nullptr, &UntouchedId), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UntouchedId, 77);
}

// The string-token numbering is an interface shared with outside components: every row,
// transcribed here from the interface description rather than from the driver's table.
TEST_F(SetupServicesTest, GetStringTokenResolvesEveryRowOfTheSharedNumbering) {
  enum LIST { MAIN, SECURITY, ADVANCED, FIRST };
  struct ROW {
    UINT32 First;
    LIST List;
    std::vector<EFI_STRING_ID> Strings;  // one per index, from First on
  };
  const ROW Rows[] = {
      {0, SECURITY, {1214}},
      {1, MAIN, {901, 948, 873, 902, 885, 883, 887, 903, 881, 904, 905, 906, 907, 900}},
      {15, MAIN, {984, 985, 986, 987, 988, 875, 877, 879}},
      {23, FIRST, {669}},
      {24, MAIN, {908, 909, 910, 889, 912, 914, 915, 916, 917, 918, 1013, 1015, 1006, 1008}},
      {38, MAIN, {891, 946, 942, 944, 995, 996, 892, 893, 895, 896, 1001, 1002, 998, 999, 1004}},
      {53, MAIN, {952, 954, 956, 958, 960, 962, 964, 966}},
      {61, MAIN, {968, 970, 972, 974, 976, 978, 980, 982}},
      {69, MAIN, {951, 953, 955, 957, 959, 961, 963, 965}},
      {77, MAIN, {967, 969, 971, 973, 975, 977, 979, 981}},
      {85, ADVANCED, {729, 730, 731, 732, 733, 734, 735, 736, 737, 738, 739, 740, 741, 742, 743}},
      {100, MAIN, {858, 859, 860, 861, 862, 863}},
      {106, SECURITY, {1142}},
      {107, MAIN, {1242, 1035, 927, 925}},
      {111, ADVANCED, {691, 692, 693, 695, 696, 697}},
      {117, MAIN, {898, 899, 1010}},
      {120, ADVANCED, {744}},
      {121, MAIN, {1043}},
  };
  const EFI_HII_HANDLE Handles[] = {ListHandle(gSetupMainFormsetGuid), ListHandle(gSetupSecurityFormsetGuid),
                                    ListHandle(gSetupAdvancedFormsetGuid), Setup.Lists().front().Handle};
  for (EFI_HII_HANDLE Handle : Handles) {
    ASSERT_NE(Handle, nullptr);
  }
  UINT32 Next = 0;
  for (const ROW &Row : Rows) {
    ASSERT_EQ(Row.First, Next) << "the transcription skips or repeats an index";
    for (EFI_STRING_ID Expected : Row.Strings) {
      SCOPED_TRACE(Next);
      EFI_HII_HANDLE Handle = nullptr;
      EFI_STRING_ID StringId = 0;
      EXPECT_EQ(Tokens->GetStringToken(Next, &Handle, &StringId), EFI_SUCCESS);
      EXPECT_EQ(Handle, Handles[Row.List]);
      EXPECT_EQ(StringId, Expected);
      Next++;
    }
  }
  EXPECT_EQ(Next, 122u);
}

TEST_F(SetupServicesTest, GetStringTokenWithoutTheMainListIsNotFound) {
  EFI_HII_HANDLE Main = ListHandle(gSetupMainFormsetGuid);
  if (Main != nullptr) {
    EFI_HII_DATABASE_PROTOCOL *Db = Setup.Database();
    ASSERT_EQ(Db->RemovePackageList(Db, Main), EFI_SUCCESS);
  }
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID StringId = 0;
  EXPECT_EQ(Tokens->GetStringToken(1, &Handle, &StringId), EFI_NOT_FOUND);
}

TEST_F(SetupServicesTest, GetFormsetHiiHandleByGuid) {
  for (size_t Row : PublicationRows()) {
    EFI_GUID Guid = mFormsetTable[Row].FormsetGuid;
    EXPECT_EQ(Formsets->GetFormsetHiiHandle(&Guid), ListHandle(Guid));
    EXPECT_NE(Formsets->GetFormsetHiiHandle(&Guid), nullptr);
  }
  EFI_GUID Other = gSetupStringPackageListGuid;  // a list of the driver, but no formset
  EXPECT_EQ(Formsets->GetFormsetHiiHandle(&Other), nullptr);
  EFI_GUID Zero = {};
  EXPECT_EQ(Formsets->GetFormsetHiiHandle(&Zero), nullptr);
}

}  // namespace
