// The check rule of the feature-byte string ("FactoryConfig"): a CRC-16 over its body, written
// as four hex digits after the last ".".
#include "SmmHandlers.h"

#include <Library/BaseLib.h>

UINT16 FeatureBytesCrc16(IN CONST CHAR16 *Text, IN UINTN Length) {
  UINT16 Crc = 0xFFFF;
  for (UINTN Index = 0; Index < Length; Index++) {
    Crc ^= (UINT16)((Text[Index] & 0xFF) << 8);
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 0x8000) != 0 ? (UINT16)((Crc << 1) ^ 0x1021) : (UINT16)(Crc << 1);
    }
  }
  return Crc;
}

EFI_STATUS CheckFeatureBytes(IN CONST CHAR16 *String, IN UINTN Length) {
  if (String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length > FEATURE_BYTES_MAX_CHARS) {
    return EFI_BAD_BUFFER_SIZE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if (String[Index] < 0x20 || String[Index] > 0x7E) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // An empty body carries nothing to check.
  if (Length < FEATURE_BYTES_CHECK_DIGITS + 2 || String[Length - FEATURE_BYTES_CHECK_DIGITS - 1] != u'.') {
    return EFI_CRC_ERROR;
  }
  UINTN BodyLength = Length - FEATURE_BYTES_CHECK_DIGITS - 1;
  UINT16 Written = 0;
  for (UINTN Index = BodyLength + 1; Index < Length; Index++) {
    INTN Digit = HexDigitToValue(String[Index]);
    if (Digit < 0) {
      return EFI_CRC_ERROR;
    }
    Written = (UINT16)((Written << 4) | (UINT16)Digit);
  }
  return Written == FeatureBytesCrc16(String, BodyLength) ? EFI_SUCCESS : EFI_CRC_ERROR;
}
