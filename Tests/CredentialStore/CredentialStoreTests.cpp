// The credential store's entries as the password handlers use them: tables of create, change,
// delete, verify and find paths, their errors, the password policy, transactions, and a scan
// of memory and the NV store for the typed passwords.
#include "CredentialStoreFixture.h"

#include <CredentialStore.h>
#include <ImageLibraries.h>

#include <algorithm>
#include <map>

namespace {

enum class OP { Create, Change, Delete, Verify, Find };

// One call. Name picks the credential (its handle is the last one seen for that name, so a
// removed credential is addressed by its old handle). Expected is the status, or for Delete and
// Verify 1 (TRUE) / 0 (FALSE).
struct STEP {
  OP Op;
  std::u16string Name;
  std::u16string Password;  // Create, Verify: the password; Change: the new one
  std::u16string Old;       // Change only
  EFI_STATUS Expected;
};

// These builders share their names with the fixture's methods. The tables at namespace scope get
// the builders, but inside a test body the class members hide them, so an unqualified Create or
// Find there makes the actual call.
STEP Create(std::u16string Name, std::u16string Password, EFI_STATUS Expected = EFI_SUCCESS) {
  return {OP::Create, Name, Password, u"", Expected};
}
// The arguments run old, then new, as in the protocol call, but the step keeps the new password in
// Password and the old one in Old. Mind the swap when adding fields.
STEP Change(std::u16string Name, std::u16string Old, std::u16string New, EFI_STATUS Expected = EFI_SUCCESS) {
  return {OP::Change, Name, New, Old, Expected};
}
// The bool is cast so that one Expected field serves every kind of step: true becomes 1 and is
// compared with the returned BOOLEAN cast the same way.
STEP Delete(std::u16string Name, bool Expected = true) { return {OP::Delete, Name, u"", u"", (EFI_STATUS)Expected}; }
STEP Verify(std::u16string Name, std::u16string Password, bool Expected) {
  return {OP::Verify, Name, Password, u"", (EFI_STATUS)Expected};
}
STEP Find(std::u16string Name, EFI_STATUS Expected) { return {OP::Find, Name, u"", u"", Expected}; }

struct PATH_CASE {
  const char *Name;
  std::vector<STEP> Steps;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the object.
void PrintTo(const PATH_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// Must stay above kPaths: the table copies these strings when it is initialised, and dynamic
// initialisation within one file follows the order of definition.
const std::u16string ADMIN = u"AdminPW", POWER_ON = u"PowerOnPW";

// No policy variable is set for these paths, so the default minimum of eight applies and passwords
// meant to be accepted have at least eight characters; "short", with five, is the one refused.
// Steps that expect a refusal are followed by Verify or Find steps where the state could have been
// damaged.
const PATH_CASE kPaths[] = {
    {"CreatedPasswordVerifiesOnlyExactly",
     {Create(ADMIN, u"Secret12"), Verify(ADMIN, u"Secret12", true), Verify(ADMIN, u"secret12", false),
      Verify(ADMIN, u"Secret1", false), Verify(ADMIN, u"Secret123", false), Verify(ADMIN, u"", false),
      Find(ADMIN, EFI_SUCCESS), Find(POWER_ON, EFI_NOT_FOUND)}},
    {"SecondCreateOfANameIsRefusedAndChangesNothing",
     {Create(ADMIN, u"Secret12"), Create(ADMIN, u"Other123", EFI_ALREADY_STARTED), Verify(ADMIN, u"Secret12", true),
      Verify(ADMIN, u"Other123", false)}},
    {"ChangeWithTheRightOldPassword",
     {Create(ADMIN, u"Secret12"), Change(ADMIN, u"Secret12", u"Newer123"), Verify(ADMIN, u"Newer123", true),
      Verify(ADMIN, u"Secret12", false)}},
    {"ChangeWithAWrongOldPasswordIsDenied",
     {Create(ADMIN, u"Secret12"), Change(ADMIN, u"Secret13", u"Newer123", EFI_ACCESS_DENIED),
      Change(ADMIN, u"", u"Newer123", EFI_ACCESS_DENIED), Verify(ADMIN, u"Secret12", true),
      Verify(ADMIN, u"Newer123", false)}},
    {"ChangeToAPasswordThePolicyRefusesKeepsTheOld",
     {Create(ADMIN, u"Secret12"), Change(ADMIN, u"Secret12", u"short", EFI_SECURITY_VIOLATION),
      Verify(ADMIN, u"Secret12", true), Verify(ADMIN, u"short", false)}},
    {"DeleteRemovesTheCredentialOnce",
     {Create(ADMIN, u"Secret12"), Delete(ADMIN), Find(ADMIN, EFI_NOT_FOUND), Delete(ADMIN, false),
      Verify(ADMIN, u"Secret12", false), Change(ADMIN, u"Secret12", u"Newer123", EFI_NOT_FOUND)}},
    {"DeletedNameCanBeCreatedAgain",
     {Create(ADMIN, u"Secret12"), Delete(ADMIN), Create(ADMIN, u"Again1234"), Verify(ADMIN, u"Again1234", true)}},
    {"TwoNamesAreIndependent",
     {Create(ADMIN, u"Secret12"), Create(POWER_ON, u"Power123"), Verify(ADMIN, u"Power123", false),
      Verify(POWER_ON, u"Secret12", false), Delete(ADMIN), Verify(POWER_ON, u"Power123", true),
      Find(POWER_ON, EFI_SUCCESS)}},
    {"SamePasswordForTwoNames",
     {Create(ADMIN, u"Shared123"), Create(POWER_ON, u"Shared123"), Verify(ADMIN, u"Shared123", true),
      Verify(POWER_ON, u"Shared123", true)}},
    {"NamesAreCaseSensitive", {Create(ADMIN, u"Secret12"), Find(u"adminpw", EFI_NOT_FOUND)}},
};

class CredentialPaths : public CredentialStoreTest, public ::testing::WithParamInterface<PATH_CASE> {};

// Runs the steps of one case in order against a fresh machine, then boots again and checks that
// both names are found, or not found, just as before.
TEST_P(CredentialPaths, Steps) {
  std::map<std::u16string, UINT64> Handles;
  size_t Number = 0;
  for (const STEP &Step : GetParam().Steps) {
    SCOPED_TRACE("step " + std::to_string(++Number));
    UINT64 Found = 0;
    // Looked up before every step, so the map follows a name that is created again under a new
    // handle. When the name is gone the lookup fails and the old entry stays, which is how a
    // second Delete or a late Change reaches the store with a stale handle.
    if (Find(Step.Name, &Found) == EFI_SUCCESS) {
      Handles[Step.Name] = Found;
    }
    // A name that has not been found so far gets an arbitrary handle, so a step can still make its
    // call.
    UINT64 Handle = Handles.count(Step.Name) ? Handles[Step.Name] : 0x1234;
    switch (Step.Op) {
    case OP::Create:
      EXPECT_EQ(CredentialStoreTest::Create(Step.Name, Step.Password), Step.Expected);
      break;
    case OP::Change:
      // Step.Password is the new password here; the old one goes first in the call.
      EXPECT_EQ(Store->ChangeCredential(Handle, CREDENTIAL_TYPE_PASSWORD, Step.Old.c_str(), Step.Password.c_str()),
                Step.Expected);
      break;
    case OP::Delete:
      EXPECT_EQ((EFI_STATUS)Store->DeleteCredential(Handle), Step.Expected);
      break;
    case OP::Verify:
      EXPECT_EQ((EFI_STATUS)CredentialStoreTest::Verify(Handle, Step.Password), Step.Expected);
      break;
    case OP::Find: {
      UINT64 Count = 99;
      EXPECT_EQ(CredentialStoreTest::Find(Step.Name, nullptr, &Count), Step.Expected);
      // The count must be written on failure as well: a name that is not found has to turn the 99
      // into 0.
      EXPECT_EQ(Count, Step.Expected == EFI_SUCCESS ? 1u : 0u);
      break;
    }
    }
  }
  // Whatever the steps left is what the next boot finds: they were made outside a transaction.
  std::map<std::u16string, EFI_STATUS> Before;
  // Taken before the restart, because Start replaces both the boot and Store. Only the lookup
  // status is compared, not the handles or passwords.
  for (const auto &Name : {ADMIN, POWER_ON}) {
    Before[Name] = Find(Name);
  }
  Start();
  for (const auto &Name : {ADMIN, POWER_ON}) {
    EXPECT_EQ(Find(Name), Before[Name]);
  }
}

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CredentialPaths, ::testing::ValuesIn(kPaths),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(CredentialStoreTest, CreateReportsTheNewHandleAndHandlesAreNeverReused) {
  UINT64 First = 0, Second = 0, Third = 0;
  ASSERT_EQ(Create(ADMIN, u"Secret12", &First), EFI_SUCCESS);
  EXPECT_NE(First, CREDENTIAL_HANDLE_ANY);
  EXPECT_EQ(HandleOf(ADMIN), First);
  ASSERT_EQ(Create(POWER_ON, u"Power123", &Second), EFI_SUCCESS);
  EXPECT_NE(Second, First);
  ASSERT_TRUE(Store->DeleteCredential(First));
  ASSERT_EQ(Create(ADMIN, u"Secret12", &Third), EFI_SUCCESS);
  // The record of First is gone by now, so a store that handed out the lowest free handle would
  // return First again. A caller holding the old handle would then reach the new credential.
  EXPECT_NE(Third, First);
  EXPECT_NE(Third, Second);
  EXPECT_FALSE(Verify(First, u"Secret12"));  // the old handle names nothing now
  EXPECT_TRUE(Verify(Third, u"Secret12"));
}

TEST_F(CredentialStoreTest, FindFillsTheInfoAndChecksItsArguments) {
  ASSERT_EQ(Create(ADMIN, u"Secret12"), EFI_SUCCESS);
  CREDENTIAL_INFO Info;
  // Filled with a non-zero pattern so that the zeros expected in Reserved1 can only come from the
  // call itself.
  std::memset(&Info, 0xCC, sizeof(Info));
  UINTN Size = sizeof(Info);
  UINT64 Count = 0;
  ASSERT_EQ(Store->FindCredential(ADMIN.c_str(), u"", &Size, &Info, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  // The size of the filled structure in bytes. The cases below pass 188 as a sufficient buffer and
  // 187 as one byte too few.
  EXPECT_EQ(Size, 188u);
  EXPECT_EQ(Info.CredentialType, (UINT32)CREDENTIAL_TYPE_PASSWORD);
  EXPECT_EQ(std::u16string(Info.Name), ADMIN);
  EXPECT_TRUE(std::all_of(Info.Reserved1, Info.Reserved1 + sizeof(Info.Reserved1), [](UINT8 B) { return B == 0; }));
  EXPECT_TRUE(Verify(Info.Handle, u"Secret12"));

  // Each row departs from a good call in one respect. The Null flags replace the matching output
  // pointer with null, while a null Name or Scope is given directly in the row.
  struct CASE {
    const char *What;
    const CHAR16 *Name, *Scope;
    UINTN Size;
    bool NullInfo, NullSize, NullCount;
    EFI_STATUS Expected;
  } Cases[] = {
      {"another scope", u"AdminPW", u"Other", 188, false, false, false, EFI_NOT_FOUND},
      {"small buffer", u"AdminPW", u"", 187, false, false, false, EFI_BUFFER_TOO_SMALL},
      {"no name", nullptr, u"", 188, false, false, false, EFI_INVALID_PARAMETER},
      {"no scope", u"AdminPW", nullptr, 188, false, false, false, EFI_INVALID_PARAMETER},
      {"no info", u"AdminPW", u"", 188, true, false, false, EFI_INVALID_PARAMETER},
      {"no size", u"AdminPW", u"", 188, false, true, false, EFI_INVALID_PARAMETER},
      {"no count", u"AdminPW", u"", 188, false, false, true, EFI_INVALID_PARAMETER},
      {"empty name", u"", u"", 188, false, false, false, EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    UINTN CaseSize = Case.Size;
    // Set anew for each row, so a count left over from an earlier call cannot pass for one written
    // by this call.
    UINT64 CaseCount = 99;
    EXPECT_EQ(Store->FindCredential(Case.Name, Case.Scope, Case.NullSize ? nullptr : &CaseSize,
                                    Case.NullInfo ? nullptr : &Info, Case.NullCount ? nullptr : &CaseCount),
              Case.Expected)
        << Case.What;
    // Every failing call that is given a count pointer must zero it, including those refused for
    // another null argument, so a caller that ignores the status does not see a match.
    if (!Case.NullCount) {
      EXPECT_EQ(CaseCount, 0u) << Case.What;
    }
    // The refused call reports the size it needs: 187 goes in and 188 comes back, so the caller
    // can retry with a larger buffer.
    if (Case.Expected == EFI_BUFFER_TOO_SMALL) {
      EXPECT_EQ(CaseSize, 188u);
    }
  }
}

TEST_F(CredentialStoreTest, ArgumentsTheEntriesRefuse) {
  UINT64 Handle = 0;
  ASSERT_EQ(Create(ADMIN, u"Secret12", &Handle), EFI_SUCCESS);
  // Any is the input the entry requires for a new credential; Given stands for a caller that tries
  // to choose the handle itself.
  UINT64 Any = CREDENTIAL_HANDLE_ANY, Given = 5;
  // One character over the longest name, to hit the limit exactly.
  std::u16string Long(CREDENTIAL_NAME_MAX_CHARS + 1, u'N');
  EXPECT_EQ(Store->CreateCredential(nullptr, u"Secret12", &Any), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->CreateCredential(POWER_ON.c_str(), nullptr, &Any), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->CreateCredential(POWER_ON.c_str(), u"Secret12", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->CreateCredential(POWER_ON.c_str(), u"Secret12", &Given), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->CreateCredential(u"", u"Secret12", &Any), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->CreateCredential(Long.c_str(), u"Secret12", &Any), EFI_INVALID_PARAMETER);
  // The old and new passwords are good here, so the type is the only thing left to refuse.
  EXPECT_EQ(Store->ChangeCredential(Handle, 2, u"Secret12", u"Newer123"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->ChangeCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, u"Newer123"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->ChangeCredential(Handle, CREDENTIAL_TYPE_PASSWORD, u"Secret12", nullptr), EFI_INVALID_PARAMETER);
  // Verify: the size says how much is typed, the kind and the context must be a typed password's.
  const CHAR16 *Typed = u"Secret12XYZ";
  // Typed has 11 characters, but 16 bytes cover just the first 8, "Secret12", which match. With 18
  // bytes the X is included and the match fails; 15 bytes end in the middle of a character and are
  // refused too.
  EXPECT_TRUE(Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, Typed, 16));
  EXPECT_FALSE(Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, Typed, 18));
  EXPECT_FALSE(Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, Typed, 15));
  EXPECT_FALSE(Store->VerifyCredential(Handle, 2, nullptr, Typed, 16));
  // The right password with a context that is not null: the context alone makes the call fail.
  EXPECT_FALSE(Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, Typed, Typed, 16));
  EXPECT_FALSE(Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, nullptr, 16));
  // Begins with the right password and runs past the maximum length by 8 characters, so neither a
  // comparison cut at the limit nor one of the stored length alone may accept it.
  std::u16string TooLong = u"Secret12" + std::u16string(CREDENTIAL_PASSWORD_MAX_CHARS, u'x');
  EXPECT_FALSE(Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, nullptr, TooLong.c_str(),
                                       TooLong.size() * sizeof(CHAR16)));
  // None of the refused calls may have altered the credential.
  EXPECT_TRUE(Verify(Handle, u"Secret12"));
}

TEST_F(CredentialStoreTest, AtMostEightCredentials) {
  // Gives each record its own name, NameA, NameB and so on, since a repeated name would be refused
  // with EFI_ALREADY_STARTED before the limit is reached.
  for (int I = 0; I < CREDENTIAL_STORE_MAX_RECORDS; I++) {
    ASSERT_EQ(Create(u"Name" + std::u16string(1, (CHAR16)(u'A' + I)), u"Secret12"), EFI_SUCCESS) << I;
  }
  // Name and password are both acceptable, so the full store is the only reason for the refusal.
  EXPECT_EQ(Create(u"OneTooMany", u"Secret12"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Find(u"OneTooMany"), EFI_NOT_FOUND);
}

// --- Policy ---

struct POLICY_CASE {
  const char *Name;
  std::optional<POLICY> Policy;  // nullopt: no DZ_SecurityOptions variable
  std::u16string Password;
  bool Accepted;
};
void PrintTo(const POLICY_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// A policy of length alone: no kind of character is required and spaces are not allowed.
constexpr POLICY Min(UINT16 Length) { return {Length, 0, 0, 0, 0, 0}; }
// In field order: eight characters with a symbol, a number, an upper and a lower case letter, and
// no spaces.
constexpr POLICY kAllKinds = {8, 1, 1, 1, 1, 0};

// The stored minimum counts as a value from 4 to 32: with 2 stored, three characters fail and four
// pass; with 40 stored, 32 characters pass. The maximum of 32 is fixed, so 33 are refused. The
// Missing rows are long enough, so only the absent kind can fail them, and the last four rows have
// eight characters against a minimum of four, so the character outside printable ASCII is what is
// refused.
const POLICY_CASE kPolicies[] = {
    {"NoVariableMeansEightCharacters", std::nullopt, u"abcdefgh", true},
    {"NoVariableRefusesSeven", std::nullopt, u"abcdefg", false},
    {"MinimumFour", Min(4), u"abcd", true},
    {"BelowMinimumFour", Min(4), u"abc", false},
    {"StoredMinimumBelowTheFormsRangeCountsAsFour", Min(2), u"abc", false},
    {"StoredMinimumBelowTheFormsRangeAllowsFour", Min(2), u"abcd", true},
    {"StoredMinimumAboveThirtyTwoAllowsThirtyTwo", Min(40), std::u16string(32, u'k'), true},
    {"ThirtyTwoCharacters", Min(4), std::u16string(32, u'k'), true},
    {"ThirtyThreeCharactersAreRefusedNotTruncated", Min(4), std::u16string(33, u'k'), false},
    {"SymbolMissing", POLICY{8, 1, 0, 0, 0, 0}, u"abcdefgh", false},
    {"SymbolGiven", POLICY{8, 1, 0, 0, 0, 0}, u"abcdefg~", true},
    {"NumberMissing", POLICY{8, 0, 1, 0, 0, 0}, u"abcdefgh", false},
    {"NumberGiven", POLICY{8, 0, 1, 0, 0, 0}, u"abcdefg0", true},
    {"UpperMissing", POLICY{8, 0, 0, 1, 0, 0}, u"abcdefgh", false},
    {"UpperGiven", POLICY{8, 0, 0, 1, 0, 0}, u"abcdefgZ", true},
    {"LowerMissing", POLICY{8, 0, 0, 0, 1, 0}, u"ABCDEFGH", false},
    {"LowerGiven", POLICY{8, 0, 0, 0, 1, 0}, u"ABCDEFGa", true},
    {"EveryKindGiven", kAllKinds, u"Abcdef1!", true},
    {"EveryKindButTheSymbol", kAllKinds, u"Abcdefg1", false},
    {"EveryKindButTheNumber", kAllKinds, u"Abcdefg!", false},
    {"ASpaceIsNotASymbol", kAllKinds, u"Abcdef1 ", false},
    {"SpaceNotAllowed", Min(8), u"abcd efgh", false},
    {"SpaceAllowed", POLICY{8, 0, 0, 0, 0, 1}, u"abcd efgh", true},
    {"AccentedLetter", Min(4), u"abcdefg\u00e9", false},
    {"Tab", Min(4), u"abcdefg\t", false},
    {"Delete", Min(4), u"abcdefg\u007f", false},
    {"ChineseCharacter", Min(4), u"abcdefg\u4e2d", false},
};

class CredentialPolicy : public CredentialStoreTest, public ::testing::WithParamInterface<POLICY_CASE> {};

// Applies one policy to both ways of setting a password: creating a credential and changing an
// existing one. Both must give the same verdict on the same password.
TEST_P(CredentialPolicy, CreateAndChangeApplyIt) {
  const POLICY_CASE &Case = GetParam();
  // Created before the policy is set, as some rows would refuse this password: it has 11
  // characters, and a stored minimum of 40 demands 32.
  ASSERT_EQ(Create(POWER_ON, u"Base1234!Ab"), EFI_SUCCESS);  // under the default rules
  UINT64 Handle = HandleOf(POWER_ON);
  // A row without a policy leaves the variable absent, which tests the built-in default.
  if (Case.Policy) {
    SetPolicy(*Case.Policy);
  }
  EXPECT_EQ(Create(ADMIN, Case.Password), Case.Accepted ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
  // A refused create must leave no credential behind, not even one without a usable password.
  EXPECT_EQ(Find(ADMIN), Case.Accepted ? EFI_SUCCESS : EFI_NOT_FOUND);
  if (Case.Accepted) {
    EXPECT_TRUE(VerifyByName(ADMIN, Case.Password));
  }
  // The same rule holds for the new password of a change.
  EXPECT_EQ(Store->ChangeCredential(Handle, CREDENTIAL_TYPE_PASSWORD, u"Base1234!Ab", Case.Password.c_str()),
            Case.Accepted ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
  // The old password must stop working exactly when the change was accepted; a refusal leaves it
  // in force.
  EXPECT_EQ(Verify(Handle, u"Base1234!Ab"), !Case.Accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, CredentialPolicy, ::testing::ValuesIn(kPolicies),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(CredentialStoreTest, PolicyIsReadAtEachCheck) {
  // The policy is changed twice without a restart, so a copy cached when the image started or at
  // the first check would make this test fail.
  SetPolicy(Min(4));
  ASSERT_EQ(Create(ADMIN, u"abcd"), EFI_SUCCESS);
  // Same length, but now a number is required, which "abcd" does not have.
  SetPolicy(POLICY{4, 0, 1, 0, 0, 0});
  EXPECT_EQ(Create(POWER_ON, u"abcd"), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(VerifyByName(ADMIN, u"abcd"));  // a stored password is not judged again
}

// --- Transactions ---

TEST_F(CredentialStoreTest, ATransactionKeepsItsChangesApartUntilCommitted) {
  // With no transaction open, even a commit has nothing to end and says so.
  EXPECT_EQ(Store->EndTransaction(1), EFI_NOT_STARTED);
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  // Transactions do not nest. The refused second call leaves the first one open, as the create and
  // the commit below rely on it.
  EXPECT_EQ(Store->BeginTransaction(), EFI_ALREADY_STARTED);
  ASSERT_EQ(Create(ADMIN, u"Secret12"), EFI_SUCCESS);
  EXPECT_TRUE(VerifyByName(ADMIN, u"Secret12"));  // the transaction sees its own change
  EXPECT_EQ(RecordVariable(), nullptr);            // the store does not, yet
  ASSERT_EQ(Store->EndTransaction(1), EFI_SUCCESS);
  ASSERT_NE(RecordVariable(), nullptr);
  // Compared for equality, so an added attribute fails as well. Without runtime access the records
  // cannot be read through the variable services once the operating system has taken over.
  EXPECT_EQ(RecordVariable()->Attributes, (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  // After a new boot the credential can only come from the variable, not from what the image kept
  // in memory.
  Start();
  EXPECT_TRUE(VerifyByName(ADMIN, u"Secret12"));
}

TEST_F(CredentialStoreTest, ADroppedTransactionLeavesTheStoreAsItWas) {
  ASSERT_EQ(Create(ADMIN, u"Secret12"), EFI_SUCCESS);
  // A copy of the bytes, not the pointer, so that it can be compared with the variable after the
  // transaction.
  std::vector<UINT8> Stored = RecordVariable()->Data;
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  // The handle of a credential stored before the transaction; it must lead to the same credential
  // inside it.
  UINT64 Handle = HandleOf(ADMIN);
  ASSERT_EQ(Store->ChangeCredential(Handle, CREDENTIAL_TYPE_PASSWORD, u"Secret12", u"Newer123"), EFI_SUCCESS);
  ASSERT_EQ(Create(POWER_ON, u"Power123"), EFI_SUCCESS);
  ASSERT_TRUE(Store->DeleteCredential(Handle));
  EXPECT_EQ(Store->EndTransaction(0), EFI_SUCCESS);
  // Byte for byte the same: a change, a create and a delete were made, and dropping them must not
  // even rewrite the records with equivalent contents.
  EXPECT_EQ(RecordVariable()->Data, Stored);
  EXPECT_TRUE(VerifyByName(ADMIN, u"Secret12"));
  EXPECT_EQ(Find(POWER_ON), EFI_NOT_FOUND);
  // The drop has closed the transaction, so ending it a second time is an error, as it is after a
  // commit.
  EXPECT_EQ(Store->EndTransaction(0), EFI_NOT_STARTED);
  // A transaction can begin again after one ended.
  EXPECT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  EXPECT_EQ(Store->EndTransaction(1), EFI_SUCCESS);
}

TEST_F(CredentialStoreTest, ACommitWithoutChangesWritesNothing) {
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  // A lookup reads the store but is not a change, so it must not cause a write at the commit.
  EXPECT_EQ(Find(ADMIN), EFI_NOT_FOUND);
  EXPECT_EQ(Store->EndTransaction(1), EFI_SUCCESS);
  // The record variable did not exist before and an empty commit must not create it.
  EXPECT_EQ(RecordVariable(), nullptr);
}

// --- What a password leaves behind ---

bool Holds(const std::vector<UINT8> &Bytes, const std::vector<UINT8> &Needle) {
  // Finds the needle at any offset, aligned or not. An empty needle would match in any block that
  // is not empty, so callers must pass real passwords.
  return std::search(Bytes.begin(), Bytes.end(), Needle.begin(), Needle.end()) != Bytes.end();
}

// The password as ASCII bytes and as UCS-2 (little endian).
std::vector<std::vector<UINT8>> Encodings(const std::u16string &Password) {
  // For "Tr" the first is 54 72 and the second 54 00 72 00. The first keeps only the low byte of
  // each character, which loses nothing for the ASCII passwords used here.
  std::vector<UINT8> Ascii, Ucs2;
  for (CHAR16 C : Password) {
    Ascii.push_back((UINT8)C);
    Ucs2.push_back((UINT8)C);
    Ucs2.push_back((UINT8)(C >> 8));
  }
  return {Ascii, Ucs2};
}

// Takes passwords through every path that handles them, successful and refused, committed and
// dropped, then searches freed pool, pool in use and all variables for any trace of them.
TEST_F(CredentialStoreTest, NoTypedPasswordInFreedMemoryOrTheNvStore) {
  // In order: the first administrator password, its replacement, the power-on password, one that
  // exists only in a dropped transaction, and a wrong guess. They are unusual strings, so a match
  // in memory is not a coincidence.
  const std::u16string Passwords[] = {u"Tr1cky#Pass", u"N3w$ecretX", u"P0wer!OnPw", u"Dr0pped%Pw", u"Wr0ng&Guess"};
  // Turned on before the first password is used, so that blocks freed by the calls below are there
  // for the scan.
  Boot->KeepFreedMemory(true);
  ASSERT_EQ(Create(ADMIN, Passwords[0]), EFI_SUCCESS);
  UINT64 Admin = HandleOf(ADMIN);
  EXPECT_TRUE(Verify(Admin, Passwords[0]));
  EXPECT_FALSE(Verify(Admin, Passwords[4]));
  ASSERT_EQ(Store->ChangeCredential(Admin, CREDENTIAL_TYPE_PASSWORD, Passwords[0].c_str(), Passwords[1].c_str()),
            EFI_SUCCESS);
  // The refused path: a wrong old password and a new one that must not be kept, as an early return
  // could skip the clearing of buffers.
  EXPECT_EQ(Store->ChangeCredential(Admin, CREDENTIAL_TYPE_PASSWORD, Passwords[4].c_str(), Passwords[0].c_str()),
            EFI_ACCESS_DENIED);
  // The power-on password passes through a transaction that is committed, the next one through a
  // transaction that is dropped; each ends its working copy in a different way.
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  ASSERT_EQ(Create(POWER_ON, Passwords[2]), EFI_SUCCESS);
  ASSERT_EQ(Store->EndTransaction(1), EFI_SUCCESS);
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  ASSERT_EQ(Store->ChangeCredential(HandleOf(POWER_ON), CREDENTIAL_TYPE_PASSWORD, Passwords[2].c_str(),
                                    Passwords[3].c_str()),
            EFI_SUCCESS);
  ASSERT_EQ(Store->EndTransaction(0), EFI_SUCCESS);
  // Also shows that the drop worked: the power-on password is still the one committed before.
  EXPECT_TRUE(VerifyByName(POWER_ON, Passwords[2]));
  ASSERT_TRUE(Store->DeleteCredential(HandleOf(POWER_ON)));

  ASSERT_NE(RecordVariable(), nullptr);  // the scan covers the records, which still hold one
  // With no freed blocks the loop over them would pass without checking anything.
  ASSERT_FALSE(Boot->FreedMemory().empty());
  for (const auto &Password : Passwords) {
    // Five passwords in two encodings give ten needles, each sought in every block and variable.
    for (const auto &Needle : Encodings(Password)) {
      for (const auto &Block : Boot->FreedMemory()) {
        EXPECT_FALSE(Holds(Block, Needle)) << "freed pool holds a password";
      }
      // Blocks still allocated matter as well: a working copy that is never freed would not show
      // up in the scan above.
      for (const auto &Block : Boot->AllocatedMemory()) {
        EXPECT_FALSE(Holds(Block, Needle)) << "pool in use holds a password";
      }
      // Looks at every variable, not just the records, in case a password is written under another
      // name.
      for (const auto &Variable : Machine->Variables().All()) {
        EXPECT_FALSE(Holds(Variable.Data, Needle)) << "a variable holds a password";
      }
    }
  }
}

// --- The waiver the local-user authentication gives (linked objects, not the loaded image) ---

TEST_F(CredentialStoreTest, AWaiverLetsOneChangeOfItsNameGoWithoutTheOldPassword) {
  // The calls below go to functions linked into the test rather than through Store, so their
  // libraries are first given this boot's image handle and system table.
  InitImageLibraries(Boot->CoreImageHandle(), Boot->SystemTable());
  UINT64 Admin = CREDENTIAL_HANDLE_ANY, PowerOn = CREDENTIAL_HANDLE_ANY;
  ASSERT_EQ(CredentialCreate(ADMIN.c_str(), u"Secret12", &Admin), EFI_SUCCESS);
  ASSERT_EQ(CredentialCreate(POWER_ON.c_str(), u"Power123", &PowerOn), EFI_SUCCESS);
  CredentialStoreWaiveOldPassword(ADMIN.c_str());
  // The waiver names the administrator. "Newer123" is not the power-on credential's old password,
  // so this change is still denied.
  EXPECT_EQ(CredentialChange(PowerOn, CREDENTIAL_TYPE_PASSWORD, u"Newer123", u"Newer123"), EFI_ACCESS_DENIED);
  // Given again so that the next check does not depend on whether the denied change used up the
  // first waiver.
  CredentialStoreWaiveOldPassword(ADMIN.c_str());
  // The old password passed is wrong, as the stored one is "Secret12"; only the waiver can make
  // this succeed.
  EXPECT_EQ(CredentialChange(Admin, CREDENTIAL_TYPE_PASSWORD, u"Newer123", u"Newer123"), EFI_SUCCESS);
  EXPECT_TRUE(CredentialVerify(Admin, CREDENTIAL_TYPE_PASSWORD, nullptr, u"Newer123", 16));
  // Used up by that change.
  EXPECT_EQ(CredentialChange(Admin, CREDENTIAL_TYPE_PASSWORD, u"Wrong123", u"Third123"), EFI_ACCESS_DENIED);
  // Dropped with the transaction it was given in.
  ASSERT_EQ(CredentialBeginTransaction(), EFI_SUCCESS);
  // Given inside the transaction, with no change to use it up before the drop.
  CredentialStoreWaiveOldPassword(ADMIN.c_str());
  ASSERT_EQ(CredentialEndTransaction(0), EFI_SUCCESS);
  EXPECT_EQ(CredentialChange(Admin, CREDENTIAL_TYPE_PASSWORD, u"Wrong123", u"Third123"), EFI_ACCESS_DENIED);
  // The denied changes left the password from the waived change in place; 16 bytes are its eight
  // characters.
  EXPECT_TRUE(CredentialVerify(Admin, CREDENTIAL_TYPE_PASSWORD, nullptr, u"Newer123", 16));
}

}  // namespace
