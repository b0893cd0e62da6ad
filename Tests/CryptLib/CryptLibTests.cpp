// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 against the published vectors (FIPS 180-4
// examples, RFC 4231, the PBKDF2-SHA256 vectors in the style of RFC 6070) and against OpenSSL
// over the lengths where padding and block handling change.
#include <Uefi.h>

#include <Library/CryptLib.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace {
using BYTES = std::vector<UINT8>;

// Reads two digits at a time, so "ba78" becomes BA 78. The bound I + 1 drops an odd last digit
// instead of reading past the end, and an empty string gives an empty vector.
BYTES FromHex(const std::string &Hex) {
  BYTES Out;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    Out.push_back((UINT8)std::stoi(Hex.substr(I, 2), nullptr, 16));
  }
  return Out;
}

BYTES FromText(const std::string &Text) { return BYTES(Text.begin(), Text.end()); }

// The round brackets matter: in braces the two arguments would be taken as the elements of the
// vector, not as a count and a fill value.
BYTES Repeat(UINT8 Value, size_t Count) { return BYTES(Count, Value); }

// The same seed gives the same bytes on every run, so a failure reported with its length can be
// repeated. Each byte is the low 8 bits of one generator output.
BYTES RandomBytes(size_t Count, unsigned Seed) {
  std::mt19937 Gen(Seed);
  BYTES Out(Count);
  for (auto &B : Out) {
    B = (UINT8)Gen();
  }
  return Out;
}

// The digest is written through a bare pointer, so the vector must have its full 32 bytes before
// the call. Empty Data reaches the library as length 0 with a pointer that may be null.
BYTES OurSha256(const BYTES &Data) {
  BYTES Digest(SHA256_DIGEST_SIZE);
  Sha256HashAll(Data.data(), Data.size(), Digest.data());
  return Digest;
}

BYTES OpenSslSha256(const BYTES &Data) {
  BYTES Digest(SHA256_DIGEST_SIZE);
  SHA256(Data.data(), Data.size(), Digest.data());
  return Digest;
}

BYTES OurHmac(const BYTES &Key, const BYTES &Data) {
  BYTES Mac(SHA256_DIGEST_SIZE);
  HmacSha256All(Key.data(), Key.size(), Data.data(), Data.size(), Mac.data());
  return Mac;
}

BYTES OpenSslHmac(const BYTES &Key, const BYTES &Data) {
  BYTES Mac(SHA256_DIGEST_SIZE);
  unsigned Length = 0;
  // data() of an empty vector may be null, so a key of length 0 is given a real address instead.
  // The length passed stays 0, so this byte does not become part of the key.
  static const UINT8 Empty = 0;
  HMAC(EVP_sha256(), Key.empty() ? &Empty : Key.data(), (int)Key.size(), Data.data(), Data.size(), Mac.data(), &Length);
  return Mac;
}

// A failed EXPECT_EQ is recorded but does not leave the function, so the caller still gets Key,
// zero-filled where nothing was written, and goes on to compare it.
BYTES OurPbkdf2(const BYTES &Password, const BYTES &Salt, UINT32 Iterations, size_t Length) {
  BYTES Key(Length);
  EXPECT_EQ(Pbkdf2HmacSha256(Password.data(), Password.size(), Salt.data(), Salt.size(), Iterations, Key.data(),
                             Key.size()),
            EFI_SUCCESS);
  return Key;
}

// The OpenSSL function reports success as 1, not 0, hence the expected value. Its arguments follow
// the same order of password, salt, count and output as OurPbkdf2.
BYTES OpenSslPbkdf2(const BYTES &Password, const BYTES &Salt, UINT32 Iterations, size_t Length) {
  BYTES Key(Length);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC((const char *)Password.data(), (int)Password.size(), Salt.data(), (int)Salt.size(),
                              (int)Iterations, EVP_sha256(), (int)Length, Key.data()),
            1);
  return Key;
}

// Lengths around the 55/56-byte padding limit and the block edges, one and two blocks.
const size_t mBoundaryLengths[] = {0, 1, 31, 32, 55, 56, 57, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 1000};
}  // namespace

// The messages cover different padding cases. The one of 56 bytes has no room for the 0x80 byte
// and the 8-byte length in its block and spills into a second. The million letters fill exactly
// 15,625 blocks, so the padding takes a block of its own.
TEST(Sha256, PublishedVectors) {
  struct CASE {
    BYTES Message;
    const char *Digest;
  } Cases[] = {
      {FromText(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {FromText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {FromText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {FromText("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
                "tnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {Repeat('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(OurSha256(Case.Message), FromHex(Case.Digest)) << "length " << Case.Message.size();
  }
}

// With 55 bytes the padding just fits, as 55 + 1 + 8 = 64, while 56 bytes need a second block. The
// length is also the seed, so each length hashes different data.
TEST(Sha256, BoundaryLengthsMatchOpenSsl) {
  for (size_t Length : mBoundaryLengths) {
    BYTES Data = RandomBytes(Length, (unsigned)Length);
    EXPECT_EQ(OurSha256(Data), OpenSslSha256(Data)) << "length " << Length;
  }
}

// Feeds the same data in three pieces and expects the digest of the whole, which checks the bytes
// the context buffers between updates. First runs from 0 to Length and Second starts at First, so
// empty pieces occur too. For Length 55 and First 0, Second takes 0, 13, 26, 39 and 52.
TEST(Sha256, UpdatesSplitAnywhereGiveTheSameDigest) {
  for (size_t Length : {55u, 56u, 63u, 64u, 65u, 129u}) {
    BYTES Data = RandomBytes(Length, 7);
    BYTES Expected = OpenSslSha256(Data);
    for (size_t First = 0; First <= Length; First++) {
      for (size_t Second = First; Second <= Length; Second += 13) {
        SHA256_CONTEXT Context;
        Sha256Init(&Context);
        Sha256Update(&Context, Data.data(), First);
        Sha256Update(&Context, Data.data() + First, Second - First);
        Sha256Update(&Context, Data.data() + Second, Length - Second);
        BYTES Digest(SHA256_DIGEST_SIZE);
        Sha256Final(&Context, Digest.data());
        // ASSERT stops at the first bad split, since one buffering mistake would otherwise be
        // reported for very many of them.
        ASSERT_EQ(Digest, Expected) << "length " << Length << " split at " << First << ", " << Second;
      }
    }
  }
}

// The 131-byte keys are longer than the 64-byte block, so HMAC must hash them to 32 bytes before
// padding. OurHmac returns the full 32-byte MAC, so each expected string has 64 digits.
TEST(HmacSha256, Rfc4231Vectors) {
  BYTES Key4;
  for (UINT8 I = 1; I <= 25; I++) {
    Key4.push_back(I);
  }
  struct CASE {
    const char *Name;
    BYTES Key, Data;
    const char *Mac;
  } Cases[] = {
      {"1", Repeat(0x0b, 20), FromText("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", FromText("Jefe"), FromText("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", Key4, Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", Repeat(0xaa, 131), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", Repeat(0xaa, 131),
       FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(OurHmac(Case.Key, Case.Data), FromHex(Case.Mac)) << "test case " << Case.Name;
  }
}

// A key of 64 bytes is used as it is and one of 65 is hashed first, so the boundary lengths matter
// for keys as well as messages. The two seed formulas give no equal seeds for these lengths, which
// keeps key and message from starting with the same bytes.
TEST(HmacSha256, KeyAndMessageLengthsMatchOpenSsl) {
  for (size_t KeyLength : mBoundaryLengths) {
    for (size_t DataLength : {0u, 1u, 55u, 56u, 64u, 65u, 200u}) {
      BYTES Key = RandomBytes(KeyLength, (unsigned)(KeyLength * 7 + 1));
      BYTES Data = RandomBytes(DataLength, (unsigned)DataLength + 99);
      EXPECT_EQ(OurHmac(Key, Data), OpenSslHmac(Key, Data)) << "key " << KeyLength << " data " << DataLength;
    }
  }
}

// The first 70 bytes fill one block and leave 6 buffered; the next 80 must continue from those 6,
// completing another block and leaving 22 for the final step.
TEST(HmacSha256, IncrementalUpdatesMatchOneCall) {
  BYTES Key = FromText("key"), Data = RandomBytes(150, 3);
  HMAC_SHA256_CONTEXT Context;
  HmacSha256Init(&Context, Key.data(), Key.size());
  HmacSha256Update(&Context, Data.data(), 70);
  HmacSha256Update(&Context, Data.data() + 70, 80);
  BYTES Mac(SHA256_DIGEST_SIZE);
  HmacSha256Final(&Context, Mac.data());
  EXPECT_EQ(Mac, OpenSslHmac(Key, Data));
}

TEST(Pbkdf2HmacSha256, PublishedVectors) {
  // The password and salt with a zero byte inside are written as byte lists, because a string
  // literal passed to FromText would end at the zero.
  struct CASE {
    BYTES Password, Salt;
    UINT32 Iterations;
    const char *Key;
  } Cases[] = {
      {FromText("password"), FromText("salt"), 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {FromText("password"), FromText("salt"), 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {FromText("password"), FromText("salt"), 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {FromText("passwordPASSWORDpassword"), FromText("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {BYTES{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, BYTES{'s', 'a', 0, 'l', 't'}, 4096,
       "89b69d0516f829893c696226650a8687"},
      {FromText("passwd"), FromText("salt"), 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd5"
       "09112041d3a19783"},
  };
  for (const auto &Case : Cases) {
    // The expected value also sets how much key is asked for. Its 40-byte row needs two 32-byte
    // blocks with the second cut to 8, and its 16-byte row takes half of the first.
    BYTES Expected = FromHex(Case.Key);
    EXPECT_EQ(OurPbkdf2(Case.Password, Case.Salt, Case.Iterations, Expected.size()), Expected)
        << "iterations " << Case.Iterations << " length " << Expected.size();
  }
}

// Key lengths off the 32-byte grid check the cut of the last block: 33 uses one byte of a second
// block, and 100 uses 4 bytes of a fourth. Password lengths 64 and 65 lie on either side of the
// HMAC block size.
TEST(Pbkdf2HmacSha256, LengthsAndCountsMatchOpenSsl) {
  struct CASE {
    size_t PasswordLength, SaltLength;
    UINT32 Iterations;
    size_t KeyLength;
  } Cases[] = {
      {0, 0, 1, 32},   {1, 16, 3, 1},    {32, 32, 1000, 32}, {64, 55, 10, 33},  {65, 56, 10, 64},
      {100, 63, 7, 65}, {8, 64, 2, 31},  {8, 65, 5, 100},   {200, 120, 2, 96},
  };
  for (const auto &Case : Cases) {
    BYTES Password = RandomBytes(Case.PasswordLength, 11), Salt = RandomBytes(Case.SaltLength, 12);
    EXPECT_EQ(OurPbkdf2(Password, Salt, Case.Iterations, Case.KeyLength),
              OpenSslPbkdf2(Password, Salt, Case.Iterations, Case.KeyLength))
        << "password " << Case.PasswordLength << " salt " << Case.SaltLength << " iterations " << Case.Iterations
        << " key " << Case.KeyLength;
  }
}

// Each call has one bad argument among valid ones, so the refusal can be put down to it: count 0,
// then a null password, salt and output. The nulls come with a length above 0; the row of zero
// lengths in the test above must succeed.
TEST(Pbkdf2HmacSha256, RefusesWhatTheStandardDoesNotDefine) {
  UINT8 Key[32];
  UINT8 Byte = 0;
  EXPECT_EQ(Pbkdf2HmacSha256(&Byte, 1, &Byte, 1, 0, Key, sizeof(Key)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(NULL, 1, &Byte, 1, 1, Key, sizeof(Key)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(&Byte, 1, NULL, 1, 1, Key, sizeof(Key)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(&Byte, 1, &Byte, 1, 1, NULL, sizeof(Key)), EFI_INVALID_PARAMETER);
}

// Comparing 0 bytes counts as equal. The changed positions include the first and last byte, so a
// loop that starts late or stops early is caught, and the masks change the lowest bit, the highest
// bit or the whole byte.
TEST(ConstantTimeCompare, EqualOnlyWhenEveryByteIs) {
  BYTES A = RandomBytes(40, 5);
  EXPECT_TRUE(ConstantTimeCompare(A.data(), A.data(), 0));
  BYTES B = A;
  EXPECT_TRUE(ConstantTimeCompare(A.data(), B.data(), A.size()));
  for (size_t Index : {0u, 1u, 20u, 39u}) {
    for (UINT8 Flip : {0x01, 0x80, 0xFF}) {
      BYTES C = A;
      C[Index] ^= Flip;
      EXPECT_FALSE(ConstantTimeCompare(A.data(), C.data(), A.size())) << "byte " << Index;
    }
  }
}

// Clearing 40 bytes from offset 8 must zero bytes 8 to 47. The 8 bytes before and the 16 after
// keep 0x5A, which shows a write outside the range on either side.
TEST(SecureZeroMem, ZeroesExactlyTheRange) {
  BYTES Buffer = Repeat(0x5A, 64);
  SecureZeroMem(Buffer.data() + 8, 40);
  for (size_t I = 0; I < Buffer.size(); I++) {
    EXPECT_EQ(Buffer[I], (I >= 8 && I < 48) ? 0 : 0x5A) << "byte " << I;
  }
}
