// Bounds-checked parsing of IFR form packages.
#include "IfrLib.h"

#include <cstdio>

#include <Uefi/UefiInternalFormRepresentation.h>

namespace IfrLib {
namespace {

const EFI_GUID kTianoGuid = EFI_IFR_TIANO_GUID;

}  // namespace

size_t ValueSize(uint8_t Type) {
  switch (Type) {
  case EFI_IFR_TYPE_NUM_SIZE_8:
  case EFI_IFR_TYPE_BOOLEAN:
    return 1;
  case EFI_IFR_TYPE_NUM_SIZE_16:
  case EFI_IFR_TYPE_STRING:
    return 2;
  case EFI_IFR_TYPE_NUM_SIZE_32:
  case EFI_IFR_TYPE_DATE:
    return 4;
  case EFI_IFR_TYPE_NUM_SIZE_64:
    return 8;
  case EFI_IFR_TYPE_TIME:
    return 3;
  case EFI_IFR_TYPE_REF:
    return sizeof(EFI_HII_REF);
  default:
    return 0;
  }
}

namespace {

std::string Describe(const uint8_t *Op, size_t Offset) {
  char Buffer[96];
  std::snprintf(Buffer, sizeof(Buffer), "%s (0x%02X) at offset %zu", OpCodeName(Op[0]), Op[0], Offset);
  return Buffer;
}

// Checks the length of one opcode against its record; Op has Length bytes.
bool CheckLength(const uint8_t *Op, size_t Length, std::string &Why) {
  auto Exactly = [&](size_t Want) {
    if (Length != Want) {
      Why = "length " + std::to_string(Length) + ", expected " + std::to_string(Want);
      return false;
    }
    return true;
  };
  auto AtLeast = [&](size_t Want) {
    if (Length < Want) {
      Why = "length " + std::to_string(Length) + ", expected at least " + std::to_string(Want);
      return false;
    }
    return true;
  };
  switch (Op[0]) {
  case EFI_IFR_FORM_SET_OP: {
    if (!AtLeast(sizeof(EFI_IFR_FORM_SET))) {
      return false;
    }
    size_t Count = Op[OFFSET_OF(EFI_IFR_FORM_SET, Flags)] & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
    return Exactly(sizeof(EFI_IFR_FORM_SET) + 16 * Count);
  }
  case EFI_IFR_FORM_OP:
    return Exactly(sizeof(EFI_IFR_FORM));
  case EFI_IFR_SUBTITLE_OP:
    return Exactly(sizeof(EFI_IFR_SUBTITLE));
  case EFI_IFR_TEXT_OP:
    return Exactly(sizeof(EFI_IFR_TEXT));
  case EFI_IFR_REF_OP:
    if (Length == sizeof(EFI_IFR_REF5) || Length == sizeof(EFI_IFR_REF) || Length == sizeof(EFI_IFR_REF2) ||
        Length == sizeof(EFI_IFR_REF3) || Length == sizeof(EFI_IFR_REF4)) {
      return true;
    }
    Why = "length " + std::to_string(Length) + " is none of the REF sizes 13, 15, 17, 33, 35";
    return false;
  case EFI_IFR_ACTION_OP:
    if (Length == sizeof(EFI_IFR_ACTION) || Length == sizeof(EFI_IFR_ACTION_1)) {
      return true;
    }
    Why = "length " + std::to_string(Length) + " is none of the ACTION sizes 13, 15";
    return false;
  case EFI_IFR_CHECKBOX_OP:
    return Exactly(sizeof(EFI_IFR_CHECKBOX));
  case EFI_IFR_DATE_OP:
    return Exactly(sizeof(EFI_IFR_DATE));
  case EFI_IFR_TIME_OP:
    return Exactly(sizeof(EFI_IFR_TIME));
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_NUMERIC_OP: {
    size_t Head = OFFSET_OF(EFI_IFR_NUMERIC, data);
    if (!AtLeast(Head)) {
      return false;
    }
    size_t Width = (size_t)1 << (Op[OFFSET_OF(EFI_IFR_NUMERIC, Flags)] & EFI_IFR_NUMERIC_SIZE);
    return Exactly(Head + 3 * Width);
  }
  case EFI_IFR_ONE_OF_OPTION_OP:
  case EFI_IFR_DEFAULT_OP: {
    size_t Head = Op[0] == EFI_IFR_DEFAULT_OP ? OFFSET_OF(EFI_IFR_DEFAULT, Value) : OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value);
    size_t TypeAt = Op[0] == EFI_IFR_DEFAULT_OP ? OFFSET_OF(EFI_IFR_DEFAULT, Type) : OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Type);
    if (!AtLeast(Head)) {
      return false;
    }
    size_t Size = ValueSize(Op[TypeAt]);
    return Size == 0 ? true : Exactly(Head + Size);
  }
  case EFI_IFR_DEFAULTSTORE_OP:
    return Exactly(sizeof(EFI_IFR_DEFAULTSTORE));
  case EFI_IFR_VARSTORE_OP:
  case EFI_IFR_VARSTORE_EFI_OP: {
    size_t NameAt = Op[0] == EFI_IFR_VARSTORE_OP ? OFFSET_OF(EFI_IFR_VARSTORE, Name) : OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name);
    if (!AtLeast(NameAt + 1)) {
      return false;
    }
    for (size_t I = NameAt; I + 1 < Length; I++) {
      if (Op[I] == 0) {
        Why = "name ends before the record does";
        return false;
      }
    }
    if (Op[Length - 1] != 0) {
      Why = "name is not NUL-terminated";
      return false;
    }
    return true;
  }
  case EFI_IFR_GUID_OP:
    if (!AtLeast(sizeof(EFI_IFR_GUID))) {
      return false;
    }
    if (Length > sizeof(EFI_IFR_GUID) && std::memcmp(Op + 2, &kTianoGuid, sizeof(EFI_GUID)) == 0) {
      switch (Op[sizeof(EFI_IFR_GUID)]) {
      case EFI_IFR_EXTEND_OP_LABEL:
      case EFI_IFR_EXTEND_OP_TIMEOUT:
      case EFI_IFR_EXTEND_OP_CLASS:
      case EFI_IFR_EXTEND_OP_SUBCLASS:
        return Exactly(sizeof(EFI_IFR_GUID_LABEL));
      case EFI_IFR_EXTEND_OP_BANNER:
        return Exactly(sizeof(EFI_IFR_GUID_BANNER));
      default:
        return true;
      }
    }
    return true;
  case EFI_IFR_EQ_ID_VAL_OP:
    return Exactly(sizeof(EFI_IFR_EQ_ID_VAL));
  case EFI_IFR_SUPPRESS_IF_OP:
  case EFI_IFR_GRAY_OUT_IF_OP:
  case EFI_IFR_DISABLE_IF_OP:
  case EFI_IFR_AND_OP:
  case EFI_IFR_OR_OP:
  case EFI_IFR_NOT_OP:
  case EFI_IFR_TRUE_OP:
  case EFI_IFR_FALSE_OP:
  case EFI_IFR_EQUAL_OP:
  case EFI_IFR_END_OP:
    return Exactly(2);
  default:
    return AtLeast(2);
  }
}

}  // namespace

bool ParseFormPackage(const uint8_t *Data, size_t Size, IFR_PACKAGE &Package, std::string &Error) {
  Package = IFR_PACKAGE{};
  if (Data == nullptr || Size < sizeof(EFI_HII_PACKAGE_HEADER)) {
    Error = "package shorter than its header";
    return false;
  }
  size_t Length = (size_t)Data[0] | (size_t)Data[1] << 8 | (size_t)Data[2] << 16;
  uint8_t Type = Data[3];
  if (Type != EFI_HII_PACKAGE_FORMS) {
    Error = "package type " + std::to_string(Type) + " is not a forms package";
    return false;
  }
  if (Length != Size) {
    Error = "package length " + std::to_string(Length) + " differs from the " + std::to_string(Size) + " bytes given";
    return false;
  }
  Package.Length = Length;
  std::vector<size_t> Open;
  size_t Offset = sizeof(EFI_HII_PACKAGE_HEADER);
  while (Offset < Size) {
    if (Size - Offset < sizeof(EFI_IFR_OP_HEADER)) {
      Error = "truncated opcode header at offset " + std::to_string(Offset);
      return false;
    }
    const uint8_t *Op = Data + Offset;
    size_t OpLength = Op[1] & 0x7F;
    bool Scope = (Op[1] & 0x80) != 0;
    if (OpLength < sizeof(EFI_IFR_OP_HEADER)) {
      Error = Describe(Op, Offset) + ": length " + std::to_string(OpLength) + " is below the header's 2";
      return false;
    }
    if (OpLength > Size - Offset) {
      Error = Describe(Op, Offset) + ": length " + std::to_string(OpLength) + " runs past the package end";
      return false;
    }
    std::string Why;
    if (!CheckLength(Op, OpLength, Why)) {
      Error = Describe(Op, Offset) + ": " + Why;
      return false;
    }
    IFR_OPCODE Entry;
    Entry.Offset = Offset;
    Entry.OpCode = Op[0];
    Entry.Length = (uint8_t)OpLength;
    Entry.Scope = Scope;
    Entry.Bytes.assign(Op, Op + OpLength);
    if (Op[0] == EFI_IFR_END_OP) {
      if (Scope) {
        Error = Describe(Op, Offset) + ": END with the scope bit";
        return false;
      }
      if (Open.empty()) {
        Error = Describe(Op, Offset) + ": END without an open scope";
        return false;
      }
      size_t Opener = Open.back();
      Open.pop_back();
      Entry.Depth = (uint32_t)Open.size();
      Entry.Parent = Opener;
      Package.Opcodes[Opener].ScopeEnd = Package.Opcodes.size();
      Package.Opcodes.push_back(std::move(Entry));
    } else {
      Entry.Depth = (uint32_t)Open.size();
      Entry.Parent = Open.empty() ? SIZE_MAX : Open.back();
      Package.Opcodes.push_back(std::move(Entry));
      if (Scope) {
        Open.push_back(Package.Opcodes.size() - 1);
      }
    }
    Offset += OpLength;
  }
  if (!Open.empty()) {
    const IFR_OPCODE &Opener = Package.Opcodes[Open.back()];
    Error = Describe(Opener.Bytes.data(), Opener.Offset) + ": scope not closed before the package end";
    return false;
  }
  return true;
}

bool ParseFormPackageArray(const uint8_t *Data, size_t Size, IFR_PACKAGE &Package, std::string &Error) {
  if (Data == nullptr || Size < 4) {
    Error = "array shorter than its length prefix";
    return false;
  }
  size_t Total = (size_t)Data[0] | (size_t)Data[1] << 8 | (size_t)Data[2] << 16 | (size_t)Data[3] << 24;
  if (Total != Size) {
    Error = "array length prefix " + std::to_string(Total) + " differs from the " + std::to_string(Size) + " bytes given";
    return false;
  }
  return ParseFormPackage(Data + 4, Size - 4, Package, Error);
}

const char *OpCodeName(uint8_t OpCode) {
  switch (OpCode) {
  case EFI_IFR_FORM_OP: return "FORM";
  case EFI_IFR_SUBTITLE_OP: return "SUBTITLE";
  case EFI_IFR_TEXT_OP: return "TEXT";
  case EFI_IFR_IMAGE_OP: return "IMAGE";
  case EFI_IFR_ONE_OF_OP: return "ONE_OF";
  case EFI_IFR_CHECKBOX_OP: return "CHECKBOX";
  case EFI_IFR_NUMERIC_OP: return "NUMERIC";
  case EFI_IFR_PASSWORD_OP: return "PASSWORD";
  case EFI_IFR_ONE_OF_OPTION_OP: return "ONE_OF_OPTION";
  case EFI_IFR_SUPPRESS_IF_OP: return "SUPPRESS_IF";
  case EFI_IFR_LOCKED_OP: return "LOCKED";
  case EFI_IFR_ACTION_OP: return "ACTION";
  case EFI_IFR_RESET_BUTTON_OP: return "RESET_BUTTON";
  case EFI_IFR_FORM_SET_OP: return "FORM_SET";
  case EFI_IFR_REF_OP: return "REF";
  case EFI_IFR_NO_SUBMIT_IF_OP: return "NO_SUBMIT_IF";
  case EFI_IFR_INCONSISTENT_IF_OP: return "INCONSISTENT_IF";
  case EFI_IFR_EQ_ID_VAL_OP: return "EQ_ID_VAL";
  case EFI_IFR_EQ_ID_ID_OP: return "EQ_ID_ID";
  case EFI_IFR_EQ_ID_VAL_LIST_OP: return "EQ_ID_VAL_LIST";
  case EFI_IFR_AND_OP: return "AND";
  case EFI_IFR_OR_OP: return "OR";
  case EFI_IFR_NOT_OP: return "NOT";
  case EFI_IFR_RULE_OP: return "RULE";
  case EFI_IFR_GRAY_OUT_IF_OP: return "GRAY_OUT_IF";
  case EFI_IFR_DATE_OP: return "DATE";
  case EFI_IFR_TIME_OP: return "TIME";
  case EFI_IFR_STRING_OP: return "STRING";
  case EFI_IFR_REFRESH_OP: return "REFRESH";
  case EFI_IFR_DISABLE_IF_OP: return "DISABLE_IF";
  case EFI_IFR_ORDERED_LIST_OP: return "ORDERED_LIST";
  case EFI_IFR_VARSTORE_OP: return "VARSTORE";
  case EFI_IFR_VARSTORE_NAME_VALUE_OP: return "VARSTORE_NAME_VALUE";
  case EFI_IFR_VARSTORE_EFI_OP: return "VARSTORE_EFI";
  case EFI_IFR_VARSTORE_DEVICE_OP: return "VARSTORE_DEVICE";
  case EFI_IFR_VERSION_OP: return "VERSION";
  case EFI_IFR_END_OP: return "END";
  case EFI_IFR_EQUAL_OP: return "EQUAL";
  case EFI_IFR_NOT_EQUAL_OP: return "NOT_EQUAL";
  case EFI_IFR_QUESTION_REF1_OP: return "QUESTION_REF1";
  case EFI_IFR_UINT8_OP: return "UINT8";
  case EFI_IFR_UINT16_OP: return "UINT16";
  case EFI_IFR_UINT32_OP: return "UINT32";
  case EFI_IFR_UINT64_OP: return "UINT64";
  case EFI_IFR_TRUE_OP: return "TRUE";
  case EFI_IFR_FALSE_OP: return "FALSE";
  case EFI_IFR_DEFAULT_OP: return "DEFAULT";
  case EFI_IFR_DEFAULTSTORE_OP: return "DEFAULTSTORE";
  case EFI_IFR_GUID_OP: return "GUID";
  case EFI_IFR_WARNING_IF_OP: return "WARNING_IF";
  default: return "OPCODE";
  }
}

std::string FormatGuid(const uint8_t G[16]) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", G[3],
                G[2], G[1], G[0], G[5], G[4], G[7], G[6], G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
  return Buffer;
}

}  // namespace IfrLib
