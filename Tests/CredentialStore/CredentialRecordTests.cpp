// The record variable as the store reads it: records with other hash parameters, other
// algorithms and formats, damaged or foreign variables. Records are built here with OpenSSL.
#include "CredentialStoreFixture.h"

#include <CredentialStoreConfig.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

namespace {

// Builds credential record variables byte by byte, places them directly among the emulated
// variables, and checks how the credential store answers lookups, verification, creation, deletion
// and transactions. MakeRecord hashes a password into a record, MakeVariable wraps records in a
// header and a trailing digest, and StoredRecord reads back what the variable holds after the
// store has worked on it. The damage cases each alter or replace one well-formed variable, which a
// separate test shows to be accepted.
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The hash is PBKDF2-HMAC-SHA256 whatever Algorithm says, so a record can carry another algorithm
// number over a hash that matches its password. Name and SaltSize must fit the record's arrays.
// The name is copied without its terminator and relies on the zeroed record for it.
CREDENTIAL_RECORD MakeRecord(UINT64 Handle, const std::u16string &Name, const std::string &Password,
                             UINT32 Iterations, size_t SaltSize, UINT16 Algorithm = CREDENTIAL_HASH_PBKDF2_HMAC_SHA256) {
  CREDENTIAL_RECORD Record{};
  Record.Handle = Handle;
  Record.CredentialType = CREDENTIAL_TYPE_PASSWORD;
  Record.Algorithm = Algorithm;
  Record.SaltSize = (UINT16)SaltSize;
  Record.Iterations = Iterations;
  Record.HashSize = 32;
  std::memcpy(Record.Name, Name.c_str(), Name.size() * sizeof(CHAR16));
  for (size_t I = 0; I < SaltSize; I++) {
    // A fixed pattern keeps records reproducible: a 16-byte salt runs from 0x40 to 0x4F.
    Record.Salt[I] = (UINT8)(0x40 + I);
  }
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(Password.data(), (int)Password.size(), Record.Salt, (int)SaltSize, (int)Iterations,
                              EVP_sha256(), 32, Record.Hash),
            1);
  return Record;
}

// The layout is header, records, then 32 bytes of SHA-256 over both. The digest is computed last,
// so an unusual Version or NextHandle still comes with a matching digest, and a refusal then
// points to the field itself.
std::vector<UINT8> MakeVariable(const std::vector<CREDENTIAL_RECORD> &Records, UINT16 Version = 1,
                                UINT64 NextHandle = 100) {
  CREDENTIAL_STORE_HEADER Header{CREDENTIAL_STORE_SIGNATURE, Version, (UINT16)Records.size(), NextHandle, 7, 0};
  std::vector<UINT8> Bytes(sizeof(Header) + Records.size() * sizeof(CREDENTIAL_RECORD));
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!Records.empty()) {
    std::memcpy(Bytes.data() + sizeof(Header), Records.data(), Records.size() * sizeof(CREDENTIAL_RECORD));
  }
  UINT8 Digest[32];
  SHA256(Bytes.data(), Bytes.size(), Digest);
  Bytes.insert(Bytes.end(), Digest, Digest + 32);
  return Bytes;
}

class CredentialRecords : public CredentialStoreTest {
protected:
  void Put(std::vector<UINT8> Bytes, UINT32 Attributes = kNvBs) {
    Machine->Variables().Put({kRecordName, kRecordGuid, Attributes, std::move(Bytes)});
  }
  // The variable must exist. The record is copied out, so a test can keep it for comparison after
  // the store rewrites the variable. For Index 1 the size check asks for the header, two records
  // and the 32-byte digest.
  CREDENTIAL_RECORD StoredRecord(size_t Index) {
    CREDENTIAL_RECORD Record{};
    const auto &Data = RecordVariable()->Data;
    EXPECT_GE(Data.size(), sizeof(CREDENTIAL_STORE_HEADER) + (Index + 1) * sizeof(Record) + 32);
    std::memcpy(&Record, Data.data() + sizeof(CREDENTIAL_STORE_HEADER) + Index * sizeof(Record), sizeof(Record));
    return Record;
  }
};

TEST_F(CredentialRecords, NewRecordsCarryTheBuildsParameters) {
  ASSERT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);
  CREDENTIAL_RECORD Record = StoredRecord(0);
  EXPECT_EQ(Record.Algorithm, CREDENTIAL_HASH_PBKDF2_HMAC_SHA256);
  EXPECT_EQ(Record.Iterations, CREDENTIAL_PBKDF2_ITERATIONS);
  EXPECT_EQ(Record.SaltSize, 32);
  EXPECT_EQ(Record.HashSize, 32);
  // The hash is PBKDF2-HMAC-SHA256 of the ASCII password with the record's salt.
  UINT8 Expected[32];
  ASSERT_EQ(PKCS5_PBKDF2_HMAC("Secret12", 8, Record.Salt, Record.SaltSize, (int)Record.Iterations, EVP_sha256(), 32,
                              Expected),
            1);
  EXPECT_EQ(std::memcmp(Record.Hash, Expected, 32), 0);
  // Each credential gets its own salt, so one password gives two hashes.
  ASSERT_EQ(Create(u"PowerOnPW", u"Secret12"), EFI_SUCCESS);
  CREDENTIAL_RECORD Second = StoredRecord(1);
  EXPECT_NE(std::memcmp(Record.Salt, Second.Salt, 32), 0);
  EXPECT_NE(std::memcmp(Record.Hash, Second.Hash, 32), 0);
}

// Hashing again needs the plain password, which is known to be right only once verification
// succeeds. The record starts with 2 iterations and a 16-byte salt and ends with the build's
// values, while its handle stays 5.
TEST_F(CredentialRecords, ARecordWithWeakerParametersVerifiesAndIsHashedAgain) {
  Put(MakeVariable({MakeRecord(5, u"AdminPW", "OldStyle1", 2, 16)}));
  EXPECT_FALSE(VerifyByName(u"AdminPW", u"OldStyle2"));
  EXPECT_EQ(StoredRecord(0).Iterations, 2u);  // a wrong password changes nothing
  EXPECT_TRUE(VerifyByName(u"AdminPW", u"OldStyle1"));
  CREDENTIAL_RECORD Record = StoredRecord(0);
  EXPECT_EQ(Record.Handle, 5u);
  EXPECT_EQ(Record.Iterations, CREDENTIAL_PBKDF2_ITERATIONS);
  EXPECT_EQ(Record.SaltSize, 32);
  // After Start() both passwords must get the same answers as before, now from the record that was
  // hashed again.
  Start();
  EXPECT_TRUE(VerifyByName(u"AdminPW", u"OldStyle1"));
  EXPECT_FALSE(VerifyByName(u"AdminPW", u"OldStyle2"));
}

// The count is read after the transaction ends and is still 2, so the new hash was neither written
// at once nor put off until the end.
TEST_F(CredentialRecords, InATransactionAWeakRecordIsLeftAsItIs) {
  Put(MakeVariable({MakeRecord(5, u"AdminPW", "OldStyle1", 2, 16)}));
  ASSERT_EQ(Store->BeginTransaction(), EFI_SUCCESS);
  EXPECT_TRUE(VerifyByName(u"AdminPW", u"OldStyle1"));
  ASSERT_EQ(Store->EndTransaction(1), EFI_SUCCESS);
  EXPECT_EQ(StoredRecord(0).Iterations, 2u);
}

// The stored hash does match Secret12, so only the algorithm number can cause the refusals.
// Changing the password is denied even with the right old one, while deletion takes just the
// handle.
TEST_F(CredentialRecords, AnUnknownAlgorithmNeverVerifiesButCanBeRemoved) {
  Put(MakeVariable({MakeRecord(5, u"AdminPW", "Secret12", 2, 16, /*Algorithm=*/2)}));
  EXPECT_EQ(Find(u"AdminPW"), EFI_SUCCESS);
  EXPECT_FALSE(VerifyByName(u"AdminPW", u"Secret12"));
  EXPECT_EQ(Store->ChangeCredential(5, CREDENTIAL_TYPE_PASSWORD, u"Secret12", u"Newer123"), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Store->DeleteCredential(5));
  EXPECT_EQ(Find(u"AdminPW"), EFI_NOT_FOUND);
}

// A variable the store cannot trust: every entry refuses it, and nothing replaces it (a damaged
// store must not turn into an empty one, which would drop the administrator password).
struct DAMAGE_CASE {
  const char *Name;
  // Receives a well-formed variable with the kNvBs attributes and may edit or replace either
  // argument.
  std::function<void(std::vector<UINT8> &Bytes, UINT32 &Attributes)> Damage;
};
void PrintTo(const DAMAGE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// The last three cases keep a digest that matches their bytes, so they test the version, handle
// and attribute checks on their own. Empty still leaves one zero byte.
const DAMAGE_CASE kDamage[] = {
    {"FlippedHashByte", [](auto &Bytes, auto &) { Bytes[sizeof(CREDENTIAL_STORE_HEADER) + 200] ^= 1; }},
    {"FlippedDigestByte", [](auto &Bytes, auto &) { Bytes.back() ^= 0x80; }},
    {"Truncated", [](auto &Bytes, auto &) { Bytes = std::vector<UINT8>(Bytes.begin(), Bytes.begin() + (Bytes.size() - 1)); }},
    {"TooLong", [](auto &Bytes, auto &) { Bytes = std::vector<UINT8>(4096, 0); }},
    {"Empty", [](auto &Bytes, auto &) { Bytes.assign(1, 0); }},
    {"NewerFormat",
     [](auto &Bytes, auto &) {
       // Built anew instead of patched, so that the digest covers the changed version.
       Bytes = MakeVariable({MakeRecord(5, u"AdminPW", "Secret12", 2, 16)}, /*Version=*/2);
     }},
    {"HandleBeyondTheNextOne",
     [](auto &Bytes, auto &) {
       // The record's handle equals the next one to be given out, so a new credential would
       // receive handle 5 a second time.
       Bytes = MakeVariable({MakeRecord(5, u"AdminPW", "Secret12", 2, 16)}, 1, /*NextHandle=*/5);
     }},
    {"ReachableByTheOs", [](auto &, auto &Attributes) { Attributes |= EFI_VARIABLE_RUNTIME_ACCESS; }},
};

// CredentialRecords already derives from the GoogleTest base class, so only the parameter
// interface is added; TestWithParam would bring in a second base.
class CredentialDamage : public CredentialRecords, public ::testing::WithParamInterface<DAMAGE_CASE> {};

TEST_P(CredentialDamage, IsRefusedAndKept) {
  std::vector<UINT8> Bytes = MakeVariable({MakeRecord(5, u"AdminPW", "Secret12", 2, 16)});
  UINT32 Attributes = kNvBs;
  GetParam().Damage(Bytes, Attributes);
  Put(Bytes, Attributes);
  // Starts at a nonzero value so that the check for 0 proves Find sets the count even when it
  // fails.
  UINT64 Count = 99;
  EXPECT_EQ(Find(u"AdminPW", nullptr, &Count), EFI_COMPROMISED_DATA);
  EXPECT_EQ(Count, 0u);
  EXPECT_FALSE(Verify(5, u"Secret12"));
  // A name already in the base record and a new one must both give the damage status, so neither a
  // duplicate check nor a fresh store comes first.
  EXPECT_EQ(Create(u"AdminPW", u"Secret12"), EFI_COMPROMISED_DATA);
  EXPECT_EQ(Create(u"PowerOnPW", u"Secret12"), EFI_COMPROMISED_DATA);
  EXPECT_FALSE(Store->DeleteCredential(5));
  EXPECT_EQ(Store->BeginTransaction(), EFI_COMPROMISED_DATA);
  // The refused BeginTransaction must not leave a transaction open.
  EXPECT_EQ(Store->EndTransaction(1), EFI_NOT_STARTED);
  EXPECT_EQ(RecordVariable()->Data, Bytes);
  EXPECT_EQ(RecordVariable()->Attributes, Attributes);
}

INSTANTIATE_TEST_SUITE_P(Table, CredentialDamage, ::testing::ValuesIn(kDamage),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Without this control, the damage cases could pass merely because the base variable was itself
// refused.
TEST_F(CredentialRecords, TheUndamagedBaseOfTheDamageCasesIsAccepted) {
  Put(MakeVariable({MakeRecord(5, u"AdminPW", "Secret12", 2, 16)}));
  UINT64 Handle = 0;
  EXPECT_EQ(Find(u"AdminPW", &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, 5u);
  UINT64 New = 0;
  ASSERT_EQ(Create(u"PowerOnPW", u"Power123", &New), EFI_SUCCESS);
  EXPECT_EQ(New, 100u);  // the header's next handle
}

}  // namespace
