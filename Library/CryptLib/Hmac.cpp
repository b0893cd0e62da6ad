// HMAC-SHA256 (RFC 2104) and PBKDF2-HMAC-SHA256 (RFC 8018).
#include <Uefi.h>

#include <Library/CryptLib.h>

#include "CryptLibInternal.h"

VOID EFIAPI HmacSha256Init(OUT HMAC_SHA256_CONTEXT *Context, IN CONST VOID *Key, IN UINTN KeySize) {
  UINT8 Pad[SHA256_BLOCK_SIZE];
  UINT8 KeyDigest[SHA256_DIGEST_SIZE];
  CONST UINT8 *KeyBytes = (CONST UINT8 *)Key;
  if (KeySize > SHA256_BLOCK_SIZE) {
    Sha256HashAll(Key, KeySize, KeyDigest);
    KeyBytes = KeyDigest;
    KeySize = SHA256_DIGEST_SIZE;
  }
  for (UINTN I = 0; I < SHA256_BLOCK_SIZE; I++) {
    Pad[I] = (UINT8)((I < KeySize ? KeyBytes[I] : 0) ^ 0x36);
  }
  Sha256Init(&Context->Inner);
  Sha256Update(&Context->Inner, Pad, sizeof(Pad));
  for (UINTN I = 0; I < SHA256_BLOCK_SIZE; I++) {
    Pad[I] ^= 0x36 ^ 0x5c;
  }
  Sha256Init(&Context->Outer);
  Sha256Update(&Context->Outer, Pad, sizeof(Pad));
  SecureZeroMem(Pad, sizeof(Pad));
  SecureZeroMem(KeyDigest, sizeof(KeyDigest));
}

VOID EFIAPI HmacSha256Update(IN OUT HMAC_SHA256_CONTEXT *Context, IN CONST VOID *Data, IN UINTN Size) {
  Sha256Update(&Context->Inner, Data, Size);
}

VOID EFIAPI HmacSha256Final(IN OUT HMAC_SHA256_CONTEXT *Context, OUT UINT8 *Mac) {
  UINT8 InnerDigest[SHA256_DIGEST_SIZE];
  Sha256Final(&Context->Inner, InnerDigest);
  Sha256Update(&Context->Outer, InnerDigest, sizeof(InnerDigest));
  Sha256Final(&Context->Outer, Mac);
  SecureZeroMem(InnerDigest, sizeof(InnerDigest));
}

VOID EFIAPI HmacSha256All(IN CONST VOID *Key, IN UINTN KeySize, IN CONST VOID *Data, IN UINTN Size, OUT UINT8 *Mac) {
  HMAC_SHA256_CONTEXT Context;
  HmacSha256Init(&Context, Key, KeySize);
  HmacSha256Update(&Context, Data, Size);
  HmacSha256Final(&Context, Mac);
}

namespace {
// The padded block of a 32-byte message that follows one block already hashed (the HMAC pad):
// 96 bytes in all, so the length field says 768 bits.
VOID PrepareDigestBlock(OUT UINT8 *Block) {
  for (UINTN I = SHA256_DIGEST_SIZE; I < SHA256_BLOCK_SIZE; I++) {
    Block[I] = 0;
  }
  Block[SHA256_DIGEST_SIZE] = 0x80;
  Block[SHA256_BLOCK_SIZE - 2] = (UINT8)((SHA256_BLOCK_SIZE + SHA256_DIGEST_SIZE) * 8 >> 8);
  Block[SHA256_BLOCK_SIZE - 1] = (UINT8)((SHA256_BLOCK_SIZE + SHA256_DIGEST_SIZE) * 8);
}

// HMAC of a 32-byte message from the keyed inner and outer states: two compressions.
VOID HmacDigestBlock(IN CONST UINT32 *InnerState, IN CONST UINT32 *OuterState, IN OUT UINT8 *Block) {
  UINT32 State[8];
  for (UINTN I = 0; I < 8; I++) {
    State[I] = InnerState[I];
  }
  Sha256Compress(State, Block);
  Sha256StoreState(State, Block);
  for (UINTN I = 0; I < 8; I++) {
    State[I] = OuterState[I];
  }
  Sha256Compress(State, Block);
  Sha256StoreState(State, Block);
  SecureZeroMem(State, sizeof(State));
}
}  // namespace

EFI_STATUS EFIAPI Pbkdf2HmacSha256(IN CONST VOID *Password, IN UINTN PasswordSize, IN CONST VOID *Salt,
                                   IN UINTN SaltSize, IN UINT32 Iterations, OUT UINT8 *Key, IN UINTN KeySize) {
  if ((Password == NULL && PasswordSize != 0) || (Salt == NULL && SaltSize != 0) || (Key == NULL && KeySize != 0) ||
      Iterations == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // At most (2^32 - 1) blocks of output.
  if ((UINT64)KeySize > 0xFFFFFFFFULL * SHA256_DIGEST_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  HMAC_SHA256_CONTEXT Keyed;
  HmacSha256Init(&Keyed, Password, PasswordSize);
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINT8 Sum[SHA256_DIGEST_SIZE];
  PrepareDigestBlock(Block);
  for (UINT32 Index = 1; KeySize > 0; Index++) {
    // U1 = HMAC(P, S || INT(i)), through the general path since the salt has any length.
    HMAC_SHA256_CONTEXT First = Keyed;
    UINT8 Counter[4] = {(UINT8)(Index >> 24), (UINT8)(Index >> 16), (UINT8)(Index >> 8), (UINT8)Index};
    HmacSha256Update(&First, Salt, SaltSize);
    HmacSha256Update(&First, Counter, sizeof(Counter));
    HmacSha256Final(&First, Block);
    for (UINTN I = 0; I < SHA256_DIGEST_SIZE; I++) {
      Sum[I] = Block[I];
    }
    // U2..Uc: each a 32-byte message, so the padded block is fixed and only its first half changes.
    for (UINT32 Round = 1; Round < Iterations; Round++) {
      HmacDigestBlock(Keyed.Inner.State, Keyed.Outer.State, Block);
      for (UINTN I = 0; I < SHA256_DIGEST_SIZE; I++) {
        Sum[I] ^= Block[I];
      }
    }
    UINTN Take = KeySize < SHA256_DIGEST_SIZE ? KeySize : SHA256_DIGEST_SIZE;
    for (UINTN I = 0; I < Take; I++) {
      Key[I] = Sum[I];
    }
    Key += Take;
    KeySize -= Take;
  }
  SecureZeroMem(&Keyed, sizeof(Keyed));
  SecureZeroMem(Block, sizeof(Block));
  SecureZeroMem(Sum, sizeof(Sum));
  return EFI_SUCCESS;
}
