// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 of the CryptLib library class, with the
// constant-time compare and the wipe that secrets need.
#pragma once
#include <Uefi/UefiBaseType.h>

#define SHA256_DIGEST_SIZE 32
#define SHA256_BLOCK_SIZE 64

typedef struct {
  UINT32 State[8];
  UINT64 Length;  // bytes hashed so far
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN BlockUsed;
} SHA256_CONTEXT;

typedef struct {
  SHA256_CONTEXT Inner;
  SHA256_CONTEXT Outer;
} HMAC_SHA256_CONTEXT;

VOID EFIAPI Sha256Init(OUT SHA256_CONTEXT *Context);
VOID EFIAPI Sha256Update(IN OUT SHA256_CONTEXT *Context, IN CONST VOID *Data, IN UINTN Size);
// Writes the digest and wipes the context.
VOID EFIAPI Sha256Final(IN OUT SHA256_CONTEXT *Context, OUT UINT8 *Digest);
VOID EFIAPI Sha256HashAll(IN CONST VOID *Data, IN UINTN Size, OUT UINT8 *Digest);

VOID EFIAPI HmacSha256Init(OUT HMAC_SHA256_CONTEXT *Context, IN CONST VOID *Key, IN UINTN KeySize);
VOID EFIAPI HmacSha256Update(IN OUT HMAC_SHA256_CONTEXT *Context, IN CONST VOID *Data, IN UINTN Size);
// Writes the 32-byte MAC and wipes the context.
VOID EFIAPI HmacSha256Final(IN OUT HMAC_SHA256_CONTEXT *Context, OUT UINT8 *Mac);
VOID EFIAPI HmacSha256All(IN CONST VOID *Key, IN UINTN KeySize, IN CONST VOID *Data, IN UINTN Size, OUT UINT8 *Mac);

// Derives KeySize bytes. EFI_INVALID_PARAMETER for a NULL buffer with a nonzero size, zero
// iterations, or an output longer than the standard allows.
EFI_STATUS EFIAPI Pbkdf2HmacSha256(IN CONST VOID *Password, IN UINTN PasswordSize, IN CONST VOID *Salt,
                                   IN UINTN SaltSize, IN UINT32 Iterations, OUT UINT8 *Key, IN UINTN KeySize);

// TRUE when the buffers are equal; the time taken depends on Size only.
BOOLEAN EFIAPI ConstantTimeCompare(IN CONST VOID *Buffer1, IN CONST VOID *Buffer2, IN UINTN Size);
// Zeroes a secret; the stores are kept even when the buffer is never read again.
VOID EFIAPI SecureZeroMem(OUT VOID *Buffer, IN UINTN Size);
