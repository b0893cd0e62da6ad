// Comparison and wiping of secrets.
#include <Uefi.h>

#include <Library/CryptLib.h>

BOOLEAN EFIAPI ConstantTimeCompare(IN CONST VOID *Buffer1, IN CONST VOID *Buffer2, IN UINTN Size) {
  CONST volatile UINT8 *A = (CONST volatile UINT8 *)Buffer1;
  CONST volatile UINT8 *B = (CONST volatile UINT8 *)Buffer2;
  UINT8 Difference = 0;
  // Every byte is read whatever the earlier ones held: no early exit to time.
  for (UINTN I = 0; I < Size; I++) {
    Difference |= (UINT8)(A[I] ^ B[I]);
  }
  return Difference == 0;
}

VOID EFIAPI SecureZeroMem(OUT VOID *Buffer, IN UINTN Size) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN I = 0; I < Size; I++) {
    Bytes[I] = 0;
  }
  // The compiler must assume the assembly reads the buffer, so the stores above stay.
  __asm__ __volatile__("" : : "r"(Buffer) : "memory");
}
