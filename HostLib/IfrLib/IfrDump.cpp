// Readable text of a parsed form package: one line per opcode, indented by scope.
#include "IfrLib.h"

#include <cstdio>
#include <map>
#include <sstream>

#include <Uefi/UefiInternalFormRepresentation.h>

namespace IfrLib {
namespace {

// Turns a parsed form package into text in two ways: a full listing of its opcodes and a summary
// of where the bytes go. For the listing, the opcode value selects a formatter that reads fixed
// fields through the matching IFR structure and takes packed or trailing fields straight from the
// raw bytes. String ids pass through an optional lookup, so the listing also works without any
// string package. Both outputs lean on the depth, scope and offset values already stored with each
// opcode and leave the package unchanged.
const EFI_GUID kTianoGuid = EFI_IFR_TIANO_GUID;

// Digits is a minimum, padded with zeros: 0x1A with 4 digits gives "0x001A", and a larger value
// still prints in full.
std::string HexN(uint64_t Value, int Digits) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%0*llX", Digits, (unsigned long long)Value);
  return Buffer;
}

std::string Quote(const std::string &Text) {
  std::string Out = "\"";
  // Reading the bytes as unsigned keeps those above 0x7F out of the control-character test below,
  // so UTF-8 text passes through unchanged.
  for (unsigned char C : Text) {
    switch (C) {
    case '"': Out += "\\\""; break;
    case '\\': Out += "\\\\"; break;
    case '\r': Out += "\\r"; break;
    case '\n': Out += "\\n"; break;
    case '\t': Out += "\\t"; break;
    default:
      if (C < 0x20) {
        char Buffer[8];
        std::snprintf(Buffer, sizeof(Buffer), "\\x%02X", C);
        Out += Buffer;
      } else {
        Out += (char)C;
      }
    }
  }
  return Out + "\"";
}

class DUMPER {
public:
  // Only the pointer is kept, so a lookup that is given must outlive the dumper. Null means ids
  // are printed without text.
  explicit DUMPER(const STRING_LOOKUP *Strings) : mStrings(Strings) {}

  // Gives [12 "Text"] when the lookup knows the id and [12] when it does not. Id 0 stands for no
  // string and is not looked up.
  std::string Str(uint16_t Id) {
    std::string Out = "[" + std::to_string(Id);
    if (mStrings != nullptr && Id != 0) {
      std::optional<std::string> Text = (*mStrings)(Id);
      if (Text) {
        Out += " " + Quote(*Text);
      }
    }
    return Out + "]";
  }

  // The raw value comes first, so a bit without a name here still shows in the hex. Flags 0x05
  // print as "0x05(read-only,callback)".
  static std::string QuestionFlags(uint8_t Flags) {
    std::string Out = HexN(Flags, 2);
    std::string Names;
    static const struct {
      uint8_t Bit;
      const char *Name;
    } Known[] = {{EFI_IFR_FLAG_READ_ONLY, "read-only"},           {EFI_IFR_FLAG_CALLBACK, "callback"},
                 {EFI_IFR_FLAG_RESET_REQUIRED, "reset-required"}, {EFI_IFR_FLAG_REST_STYLE, "rest-style"},
                 {EFI_IFR_FLAG_RECONNECT_REQUIRED, "reconnect"},  {EFI_IFR_FLAG_OPTIONS_ONLY, "options-only"}};
    for (const auto &K : Known) {
      if (Flags & K.Bit) {
        Names += (Names.empty() ? "" : ",") + std::string(K.Name);
      }
    }
    return Names.empty() ? Out : Out + "(" + Names + ")";
  }

  std::string Statement(const EFI_IFR_STATEMENT_HEADER &S) {
    return " prompt=" + Str(S.Prompt) + " help=" + Str(S.Help);
  }

  std::string Question(const EFI_IFR_QUESTION_HEADER &Q) {
    // VarStoreInfo is a union of a string id and a byte offset. It is printed as an offset
    // whatever the kind of the varstore, so for a name/value store the number is really the id of
    // the name.
    return " qid=" + HexN(Q.QuestionId, 4) + Statement(Q.Header) + " varstore=" + HexN(Q.VarStoreId, 4) +
           " offset=" + HexN(Q.VarStoreInfo.VarOffset, 4) + " qflags=" + QuestionFlags(Q.Flags);
  }

  // Adds up the bytes lowest first: 34 12 with width 2 gives 0x1234. Width may be at most 8, and
  // the caller answers for that many bytes being present.
  static uint64_t Le(const uint8_t *P, size_t Width) {
    uint64_t V = 0;
    for (size_t I = 0; I < Width; I++) {
      V |= (uint64_t)P[I] << (8 * I);
    }
    return V;
  }

  static std::string Value(uint8_t Type, const uint8_t *P, size_t Available) {
    switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_NUM_SIZE_64:
      // The numeric type codes run from 0 to 3 and are the power of two of the width, so type 2
      // reads 1 << 2 = 4 bytes. The result is printed unsigned.
      return std::to_string(Le(P, (size_t)1 << Type));
    case EFI_IFR_TYPE_BOOLEAN:
      return P[0] ? "true" : "false";
    case EFI_IFR_TYPE_DATE: {
      char Buffer[32];
      // A date is stored as a two-byte year followed by one byte each for month and day.
      std::snprintf(Buffer, sizeof(Buffer), "%04u-%02u-%02u", (unsigned)Le(P, 2), P[2], P[3]);
      return Buffer;
    }
    case EFI_IFR_TYPE_TIME: {
      char Buffer[32];
      std::snprintf(Buffer, sizeof(Buffer), "%02u:%02u:%02u", P[0], P[1], P[2]);
      return Buffer;
    }
    case EFI_IFR_TYPE_STRING:
      return "[" + std::to_string(Le(P, 2)) + "]";
    default: {
      std::string Out = "bytes:";
      for (size_t I = 0; I < Available; I++) {
        // Cutting the first two characters drops the "0x", so two bytes print as "bytes: 0A FF".
        Out += " " + HexN(P[I], 2).substr(2);
      }
      return Out;
    }
    }
  }

  std::string Fields(const IFR_OPCODE &Op) {
    const uint8_t *B = Op.Bytes.data();
    switch (Op.OpCode) {
    case EFI_IFR_FORM_SET_OP: {
      EFI_IFR_FORM_SET F = Op.As<EFI_IFR_FORM_SET>();
      std::string Out = " guid=" + FormatGuid(B + OFFSET_OF(EFI_IFR_FORM_SET, Guid)) + " title=" + Str(F.FormSetTitle) +
                        " help=" + Str(F.Help) + " flags=" + HexN(F.Flags, 2);
      // The number of class GUIDs is taken from the opcode's length, not from its flags. The fixed
      // part is 23 bytes, so a length of 39 leaves room for one GUID; a rest shorter than 16 bytes
      // is not printed.
      for (size_t At = sizeof(EFI_IFR_FORM_SET); At + 16 <= Op.Length; At += 16) {
        Out += " class-guid=" + FormatGuid(B + At);
      }
      return Out;
    }
    case EFI_IFR_FORM_OP: {
      EFI_IFR_FORM F = Op.As<EFI_IFR_FORM>();
      return " id=" + HexN(F.FormId, 4) + " title=" + Str(F.FormTitle);
    }
    case EFI_IFR_SUBTITLE_OP: {
      EFI_IFR_SUBTITLE S = Op.As<EFI_IFR_SUBTITLE>();
      return Statement(S.Statement) + " flags=" + HexN(S.Flags, 2);
    }
    case EFI_IFR_TEXT_OP: {
      EFI_IFR_TEXT T = Op.As<EFI_IFR_TEXT>();
      return Statement(T.Statement) + " value=" + Str(T.TextTwo);
    }
    case EFI_IFR_REF_OP: {
      // The longer forms of this opcode extend the shorter ones field by field, so one structure
      // serves them and the length tells which fields are really there. The shortest form has no
      // target and prints only its question part.
      EFI_IFR_REF4 R = Op.As<EFI_IFR_REF4>();
      std::string Out = Question(R.Question);
      if (Op.Length >= sizeof(EFI_IFR_REF)) {
        Out += " form=" + HexN(R.FormId, 4);
      }
      if (Op.Length >= sizeof(EFI_IFR_REF2)) {
        Out += " question=" + HexN(R.QuestionId, 4);
      }
      if (Op.Length >= sizeof(EFI_IFR_REF3)) {
        Out += " formset=" + FormatGuid(B + OFFSET_OF(EFI_IFR_REF3, FormSetId));
      }
      if (Op.Length >= sizeof(EFI_IFR_REF4)) {
        Out += " devicepath=" + Str(R.DevicePath);
      }
      return Out;
    }
    case EFI_IFR_ACTION_OP: {
      EFI_IFR_ACTION A = Op.As<EFI_IFR_ACTION>();
      std::string Out = Question(A.Question);
      // An action may be encoded without its configuration string, and only the length tells the
      // two forms apart.
      if (Op.Length >= sizeof(EFI_IFR_ACTION)) {
        Out += " config=" + Str(A.QuestionConfig);
      }
      return Out;
    }
    case EFI_IFR_CHECKBOX_OP: {
      EFI_IFR_CHECKBOX C = Op.As<EFI_IFR_CHECKBOX>();
      std::string Out = Question(C.Question) + " flags=" + HexN(C.Flags, 2);
      if (C.Flags & EFI_IFR_CHECKBOX_DEFAULT) {
        Out += "(default)";
      }
      return Out;
    }
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: {
      // One-of and numeric share a layout, so one structure reads both.
      EFI_IFR_NUMERIC N = Op.As<EFI_IFR_NUMERIC>();
      // The low bits of the flags give the width, and minimum, maximum and step are packed at that
      // width. Size code 1 means 2 bytes, which puts them at data offsets 0, 2 and 4; fixed
      // structure members would fit only one of the widths.
      size_t Width = (size_t)1 << (N.Flags & EFI_IFR_NUMERIC_SIZE);
      const uint8_t *D = B + OFFSET_OF(EFI_IFR_NUMERIC, data);
      return Question(N.Question) + " flags=" + HexN(N.Flags, 2) + " size=" + std::to_string(Width) +
             " min=" + std::to_string(Le(D, Width)) + " max=" + std::to_string(Le(D + Width, Width)) +
             " step=" + std::to_string(Le(D + 2 * Width, Width));
    }
    case EFI_IFR_ONE_OF_OPTION_OP: {
      EFI_IFR_ONE_OF_OPTION O = Op.As<EFI_IFR_ONE_OF_OPTION>();
      size_t At = OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value);
      std::string Out = " text=" + Str(O.Option) + " flags=" + HexN(O.Flags, 2);
      if (O.Flags & EFI_IFR_OPTION_DEFAULT) {
        Out += "(default)";
      }
      return Out + " type=" + std::to_string(O.Type) + " value=" + Value(O.Type, B + At, Op.Length - At);
    }
    case EFI_IFR_DEFAULT_OP: {
      EFI_IFR_DEFAULT D = Op.As<EFI_IFR_DEFAULT>();
      size_t At = OFFSET_OF(EFI_IFR_DEFAULT, Value);
      return " store=" + std::to_string(D.DefaultId) + " type=" + std::to_string(D.Type) +
             " value=" + Value(D.Type, B + At, Op.Length - At);
    }
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP: {
      // Date and time opcodes have the same layout, a question header and a flags byte, so the
      // date structure fits both.
      EFI_IFR_DATE D = Op.As<EFI_IFR_DATE>();
      return Question(D.Question) + " flags=" + HexN(D.Flags, 2);
    }
    case EFI_IFR_DEFAULTSTORE_OP: {
      EFI_IFR_DEFAULTSTORE D = Op.As<EFI_IFR_DEFAULTSTORE>();
      return " id=" + std::to_string(D.DefaultId) + " name=" + Str(D.DefaultName);
    }
    case EFI_IFR_VARSTORE_OP: {
      EFI_IFR_VARSTORE V = Op.As<EFI_IFR_VARSTORE>();
      // The structure declares room for just the first character of the name, so the text is taken
      // from the raw bytes up to its NUL.
      std::string Name((const char *)B + OFFSET_OF(EFI_IFR_VARSTORE, Name));
      return " id=" + HexN(V.VarStoreId, 4) + " guid=" + FormatGuid(B + OFFSET_OF(EFI_IFR_VARSTORE, Guid)) +
             " size=" + std::to_string(V.Size) + " name=" + Quote(Name);
    }
    case EFI_IFR_VARSTORE_EFI_OP: {
      EFI_IFR_VARSTORE_EFI V = Op.As<EFI_IFR_VARSTORE_EFI>();
      std::string Name((const char *)B + OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name));
      return " id=" + HexN(V.VarStoreId, 4) + " guid=" + FormatGuid(B + OFFSET_OF(EFI_IFR_VARSTORE_EFI, Guid)) +
             " attributes=" + HexN(V.Attributes, 8) + " size=" + std::to_string(V.Size) + " name=" + Quote(Name);
    }
    case EFI_IFR_GUID_OP: {
      const uint8_t *G = B + OFFSET_OF(EFI_IFR_GUID, Guid);
      // A vendor opcode under this GUID carries an extension code right behind the GUID, at byte
      // 18, with its data from byte 19. The length test makes sure that the code byte exists
      // before it is read.
      if (std::memcmp(G, &kTianoGuid, sizeof(EFI_GUID)) == 0 && Op.Length > sizeof(EFI_IFR_GUID)) {
        uint8_t Ext = B[sizeof(EFI_IFR_GUID)];
        switch (Ext) {
        case EFI_IFR_EXTEND_OP_LABEL:
          return " tiano LABEL " + HexN(Le(B + 19, 2), 4);
        case EFI_IFR_EXTEND_OP_CLASS:
          return " tiano CLASS " + HexN(Le(B + 19, 2), 4);
        case EFI_IFR_EXTEND_OP_SUBCLASS:
          return " tiano SUBCLASS " + HexN(Le(B + 19, 2), 4);
        case EFI_IFR_EXTEND_OP_TIMEOUT:
          return " tiano TIMEOUT " + std::to_string(Le(B + 19, 2));
        case EFI_IFR_EXTEND_OP_BANNER: {
          EFI_IFR_GUID_BANNER Banner = Op.As<EFI_IFR_GUID_BANNER>();
          return " tiano BANNER title=" + Str(Banner.Title) + " line=" + std::to_string(Banner.LineNumber) +
                 " align=" + std::to_string(Banner.Alignment);
        }
        // An extension code not listed here drops out of the switch to the generic form below,
        // which prints the GUID and the raw bytes.
        default:
          break;
        }
      }
      std::string Out = " guid=" + FormatGuid(G);
      if (Op.Length > sizeof(EFI_IFR_GUID)) {
        // 0xFF matches none of the value types handled in Value, which forces its raw byte dump.
        Out += " data=" + Value(0xFF, B + sizeof(EFI_IFR_GUID), Op.Length - sizeof(EFI_IFR_GUID));
      }
      return Out;
    }
    case EFI_IFR_EQ_ID_VAL_OP: {
      EFI_IFR_EQ_ID_VAL E = Op.As<EFI_IFR_EQ_ID_VAL>();
      return " qid=" + HexN(E.QuestionId, 4) + " value=" + std::to_string(E.Value);
    }
    default:
      // The first two bytes are the opcode header, already shown as name and length, so only what
      // follows them is dumped.
      if (Op.Length > 2) {
        return " data=" + Value(0xFF, B + 2, Op.Length - 2);
      }
      return "";
    }
  }

private:
  const STRING_LOOKUP *mStrings;
};

}  // namespace

std::string DumpFormPackage(const IFR_PACKAGE &Package, const STRING_LOOKUP *Strings) {
  DUMPER Dumper(Strings);
  std::ostringstream Out;
  Out << "FORMS PACKAGE length=" << Package.Length << "\n";
  for (const IFR_OPCODE &Op : Package.Opcodes) {
    // The extra level puts opcodes of depth 0 two spaces in, beneath the package heading.
    std::string Indent(2 * (Op.Depth + 1), ' ');
    // An END opcode prints only the brace that closes the " {" of the opcode which opened the
    // scope.
    if (Op.OpCode == EFI_IFR_END_OP) {
      Out << Indent << "}\n";
      continue;
    }
    Out << Indent << OpCodeName(Op.OpCode) << "(" << (unsigned)Op.Length << ")" << Dumper.Fields(Op)
        << (Op.Scope ? " {" : "") << "\n";
  }
  return Out.str();
}

std::string SummarizeFormPackage(const IFR_PACKAGE &Package) {
  std::ostringstream Out;
  for (const IFR_OPCODE &Op : Package.Opcodes) {
    // SIZE_MAX marks a form without a scope end. It has to be ruled out before ScopeEnd is used as
    // an index below.
    if (Op.OpCode != EFI_IFR_FORM_OP || Op.ScopeEnd == SIZE_MAX) {
      continue;
    }
    EFI_IFR_FORM Form = Op.As<EFI_IFR_FORM>();
    // The size runs from the form opcode's first byte through its END opcode: a form at offset 100
    // whose END is at 340 with length 2 counts 242 bytes.
    size_t End = Package.Opcodes[Op.ScopeEnd].Offset + Package.Opcodes[Op.ScopeEnd].Length;
    Out << "FORM " << HexN(Form.FormId, 4) << " title=[" << Form.FormTitle << "]: " << (End - Op.Offset)
        << " bytes\n";
  }
  // Keyed by name and length together, so an opcode that occurs in several sizes gets one line per
  // size, sorted by name and then by length.
  std::map<std::pair<std::string, unsigned>, size_t> Counts;
  size_t Odd = 0;
  for (const IFR_OPCODE &Op : Package.Opcodes) {
    Counts[{OpCodeName(Op.OpCode), Op.Length}]++;
    Odd += Op.Length % 2;
  }
  for (const auto &[Key, Count] : Counts) {
    // The last number is the bytes the group takes up: 12 opcodes of 2 bytes give 24.
    Out << "  " << Key.first << "(" << Key.second << ") x " << Count << " = " << Count * Key.second << "\n";
  }
  Out << "total " << Package.Length << " bytes, " << Package.Opcodes.size() << " opcodes, " << Odd
      << " odd-sized\n";
  return Out.str();
}

}  // namespace IfrLib
