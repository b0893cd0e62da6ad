// The string algorithms shared by the Unicode (CHAR16) and ASCII (CHAR8) functions of BaseLib.
#pragma once
#include <Library/BaseLib.h>

namespace BaseLibInternal {

constexpr UINTN mMaxStringLength = MAXIMUM_STRING_LENGTH;

inline BOOLEAN RegionsOverlap(IN CONST VOID *First, IN UINTN FirstSize, IN CONST VOID *Second, IN UINTN SecondSize) {
  UINTN FirstStart = (UINTN)First;
  UINTN SecondStart = (UINTN)Second;
  return (FirstStart < SecondStart + SecondSize && SecondStart < FirstStart + FirstSize) ? TRUE : FALSE;
}

template <typename CHAR_T>
UINTN Length(IN CONST CHAR_T *String) {
  UINTN Count = 0;
  while (String[Count] != 0) {
    Count++;
  }
  return Count;
}

// Characters before the terminator, reading no more than MaxSize characters.
template <typename CHAR_T>
UINTN BoundedLength(IN CONST CHAR_T *String, IN UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Count = 0;
  while (Count < MaxSize && String[Count] != 0) {
    Count++;
  }
  return Count;
}

// Characters compare and convert as unsigned codes.
template <typename CHAR_T>
UINTN CharCode(IN CHAR_T Char) {
  return sizeof(CHAR_T) == 1 ? (UINTN)(UINT8)Char : (UINTN)(UINT16)Char;
}

template <typename CHAR_T>
CHAR_T ToUpper(IN CHAR_T Char) {
  return (Char >= 'a' && Char <= 'z') ? (CHAR_T)(Char - ('a' - 'A')) : Char;
}

// Compares at most Limit characters; the difference of the first pair that differs.
template <typename CHAR_T>
INTN Compare(IN CONST CHAR_T *First, IN CONST CHAR_T *Second, IN UINTN Limit, IN BOOLEAN IgnoreCase) {
  for (UINTN Index = 0; Index < Limit; Index++) {
    CHAR_T A = IgnoreCase ? ToUpper(First[Index]) : First[Index];
    CHAR_T B = IgnoreCase ? ToUpper(Second[Index]) : Second[Index];
    if (A != B || A == 0) {
      return (INTN)CharCode(A) - (INTN)CharCode(B);
    }
  }
  return 0;
}

template <typename CHAR_T>
CHAR_T *Find(IN CONST CHAR_T *String, IN CONST CHAR_T *SearchString) {
  if (String == NULL || SearchString == NULL) {
    return NULL;
  }
  if (*SearchString == 0) {
    return (CHAR_T *)String;
  }
  for (; *String != 0; String++) {
    UINTN Index = 0;
    while (SearchString[Index] != 0 && String[Index] == SearchString[Index]) {
      Index++;
    }
    if (SearchString[Index] == 0) {
      return (CHAR_T *)String;
    }
  }
  return NULL;
}

template <typename CHAR_T>
RETURN_STATUS CatS(IN OUT CHAR_T *Destination, IN UINTN DestMax, IN CONST CHAR_T *Source, IN UINTN Limit,
                   IN BOOLEAN CheckLimit) {
  if (Destination == NULL || Source == NULL || DestMax == 0 || DestMax > mMaxStringLength ||
      (CheckLimit && Limit > mMaxStringLength)) {
    return RETURN_INVALID_PARAMETER;
  }
  UINTN DestinationLength = BoundedLength(Destination, DestMax);
  UINTN Room = DestMax - DestinationLength;
  if (Room == 0) {
    return RETURN_BAD_BUFFER_SIZE;  // Destination is not terminated within DestMax
  }
  UINTN SourceLength = BoundedLength(Source, MIN(Room, Limit));
  if (Room <= SourceLength) {
    return RETURN_BUFFER_TOO_SMALL;
  }
  if (RegionsOverlap(Destination, DestMax * sizeof(CHAR_T), Source, (SourceLength + 1) * sizeof(CHAR_T))) {
    return RETURN_ACCESS_DENIED;
  }
  CHAR_T *End = Destination + DestinationLength;
  for (UINTN Index = 0; Index < SourceLength; Index++) {
    End[Index] = Source[Index];
  }
  End[SourceLength] = 0;
  return RETURN_SUCCESS;
}

template <typename CHAR_T>
BOOLEAN IsBlank(IN CHAR_T Char) {
  return (Char == ' ' || Char == '\t') ? TRUE : FALSE;
}

// The digit values of the ASCII range, -1 for the characters that are none; a table, since
// the configuration strings of the form browser are long runs of hex digits.
inline constexpr INT8 mHexDigitValues[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x00
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x10
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x20
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  -1, -1, -1, -1, -1, -1,  // 0x30 '0'-'9'
    -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x40 'A'-'F'
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x50
    -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x60 'a'-'f'
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x70
};

// Value of a hexadecimal digit, or -1.
template <typename CHAR_T>
INTN HexDigitValue(IN CHAR_T Char) {
  UINTN Code = (UINTN)Char;
  return Code < sizeof(mHexDigitValues) ? mHexDigitValues[Code] : -1;
}

// [blanks][digits] in base 10, or [blanks][zeros][x|X][digits] in base 16. Overflow stores
// MAX_UINTN and answers RETURN_UNSUPPORTED; no digits store 0.
template <typename CHAR_T>
RETURN_STATUS ToUintnS(IN CONST CHAR_T *String, OUT CHAR_T **EndPointer, OUT UINTN *Data, IN UINTN Radix) {
  if (String == NULL || Data == NULL || BoundedLength(String, mMaxStringLength + 1) > mMaxStringLength) {
    return RETURN_INVALID_PARAMETER;
  }
  if (EndPointer != NULL) {
    *EndPointer = (CHAR_T *)String;
  }
  CONST CHAR_T *Cursor = String;
  while (IsBlank(*Cursor)) {
    Cursor++;
  }
  CONST CHAR_T *Digits = Cursor;
  while (*Cursor == '0') {
    Cursor++;
  }
  *Data = 0;
  if (Radix == 16 && (*Cursor == 'x' || *Cursor == 'X')) {
    if (Cursor == Digits) {
      return RETURN_SUCCESS;  // an 'x' without the leading zero is no number
    }
    Cursor++;
  }
  for (;; Cursor++) {
    INTN Digit = HexDigitValue(*Cursor);
    if (Digit < 0 || (UINTN)Digit >= Radix) {
      break;
    }
    if (*Data > (MAX_UINTN - (UINTN)Digit) / Radix) {
      *Data = MAX_UINTN;
      if (EndPointer != NULL) {
        *EndPointer = (CHAR_T *)Cursor;
      }
      return RETURN_UNSUPPORTED;
    }
    *Data = *Data * Radix + (UINTN)Digit;
  }
  if (EndPointer != NULL) {
    *EndPointer = (CHAR_T *)Cursor;
  }
  return RETURN_SUCCESS;
}

template <typename CHAR_T>
UINTN ToUintn(IN CONST CHAR_T *String, IN UINTN Radix) {
  UINTN Data = 0;
  if (ToUintnS(String, (CHAR_T **)NULL, &Data, Radix) == RETURN_INVALID_PARAMETER) {
    return 0;
  }
  return Data;
}

// Copies at most Limit characters, converting between the widths where they differ; CHAR16
// above 0xFF has no CHAR8 form and is an invalid parameter. DestinationLength may be NULL.
template <typename SOURCE_T, typename DEST_T>
RETURN_STATUS ConvertS(IN CONST SOURCE_T *Source, IN UINTN Limit, OUT DEST_T *Destination, IN UINTN DestMax,
                       OUT UINTN *DestinationLength, IN BOOLEAN CheckLimit) {
  if (Destination == NULL || Source == NULL || DestMax == 0 || DestMax > mMaxStringLength ||
      (CheckLimit && Limit > mMaxStringLength)) {
    return RETURN_INVALID_PARAMETER;
  }
  UINTN SourceLength = BoundedLength(Source, MIN(DestMax, Limit));
  if (DestMax <= SourceLength) {
    return RETURN_BUFFER_TOO_SMALL;
  }
  if (RegionsOverlap(Destination, DestMax * sizeof(DEST_T), Source, (SourceLength + 1) * sizeof(SOURCE_T))) {
    return RETURN_ACCESS_DENIED;
  }
  if (sizeof(DEST_T) < sizeof(SOURCE_T)) {
    for (UINTN Index = 0; Index < SourceLength; Index++) {
      if (CharCode(Source[Index]) > 0xFF) {
        return RETURN_INVALID_PARAMETER;
      }
    }
  }
  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Destination[Index] = (DEST_T)CharCode(Source[Index]);
  }
  Destination[SourceLength] = 0;
  if (DestinationLength != NULL) {
    *DestinationLength = SourceLength;
  }
  return RETURN_SUCCESS;
}

// Copies at most Limit characters of Source (MAX_UINTN: all of it).
template <typename CHAR_T>
RETURN_STATUS CopyS(OUT CHAR_T *Destination, IN UINTN DestMax, IN CONST CHAR_T *Source, IN UINTN Limit,
                    IN BOOLEAN CheckLimit) {
  return ConvertS(Source, Limit, Destination, DestMax, (UINTN *)NULL, CheckLimit);
}

}  // namespace BaseLibInternal
