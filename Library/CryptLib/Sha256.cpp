// SHA-256 (FIPS 180-4).
#include <Uefi.h>

#include <Library/CryptLib.h>

#include "CryptLibInternal.h"

namespace {
constexpr UINT32 mRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr UINT32 mInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline UINT32 Rotr(UINT32 Value, unsigned Count) { return (Value >> Count) | (Value << (32 - Count)); }
}  // namespace

VOID Sha256Compress(IN OUT UINT32 *State, IN CONST UINT8 *Block) {
  UINT32 W[64];
  for (UINTN I = 0; I < 16; I++) {
    W[I] = ((UINT32)Block[4 * I] << 24) | ((UINT32)Block[4 * I + 1] << 16) | ((UINT32)Block[4 * I + 2] << 8) |
           (UINT32)Block[4 * I + 3];
  }
  for (UINTN I = 16; I < 64; I++) {
    UINT32 S0 = Rotr(W[I - 15], 7) ^ Rotr(W[I - 15], 18) ^ (W[I - 15] >> 3);
    UINT32 S1 = Rotr(W[I - 2], 17) ^ Rotr(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
  UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
  for (UINTN I = 0; I < 64; I++) {
    UINT32 T1 = H + (Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25)) + ((E & F) ^ (~E & G)) + mRoundConstants[I] + W[I];
    UINT32 T2 = (Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
  // The schedule holds message words, which may be key or password bytes.
  SecureZeroMem(W, sizeof(W));
}

VOID Sha256StoreState(IN CONST UINT32 *State, OUT UINT8 *Digest) {
  for (UINTN I = 0; I < 8; I++) {
    Digest[4 * I] = (UINT8)(State[I] >> 24);
    Digest[4 * I + 1] = (UINT8)(State[I] >> 16);
    Digest[4 * I + 2] = (UINT8)(State[I] >> 8);
    Digest[4 * I + 3] = (UINT8)State[I];
  }
}

VOID EFIAPI Sha256Init(OUT SHA256_CONTEXT *Context) {
  for (UINTN I = 0; I < 8; I++) {
    Context->State[I] = mInitialState[I];
  }
  Context->Length = 0;
  Context->BlockUsed = 0;
  SecureZeroMem(Context->Block, sizeof(Context->Block));
}

VOID EFIAPI Sha256Update(IN OUT SHA256_CONTEXT *Context, IN CONST VOID *Data, IN UINTN Size) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  Context->Length += Size;
  while (Size > 0) {
    if (Context->BlockUsed == 0 && Size >= SHA256_BLOCK_SIZE) {
      Sha256Compress(Context->State, Bytes);
      Bytes += SHA256_BLOCK_SIZE;
      Size -= SHA256_BLOCK_SIZE;
      continue;
    }
    UINTN Take = SHA256_BLOCK_SIZE - Context->BlockUsed;
    if (Take > Size) {
      Take = Size;
    }
    for (UINTN I = 0; I < Take; I++) {
      Context->Block[Context->BlockUsed + I] = Bytes[I];
    }
    Context->BlockUsed += Take;
    Bytes += Take;
    Size -= Take;
    if (Context->BlockUsed == SHA256_BLOCK_SIZE) {
      Sha256Compress(Context->State, Context->Block);
      Context->BlockUsed = 0;
    }
  }
}

VOID EFIAPI Sha256Final(IN OUT SHA256_CONTEXT *Context, OUT UINT8 *Digest) {
  UINT64 Bits = Context->Length * 8;
  UINTN Used = Context->BlockUsed;
  Context->Block[Used++] = 0x80;
  if (Used > SHA256_BLOCK_SIZE - 8) {
    while (Used < SHA256_BLOCK_SIZE) {
      Context->Block[Used++] = 0;
    }
    Sha256Compress(Context->State, Context->Block);
    Used = 0;
  }
  while (Used < SHA256_BLOCK_SIZE - 8) {
    Context->Block[Used++] = 0;
  }
  for (UINTN I = 0; I < 8; I++) {
    Context->Block[SHA256_BLOCK_SIZE - 1 - I] = (UINT8)(Bits >> (8 * I));
  }
  Sha256Compress(Context->State, Context->Block);
  Sha256StoreState(Context->State, Digest);
  SecureZeroMem(Context, sizeof(*Context));
}

VOID EFIAPI Sha256HashAll(IN CONST VOID *Data, IN UINTN Size, OUT UINT8 *Digest) {
  SHA256_CONTEXT Context;
  Sha256Init(&Context);
  Sha256Update(&Context, Data, Size);
  Sha256Final(&Context, Digest);
}
