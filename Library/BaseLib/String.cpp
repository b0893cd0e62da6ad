// Unicode and ASCII string functions; the algorithms live in StringInternal.h.
#include "StringInternal.h"

using namespace BaseLibInternal;

// Unicode strings.

UINTN EFIAPI StrLen(IN CONST CHAR16 *String) { return Length(String); }

UINTN EFIAPI StrSize(IN CONST CHAR16 *String) { return (Length(String) + 1) * sizeof(CHAR16); }

UINTN EFIAPI StrnLenS(IN CONST CHAR16 *String, IN UINTN MaxSize) { return BoundedLength(String, MaxSize); }

UINTN EFIAPI StrnSizeS(IN CONST CHAR16 *String, IN UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  return (BoundedLength(String, MaxSize) + 1) * sizeof(CHAR16);
}

INTN EFIAPI StrCmp(IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString) {
  return Compare(FirstString, SecondString, MAX_UINTN, FALSE);
}

INTN EFIAPI StrnCmp(IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString, IN UINTN Length) {
  return Compare(FirstString, SecondString, Length, FALSE);
}

RETURN_STATUS EFIAPI StrCpyS(OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source) {
  return CopyS(Destination, DestMax, Source, MAX_UINTN, FALSE);
}

RETURN_STATUS EFIAPI StrnCpyS(OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length) {
  return CopyS(Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS EFIAPI StrCatS(IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source) {
  return CatS(Destination, DestMax, Source, MAX_UINTN, FALSE);
}

RETURN_STATUS EFIAPI StrnCatS(IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source,
                              IN UINTN Length) {
  return CatS(Destination, DestMax, Source, Length, TRUE);
}

CHAR16 *EFIAPI StrStr(IN CONST CHAR16 *String, IN CONST CHAR16 *SearchString) { return Find(String, SearchString); }

UINTN EFIAPI StrDecimalToUintn(IN CONST CHAR16 *String) { return ToUintn(String, 10); }

UINTN EFIAPI StrHexToUintn(IN CONST CHAR16 *String) { return ToUintn(String, 16); }

INTN EFIAPI HexDigitToValue(IN CHAR16 Char) { return HexDigitValue(Char); }

RETURN_STATUS EFIAPI StrHexToBytes(IN CONST CHAR16 *String, IN UINTN Length, OUT UINT8 *Buffer,
                                   IN UINTN MaxBufferSize) {
  if (String == NULL || Buffer == NULL || Length % 2 != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  if (MaxBufferSize < Length / 2) {
    return RETURN_BUFFER_TOO_SMALL;
  }
  // The scan stops at the first character that is not a digit, the terminator included.
  for (UINTN Index = 0; Index < Length; Index += 2) {
    INTN High = HexDigitValue(String[Index]);
    if (High < 0) {
      return RETURN_UNSUPPORTED;
    }
    INTN Low = HexDigitValue(String[Index + 1]);
    if (Low < 0) {
      return RETURN_UNSUPPORTED;
    }
    Buffer[Index / 2] = (UINT8)((High << 4) | Low);
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI StrDecimalToUintnS(IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data) {
  return ToUintnS(String, EndPointer, Data, 10);
}

RETURN_STATUS EFIAPI StrHexToUintnS(IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data) {
  return ToUintnS(String, EndPointer, Data, 16);
}

RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS(IN CONST CHAR16 *Source, OUT CHAR8 *Destination, IN UINTN DestMax) {
  return ConvertS(Source, MAX_UINTN, Destination, DestMax, (UINTN *)NULL, FALSE);
}

RETURN_STATUS EFIAPI UnicodeStrnToAsciiStrS(IN CONST CHAR16 *Source, IN UINTN Length, OUT CHAR8 *Destination,
                                            IN UINTN DestMax, OUT UINTN *DestinationLength) {
  if (DestinationLength == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  return ConvertS(Source, Length, Destination, DestMax, DestinationLength, TRUE);
}

CHAR16 EFIAPI CharToUpper(IN CHAR16 Char) { return ToUpper(Char); }

// ASCII strings.

UINTN EFIAPI AsciiStrLen(IN CONST CHAR8 *String) { return Length(String); }

UINTN EFIAPI AsciiStrSize(IN CONST CHAR8 *String) { return Length(String) + 1; }

UINTN EFIAPI AsciiStrnLenS(IN CONST CHAR8 *String, IN UINTN MaxSize) { return BoundedLength(String, MaxSize); }

UINTN EFIAPI AsciiStrnSizeS(IN CONST CHAR8 *String, IN UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  return BoundedLength(String, MaxSize) + 1;
}

INTN EFIAPI AsciiStrCmp(IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString) {
  return Compare(FirstString, SecondString, MAX_UINTN, FALSE);
}

INTN EFIAPI AsciiStrnCmp(IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length) {
  return Compare(FirstString, SecondString, Length, FALSE);
}

INTN EFIAPI AsciiStriCmp(IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString) {
  return Compare(FirstString, SecondString, MAX_UINTN, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrCpyS(OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source) {
  return CopyS(Destination, DestMax, Source, MAX_UINTN, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrnCpyS(OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source,
                                   IN UINTN Length) {
  return CopyS(Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrCatS(IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source) {
  return CatS(Destination, DestMax, Source, MAX_UINTN, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrnCatS(IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source,
                                   IN UINTN Length) {
  return CatS(Destination, DestMax, Source, Length, TRUE);
}

CHAR8 *EFIAPI AsciiStrStr(IN CONST CHAR8 *String, IN CONST CHAR8 *SearchString) { return Find(String, SearchString); }

UINTN EFIAPI AsciiStrDecimalToUintn(IN CONST CHAR8 *String) { return ToUintn(String, 10); }

UINTN EFIAPI AsciiStrHexToUintn(IN CONST CHAR8 *String) { return ToUintn(String, 16); }

RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS(IN CONST CHAR8 *Source, OUT CHAR16 *Destination, IN UINTN DestMax) {
  return ConvertS(Source, MAX_UINTN, Destination, DestMax, (UINTN *)NULL, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrnToUnicodeStrS(IN CONST CHAR8 *Source, IN UINTN Length, OUT CHAR16 *Destination,
                                            IN UINTN DestMax, OUT UINTN *DestinationLength) {
  if (DestinationLength == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  return ConvertS(Source, Length, Destination, DestMax, DestinationLength, TRUE);
}

CHAR8 EFIAPI AsciiCharToUpper(IN CHAR8 Chr) { return ToUpper(Chr); }
