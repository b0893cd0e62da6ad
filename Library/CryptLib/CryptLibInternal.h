// Shared by the CryptLib sources: the raw compression function, for PBKDF2's fast inner loop.
#pragma once
#include <Uefi.h>

// One 64-byte block into the eight state words.
VOID Sha256Compress(IN OUT UINT32 *State, IN CONST UINT8 *Block);
// The state words as the 32 big-endian digest bytes.
VOID Sha256StoreState(IN CONST UINT32 *State, OUT UINT8 *Digest);
