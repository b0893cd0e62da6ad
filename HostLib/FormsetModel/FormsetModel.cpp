// Formsets, forms, statements, questions, varstores, defaults and condition scopes built from a
// parsed form package.
#include "FormsetModel.h"

#include <cstdio>
#include <cstring>

namespace FormsetModel {

namespace {

// Turns the flat opcode list of a parsed form package into a FORMSET for each form set opcode at
// depth 0. BuildFormsets hands each such opcode to a BUILDER, which walks ranges of opcode
// indexes: first the formset for stores, classes and forms, then each form for labels and
// statements. Forms, questions and conditions refer to each other by index into the FORMSET's
// vectors, so elements must not be reordered or removed. Lookups happen during the walk, so a
// varstore has to be declared before a question uses it. The first error ends the build and leaves
// its text in Error.
const EFI_GUID kTianoGuid = EFI_IFR_TIANO_GUID;

// Assembles the value byte by byte, so neither alignment nor host byte order matters: bytes 34 12
// with Width 2 give 0x1234. Width must be at most 8, since a larger shift would exceed the 64-bit
// value; Width 0 gives 0.
UINT64 LittleEndian(const UINT8 *Bytes, size_t Width) {
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Width; Index++) {
    Value |= (UINT64)Bytes[Index] << (8 * Index);
  }
  return Value;
}

std::string Hex4(unsigned Value) {
  // The mask limits the text to "0x" and four digits, which with the terminator takes 7 of the 8
  // bytes.
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%04X", Value & 0xFFFF);
  return Text;
}

// This list decides where a condition's expression stops: in ReadCondition the first opcode
// outside it starts the body, while inside a scope opened by an expression opcode such an opcode
// is an error.
bool IsExpressionOpCode(UINT8 OpCode) {
  switch (OpCode) {
  case EFI_IFR_EQ_ID_VAL_OP:
  case EFI_IFR_EQ_ID_ID_OP:
  case EFI_IFR_EQ_ID_VAL_LIST_OP:
  case EFI_IFR_QUESTION_REF1_OP:
  case EFI_IFR_AND_OP:
  case EFI_IFR_OR_OP:
  case EFI_IFR_NOT_OP:
  case EFI_IFR_TRUE_OP:
  case EFI_IFR_FALSE_OP:
  case EFI_IFR_ONE_OP:
  case EFI_IFR_ZERO_OP:
  case EFI_IFR_UINT8_OP:
  case EFI_IFR_UINT16_OP:
  case EFI_IFR_UINT32_OP:
  case EFI_IFR_UINT64_OP:
  case EFI_IFR_EQUAL_OP:
  case EFI_IFR_NOT_EQUAL_OP:
    return true;
  default:
    return false;
  }
}

// An empty result means the opcode is no conditional. Both walkers test this before calling
// ReadCondition, which dereferences the result unchecked.
std::optional<CONDITION_KIND> ConditionKind(UINT8 OpCode) {
  switch (OpCode) {
  case EFI_IFR_SUPPRESS_IF_OP:
    return CONDITION_KIND::SuppressIf;
  case EFI_IFR_GRAY_OUT_IF_OP:
    return CONDITION_KIND::GrayOutIf;
  case EFI_IFR_DISABLE_IF_OP:
    return CONDITION_KIND::DisableIf;
  default:
    return std::nullopt;
  }
}

// An opcode without a kind here is passed over by WalkForm together with its whole scope, so
// supporting a new statement starts with this table and continues in AddStatement.
std::optional<STATEMENT_KIND> StatementKind(UINT8 OpCode) {
  switch (OpCode) {
  case EFI_IFR_SUBTITLE_OP: return STATEMENT_KIND::Subtitle;
  case EFI_IFR_TEXT_OP: return STATEMENT_KIND::Text;
  case EFI_IFR_REF_OP: return STATEMENT_KIND::Ref;
  case EFI_IFR_ACTION_OP: return STATEMENT_KIND::Action;
  case EFI_IFR_CHECKBOX_OP: return STATEMENT_KIND::Checkbox;
  case EFI_IFR_ONE_OF_OP: return STATEMENT_KIND::OneOf;
  case EFI_IFR_NUMERIC_OP: return STATEMENT_KIND::Numeric;
  case EFI_IFR_DATE_OP: return STATEMENT_KIND::Date;
  case EFI_IFR_TIME_OP: return STATEMENT_KIND::Time;
  default: return std::nullopt;
  }
}

// Fills one FORMSET from one form set opcode. It keeps references to the package's opcodes, the
// formset and the error text, so all three must outlive it, and it appends to the formset, which
// should therefore start empty.
class BUILDER {
public:
  BUILDER(const IfrLib::IFR_PACKAGE &Package, FORMSET &Formset, std::string &Error)
      : mOps(Package.Opcodes), mFormset(Formset), mError(Error) {}

  bool Build(size_t FormSetIndex) {
    const IfrLib::IFR_OPCODE &Op = mOps[FormSetIndex];
    EFI_IFR_FORM_SET Header = Op.As<EFI_IFR_FORM_SET>();
    std::memcpy(&mFormset.Guid, Op.Bytes.data() + OFFSET_OF(EFI_IFR_FORM_SET, Guid), sizeof(EFI_GUID));
    mFormset.Title = Header.FormSetTitle;
    mFormset.Help = Header.Help;
    // Class GUIDs follow the fixed part of the record, and their count comes from the record
    // length: one GUID's worth of extra bytes gives one class. A remainder shorter than a GUID is
    // ignored.
    for (size_t At = sizeof(EFI_IFR_FORM_SET); At + sizeof(EFI_GUID) <= Op.Length; At += sizeof(EFI_GUID)) {
      EFI_GUID Class;
      std::memcpy(&Class, Op.Bytes.data() + At, sizeof(Class));
      mFormset.ClassGuids.push_back(Class);
    }
    // Without a scope the opcode has no contents to walk, so the formset is complete with its
    // header fields alone.
    if (!Op.Scope) {
      return true;
    }
    std::vector<size_t> Conditions;
    return WalkFormset(FormSetIndex + 1, Op.ScopeEnd, Conditions);
  }

private:
  // Index of the next sibling. ScopeEnd is the index of the opcode closing the scope, so an opcode
  // at 5 with ScopeEnd 9 leads to 10, and one without a scope leads to 6.
  size_t Next(size_t Index) const { return mOps[Index].Scope ? mOps[Index].ScopeEnd + 1 : Index + 1; }

  // Returns false so that a caller can report and leave in one statement; ReadCondition discards
  // that and returns an empty optional instead.
  bool Fail(size_t Index, const std::string &Why) {
    mError = std::string(IfrLib::OpCodeName(mOps[Index].OpCode)) + " at offset " +
             std::to_string(mOps[Index].Offset) + ": " + Why;
    return false;
  }

  // Reads the condition expression that opens the scope of the conditional opcode at Index:
  // expression opcodes (and the scopes they open) up to the first statement. Returns the index
  // after the expression.
  std::optional<size_t> ReadCondition(size_t Index, std::vector<size_t> &Stack) {
    CONDITION Condition{*ConditionKind(mOps[Index].OpCode), {}};
    size_t End = mOps[Index].ScopeEnd;
    size_t At = Index + 1;
    while (At < End && IsExpressionOpCode(mOps[At].OpCode)) {
      Condition.Expression.push_back(mOps[At]);
      if (mOps[At].Scope) {
        // Steps one opcode at a time rather than by Next, so nested scopes of any depth are
        // flattened into Expression in stream order, with the END opcodes left out.
        for (size_t Inner = At + 1; Inner < mOps[At].ScopeEnd; Inner++) {
          if (mOps[Inner].OpCode == EFI_IFR_END_OP) {
            continue;
          }
          if (!IsExpressionOpCode(mOps[Inner].OpCode)) {
            Fail(Inner, "not an expression opcode inside an expression");
            return std::nullopt;
          }
          Condition.Expression.push_back(mOps[Inner]);
        }
      }
      // Next jumps over the scope just flattened; stepping by one would add its opcodes a second
      // time.
      At = Next(At);
    }
    if (Condition.Expression.empty()) {
      Fail(Index, "condition without an expression");
      return std::nullopt;
    }
    // The condition stays in the formset for good, while its index goes on the stack until the
    // caller pops it after walking the body. Failures return before this point, so nothing is
    // pushed for them.
    mFormset.Conditions.push_back(std::move(Condition));
    Stack.push_back(mFormset.Conditions.size() - 1);
    return At;
  }

  // Walks the siblings in [Begin, End) and recurses into the body of a conditional. Conditions
  // holds the indexes of the conditionals open at this point, outermost first.
  bool WalkFormset(size_t Begin, size_t End, std::vector<size_t> &Conditions) {
    for (size_t Index = Begin; Index < End; Index = Next(Index)) {
      const IfrLib::IFR_OPCODE &Op = mOps[Index];
      if (ConditionKind(Op.OpCode)) {
        std::optional<size_t> Body = ReadCondition(Index, Conditions);
        if (!Body || !WalkFormset(*Body, Op.ScopeEnd, Conditions)) {
          return false;
        }
        // Undoes the push made by ReadCondition, so opcodes after this scope no longer carry the
        // condition. A form inside a suppress-if gets its index; the form after it does not.
        Conditions.pop_back();
        continue;
      }
      switch (Op.OpCode) {
      case EFI_IFR_FORM_OP:
        if (!AddForm(Index, Conditions)) {
          return false;
        }
        break;
      case EFI_IFR_DEFAULTSTORE_OP:
        mFormset.DefaultStores.push_back(Op.As<EFI_IFR_DEFAULTSTORE>().DefaultId);
        break;
      case EFI_IFR_VARSTORE_OP:
      case EFI_IFR_VARSTORE_EFI_OP:
        if (!AddVarstore(Index)) {
          return false;
        }
        break;
      case EFI_IFR_GUID_OP:
        if (IsTiano(Op)) {
          UINT16 Value = (UINT16)LittleEndian(Op.Bytes.data() + OFFSET_OF(EFI_IFR_GUID_CLASS, Class), 2);
          // The byte right after the GUID selects the extension; extensions other than these two
          // leave Class and SubClass unchanged.
          if (Op.Bytes[sizeof(EFI_IFR_GUID)] == EFI_IFR_EXTEND_OP_CLASS) {
            mFormset.Class = Value;
          } else if (Op.Bytes[sizeof(EFI_IFR_GUID)] == EFI_IFR_EXTEND_OP_SUBCLASS) {
            mFormset.SubClass = Value;
          }
        }
        break;
      default:
        break;
      }
    }
    return true;
  }

  // The length must exceed the GUID record, not just equal it, because callers go on to read the
  // extension byte that follows the GUID.
  static bool IsTiano(const IfrLib::IFR_OPCODE &Op) {
    return Op.Length > sizeof(EFI_IFR_GUID) &&
           std::memcmp(Op.Bytes.data() + OFFSET_OF(EFI_IFR_GUID, Guid), &kTianoGuid, sizeof(EFI_GUID)) == 0;
  }

  bool AddVarstore(size_t Index) {
    const IfrLib::IFR_OPCODE &Op = mOps[Index];
    VARSTORE Store;
    const UINT8 *Bytes = Op.Bytes.data();
    if (Op.OpCode == EFI_IFR_VARSTORE_OP) {
      EFI_IFR_VARSTORE Record = Op.As<EFI_IFR_VARSTORE>();
      std::memcpy(&Store.Guid, Bytes + OFFSET_OF(EFI_IFR_VARSTORE, Guid), sizeof(EFI_GUID));
      Store.VarStoreId = Record.VarStoreId;
      Store.Size = Record.Size;
      Store.Name = reinterpret_cast<const char *>(Bytes + OFFSET_OF(EFI_IFR_VARSTORE, Name));
    } else {
      EFI_IFR_VARSTORE_EFI Record = Op.As<EFI_IFR_VARSTORE_EFI>();
      std::memcpy(&Store.Guid, Bytes + OFFSET_OF(EFI_IFR_VARSTORE_EFI, Guid), sizeof(EFI_GUID));
      Store.VarStoreId = Record.VarStoreId;
      Store.Size = Record.Size;
      Store.Name = reinterpret_cast<const char *>(Bytes + OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name));
      // Kind and Attributes are set in this branch alone; a buffer varstore keeps the defaults of
      // VARSTORE.
      Store.Kind = VARSTORE_KIND::EfiVariable;
      Store.Attributes = Record.Attributes;
    }
    // Questions use this id to say that they have no varstore, so a store carrying it could not be
    // referred to.
    if (Store.VarStoreId == EFI_VARSTORE_ID_NONE) {
      return Fail(Index, "varstore id 0");
    }
    if (mFormset.FindVarstore(Store.VarStoreId) != nullptr) {
      return Fail(Index, "varstore " + Hex4(Store.VarStoreId) + " declared twice");
    }
    mFormset.Varstores.push_back(std::move(Store));
    return true;
  }

  // Builds the form locally and appends it once its contents have been walked, so a form that
  // fails is not added to Forms.
  bool AddForm(size_t Index, const std::vector<size_t> &Conditions) {
    const IfrLib::IFR_OPCODE &Op = mOps[Index];
    EFI_IFR_FORM Record = Op.As<EFI_IFR_FORM>();
    if (mFormset.FindForm(Record.FormId) != nullptr) {
      return Fail(Index, "form " + Hex4(Record.FormId) + " defined twice");
    }
    FORM Form;
    Form.FormId = Record.FormId;
    Form.Title = Record.FormTitle;
    Form.Conditions = Conditions;
    // Starts empty on purpose: a statement lists the conditions inside its form, while those
    // around the form are in Form.Conditions. Whether a statement is in effect depends on both
    // lists.
    std::vector<size_t> Scopes;
    if (Op.Scope && !WalkForm(Form, Index + 1, Op.ScopeEnd, Scopes)) {
      return false;
    }
    mFormset.Forms.push_back(std::move(Form));
    return true;
  }

  // Same pattern as WalkFormset, but for one form's contents; it also recurses into subtitles, so
  // statements at every such level land in the same Form in stream order.
  bool WalkForm(FORM &Form, size_t Begin, size_t End, std::vector<size_t> &Conditions) {
    for (size_t Index = Begin; Index < End; Index = Next(Index)) {
      const IfrLib::IFR_OPCODE &Op = mOps[Index];
      if (ConditionKind(Op.OpCode)) {
        std::optional<size_t> Body = ReadCondition(Index, Conditions);
        if (!Body || !WalkForm(Form, *Body, Op.ScopeEnd, Conditions)) {
          return false;
        }
        Conditions.pop_back();
        continue;
      }
      // The order of the tests matters: IsTiano guarantees that the extension byte exists before
      // it is read.
      if (Op.OpCode == EFI_IFR_GUID_OP && IsTiano(Op) && Op.Bytes[sizeof(EFI_IFR_GUID)] == EFI_IFR_EXTEND_OP_LABEL) {
        // A label is stored with the number of form statements before it, so a label ahead of the
        // third statement gets 2, and one at the end gets the statement count.
        Form.Labels.push_back({Op.As<EFI_IFR_GUID_LABEL>().Number, Form.Statements.size()});
        continue;
      }
      if (StatementKind(Op.OpCode)) {
        // The subtitle is added before its scope is walked, so it precedes its nested statements.
        // They share its conditions, and Next then skips the scope so that they are not added
        // twice.
        if (!AddStatement(Form, Index, Conditions)) {
          return false;
        }
        // Statements nested in a subtitle's scope belong to the form as well.
        if (Op.OpCode == EFI_IFR_SUBTITLE_OP && Op.Scope && !WalkForm(Form, Index + 1, Op.ScopeEnd, Conditions)) {
          return false;
        }
      }
    }
    return true;
  }

  // Decodes one statement opcode. Subtitles and texts take the short branches; the other kinds are
  // questions, which are checked against the varstores and the ids seen so far before anything is
  // appended.
  bool AddStatement(FORM &Form, size_t Index, const std::vector<size_t> &Conditions) {
    const IfrLib::IFR_OPCODE &Op = mOps[Index];
    STATEMENT S;
    S.Kind = *StatementKind(Op.OpCode);
    S.FormId = Form.FormId;
    S.OpcodeIndex = Index;
    S.Conditions = Conditions;
    EFI_IFR_STATEMENT_HEADER Header;
    // A question header begins with the same prompt and help fields, so this read fits questions
    // as well as plain statements.
    std::memcpy(&Header, Op.Bytes.data() + sizeof(EFI_IFR_OP_HEADER), sizeof(Header));
    S.Prompt = Header.Prompt;
    S.Help = Header.Help;
    switch (S.Kind) {
    case STATEMENT_KIND::Subtitle:
      S.Flags = Op.As<EFI_IFR_SUBTITLE>().Flags;
      break;
    case STATEMENT_KIND::Text:
      S.TextTwo = Op.As<EFI_IFR_TEXT>().TextTwo;
      break;
    default: {
      EFI_IFR_QUESTION_HEADER Question;
      std::memcpy(&Question, Op.Bytes.data() + sizeof(EFI_IFR_OP_HEADER), sizeof(Question));
      S.IsQuestion = true;
      S.QuestionId = Question.QuestionId;
      S.VarStoreId = Question.VarStoreId;
      S.VarOffset = Question.VarStoreInfo.VarOffset;
      S.QuestionFlags = Question.Flags;
      // First byte after the question header, which holds the flags of the checkbox, one-of,
      // numeric, date and time opcodes.
      const UINT8 *Tail = Op.Bytes.data() + sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER);
      switch (S.Kind) {
      case STATEMENT_KIND::Ref:
        // Ref opcodes come in several lengths, and the shortest has no form id; RefFormId then
        // keeps its default.
        if (Op.Length >= sizeof(EFI_IFR_REF)) {
          S.RefFormId = Op.As<EFI_IFR_REF>().FormId;
        }
        break;
      case STATEMENT_KIND::Checkbox:
        S.Flags = Tail[0];
        S.Width = 1;
        // Both defaults are set even when the flags are clear, because an unset flag means
        // unchecked. A DEFAULT opcode in the scope can still replace them.
        S.Defaults[EFI_HII_DEFAULT_CLASS_STANDARD] = (S.Flags & EFI_IFR_CHECKBOX_DEFAULT) ? 1 : 0;
        S.Defaults[EFI_HII_DEFAULT_CLASS_MANUFACTURING] = (S.Flags & EFI_IFR_CHECKBOX_DEFAULT_MFG) ? 1 : 0;
        break;
      case STATEMENT_KIND::OneOf:
      case STATEMENT_KIND::Numeric: {
        S.Flags = Tail[0];
        // The size bits are the exponent of the byte count: 0, 1, 2 and 3 give widths of 1, 2, 4
        // and 8.
        S.Width = (UINT8)(1u << (S.Flags & EFI_IFR_NUMERIC_SIZE));
        const UINT8 *Data = Tail + 1;
        // The three limits are packed at the question's own width: with Width 4 they start at
        // Data, Data + 4 and Data + 8. They are zero-extended, so a one-byte 0xFF becomes 255 even
        // where the question is meant as signed.
        S.Minimum = LittleEndian(Data, S.Width);
        S.Maximum = LittleEndian(Data + S.Width, S.Width);
        S.Step = LittleEndian(Data + 2 * S.Width, S.Width);
        break;
      }
      case STATEMENT_KIND::Date:
        S.Flags = Tail[0];
        S.Width = sizeof(EFI_HII_DATE);
        break;
      case STATEMENT_KIND::Time:
        S.Flags = Tail[0];
        S.Width = sizeof(EFI_HII_TIME);
        break;
      default:
        break;
      }
      // The lookup sees just the stores walked so far, so a varstore declared after the form is
      // reported here as undeclared.
      if (S.VarStoreId != EFI_VARSTORE_ID_NONE && mFormset.FindVarstore(S.VarStoreId) == nullptr) {
        return Fail(Index, "question " + Hex4(S.QuestionId) + " uses varstore " + Hex4(S.VarStoreId) +
                               ", which the formset does not declare");
      }
      if (mFormset.Questions.count(S.QuestionId) != 0) {
        return Fail(Index, "question id " + Hex4(S.QuestionId) + " used twice");
      }
      if (Op.Scope) {
        ReadQuestionScope(S, Index);
      }
      // Records the index that S receives from the push_back below; nothing may be appended to
      // Statements in between.
      mFormset.Questions[S.QuestionId] = mFormset.Statements.size();
      break;
    }
    }
    // The index has to be taken before the push_back, while the size still equals the new
    // statement's position.
    Form.Statements.push_back(mFormset.Statements.size());
    mFormset.Statements.push_back(std::move(S));
    return true;
  }

  // Options and DEFAULT opcodes directly inside a question's scope.
  void ReadQuestionScope(STATEMENT &S, size_t Index) {
    // DEFAULT values are collected apart and applied after the loop, so their place among the
    // options makes no difference. Since emplace keeps an existing entry, the first DEFAULT for an
    // id counts.
    std::map<UINT16, UINT64> FromOpcodes;
    for (size_t Inner = Index + 1; Inner < mOps[Index].ScopeEnd; Inner = Next(Inner)) {
      const IfrLib::IFR_OPCODE &Op = mOps[Inner];
      if (Op.OpCode == EFI_IFR_ONE_OF_OPTION_OP) {
        EFI_IFR_ONE_OF_OPTION Record = Op.As<EFI_IFR_ONE_OF_OPTION>();
        // At most eight bytes are read, as many as a UINT64 holds; a type of size 0 gives the
        // value 0.
        size_t Size = IfrLib::ValueSize(Record.Type);
        OPTION Option{Record.Option, Record.Flags, Record.Type,
                                  LittleEndian(Op.Bytes.data() + OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value),
                                               Size > 8 ? 8 : Size)};
        // The first flagged option wins: with options 3 and 5 both flagged the default is 3, and a
        // DEFAULT opcode of 7 for the same class would turn it into 7.
        if ((Option.Flags & EFI_IFR_OPTION_DEFAULT) && S.Defaults.count(EFI_HII_DEFAULT_CLASS_STANDARD) == 0) {
          S.Defaults[EFI_HII_DEFAULT_CLASS_STANDARD] = Option.Value;
        }
        if ((Option.Flags & EFI_IFR_OPTION_DEFAULT_MFG) && S.Defaults.count(EFI_HII_DEFAULT_CLASS_MANUFACTURING) == 0) {
          S.Defaults[EFI_HII_DEFAULT_CLASS_MANUFACTURING] = Option.Value;
        }
        S.Options.push_back(Option);
      } else if (Op.OpCode == EFI_IFR_DEFAULT_OP) {
        EFI_IFR_DEFAULT Record = Op.As<EFI_IFR_DEFAULT>();
        size_t Size = IfrLib::ValueSize(Record.Type);
        // A default given by an expression (no fixed-size value) is outside the subset.
        if (Size != 0 && Size <= 8 && Op.Length >= OFFSET_OF(EFI_IFR_DEFAULT, Value) + Size) {
          FromOpcodes.emplace(Record.DefaultId,
                              LittleEndian(Op.Bytes.data() + OFFSET_OF(EFI_IFR_DEFAULT, Value), Size));
        }
      }
    }
    // A DEFAULT opcode wins over option and checkbox flags.
    for (const auto &[Store, Value] : FromOpcodes) {
      S.Defaults[Store] = Value;
    }
  }

  const std::vector<IfrLib::IFR_OPCODE> &mOps;
  FORMSET &mFormset;
  std::string &mError;
};

}  // namespace

const char *StatementKindName(STATEMENT_KIND Kind) {
  switch (Kind) {
  case STATEMENT_KIND::Subtitle: return "subtitle";
  case STATEMENT_KIND::Text: return "text";
  case STATEMENT_KIND::Ref: return "ref";
  case STATEMENT_KIND::Action: return "action";
  case STATEMENT_KIND::Checkbox: return "checkbox";
  case STATEMENT_KIND::OneOf: return "oneof";
  case STATEMENT_KIND::Numeric: return "numeric";
  case STATEMENT_KIND::Date: return "date";
  case STATEMENT_KIND::Time: return "time";
  }
  // Reached for a value outside the enumeration; the switch has no default label.
  return "?";
}

// Returns null for an unknown id, which AddForm relies on to detect duplicates. The pointer refers
// into Forms and becomes invalid when that vector grows.
const FORM *FORMSET::FindForm(EFI_FORM_ID FormId) const {
  for (const FORM &Form : Forms) {
    if (Form.FormId == FormId) {
      return &Form;
    }
  }
  return nullptr;
}

// AddVarstore keeps ids unique, so in a built formset at most one store can match.
const VARSTORE *FORMSET::FindVarstore(EFI_VARSTORE_ID VarStoreId) const {
  for (const VARSTORE &Store : Varstores) {
    if (Store.VarStoreId == VarStoreId) {
      return &Store;
    }
  }
  return nullptr;
}

// Names are not checked for uniqueness while building; if two stores share one, the first declared
// is returned. The overload with a GUID tells them apart.
const VARSTORE *FORMSET::FindVarstore(const std::string &Name) const {
  for (const VARSTORE &Store : Varstores) {
    if (Store.Name == Name) {
      return &Store;
    }
  }
  return nullptr;
}

// Both the name and all GUID bytes must match; null if no store has the pair.
const VARSTORE *FORMSET::FindVarstore(const EFI_GUID &Guid, const std::string &Name) const {
  for (const VARSTORE &Store : Varstores) {
    if (Store.Name == Name && std::memcmp(&Store.Guid, &Guid, sizeof(Guid)) == 0) {
      return &Store;
    }
  }
  return nullptr;
}

// Derives the IFR value type from the kind and, for one-of and numeric questions, from Width: a
// numeric of width 4 gives EFI_IFR_TYPE_NUM_SIZE_32. Subtitles and texts carry no value and give
// the undefined type.
UINT8 STATEMENT::ValueType() const {
  switch (Kind) {
  case STATEMENT_KIND::Checkbox: return EFI_IFR_TYPE_BOOLEAN;
  case STATEMENT_KIND::Date: return EFI_IFR_TYPE_DATE;
  case STATEMENT_KIND::Time: return EFI_IFR_TYPE_TIME;
  case STATEMENT_KIND::Ref: return EFI_IFR_TYPE_REF;
  case STATEMENT_KIND::Action: return EFI_IFR_TYPE_ACTION;
  case STATEMENT_KIND::OneOf:
  case STATEMENT_KIND::Numeric:
    switch (Width) {
    case 1: return EFI_IFR_TYPE_NUM_SIZE_8;
    case 2: return EFI_IFR_TYPE_NUM_SIZE_16;
    case 4: return EFI_IFR_TYPE_NUM_SIZE_32;
    // For questions made by the builder this is width 8, the one width left after the cases above.
    default: return EFI_IFR_TYPE_NUM_SIZE_64;
    }
  default: return EFI_IFR_TYPE_UNDEFINED;
  }
}

// Questions maps an id to an index in Statements, so the result is null for an unknown id and
// otherwise a pointer that lasts until Statements changes.
const STATEMENT *FORMSET::FindQuestion(EFI_QUESTION_ID QuestionId) const {
  auto It = Questions.find(QuestionId);
  return It == Questions.end() ? nullptr : &Statements[It->second];
}

// Appends to Formsets without clearing it. On failure the formsets finished earlier remain there,
// and a package without a form set opcode succeeds and adds nothing.
bool BuildFormsets(const IfrLib::IFR_PACKAGE &Package, std::vector<FORMSET> &Formsets,
                             std::string &Error) {
  for (size_t Index = 0; Index < Package.Opcodes.size(); Index++) {
    const IfrLib::IFR_OPCODE &Op = Package.Opcodes[Index];
    // The scan visits each opcode, including those inside formsets already built; the depth test
    // restricts it to form sets at the top level.
    if (Op.OpCode != EFI_IFR_FORM_SET_OP || Op.Depth != 0) {
      continue;
    }
    FORMSET Formset;
    BUILDER Builder(Package, Formset, Error);
    if (!Builder.Build(Index)) {
      return false;
    }
    // OpcodeIndex in each statement is a position in this package's opcode list, so the formset
    // carries the package with it.
    Formset.Package = Package;
    Formsets.push_back(std::move(Formset));
  }
  return true;
}

}  // namespace FormsetModel
