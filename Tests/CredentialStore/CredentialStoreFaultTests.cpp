// Commits interrupted by the emulator's faults: a failed SetVariable, a power loss just before
// or just after the record variable is written, a store file write cut short. The next boot
// finds the store wholly old or wholly new.
#include "CredentialStoreFixture.h"

#include <filesystem>
#include <unistd.h>

namespace {

enum class FAULT { None, FailedSetVariable, ResetBeforeWrite, ResetAfterWrite, StoreFileWriteCut };

struct COMMIT_CASE {
  const char *Name;
  FAULT Fault;
  bool NewStateKept;
};
void PrintTo(const COMMIT_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

const COMMIT_CASE kCommits[] = {
    {"Undisturbed", FAULT::None, true},
    {"FailedSetVariable", FAULT::FailedSetVariable, false},
    {"ResetBeforeTheWrite", FAULT::ResetBeforeWrite, false},
    {"ResetAfterTheWrite", FAULT::ResetAfterWrite, true},
    {"StoreFileWriteCutShort", FAULT::StoreFileWriteCut, false},
};

class InterruptedCommit : public CredentialStoreTest, public ::testing::WithParamInterface<COMMIT_CASE> {
protected:
  void SetUp() override {
    char Template[] = "/tmp/credstore-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    OpenMachine(true);
    Start();
  }
  void TearDown() override {
    Boot.reset();
    Machine.reset();
    std::filesystem::remove_all(Dir);
  }
  // The machine on the store file (a power cycle: nothing but the file survives).
  void OpenMachine(bool CreateStore) {
    Boot.reset();
    Machine.reset();
    EMU_MACHINE_CONFIG Config;
    Config.NvramPath = Dir + "/nv.bin";
    Config.CreateStore = CreateStore;
    Machine = EMU_MACHINE::Create(Config);
  }
  std::string Dir;
};

TEST_P(InterruptedCommit, LeavesTheOldOrTheNewStoreWhole) {
  const COMMIT_CASE &Case = GetParam();
  ASSERT_EQ(Create(u"AdminPW", u"OldAdmin1"), EFI_SUCCESS);
  // One transaction with three changes: the administrator password changed, a power-on
  // password created, a third credential created and removed again.
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  ASSERT_EQ(Store->ChangeCredential(HandleOf(u"AdminPW"), CREDENTIAL_TYPE_PASSWORD, u"OldAdmin1", u"NewAdmin1"),
            EFI_SUCCESS);
  ASSERT_EQ(Create(u"PowerOnPW", u"Power1234"), EFI_SUCCESS);
  ASSERT_EQ(Create(u"Spare", u"Spare1234"), EFI_SUCCESS);
  ASSERT_TRUE(Store->DeleteCredential(HandleOf(u"Spare")));

  switch (Case.Fault) {
  case FAULT::None:
    break;
  case FAULT::FailedSetVariable:
    Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, kRecordName, EFI_DEVICE_ERROR, kRecordGuid);
    break;
  case FAULT::ResetBeforeWrite:
  case FAULT::ResetAfterWrite:
    Machine->Faults().ResetAtSetVariable(kRecordName, Case.Fault == FAULT::ResetAfterWrite);
    break;
  case FAULT::StoreFileWriteCut:
    Machine->Faults().InterruptNextStoreWrite();
    break;
  }
  EFI_STATUS Status = EFI_NOT_READY;
  bool Returned = Boot->Call([&] { Status = Store->EndTransaction(1); });
  bool Reset = Case.Fault == FAULT::ResetBeforeWrite || Case.Fault == FAULT::ResetAfterWrite;
  EXPECT_EQ(Returned, !Reset);
  if (!Reset) {
    EXPECT_EQ(Status, Case.NewStateKept ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    // The transaction is over either way; the store now says what the next boot will find.
    EXPECT_EQ(Store->EndTransaction(1), EFI_NOT_STARTED);
    EXPECT_EQ(VerifyByName(u"AdminPW", u"NewAdmin1"), Case.NewStateKept);
  }
  Machine->Faults().Clear();
  OpenMachine(false);
  Start();
  EXPECT_EQ(VerifyByName(u"AdminPW", u"NewAdmin1"), Case.NewStateKept);
  EXPECT_EQ(VerifyByName(u"AdminPW", u"OldAdmin1"), !Case.NewStateKept);
  EXPECT_EQ(Find(u"PowerOnPW"), Case.NewStateKept ? EFI_SUCCESS : EFI_NOT_FOUND);
  EXPECT_EQ(VerifyByName(u"PowerOnPW", u"Power1234"), Case.NewStateKept);
  EXPECT_EQ(Find(u"Spare"), EFI_NOT_FOUND);
  // And the store still works.
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  EXPECT_EQ(Create(u"Later", u"Later1234"), EFI_SUCCESS);
  EXPECT_EQ(Store->EndTransaction(1), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedCommit, ::testing::ValuesIn(kCommits),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Outside a transaction each change is its own commit: a failed write keeps nothing of it.
TEST_F(CredentialStoreTest, AFailedWriteOutsideATransactionKeepsNothing) {
  ASSERT_EQ(Create(u"AdminPW", u"OldAdmin1"), EFI_SUCCESS);
  UINT64 Handle = HandleOf(u"AdminPW");
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, kRecordName, EFI_DEVICE_ERROR, kRecordGuid);
  EXPECT_EQ(Create(u"PowerOnPW", u"Power1234"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Store->ChangeCredential(Handle, CREDENTIAL_TYPE_PASSWORD, u"OldAdmin1", u"NewAdmin1"), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Store->DeleteCredential(Handle));
  Machine->Faults().Clear();
  EXPECT_EQ(Find(u"PowerOnPW"), EFI_NOT_FOUND);
  EXPECT_TRUE(Verify(Handle, u"OldAdmin1"));
  EXPECT_FALSE(Verify(Handle, u"NewAdmin1"));
}

// A read failure other than "not found" is not taken as an empty store.
TEST_F(CredentialStoreTest, AnUnreadableStoreIsNotAnEmptyOne) {
  ASSERT_EQ(Create(u"AdminPW", u"OldAdmin1"), EFI_SUCCESS);
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Get, kRecordName, EFI_DEVICE_ERROR, kRecordGuid);
  UINT64 Count = 99;
  EXPECT_EQ(Find(u"AdminPW", nullptr, &Count), EFI_DEVICE_ERROR);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Create(u"PowerOnPW", u"Power1234"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Store->BeginTransaction(), EFI_DEVICE_ERROR);
  Machine->Faults().Clear();
  EXPECT_EQ(Find(u"AdminPW"), EFI_SUCCESS);
}

}  // namespace
