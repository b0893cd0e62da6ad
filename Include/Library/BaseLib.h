// String, list and processor functions of the BaseLib library class.
#pragma once
#include <Uefi/UefiBaseType.h>

// Longest string, in characters, the bounded string functions and the print functions accept
// (Unicode and ASCII alike); a larger DestMax or Length is an invalid parameter.
#define MAXIMUM_STRING_LENGTH 1000000ULL

// Unicode strings. The ...S functions return RETURN_* results as documented for the class.
UINTN EFIAPI StrLen(IN CONST CHAR16 *String);
UINTN EFIAPI StrSize(IN CONST CHAR16 *String);
UINTN EFIAPI StrnLenS(IN CONST CHAR16 *String, IN UINTN MaxSize);
UINTN EFIAPI StrnSizeS(IN CONST CHAR16 *String, IN UINTN MaxSize);
INTN EFIAPI StrCmp(IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString);
INTN EFIAPI StrnCmp(IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString, IN UINTN Length);
RETURN_STATUS EFIAPI StrCpyS(OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCpyS(OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);
RETURN_STATUS EFIAPI StrCatS(IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCatS(IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source,
                              IN UINTN Length);
CHAR16 *EFIAPI StrStr(IN CONST CHAR16 *String, IN CONST CHAR16 *SearchString);
UINTN EFIAPI StrDecimalToUintn(IN CONST CHAR16 *String);
UINTN EFIAPI StrHexToUintn(IN CONST CHAR16 *String);
RETURN_STATUS EFIAPI StrDecimalToUintnS(IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI StrHexToUintnS(IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS(IN CONST CHAR16 *Source, OUT CHAR8 *Destination, IN UINTN DestMax);
RETURN_STATUS EFIAPI UnicodeStrnToAsciiStrS(IN CONST CHAR16 *Source, IN UINTN Length, OUT CHAR8 *Destination,
                                            IN UINTN DestMax, OUT UINTN *DestinationLength);
CHAR16 EFIAPI CharToUpper(IN CHAR16 Char);
// The value of a hexadecimal digit (either case), or -1 for any other character.
INTN EFIAPI HexDigitToValue(IN CHAR16 Char);
// Converts Length hex digits of String, two per byte, high nibble first, into Buffer.
// RETURN_INVALID_PARAMETER for a NULL String or Buffer or an odd Length, RETURN_UNSUPPORTED when
// one of the Length characters is not a hex digit (Buffer is then undefined),
// RETURN_BUFFER_TOO_SMALL when MaxBufferSize is below Length / 2 (nothing written).
RETURN_STATUS EFIAPI StrHexToBytes(IN CONST CHAR16 *String, IN UINTN Length, OUT UINT8 *Buffer,
                                   IN UINTN MaxBufferSize);

// ASCII strings.
UINTN EFIAPI AsciiStrLen(IN CONST CHAR8 *String);
UINTN EFIAPI AsciiStrSize(IN CONST CHAR8 *String);
UINTN EFIAPI AsciiStrnLenS(IN CONST CHAR8 *String, IN UINTN MaxSize);
UINTN EFIAPI AsciiStrnSizeS(IN CONST CHAR8 *String, IN UINTN MaxSize);
INTN EFIAPI AsciiStrCmp(IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);
INTN EFIAPI AsciiStrnCmp(IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length);
INTN EFIAPI AsciiStriCmp(IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);
RETURN_STATUS EFIAPI AsciiStrCpyS(OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCpyS(OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source,
                                   IN UINTN Length);
RETURN_STATUS EFIAPI AsciiStrCatS(IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCatS(IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source,
                                   IN UINTN Length);
CHAR8 *EFIAPI AsciiStrStr(IN CONST CHAR8 *String, IN CONST CHAR8 *SearchString);
UINTN EFIAPI AsciiStrDecimalToUintn(IN CONST CHAR8 *String);
UINTN EFIAPI AsciiStrHexToUintn(IN CONST CHAR8 *String);
RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS(IN CONST CHAR8 *Source, OUT CHAR16 *Destination, IN UINTN DestMax);
RETURN_STATUS EFIAPI AsciiStrnToUnicodeStrS(IN CONST CHAR8 *Source, IN UINTN Length, OUT CHAR16 *Destination,
                                            IN UINTN DestMax, OUT UINTN *DestinationLength);
CHAR8 EFIAPI AsciiCharToUpper(IN CHAR8 Chr);

// Bit and arithmetic helpers.
UINT16 EFIAPI ReadUnaligned16(IN CONST UINT16 *Buffer);
UINT16 EFIAPI WriteUnaligned16(OUT UINT16 *Buffer, IN UINT16 Value);
UINT32 EFIAPI ReadUnaligned32(IN CONST UINT32 *Buffer);
UINT32 EFIAPI WriteUnaligned32(OUT UINT32 *Buffer, IN UINT32 Value);
UINT64 EFIAPI ReadUnaligned64(IN CONST UINT64 *Buffer);
UINT64 EFIAPI WriteUnaligned64(OUT UINT64 *Buffer, IN UINT64 Value);
UINT16 EFIAPI SwapBytes16(IN UINT16 Value);
UINT32 EFIAPI SwapBytes32(IN UINT32 Value);
UINT64 EFIAPI SwapBytes64(IN UINT64 Value);
UINT64 EFIAPI DivU64x32(IN UINT64 Dividend, IN UINT32 Divisor);
UINT64 EFIAPI DivU64x32Remainder(IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL);
UINT64 EFIAPI MultU64x32(IN UINT64 Multiplicand, IN UINT32 Multiplier);
UINT64 EFIAPI LShiftU64(IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI RShiftU64(IN UINT64 Operand, IN UINTN Count);

// Doubly linked lists.
typedef struct _LIST_ENTRY LIST_ENTRY;
struct _LIST_ENTRY {
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};
LIST_ENTRY *EFIAPI InitializeListHead(IN OUT LIST_ENTRY *ListHead);
LIST_ENTRY *EFIAPI InsertHeadList(IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI InsertTailList(IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI GetFirstNode(IN CONST LIST_ENTRY *List);
LIST_ENTRY *EFIAPI GetNextNode(IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
BOOLEAN EFIAPI IsListEmpty(IN CONST LIST_ENTRY *ListHead);
BOOLEAN EFIAPI IsNull(IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
LIST_ENTRY *EFIAPI RemoveEntryList(IN CONST LIST_ENTRY *Entry);

// Processor access. Firmware: the real instructions. Host: the emulator's machine model.
UINT32 EFIAPI AsmCpuid(IN UINT32 Index, OUT UINT32 *RegisterEax OPTIONAL, OUT UINT32 *RegisterEbx OPTIONAL,
                       OUT UINT32 *RegisterEcx OPTIONAL, OUT UINT32 *RegisterEdx OPTIONAL);
UINT32 EFIAPI AsmCpuidEx(IN UINT32 Index, IN UINT32 SubIndex, OUT UINT32 *RegisterEax OPTIONAL,
                         OUT UINT32 *RegisterEbx OPTIONAL, OUT UINT32 *RegisterEcx OPTIONAL,
                         OUT UINT32 *RegisterEdx OPTIONAL);
UINT64 EFIAPI AsmReadMsr64(IN UINT32 Index);
UINT64 EFIAPI AsmWriteMsr64(IN UINT32 Index, IN UINT64 Value);
VOID EFIAPI CpuPause(VOID);
