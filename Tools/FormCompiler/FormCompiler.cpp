// Form compiler: parses formset sources and varstore declarations, resolves strings, storage
// and question references, and encodes the IFR form package.
#include "FormCompiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <Uefi/UefiInternalFormRepresentation.h>

#include "TextConversion.h"

namespace FormCompiler {
namespace {

struct LOCATION {
  std::string File;
  int Line = 0;
};

struct PARSE_ERROR {
  LOCATION Loc;
  std::string Message;
};

[[noreturn]] void Fail(const LOCATION &Loc, const std::string &Message) { throw PARSE_ERROR{Loc, Message}; }

// Ends the whole parse: what follows cannot be read in its structure.
struct FATAL_ERROR {
  LOCATION Loc;
  std::string Message;
};

// Real formsets nest a few levels; the limits keep hostile sources from exhausting the stack
// of the recursive parser and encoder (frames are larger under the sanitizers).
constexpr size_t kMaxScopeNesting = 64;       // condition scopes around one statement
constexpr size_t kMaxExpressionNesting = 64;  // parentheses and 'not' within one expression

// " (first at FILE:LINE)", for errors about a repetition.
std::string FirstAt(const std::string &File, int Line) { return " (first at " + File + ":" + std::to_string(Line) + ")"; }
std::string FirstAt(const LOCATION &Loc) { return FirstAt(Loc.File, Loc.Line); }

std::string Hex(uint64_t Value, int Digits = 4) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%0*llX", Digits, (unsigned long long)Value);
  return Buffer;
}

// ---------------------------------------------------------------------------------------
// Lexer: one line at a time.

enum class TOKEN_KIND { Word, String, Punct };

struct TOKEN {
  TOKEN_KIND Kind;
  std::string Text;
};

struct LINE {
  LOCATION Loc;
  std::vector<TOKEN> Tokens;
};

bool IsWordChar(char C) {
  return std::isalnum((unsigned char)C) || C == '_' || C == '-' || C == '.' || C == ':' || C == '+';
}

std::vector<TOKEN> LexLine(const std::string &Text, const LOCATION &Loc) {
  std::vector<TOKEN> Tokens;
  size_t I = 0;
  while (I < Text.size()) {
    char C = Text[I];
    if (C == '#') {
      break;
    }
    if (C == ' ' || C == '\t' || C == '\r') {
      I++;
    } else if (C == '"') {
      std::string Value;
      I++;
      bool Closed = false;
      while (I < Text.size()) {
        char D = Text[I++];
        if (D == '"') {
          Closed = true;
          break;
        }
        if (D == '\\' && I < Text.size()) {
          D = Text[I++];
          if (D == 'r') {
            D = '\r';
          } else if (D == 'n') {
            D = '\n';
          } else if (D == 't') {
            D = '\t';
          } else if (D == 'u') {
            unsigned Code = 0;
            if (I + 4 > Text.size() || std::sscanf(Text.substr(I, 4).c_str(), "%4x", &Code) != 1 ||
                !std::all_of(Text.begin() + I, Text.begin() + I + 4, [](unsigned char X) { return std::isxdigit(X); })) {
              Fail(Loc, "malformed \\u escape");
            }
            if (TextConversion::IsSurrogate(Code)) {
              Fail(Loc, "bad escape: \\u" + Text.substr(I, 4) + " is a surrogate, outside UCS-2");
            }
            I += 4;
            TextConversion::AppendUtf8(Value, (char16_t)Code);
            continue;
          } else if (D != '"' && D != '\\') {
            Fail(Loc, std::string("unknown escape \\") + D);
          }
        }
        Value += D;
      }
      if (!Closed) {
        Fail(Loc, "unterminated quoted string");
      }
      std::u16string Checked;
      std::string Why;
      if (!TextConversion::Utf8ToUcs2(Value, Checked, Why)) {
        Fail(Loc, "quoted string: " + Why);
      }
      Tokens.push_back({TOKEN_KIND::String, Value});
    } else if (C == '[' || C == ']' || C == '(' || C == ')' || C == '=' || C == ';') {
      Tokens.push_back({TOKEN_KIND::Punct, std::string(1, C)});
      I++;
    } else if (IsWordChar(C)) {
      size_t Start = I;
      while (I < Text.size() && IsWordChar(Text[I])) {
        I++;
      }
      Tokens.push_back({TOKEN_KIND::Word, Text.substr(Start, I - Start)});
    } else {
      Fail(Loc, std::string("unexpected character '") + C + "'");
    }
  }
  return Tokens;
}

// ---------------------------------------------------------------------------------------
// Syntax tree.

struct STRING_REF {
  LOCATION Loc;
  bool Given = false;
  std::string Name;  // empty: numeric
  uint32_t Id = 0;
  bool HasText = false;  // [id "text"]: the English text it must have
  std::string Text;
};

struct STORAGE_REF {
  LOCATION Loc;
  std::string Varstore;
  std::string Field;  // empty: byte range
  uint32_t Offset = 0;
  uint32_t Width = 0;
  std::string Text;
};

// And and Or hold their whole chain (two or more operands, left to right): a long chain is
// flat, so neither parsing nor encoding recurses along it.
struct EXPR {
  enum KIND { EqIdVal, True, False, Not, And, Or, Equal } Kind = True;
  LOCATION Loc;
  uint32_t QuestionId = 0;
  bool ByStorage = false;
  STORAGE_REF Storage;
  uint32_t Value = 0;
  std::vector<EXPR> Operands;
};

struct CONDITION {
  uint8_t OpCode = 0;
  EXPR Expression;
};

struct OPTION {
  LOCATION Loc;
  uint64_t Value = 0;
  STRING_REF Text;
  bool Default = false;
  bool DefaultMfg = false;
};

struct STATEMENT {
  enum KIND { Subtitle, Text, Ref, Action, Checkbox, OneOf, Numeric, Hidden, Date, Time, Label, Block, Form } Kind;
  LOCATION Loc;
  STRING_REF Prompt, Help, TextTwo, Config, DevicePath;
  uint32_t QuestionId = 0;
  bool HasStorage = false;
  STORAGE_REF Storage;
  uint8_t QuestionFlags = 0;
  bool HasFlags = false;
  uint32_t Flags = 0;
  uint8_t Display = EFI_IFR_DISPLAY_UINT_DEC;
  // REF
  bool HasTargetForm = false;
  uint32_t TargetForm = 0;
  bool HasTargetQuestion = false;
  uint32_t TargetQuestion = 0;
  bool HasTargetFormset = false;
  uint8_t TargetFormset[16] = {};
  // Defaults and ranges.
  bool CheckboxDefault = false, CheckboxDefaultMfg = false;
  std::optional<uint64_t> Default, DefaultMfg;
  bool HasMin = false, HasMax = false, HasStep = false;
  uint64_t Min = 0, Max = 0, Step = 0;
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  bool HasDateTimeDefault = false;
  std::vector<OPTION> Options;
  uint32_t LabelNumber = 0;
  // Conditions around this statement (inline) or of this block; children of blocks and forms.
  std::vector<CONDITION> Conditions;
  std::vector<STATEMENT> Children;
  // FORM
  uint32_t FormId = 0;
  STRING_REF Title;
};

struct DEFAULT_STORE {
  LOCATION Loc;
  uint32_t Id;
  STRING_REF Name;
};

struct FORMSET {
  bool Present = false;
  LOCATION Loc;
  std::string Name;
  uint8_t Guid[16] = {};
  bool HasGuid = false;
  STRING_REF Title, Help, DefaultHelp;
  std::vector<std::vector<uint8_t>> ClassGuids;
  std::optional<uint32_t> Class, SubClass;
  std::vector<DEFAULT_STORE> DefaultStores;
  std::vector<std::pair<LOCATION, std::string>> Varstores;
  std::vector<STATEMENT> Items;  // forms and blocks of forms
};

// ---------------------------------------------------------------------------------------
// Parser.

class CURSOR {
public:
  CURSOR(const LINE &Line, size_t Start = 0) : mLine(Line), mPos(Start) {}
  const LOCATION &Loc() const { return mLine.Loc; }
  bool AtEnd() const { return mPos >= mLine.Tokens.size(); }
  const TOKEN *Peek(size_t Ahead = 0) const {
    return mPos + Ahead < mLine.Tokens.size() ? &mLine.Tokens[mPos + Ahead] : nullptr;
  }
  bool PeekWord(const char *Word) const {
    const TOKEN *T = Peek();
    return T != nullptr && T->Kind == TOKEN_KIND::Word && T->Text == Word;
  }
  bool PeekPunct(char P) const {
    const TOKEN *T = Peek();
    return T != nullptr && T->Kind == TOKEN_KIND::Punct && T->Text[0] == P;
  }
  const TOKEN &Next(const char *What) {
    if (AtEnd()) {
      Fail(Loc(), std::string("expected ") + What + " at the end of the line");
    }
    return mLine.Tokens[mPos++];
  }
  std::string Word(const char *What) {
    const TOKEN &T = Next(What);
    if (T.Kind != TOKEN_KIND::Word) {
      Fail(Loc(), std::string("expected ") + What + ", found '" + T.Text + "'");
    }
    return T.Text;
  }
  void Punct(char P) {
    const TOKEN &T = Next((std::string("'") + P + "'").c_str());
    if (T.Kind != TOKEN_KIND::Punct || T.Text[0] != P) {
      Fail(Loc(), std::string("expected '") + P + "', found '" + T.Text + "'");
    }
  }
  void ExpectEnd() const {
    if (!AtEnd()) {
      Fail(Loc(), "unexpected '" + Peek()->Text + "'");
    }
  }

private:
  const LINE &mLine;
  size_t mPos;
};

bool ParseUnsigned(const std::string &Text, uint64_t &Value) {
  if (Text.empty()) {
    return false;
  }
  size_t I = 0;
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    I = 2;
  }
  uint64_t V = 0;
  for (; I < Text.size(); I++) {
    int Digit;
    char C = Text[I];
    if (C >= '0' && C <= '9') {
      Digit = C - '0';
    } else if (Base == 16 && std::isxdigit((unsigned char)C)) {
      Digit = std::tolower((unsigned char)C) - 'a' + 10;
    } else {
      return false;
    }
    if (V > (UINT64_MAX - Digit) / Base) {
      return false;
    }
    V = V * Base + Digit;
  }
  Value = V;
  return true;
}

uint64_t Number(CURSOR &C, const char *What, uint64_t Max) {
  std::string Text = C.Word(What);
  uint64_t Value;
  if (!ParseUnsigned(Text, Value)) {
    Fail(C.Loc(), std::string("malformed number '") + Text + "' for " + What);
  }
  if (Value > Max) {
    Fail(C.Loc(), std::string(What) + " " + Text + " does not fit (maximum " + std::to_string(Max) + ")");
  }
  return Value;
}

bool ParseGuidText(const std::string &Text, uint8_t Guid[16]) {
  // 8-4-4-4-12 hex digits; stored as the EFI_GUID in memory (first three fields little-endian).
  static const int Groups[5] = {8, 4, 4, 4, 12};
  size_t Pos = 0;
  std::string Digits;
  for (int G = 0; G < 5; G++) {
    for (int K = 0; K < Groups[G]; K++, Pos++) {
      if (Pos >= Text.size() || !std::isxdigit((unsigned char)Text[Pos])) {
        return false;
      }
      Digits += Text[Pos];
    }
    if (G < 4) {
      if (Pos >= Text.size() || Text[Pos] != '-') {
        return false;
      }
      Pos++;
    }
  }
  if (Pos != Text.size()) {
    return false;
  }
  uint8_t Bytes[16];
  for (int I = 0; I < 16; I++) {
    Bytes[I] = (uint8_t)std::stoul(Digits.substr(I * 2, 2), nullptr, 16);
  }
  static const int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int I = 0; I < 16; I++) {
    Guid[I] = Bytes[Order[I]];
  }
  return true;
}

class PARSER {
public:
  PARSER(const COMPILE_OPTIONS &Options, std::vector<DIAGNOSTIC> &Errors) : mOptions(Options), mErrors(Errors) {
    // Standard GUIDs the formsets name.
    static const EFI_GUID FrontPage = EFI_IFR_FRONT_PAGE_GUID;
    const uint8_t *G = (const uint8_t *)&FrontPage;
    mGuids["gEfiIfrFrontPageGuid"] = std::vector<uint8_t>(G, G + sizeof(EFI_GUID));
  }

  void LoadFile(const std::string &Path, const std::string &Text, int Depth) {
    if (Depth > 8) {
      Error({Path, 0}, "includes nested too deeply");
      return;
    }
    std::string Why;
    size_t Mark = TextConversion::ByteOrderMarkLength(Text, Why);
    if (Mark != 0) {
      Error({Path, 1}, Why);  // and read on after it, for the other errors
    }
    std::istringstream Stream(Text.substr(Mark));
    std::string Line;
    int Number = 0;
    while (std::getline(Stream, Line)) {
      Number++;
      LOCATION Loc{Path, Number};
      std::vector<TOKEN> Tokens;
      try {
        Tokens = LexLine(Line, Loc);
      } catch (const PARSE_ERROR &E) {
        Error(E.Loc, E.Message);
        continue;
      }
      if (Tokens.empty()) {
        continue;
      }
      if (Tokens[0].Kind == TOKEN_KIND::Word && Tokens[0].Text == "include") {
        if (Tokens.size() != 2 || Tokens[1].Kind != TOKEN_KIND::String) {
          Error(Loc, "include takes one quoted path");
          continue;
        }
        std::string Included = Tokens[1].Text;
        if (!Included.empty() && Included[0] != '/') {
          size_t Slash = Path.find_last_of('/');
          if (Slash != std::string::npos) {
            Included = Path.substr(0, Slash + 1) + Included;
          }
        }
        std::optional<std::string> Content = mOptions.Loader ? mOptions.Loader(Included) : std::nullopt;
        if (!Content) {
          Error(Loc, "cannot read included file " + Included);
          continue;
        }
        LoadFile(Included, *Content, Depth + 1);
        continue;
      }
      mLines.push_back({Loc, std::move(Tokens)});
    }
  }

  void Parse() {
    mIndex = 0;
    while (mIndex < mLines.size()) {
      const LINE &Line = mLines[mIndex++];
      try {
        CURSOR C(Line);
        std::string Keyword = C.Word("a keyword");
        if (Keyword == "guid") {
          std::string Name = C.Word("a GUID name");
          std::string Text = C.Word("a GUID");
          uint8_t G[16];
          if (!ParseGuidText(Text, G)) {
            Fail(C.Loc(), "malformed GUID '" + Text + "'");
          }
          C.ExpectEnd();
          mGuids[Name] = std::vector<uint8_t>(G, G + 16);
        } else if (Keyword == "varstore") {
          ParseVarstoreDecl(C);
        } else if (Keyword == "formset") {
          ParseFormset(C);
        } else if (Keyword == "end") {
          Fail(C.Loc(), "unbalanced scope: 'end' without an open block");
        } else {
          Fail(C.Loc(), "unknown keyword '" + Keyword + "' at top level");
        }
      } catch (const PARSE_ERROR &E) {
        Error(E.Loc, E.Message);
      } catch (const FATAL_ERROR &E) {
        Error(E.Loc, E.Message);
        Aborted = true;
        return;
      }
    }
  }

  FORMSET Formset;
  std::vector<VARSTORE_DECL> Varstores;
  bool Aborted = false;  // a fatal error ended the parse; the formset is incomplete

private:
  void Error(const LOCATION &Loc, const std::string &Message) { mErrors.push_back({Loc.File, Loc.Line, Message}); }

  std::vector<uint8_t> Guid(CURSOR &C) {
    std::string Text = C.Word("a GUID");
    auto It = mGuids.find(Text);
    if (It != mGuids.end()) {
      return It->second;
    }
    uint8_t G[16];
    if (!ParseGuidText(Text, G)) {
      Fail(C.Loc(), "malformed or unknown GUID '" + Text + "'");
    }
    return std::vector<uint8_t>(G, G + 16);
  }

  STRING_REF String(CURSOR &C) {
    STRING_REF Ref;
    Ref.Loc = C.Loc();
    Ref.Given = true;
    C.Punct('[');
    std::string Text = C.Word("a string id or name");
    uint64_t Id;
    if (ParseUnsigned(Text, Id)) {
      if (Id > 0xFFFF) {
        Fail(C.Loc(), "string id " + Text + " does not fit in 16 bits");
      }
      Ref.Id = (uint32_t)Id;
    } else if (std::isalpha((unsigned char)Text[0]) || Text[0] == '_') {
      Ref.Name = Text;
    } else {
      Fail(C.Loc(), "malformed string reference '" + Text + "'");
    }
    const TOKEN *Quoted = C.Peek();
    if (Quoted != nullptr && Quoted->Kind == TOKEN_KIND::String) {
      Ref.HasText = true;
      Ref.Text = C.Next("text").Text;
    }
    C.Punct(']');
    return Ref;
  }

  STORAGE_REF Storage(CURSOR &C) {
    STORAGE_REF Ref;
    Ref.Loc = C.Loc();
    std::string Word = C.Word("a storage reference");
    size_t Dot = Word.find('.');
    if (Dot != std::string::npos) {
      Ref.Varstore = Word.substr(0, Dot);
      Ref.Field = Word.substr(Dot + 1);
      if (Ref.Varstore.empty() || Ref.Field.empty()) {
        Fail(C.Loc(), "malformed storage reference '" + Word + "'");
      }
      Ref.Text = Word;
      return Ref;
    }
    Ref.Varstore = Word;
    C.Punct('[');
    std::string Range = C.Word("a byte offset or range");
    C.Punct(']');
    Ref.Text = Word + "[" + Range + "]";
    size_t Dots = Range.find("..");
    uint64_t First, Last;
    if (Dots == std::string::npos) {
      if (!ParseUnsigned(Range, First)) {
        Fail(C.Loc(), "malformed byte offset '" + Range + "'");
      }
      Last = First;
    } else if (!ParseUnsigned(Range.substr(0, Dots), First) || !ParseUnsigned(Range.substr(Dots + 2), Last)) {
      Fail(C.Loc(), "malformed byte range '" + Range + "'");
    }
    if (Last < First || First > 0xFFFF || Last > 0xFFFF) {
      Fail(C.Loc(), "malformed byte range '" + Range + "'");
    }
    Ref.Offset = (uint32_t)First;
    Ref.Width = (uint32_t)(Last - First + 1);
    return Ref;
  }

  // Expression grammar: or := and {or and}; and := unary {and unary}; unary := not unary |
  // primary; primary := ( or ) | true [= true|false] | false [...] | lhs = number.
  static bool IsWord(const TOKEN *T, const char *Lower) {
    if (T == nullptr || T->Kind != TOKEN_KIND::Word) {
      return false;
    }
    std::string L = T->Text;
    std::transform(L.begin(), L.end(), L.begin(), [](unsigned char Ch) { return std::tolower(Ch); });
    return L == Lower;
  }

  // One condition up to the end of its clause.
  EXPR ParseExpression(CURSOR &C) {
    mExpressionDepth = 0;
    return ParseOr(C);
  }

  // A chain of Operand separated by Word, flat: a Kind node of all operands, or the operand alone.
  template <class PARSE_OPERAND>
  EXPR ParseChain(CURSOR &C, const char *Word, EXPR::KIND Kind, PARSE_OPERAND ParseOperand) {
    EXPR First = ParseOperand(C);
    if (!IsWord(C.Peek(), Word)) {
      return First;
    }
    EXPR Node;
    Node.Kind = Kind;
    Node.Loc = C.Loc();
    Node.Operands.push_back(std::move(First));
    while (IsWord(C.Peek(), Word)) {
      C.Next(Word);
      Node.Operands.push_back(ParseOperand(C));
    }
    return Node;
  }

  EXPR ParseOr(CURSOR &C) {
    return ParseChain(C, "or", EXPR::Or, [this](CURSOR &Cursor) { return ParseAnd(Cursor); });
  }

  EXPR ParseAnd(CURSOR &C) {
    return ParseChain(C, "and", EXPR::And, [this](CURSOR &Cursor) { return ParseUnary(Cursor); });
  }

  void EnterExpressionLevel(CURSOR &C) {
    if (++mExpressionDepth > kMaxExpressionNesting) {
      Fail(C.Loc(), "expression nested deeper than " + std::to_string(kMaxExpressionNesting) +
                        " levels (parentheses and 'not')");
    }
  }

  EXPR ParseUnary(CURSOR &C) {
    size_t Nots = 0;
    while (IsWord(C.Peek(), "not")) {
      C.Next("not");
      EnterExpressionLevel(C);
      Nots++;
    }
    EXPR Node = ParsePrimary(C);
    for (; Nots > 0; Nots--) {
      EXPR Not;
      Not.Kind = EXPR::Not;
      Not.Loc = C.Loc();
      Not.Operands.push_back(std::move(Node));
      Node = std::move(Not);
    }
    mExpressionDepth -= std::min(mExpressionDepth, Nots);
    return Node;
  }

  EXPR ParsePrimary(CURSOR &C) {
    EXPR Node;
    Node.Loc = C.Loc();
    if (C.PeekPunct('(')) {
      C.Punct('(');
      EnterExpressionLevel(C);
      Node = ParseOr(C);
      C.Punct(')');
      mExpressionDepth--;
      return Node;
    }
    if (IsWord(C.Peek(), "true") || IsWord(C.Peek(), "false")) {
      Node.Kind = IsWord(C.Peek(), "true") ? EXPR::True : EXPR::False;
      C.Next("true");
      if (C.PeekPunct('=')) {
        C.Punct('=');
        EXPR Right;
        Right.Loc = C.Loc();
        if (IsWord(C.Peek(), "true")) {
          Right.Kind = EXPR::True;
        } else if (IsWord(C.Peek(), "false")) {
          Right.Kind = EXPR::False;
        } else {
          Fail(C.Loc(), "expected true or false after '='");
        }
        C.Next("true");
        EXPR Equal;
        Equal.Kind = EXPR::Equal;
        Equal.Loc = C.Loc();
        Equal.Operands.push_back(std::move(Node));
        Equal.Operands.push_back(std::move(Right));
        return Equal;
      }
      return Node;
    }
    Node.Kind = EXPR::EqIdVal;
    const TOKEN *T = C.Peek();
    if (T == nullptr || T->Kind != TOKEN_KIND::Word) {
      Fail(C.Loc(), "expected a condition term");
    }
    uint64_t Qid;
    if (ParseUnsigned(T->Text, Qid)) {
      if (Qid > 0xFFFF) {
        Fail(C.Loc(), "question id " + T->Text + " does not fit in 16 bits");
      }
      C.Next("question id");
      Node.QuestionId = (uint32_t)Qid;
    } else {
      Node.ByStorage = true;
      Node.Storage = Storage(C);
    }
    C.Punct('=');
    Node.Value = (uint32_t)Number(C, "condition value", 0xFFFF);
    return Node;
  }

  // "S: expr; G: expr; D: expr" up to the end of the line.
  std::vector<CONDITION> ParseClauses(CURSOR &C) {
    std::vector<CONDITION> Result;
    do {
      std::string Tag = C.Word("S:, G: or D:");
      CONDITION Condition;
      if (Tag == "S:") {
        Condition.OpCode = EFI_IFR_SUPPRESS_IF_OP;
      } else if (Tag == "G:") {
        Condition.OpCode = EFI_IFR_GRAY_OUT_IF_OP;
      } else if (Tag == "D:") {
        Condition.OpCode = EFI_IFR_DISABLE_IF_OP;
      } else {
        Fail(C.Loc(), "expected S:, G: or D:, found '" + Tag + "'");
      }
      Condition.Expression = ParseExpression(C);
      Result.push_back(std::move(Condition));
      if (C.AtEnd()) {
        break;
      }
      C.Punct(';');
    } while (!C.AtEnd());
    return Result;
  }

  void ParseVarstoreDecl(CURSOR &C) {
    VARSTORE_DECL Decl;
    Decl.File = C.Loc().File;
    Decl.Line = C.Loc().Line;
    Decl.Name = C.Word("a varstore name");
    bool HasGuid = false, HasId = false, HasSize = false;
    while (!C.AtEnd()) {
      std::string Key = C.Word("a varstore attribute");
      if (Key == "guid") {
        std::string Text = C.Peek() ? C.Peek()->Text : "";
        std::vector<uint8_t> G = Guid(C);
        std::copy(G.begin(), G.end(), Decl.Guid);
        Decl.GuidText = Text;
        HasGuid = true;
      } else if (Key == "id") {
        Decl.Id = (uint16_t)Number(C, "varstore id", 0xFFFF);
        HasId = true;
      } else if (Key == "size") {
        Decl.Size = (uint16_t)Number(C, "varstore size", 0xFFFF);
        HasSize = true;
      } else if (Key == "struct") {
        Decl.StructName = C.Word("a struct name");
      } else {
        Fail(C.Loc(), "unknown varstore attribute '" + Key + "'");
      }
    }
    if (!HasGuid || !HasId || !HasSize) {
      Fail(C.Loc(), "varstore " + Decl.Name + " needs guid, id and size");
    }
    if (Decl.StructName.empty()) {
      Decl.StructName = UpperSnake(Decl.Name) + "_VARSTORE";
    }
    LOCATION Open = C.Loc();
    bool Closed = false;
    while (mIndex < mLines.size()) {
      const LINE &Line = mLines[mIndex];
      CURSOR F(Line);
      const TOKEN *First = F.Peek();
      if (First->Kind == TOKEN_KIND::Word && First->Text == "end") {
        mIndex++;
        F.Word("end");
        F.ExpectEnd();
        Closed = true;
        break;
      }
      if (First->Kind != TOKEN_KIND::Word || First->Text != "field") {
        break;
      }
      mIndex++;
      try {
        F.Word("field");
        FIELD_DECL Field;
        Field.Name = F.Word("a field name");
        Field.Offset = (uint32_t)Number(F, "field offset", 0xFFFF);
        Field.Width = (uint32_t)Number(F, "field width", 0xFFFF);
        F.ExpectEnd();
        if (Field.Width == 0) {
          Fail(F.Loc(), "field " + Field.Name + " has width 0");
        }
        if (Field.Offset + Field.Width > Decl.Size) {
          Fail(F.Loc(), "field " + Decl.Name + "." + Field.Name + " lies beyond the varstore's size " +
                            std::to_string(Decl.Size));
        }
        for (const FIELD_DECL &Other : Decl.Fields) {
          if (Other.Name == Field.Name) {
            Fail(F.Loc(), "duplicate field " + Field.Name);
          }
          if (Field.Offset < Other.Offset + Other.Width && Other.Offset < Field.Offset + Field.Width) {
            Fail(F.Loc(), "field " + Field.Name + " overlaps field " + Other.Name);
          }
        }
        Decl.Fields.push_back(Field);
      } catch (const PARSE_ERROR &E) {
        Error(E.Loc, E.Message);
      }
    }
    if (!Closed) {
      Fail(Open, "unbalanced scope: varstore " + Decl.Name + " has no 'end'");
    }
    for (const VARSTORE_DECL &Other : Varstores) {
      if (Other.Name == Decl.Name) {
        Fail(Open, "varstore " + Decl.Name + " declared twice" + FirstAt(Other.File, Other.Line));
      }
    }
    Varstores.push_back(std::move(Decl));
  }

  void ParseFormset(CURSOR &C) {
    if (Formset.Present) {
      Fail(C.Loc(), "a source holds one formset");
    }
    Formset.Present = true;
    Formset.Loc = C.Loc();
    Formset.Name = C.Word("the formset name");
    C.ExpectEnd();
    // Attributes a formset holds once; a repetition would silently replace the first.
    static const std::set<std::string> kSingle = {"guid", "title", "help", "default-help", "classguid", "class",
                                                  "subclass"};
    std::map<std::string, LOCATION> Given;
    while (true) {
      if (mIndex >= mLines.size()) {
        Fail(Formset.Loc, "unbalanced scope: formset " + Formset.Name + " has no 'end'");
      }
      const LINE &Line = mLines[mIndex++];
      try {
        CURSOR L(Line);
        std::string Key = L.Word("a formset attribute");
        if (Key == "end") {
          L.ExpectEnd();
          return;
        }
        if (kSingle.count(Key)) {
          auto [It, First] = Given.emplace(Key, L.Loc());
          if (!First) {
            Fail(L.Loc(), "repeated '" + Key + "'" + FirstAt(It->second) + "; a formset has one");
          }
        }
        if (Key == "guid") {
          std::vector<uint8_t> G = Guid(L);
          std::copy(G.begin(), G.end(), Formset.Guid);
          Formset.HasGuid = true;
        } else if (Key == "title") {
          Formset.Title = String(L);
        } else if (Key == "help") {
          Formset.Help = String(L);
        } else if (Key == "default-help") {
          Formset.DefaultHelp = String(L);
        } else if (Key == "classguid") {
          Formset.ClassGuids.push_back(Guid(L));
        } else if (Key == "class") {
          Formset.Class = (uint32_t)Number(L, "class", 0xFFFF);
        } else if (Key == "subclass") {
          Formset.SubClass = (uint32_t)Number(L, "subclass", 0xFFFF);
        } else if (Key == "defaultstore") {
          DEFAULT_STORE Store;
          Store.Loc = L.Loc();
          Store.Id = (uint32_t)Number(L, "default store id", 0xFFFF);
          Store.Name = String(L);
          for (const DEFAULT_STORE &Other : Formset.DefaultStores) {
            if (Other.Id == Store.Id) {
              Fail(L.Loc(), "duplicate default store id " + Hex(Store.Id) + FirstAt(Other.Loc));
            }
          }
          Formset.DefaultStores.push_back(Store);
        } else if (Key == "varstore") {
          Formset.Varstores.push_back({L.Loc(), L.Word("a varstore name")});
        } else if (Key == "form") {
          Formset.Items.push_back(ParseForm(L));
        } else if (Key == "suppressif" || Key == "grayoutif" || Key == "disableif" || Key == "if") {
          Formset.Items.push_back(ParseBlock(Key, L, /*FormsetLevel=*/true));
          continue;
        } else {
          Fail(L.Loc(), "unknown formset attribute '" + Key + "'");
        }
        L.ExpectEnd();
      } catch (const PARSE_ERROR &E) {
        Error(E.Loc, E.Message);
      }
    }
  }

  STATEMENT ParseForm(CURSOR &C) {
    STATEMENT Form;
    Form.Kind = STATEMENT::Form;
    Form.Loc = C.Loc();
    Form.FormId = (uint32_t)Number(C, "form id", 0xFFFF);
    Form.Title = String(C);
    C.ExpectEnd();
    ParseBody(Form, "form " + std::to_string(Form.FormId), /*FormsetLevel=*/false);
    return Form;
  }

  // Conditional block: "suppressif EXPR", "grayoutif EXPR", "disableif EXPR" or "if CLAUSES".
  STATEMENT ParseBlock(const std::string &Key, CURSOR &C, bool FormsetLevel) {
    STATEMENT Block;
    Block.Kind = STATEMENT::Block;
    Block.Loc = C.Loc();
    // A malformed condition is reported and the body still read, so its 'end' matches.
    try {
      if (Key == "if") {
        Block.Conditions = ParseClauses(C);
      } else {
        CONDITION Condition;
        Condition.OpCode = Key == "suppressif"  ? EFI_IFR_SUPPRESS_IF_OP
                           : Key == "grayoutif" ? EFI_IFR_GRAY_OUT_IF_OP
                                                : EFI_IFR_DISABLE_IF_OP;
        Condition.Expression = ParseExpression(C);
        C.ExpectEnd();
        Block.Conditions.push_back(std::move(Condition));
      }
    } catch (const PARSE_ERROR &E) {
      Error(E.Loc, E.Message);
      Block.Conditions.clear();
    }
    // A block too deep is fatal: the 'end' lines after it could not be matched.
    size_t Scopes = std::max<size_t>(Block.Conditions.size(), 1);
    if (mScopeDepth + Scopes > kMaxScopeNesting) {
      throw FATAL_ERROR{Block.Loc, ScopeNestingMessage()};
    }
    SCOPE_LEVEL Level(mScopeDepth, Scopes);
    ParseBody(Block, Key + " block", FormsetLevel);
    return Block;
  }

  static std::string ScopeNestingMessage() {
    return "conditions nested deeper than " + std::to_string(kMaxScopeNesting) + " levels";
  }

  // Counts the condition scopes of a block while its body is read.
  struct SCOPE_LEVEL {
    SCOPE_LEVEL(size_t &Depth, size_t Scopes) : mDepth(Depth), mSaved(Depth) { mDepth += Scopes; }
    ~SCOPE_LEVEL() { mDepth = mSaved; }
    size_t &mDepth;
    size_t mSaved;
  };

  // Reads statements (or, at formset level, forms) up to the matching "end".
  void ParseBody(STATEMENT &Parent, const std::string &What, bool FormsetLevel) {
    while (true) {
      if (mIndex >= mLines.size()) {
        Fail(Parent.Loc, "unbalanced scope: " + What + " has no 'end'");
      }
      const LINE &Line = mLines[mIndex++];
      try {
        CURSOR L(Line);
        std::string Key = L.Word("a statement");
        if (Key == "end") {
          L.ExpectEnd();
          return;
        }
        if (Key == "suppressif" || Key == "grayoutif" || Key == "disableif" || Key == "if") {
          Parent.Children.push_back(ParseBlock(Key, L, FormsetLevel));
        } else if (FormsetLevel) {
          if (Key != "form") {
            Fail(L.Loc(), "only forms may stand in a formset-level block, found '" + Key + "'");
          }
          Parent.Children.push_back(ParseForm(L));
        } else if (Key == "form") {
          Fail(L.Loc(), "a form cannot stand inside a form");
        } else {
          Parent.Children.push_back(ParseStatement(Key, Line));
        }
      } catch (const PARSE_ERROR &E) {
        Error(E.Loc, E.Message);
      }
    }
  }

  bool QuestionFlag(const std::string &Key, STATEMENT &S, CURSOR &C) {
    if (Key == "callback") {
      S.QuestionFlags |= EFI_IFR_FLAG_CALLBACK;
    } else if (Key == "reset-required") {
      S.QuestionFlags |= EFI_IFR_FLAG_RESET_REQUIRED;
    } else if (Key == "read-only") {
      S.QuestionFlags |= EFI_IFR_FLAG_READ_ONLY;
    } else if (Key == "qflags") {
      S.QuestionFlags |= (uint8_t)Number(C, "question flags", 0xFF);
    } else {
      return false;
    }
    return true;
  }

  bool OnOff(CURSOR &C) {
    std::string V = C.Word("on or off");
    if (V == "on") {
      return true;
    }
    if (V == "off") {
      return false;
    }
    Fail(C.Loc(), "expected on or off, found '" + V + "'");
  }

  STATEMENT ParseStatement(const std::string &Key, const LINE &Line) {
    // Split off an inline "if" clause.
    size_t IfAt = Line.Tokens.size();
    for (size_t I = 1; I < Line.Tokens.size(); I++) {
      if (Line.Tokens[I].Kind == TOKEN_KIND::Word && Line.Tokens[I].Text == "if") {
        IfAt = I;
        break;
      }
    }
    LINE Head{Line.Loc, std::vector<TOKEN>(Line.Tokens.begin(), Line.Tokens.begin() + IfAt)};
    STATEMENT S;
    S.Loc = Line.Loc;
    if (IfAt < Line.Tokens.size()) {
      CURSOR Clauses(Line, IfAt + 1);
      S.Conditions = ParseClauses(Clauses);
      if (mScopeDepth + S.Conditions.size() > kMaxScopeNesting) {
        Fail(Line.Loc, ScopeNestingMessage());
      }
    }
    CURSOR C(Head, 1);
    static const std::map<std::string, STATEMENT::KIND> Kinds = {
        {"subtitle", STATEMENT::Subtitle}, {"text", STATEMENT::Text},         {"ref", STATEMENT::Ref},
        {"action", STATEMENT::Action},     {"checkbox", STATEMENT::Checkbox}, {"oneof", STATEMENT::OneOf},
        {"numeric", STATEMENT::Numeric},   {"hidden", STATEMENT::Hidden},     {"date", STATEMENT::Date},
        {"time", STATEMENT::Time},         {"label", STATEMENT::Label}};
    auto It = Kinds.find(Key);
    if (It == Kinds.end()) {
      Fail(Line.Loc, "unknown statement '" + Key + "'");
    }
    S.Kind = It->second;
    bool IsQuestion = S.Kind != STATEMENT::Subtitle && S.Kind != STATEMENT::Text && S.Kind != STATEMENT::Label;
    if (S.Kind == STATEMENT::Label) {
      S.LabelNumber = (uint32_t)Number(C, "label number", 0xFFFF);
      C.ExpectEnd();
      return S;
    }
    if (IsQuestion) {
      S.QuestionId = (uint32_t)Number(C, "question id", 0xFFFF);
      if (S.QuestionId == 0) {
        Fail(C.Loc(), "question id 0 is reserved (it names no question)");
      }
    }
    if (S.Kind == STATEMENT::Hidden) {
      S.Storage = Storage(C);
      S.HasStorage = true;
      C.ExpectEnd();
      return S;
    }
    S.Prompt = String(C);
    while (!C.AtEnd()) {
      std::string Attr = C.Word("an attribute");
      if (Attr == "help") {
        S.Help = String(C);
      } else if (IsQuestion && QuestionFlag(Attr, S, C)) {
      } else if (Attr == "store" && (S.Kind == STATEMENT::Checkbox || S.Kind == STATEMENT::OneOf ||
                                     S.Kind == STATEMENT::Numeric || S.Kind == STATEMENT::Date ||
                                     S.Kind == STATEMENT::Time)) {
        S.Storage = Storage(C);
        S.HasStorage = true;
      } else if (Attr == "value" && S.Kind == STATEMENT::Text) {
        S.TextTwo = String(C);
      } else if (Attr == "config" && S.Kind == STATEMENT::Action) {
        S.Config = String(C);
      } else if (Attr == "flags" &&
                 (S.Kind == STATEMENT::Subtitle || S.Kind == STATEMENT::Date || S.Kind == STATEMENT::Time)) {
        S.Flags = (uint32_t)Number(C, "flags", 0xFF);
        S.HasFlags = true;
      } else if (Attr == "form" && S.Kind == STATEMENT::Ref) {
        S.TargetForm = (uint32_t)Number(C, "form id", 0xFFFF);
        S.HasTargetForm = true;
      } else if (Attr == "question" && S.Kind == STATEMENT::Ref) {
        S.TargetQuestion = (uint32_t)Number(C, "question id", 0xFFFF);
        S.HasTargetQuestion = true;
      } else if (Attr == "formset" && S.Kind == STATEMENT::Ref) {
        std::vector<uint8_t> G = Guid(C);
        std::copy(G.begin(), G.end(), S.TargetFormset);
        S.HasTargetFormset = true;
      } else if (Attr == "devicepath" && S.Kind == STATEMENT::Ref) {
        S.DevicePath = String(C);
      } else if ((Attr == "default" || Attr == "default-mfg") && S.Kind == STATEMENT::Checkbox) {
        (Attr == "default" ? S.CheckboxDefault : S.CheckboxDefaultMfg) = OnOff(C);
      } else if ((Attr == "default" || Attr == "default-mfg") && S.Kind == STATEMENT::Numeric) {
        (Attr == "default" ? S.Default : S.DefaultMfg) = Number(C, "default value", UINT64_MAX);
      } else if (Attr == "default" && S.Kind == STATEMENT::Date) {
        std::string V = C.Word("a date YYYY-MM-DD");
        unsigned Y, M, D;
        char Tail;
        if (std::sscanf(V.c_str(), "%4u-%2u-%2u%c", &Y, &M, &D, &Tail) != 3 || M < 1 || M > 12 || D < 1 || D > 31) {
          Fail(C.Loc(), "malformed date '" + V + "'");
        }
        S.Year = (uint16_t)Y;
        S.Month = (uint8_t)M;
        S.Day = (uint8_t)D;
        S.HasDateTimeDefault = true;
      } else if (Attr == "default" && S.Kind == STATEMENT::Time) {
        std::string V = C.Word("a time HH:MM:SS");
        unsigned H, M, Sec;
        char Tail;
        if (std::sscanf(V.c_str(), "%2u:%2u:%2u%c", &H, &M, &Sec, &Tail) != 3 || H > 23 || M > 59 || Sec > 59) {
          Fail(C.Loc(), "malformed time '" + V + "'");
        }
        S.Hour = (uint8_t)H;
        S.Minute = (uint8_t)M;
        S.Second = (uint8_t)Sec;
        S.HasDateTimeDefault = true;
      } else if ((Attr == "min" || Attr == "max" || Attr == "step") && S.Kind == STATEMENT::Numeric) {
        uint64_t V = Number(C, Attr.c_str(), UINT64_MAX);
        if (Attr == "min") {
          S.Min = V, S.HasMin = true;
        } else if (Attr == "max") {
          S.Max = V, S.HasMax = true;
        } else {
          S.Step = V, S.HasStep = true;
        }
      } else if (Attr == "display" && (S.Kind == STATEMENT::Numeric || S.Kind == STATEMENT::OneOf)) {
        std::string D = C.Word("uint-dec, int-dec or uint-hex");
        if (D == "uint-dec") {
          S.Display = EFI_IFR_DISPLAY_UINT_DEC;
        } else if (D == "int-dec") {
          S.Display = EFI_IFR_DISPLAY_INT_DEC;
        } else if (D == "uint-hex") {
          S.Display = EFI_IFR_DISPLAY_UINT_HEX;
        } else {
          Fail(C.Loc(), "unknown display '" + D + "'");
        }
      } else {
        Fail(C.Loc(), "unknown attribute '" + Attr + "' for " + Key);
      }
    }
    if (S.Kind == STATEMENT::Ref && !S.HasTargetForm) {
      Fail(S.Loc, "ref needs 'form FORM_ID'");
    }
    if ((S.Kind == STATEMENT::Checkbox || S.Kind == STATEMENT::OneOf || S.Kind == STATEMENT::Numeric) &&
        !S.HasStorage) {
      Fail(S.Loc, Key + " needs 'store VARSTORE[OFFSET]'");
    }
    if (S.Kind == STATEMENT::Numeric && !(S.HasMin && S.HasMax && S.HasStep)) {
      Fail(S.Loc, "numeric needs min, max and step");
    }
    if (S.Kind == STATEMENT::OneOf) {
      ParseOptions(S);
    }
    return S;
  }

  void ParseOptions(STATEMENT &OneOf) {
    while (true) {
      if (mIndex >= mLines.size()) {
        Fail(OneOf.Loc, "unbalanced scope: oneof " + Hex(OneOf.QuestionId) + " has no 'end'");
      }
      const LINE &Line = mLines[mIndex];
      CURSOR C(Line);
      std::string Key = C.Word("option or end");
      if (Key == "end") {
        mIndex++;
        C.ExpectEnd();
        return;
      }
      if (Key != "option") {
        Fail(OneOf.Loc, "unbalanced scope: oneof " + Hex(OneOf.QuestionId) + " has no 'end' before '" + Key + "'");
      }
      mIndex++;
      try {
        OPTION Option;
        Option.Loc = Line.Loc;
        Option.Value = Number(C, "option value", UINT64_MAX);
        Option.Text = String(C);
        while (!C.AtEnd()) {
          std::string Attr = C.Word("default or default-mfg");
          if (Attr == "default") {
            Option.Default = true;
          } else if (Attr == "default-mfg") {
            Option.DefaultMfg = true;
          } else {
            Fail(C.Loc(), "unknown option attribute '" + Attr + "'");
          }
        }
        for (const OPTION &Other : OneOf.Options) {
          if (Other.Value == Option.Value) {
            Fail(C.Loc(), "duplicate option value " + std::to_string(Option.Value) + FirstAt(Other.Loc));
          }
          if (Other.Default && Option.Default) {
            Fail(C.Loc(), "a second default option" + FirstAt(Other.Loc) + "; a one-of has one default");
          }
          if (Other.DefaultMfg && Option.DefaultMfg) {
            Fail(C.Loc(), "a second default-mfg option" + FirstAt(Other.Loc) + "; a one-of has one default-mfg");
          }
        }
        OneOf.Options.push_back(Option);
      } catch (const PARSE_ERROR &E) {
        Error(E.Loc, E.Message);
      }
    }
  }

  const COMPILE_OPTIONS &mOptions;
  std::vector<DIAGNOSTIC> &mErrors;
  std::vector<LINE> mLines;
  size_t mIndex = 0;
  size_t mScopeDepth = 0;       // condition scopes of the enclosing blocks
  size_t mExpressionDepth = 0;  // parentheses and 'not' around the expression being read
  std::map<std::string, std::vector<uint8_t>> mGuids;
};

// ---------------------------------------------------------------------------------------
// Encoder.

const EFI_GUID kTianoGuid = EFI_IFR_TIANO_GUID;

struct QUESTION_INFO {
  LOCATION Loc;
  uint16_t VarstoreId = 0;
  uint32_t Offset = 0xFFFF;
  uint32_t Width = 0;
  bool HasStorage = false;
};

class ENCODER {
public:
  ENCODER(const FORMSET &Formset, const std::vector<VARSTORE_DECL> &Decls, const COMPILE_OPTIONS &Options,
          std::vector<DIAGNOSTIC> &Errors)
      : mFormset(Formset), mDecls(Decls), mOptions(Options), mErrors(Errors) {}

  std::vector<uint8_t> Encode() {
    ResolveVarstores();
    for (const STATEMENT &Item : mFormset.Items) {
      Collect(Item);
    }
    if (!mFormset.HasGuid) {
      Error(mFormset.Loc, "formset " + mFormset.Name + " needs a guid");
    }

    // FORM_SET
    Bytes Payload;
    Payload.Raw(mFormset.Guid, 16);
    Payload.U16(StringId(mFormset.Title));
    Payload.U16(StringId(mFormset.Help));
    Payload.U8((uint8_t)(mFormset.ClassGuids.size() & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK));
    for (const std::vector<uint8_t> &G : mFormset.ClassGuids) {
      Payload.Raw(G.data(), 16);
    }
    Op(EFI_IFR_FORM_SET_OP, Payload, true, mFormset.Loc);
    if (mFormset.Class) {
      GuidExtension(EFI_IFR_EXTEND_OP_CLASS, (uint16_t)*mFormset.Class);
    }
    if (mFormset.SubClass) {
      GuidExtension(EFI_IFR_EXTEND_OP_SUBCLASS, (uint16_t)*mFormset.SubClass);
    }
    for (const DEFAULT_STORE &Store : mFormset.DefaultStores) {
      Bytes P;
      P.U16(StringId(Store.Name));
      P.U16((uint16_t)Store.Id);
      Op(EFI_IFR_DEFAULTSTORE_OP, P, false, mFormset.Loc);
    }
    for (const VARSTORE_DECL *Decl : mUsedVarstores) {
      Bytes P;
      P.Raw(Decl->Guid, 16);
      P.U16(Decl->Id);
      P.U16(Decl->Size);
      P.Raw((const uint8_t *)Decl->Name.c_str(), Decl->Name.size() + 1);
      Op(EFI_IFR_VARSTORE_OP, P, false, mVarstoreLocs[Decl->Name]);
    }
    for (const STATEMENT &Item : mFormset.Items) {
      Emit(Item);
    }
    End();

    std::vector<uint8_t> Package;
    uint32_t Length = (uint32_t)(mOut.size() + 4);
    if (Length > 0xFFFFFF) {
      Error(mFormset.Loc, "the form package exceeds 16 MB");
    }
    Package.push_back((uint8_t)Length);
    Package.push_back((uint8_t)(Length >> 8));
    Package.push_back((uint8_t)(Length >> 16));
    Package.push_back(EFI_HII_PACKAGE_FORMS);
    Package.insert(Package.end(), mOut.begin(), mOut.end());
    return Package;
  }

private:
  struct Bytes {
    std::vector<uint8_t> Data;
    void U8(uint8_t V) { Data.push_back(V); }
    void U16(uint16_t V) {
      U8((uint8_t)V);
      U8((uint8_t)(V >> 8));
    }
    void UN(uint64_t V, uint32_t Width) {
      for (uint32_t I = 0; I < Width; I++) {
        U8((uint8_t)(V >> (8 * I)));
      }
    }
    void Raw(const uint8_t *P, size_t N) { Data.insert(Data.end(), P, P + N); }
  };

  void Error(const LOCATION &Loc, const std::string &Message) { mErrors.push_back({Loc.File, Loc.Line, Message}); }

  void Op(uint8_t OpCode, const Bytes &Payload, bool Scope, const LOCATION &Loc) {
    size_t Length = Payload.Data.size() + 2;
    if (Length > 0x7F) {
      Error(Loc, "opcode " + Hex(OpCode, 2) + " would be " + std::to_string(Length) + " bytes (at most 127)");
    }
    mOut.push_back(OpCode);
    mOut.push_back((uint8_t)((Length & 0x7F) | (Scope ? 0x80 : 0)));
    mOut.insert(mOut.end(), Payload.Data.begin(), Payload.Data.end());
  }

  void End() {
    mOut.push_back(EFI_IFR_END_OP);
    mOut.push_back(2);
  }

  void GuidExtension(uint8_t ExtendOp, uint16_t Value) {
    Bytes P;
    P.Raw((const uint8_t *)&kTianoGuid, sizeof(EFI_GUID));
    P.U8(ExtendOp);
    P.U16(Value);
    Op(EFI_IFR_GUID_OP, P, false, mFormset.Loc);
  }

  uint16_t StringId(const STRING_REF &Ref) {
    if (!Ref.Given) {
      return 0;
    }
    uint16_t Id = (uint16_t)Ref.Id;
    if (!Ref.Name.empty()) {
      auto It = mOptions.Strings.Names.find(Ref.Name);
      if (It == mOptions.Strings.Names.end()) {
        Error(Ref.Loc, "unknown string " + Ref.Name);
        return 0;
      }
      Id = It->second;
    } else if (Id != 0 && mOptions.Strings.Known && !mOptions.Strings.HasId(Id)) {
      Error(Ref.Loc, "unknown string id " + std::to_string(Id));
    }
    if (Ref.HasText && mOptions.HasTexts) {
      auto It = mOptions.Texts.find(Id);
      std::string Actual = It == mOptions.Texts.end() ? "" : It->second;
      if (It == mOptions.Texts.end() || Actual != Ref.Text) {
        Error(Ref.Loc, "string " + std::to_string(Id) + " is \"" + Actual + "\" in the English strings, not \"" +
                           Ref.Text + "\"");
      }
    }
    return Id;
  }

  uint16_t HelpOf(const STATEMENT &S) {
    if (S.Help.Given) {
      return StringId(S.Help);
    }
    if (S.Kind == STATEMENT::Subtitle || S.Kind == STATEMENT::Hidden) {
      return 0;
    }
    return StringId(mFormset.DefaultHelp);
  }

  void ResolveVarstores() {
    std::set<uint16_t> Ids;
    for (const auto &[Loc, Name] : mFormset.Varstores) {
      const VARSTORE_DECL *Found = nullptr;
      for (const VARSTORE_DECL &Decl : mDecls) {
        if (Decl.Name == Name) {
          Found = &Decl;
        }
      }
      if (Found == nullptr) {
        Error(Loc, "unknown varstore " + Name + " (not declared)");
        continue;
      }
      if (mVarstoreLocs.count(Name)) {
        Error(Loc, "varstore " + Name + " listed twice");
        continue;
      }
      if (!Ids.insert(Found->Id).second) {
        Error(Loc, "varstore id " + Hex(Found->Id) + " of " + Name + " is already used in this formset");
      }
      mVarstoreLocs[Name] = Loc;
      mUsedVarstores.push_back(Found);
    }
  }

  // Resolves a storage reference to (varstore id, offset, width); false after an error.
  bool ResolveStorage(const STORAGE_REF &Ref, QUESTION_INFO &Info) {
    const VARSTORE_DECL *Decl = nullptr;
    for (const VARSTORE_DECL *D : mUsedVarstores) {
      if (D->Name == Ref.Varstore) {
        Decl = D;
      }
    }
    if (Decl == nullptr) {
      bool Declared = std::any_of(mDecls.begin(), mDecls.end(), [&](const VARSTORE_DECL &D) { return D.Name == Ref.Varstore; });
      Error(Ref.Loc, Declared ? "varstore " + Ref.Varstore + " is not declared in this formset (add 'varstore " +
                                    Ref.Varstore + "')"
                              : "unknown varstore " + Ref.Varstore);
      return false;
    }
    uint32_t Offset = Ref.Offset, Width = Ref.Width;
    if (!Ref.Field.empty()) {
      auto It = std::find_if(Decl->Fields.begin(), Decl->Fields.end(),
                             [&](const FIELD_DECL &F) { return F.Name == Ref.Field; });
      if (It == Decl->Fields.end()) {
        Error(Ref.Loc, "unknown field " + Ref.Text);
        return false;
      }
      Offset = It->Offset;
      Width = It->Width;
    }
    if (Offset + Width > Decl->Size) {
      Error(Ref.Loc, "field " + Ref.Text + " lies beyond the varstore's size " + std::to_string(Decl->Size));
      return false;
    }
    Info.VarstoreId = Decl->Id;
    Info.Offset = Offset;
    Info.Width = Width;
    Info.HasStorage = true;
    return true;
  }

  // First pass: form ids, question ids and their storage.
  void Collect(const STATEMENT &S) {
    if (S.Kind == STATEMENT::Form) {
      if (!mForms.emplace(S.FormId, S.Loc).second) {
        const LOCATION &First = mForms[S.FormId];
        Error(S.Loc, "duplicate form id " + Hex(S.FormId) + FirstAt(First));
      }
    }
    bool IsQuestion = S.Kind == STATEMENT::Ref || S.Kind == STATEMENT::Action || S.Kind == STATEMENT::Checkbox ||
                      S.Kind == STATEMENT::OneOf || S.Kind == STATEMENT::Numeric || S.Kind == STATEMENT::Hidden ||
                      S.Kind == STATEMENT::Date || S.Kind == STATEMENT::Time;
    if (IsQuestion) {
      QUESTION_INFO Info;
      Info.Loc = S.Loc;
      if (S.HasStorage) {
        ResolveStorage(S.Storage, Info);
      }
      auto [It, Inserted] = mQuestions.emplace(S.QuestionId, Info);
      if (!Inserted) {
        Error(S.Loc, "duplicate question id " + Hex(S.QuestionId) + FirstAt(It->second.Loc));
      }
    }
    for (const STATEMENT &Child : S.Children) {
      Collect(Child);
    }
  }

  // Postfix; a chain a, b, c becomes a b OP c OP. Recursion only follows parentheses and 'not'.
  void EmitExprOps(const EXPR &E, bool &First, bool Scoped) {
    if (E.Kind == EXPR::And || E.Kind == EXPR::Or) {
      for (size_t I = 0; I < E.Operands.size(); I++) {
        EmitExprOps(E.Operands[I], First, Scoped);
        if (I > 0) {
          Op(E.Kind == EXPR::And ? EFI_IFR_AND_OP : EFI_IFR_OR_OP, Bytes{}, false, E.Loc);
        }
      }
      return;
    }
    for (const EXPR &Operand : E.Operands) {
      EmitExprOps(Operand, First, Scoped);
    }
    bool Scope = First && Scoped;
    First = false;
    Bytes P;
    switch (E.Kind) {
    case EXPR::EqIdVal: {
      uint32_t Qid = E.QuestionId;
      if (E.ByStorage) {
        Qid = QuestionStoring(E.Storage);
      } else if (!mQuestions.count(Qid)) {
        Error(E.Loc, "condition names question " + Hex(Qid) + ", which does not exist");
      }
      P.U16((uint16_t)Qid);
      P.U16((uint16_t)E.Value);
      Op(EFI_IFR_EQ_ID_VAL_OP, P, Scope, E.Loc);
      break;
    }
    case EXPR::True:
      Op(EFI_IFR_TRUE_OP, P, Scope, E.Loc);
      break;
    case EXPR::False:
      Op(EFI_IFR_FALSE_OP, P, Scope, E.Loc);
      break;
    case EXPR::Not:
      Op(EFI_IFR_NOT_OP, P, Scope, E.Loc);
      break;
    case EXPR::And:
    case EXPR::Or:
      break;  // above
    case EXPR::Equal:
      Op(EFI_IFR_EQUAL_OP, P, Scope, E.Loc);
      break;
    }
  }

  // The one question that stores exactly the referenced field.
  uint32_t QuestionStoring(const STORAGE_REF &Ref) {
    QUESTION_INFO Wanted;
    if (!ResolveStorage(Ref, Wanted)) {
      return 0;
    }
    std::vector<uint32_t> Matches;
    for (const auto &[Qid, Info] : mQuestions) {
      if (Info.HasStorage && Info.VarstoreId == Wanted.VarstoreId && Info.Offset == Wanted.Offset &&
          Info.Width == Wanted.Width) {
        Matches.push_back(Qid);
      }
    }
    if (Matches.size() != 1) {
      std::string Which;
      for (uint32_t Q : Matches) {
        Which += " " + Hex(Q);
      }
      Error(Ref.Loc, Matches.empty() ? "no question stores " + Ref.Text + "; name the question id"
                                     : "several questions store " + Ref.Text + " (" + Which.substr(1) +
                                           "); name the question id");
      return 0;
    }
    return Matches[0];
  }

  void EmitCondition(const CONDITION &Condition) {
    Op(Condition.OpCode, Bytes{}, true, Condition.Expression.Loc);
    // Only a single term is one opcode; anything else is scoped.
    bool Scoped = !Condition.Expression.Operands.empty();
    bool First = true;
    EmitExprOps(Condition.Expression, First, Scoped);
    if (Scoped) {
      End();
    }
  }

  void QuestionHeader(Bytes &P, const STATEMENT &S, uint16_t Prompt, uint16_t Help, const QUESTION_INFO *Info) {
    P.U16(Prompt);
    P.U16(Help);
    P.U16((uint16_t)S.QuestionId);
    if (Info != nullptr && Info->HasStorage) {
      P.U16(Info->VarstoreId);
      P.U16((uint16_t)Info->Offset);
    } else {
      P.U16(EFI_VARSTORE_ID_NONE);
      P.U16(EFI_VARSTORE_OFFSET_NONE);
    }
    P.U8(S.QuestionFlags);
  }

  static uint8_t SizeFlag(uint32_t Width) {
    return Width == 1 ? EFI_IFR_NUMERIC_SIZE_1
           : Width == 2 ? EFI_IFR_NUMERIC_SIZE_2
           : Width == 4 ? EFI_IFR_NUMERIC_SIZE_4
                        : EFI_IFR_NUMERIC_SIZE_8;
  }

  static uint8_t ValueType(uint32_t Width) {
    return Width == 1 ? EFI_IFR_TYPE_NUM_SIZE_8
           : Width == 2 ? EFI_IFR_TYPE_NUM_SIZE_16
           : Width == 4 ? EFI_IFR_TYPE_NUM_SIZE_32
                        : EFI_IFR_TYPE_NUM_SIZE_64;
  }

  static uint64_t MaxOf(uint32_t Width) { return Width >= 8 ? UINT64_MAX : ((1ULL << (8 * Width)) - 1); }

  void CheckFits(const LOCATION &Loc, const char *What, uint64_t Value, uint32_t Width) {
    if (Value > MaxOf(Width)) {
      Error(Loc, std::string(What) + " " + std::to_string(Value) + " does not fit in " + std::to_string(Width) +
                     " byte(s)");
    }
  }

  void DefaultOp(uint16_t StoreId, uint8_t Type, const Bytes &Value, const LOCATION &Loc) {
    Bytes P;
    P.U16(StoreId);
    P.U8(Type);
    P.Raw(Value.Data.data(), Value.Data.size());
    Op(EFI_IFR_DEFAULT_OP, P, false, Loc);
  }

  void Emit(const STATEMENT &S) {
    for (const CONDITION &Condition : S.Conditions) {
      EmitCondition(Condition);
    }
    EmitBody(S);
    for (size_t I = 0; I < S.Conditions.size(); I++) {
      End();
    }
  }

  void EmitBody(const STATEMENT &S) {
    const QUESTION_INFO *Info = nullptr;
    auto QIt = mQuestions.find(S.QuestionId);
    if (QIt != mQuestions.end()) {
      Info = &QIt->second;
    }
    Bytes P;
    switch (S.Kind) {
    case STATEMENT::Form:
      P.U16((uint16_t)S.FormId);
      P.U16(StringId(S.Title));
      Op(EFI_IFR_FORM_OP, P, true, S.Loc);
      for (const STATEMENT &Child : S.Children) {
        Emit(Child);
      }
      End();
      break;
    case STATEMENT::Block:
      for (const STATEMENT &Child : S.Children) {
        Emit(Child);
      }
      break;
    case STATEMENT::Subtitle:
      P.U16(StringId(S.Prompt));
      P.U16(HelpOf(S));
      P.U8((uint8_t)S.Flags);
      Op(EFI_IFR_SUBTITLE_OP, P, true, S.Loc);
      End();
      break;
    case STATEMENT::Text:
      P.U16(StringId(S.Prompt));
      P.U16(HelpOf(S));
      P.U16(StringId(S.TextTwo));
      Op(EFI_IFR_TEXT_OP, P, false, S.Loc);
      break;
    case STATEMENT::Label:
      GuidExtension(EFI_IFR_EXTEND_OP_LABEL, (uint16_t)S.LabelNumber);
      break;
    case STATEMENT::Ref:
      if (!mForms.count(S.TargetForm)) {
        Error(S.Loc, "ref " + Hex(S.QuestionId) + " targets form " + Hex(S.TargetForm) + ", which does not exist");
      }
      QuestionHeader(P, S, StringId(S.Prompt), HelpOf(S), nullptr);
      P.U16((uint16_t)S.TargetForm);
      if (S.HasTargetQuestion || S.HasTargetFormset || S.DevicePath.Given) {
        P.U16((uint16_t)S.TargetQuestion);
        if (S.HasTargetFormset || S.DevicePath.Given) {
          P.Raw(S.TargetFormset, 16);
          if (S.DevicePath.Given) {
            P.U16(StringId(S.DevicePath));
          }
        }
      }
      Op(EFI_IFR_REF_OP, P, false, S.Loc);
      break;
    case STATEMENT::Action:
      QuestionHeader(P, S, StringId(S.Prompt), HelpOf(S), nullptr);
      P.U16(StringId(S.Config));
      Op(EFI_IFR_ACTION_OP, P, true, S.Loc);
      End();
      break;
    case STATEMENT::Checkbox: {
      if (Info != nullptr && Info->HasStorage && Info->Width != 1) {
        Error(S.Loc, "a checkbox stores one byte; " + S.Storage.Text + " is " + std::to_string(Info->Width));
      }
      QuestionHeader(P, S, StringId(S.Prompt), HelpOf(S), Info);
      P.U8((uint8_t)((S.CheckboxDefault ? EFI_IFR_CHECKBOX_DEFAULT : 0) |
                     (S.CheckboxDefaultMfg ? EFI_IFR_CHECKBOX_DEFAULT_MFG : 0)));
      Op(EFI_IFR_CHECKBOX_OP, P, true, S.Loc);
      End();
      break;
    }
    case STATEMENT::OneOf:
    case STATEMENT::Numeric:
    case STATEMENT::Hidden: {
      uint32_t Width = Info != nullptr && Info->HasStorage ? Info->Width : 1;
      if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
        Error(S.Loc, S.Storage.Text + " is " + std::to_string(Width) + " bytes; a numeric or one-of stores 1, 2, 4 or 8");
        Width = 1;
      }
      bool IsOneOf = S.Kind == STATEMENT::OneOf;
      uint64_t Min = S.Min, Max = S.Max, Step = S.Step;
      if (S.Kind == STATEMENT::Hidden) {
        Min = 0;
        Max = MaxOf(Width);
        Step = 0;
      } else if (IsOneOf) {
        if (S.Options.empty()) {
          Error(S.Loc, "oneof " + Hex(S.QuestionId) + " has no options");
        }
        Min = UINT64_MAX;
        Max = 0;
        Step = 0;
        for (const OPTION &Option : S.Options) {
          Min = std::min(Min, Option.Value);
          Max = std::max(Max, Option.Value);
        }
        if (S.Options.empty()) {
          Min = 0;
        }
      } else {
        CheckFits(S.Loc, "min", Min, Width);
        CheckFits(S.Loc, "max", Max, Width);
        CheckFits(S.Loc, "step", Step, Width);
        if (Min > Max) {
          Error(S.Loc, "min is above max");
        } else if (Step > Max - Min) {
          Error(S.Loc, "step " + std::to_string(Step) + " is larger than the range " + std::to_string(Min) + ".." +
                           std::to_string(Max));
        }
      }
      uint16_t Prompt = S.Kind == STATEMENT::Hidden ? 0 : StringId(S.Prompt);
      QuestionHeader(P, S, Prompt, HelpOf(S), Info);
      P.U8((uint8_t)(S.Display | SizeFlag(Width)));
      P.UN(Min, Width);
      P.UN(Max, Width);
      P.UN(Step, Width);
      Op(IsOneOf ? EFI_IFR_ONE_OF_OP : EFI_IFR_NUMERIC_OP, P, true, S.Loc);
      for (const OPTION &Option : S.Options) {
        CheckFits(Option.Loc, "option value", Option.Value, Width);
        Bytes O;
        O.U16(StringId(Option.Text));
        O.U8((uint8_t)((Option.Default ? EFI_IFR_OPTION_DEFAULT : 0) |
                       (Option.DefaultMfg ? EFI_IFR_OPTION_DEFAULT_MFG : 0)));
        O.U8(ValueType(Width));
        O.UN(Option.Value, Width);
        Op(EFI_IFR_ONE_OF_OPTION_OP, O, false, Option.Loc);
      }
      const std::optional<uint64_t> *Defaults[2] = {&S.Default, &S.DefaultMfg};
      for (uint16_t Store = 0; Store < 2; Store++) {
        if (!*Defaults[Store]) {
          continue;
        }
        uint64_t Value = **Defaults[Store];
        CheckFits(S.Loc, "default", Value, Width);
        if (Value < Min || Value > Max) {
          Error(S.Loc, "default " + std::to_string(Value) + " lies outside min..max");
        }
        Bytes V;
        V.UN(Value, Width);
        DefaultOp(Store, ValueType(Width), V, S.Loc);
      }
      End();
      break;
    }
    case STATEMENT::Date:
    case STATEMENT::Time: {
      bool IsDate = S.Kind == STATEMENT::Date;
      if (Info != nullptr && Info->HasStorage && Info->Width != (IsDate ? 4u : 3u)) {
        Error(S.Loc, std::string(IsDate ? "a date stores 4 bytes" : "a time stores 3 bytes") + "; " +
                         S.Storage.Text + " is " + std::to_string(Info->Width));
      }
      QuestionHeader(P, S, StringId(S.Prompt), HelpOf(S), Info);
      P.U8((uint8_t)S.Flags);
      Op(IsDate ? EFI_IFR_DATE_OP : EFI_IFR_TIME_OP, P, true, S.Loc);
      if (S.HasDateTimeDefault) {
        Bytes V;
        if (IsDate) {
          V.U16(S.Year);
          V.U8(S.Month);
          V.U8(S.Day);
        } else {
          V.U8(S.Hour);
          V.U8(S.Minute);
          V.U8(S.Second);
        }
        DefaultOp(EFI_HII_DEFAULT_CLASS_STANDARD, IsDate ? EFI_IFR_TYPE_DATE : EFI_IFR_TYPE_TIME, V, S.Loc);
      }
      End();
      break;
    }
    }
  }

  const FORMSET &mFormset;
  const std::vector<VARSTORE_DECL> &mDecls;
  const COMPILE_OPTIONS &mOptions;
  std::vector<DIAGNOSTIC> &mErrors;
  std::vector<const VARSTORE_DECL *> mUsedVarstores;
  std::map<std::string, LOCATION> mVarstoreLocs;
  std::map<uint32_t, LOCATION> mForms;
  std::map<uint32_t, QUESTION_INFO> mQuestions;
  std::vector<uint8_t> mOut;
};

std::optional<std::string> ReadFromDisk(const std::string &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return std::nullopt;
  }
  std::stringstream Buffer;
  Buffer << Stream.rdbuf();
  return Buffer.str();
}

COMPILE_RESULT Run(const std::string &Path, const std::string &Text, const COMPILE_OPTIONS &Options, bool NeedFormset) {
  COMPILE_RESULT Result;
  COMPILE_OPTIONS Effective = Options;
  if (!Effective.Loader) {
    Effective.Loader = ReadFromDisk;
  }
  PARSER Parser(Effective, Result.Errors);
  Parser.LoadFile(Path, Text, 0);
  Parser.Parse();
  Result.Varstores = Parser.Varstores;
  if (!NeedFormset || Parser.Aborted) {
    return Result;
  }
  if (!Parser.Formset.Present) {
    Result.Errors.push_back({Path, 0, "the source holds no formset"});
    return Result;
  }
  Result.FormsetName = Parser.Formset.Name;
  ENCODER Encoder(Parser.Formset, Parser.Varstores, Effective, Result.Errors);
  Result.Package = Encoder.Encode();
  uint32_t Total = (uint32_t)(Result.Package.size() + 4);
  for (int I = 0; I < 4; I++) {
    Result.Array.push_back((uint8_t)(Total >> (8 * I)));
  }
  Result.Array.insert(Result.Array.end(), Result.Package.begin(), Result.Package.end());
  if (!Result.Errors.empty()) {
    Result.Package.clear();
    Result.Array.clear();
  }
  return Result;
}

}  // namespace

std::string DIAGNOSTIC::ToString() const { return File + ":" + std::to_string(Line) + ": error: " + Message; }

bool STRING_TABLE::HasId(uint16_t Id) const {
  for (const auto &[Name, Value] : Names) {
    if (Value == Id) {
      return true;
    }
  }
  return false;
}

bool ParseStringHeader(const std::string &Text, STRING_TABLE &Table, std::string &Error) {
  std::istringstream Stream(Text);
  std::string Line;
  int Number = 0;
  while (std::getline(Stream, Line)) {
    Number++;
    std::istringstream Words(Line);
    std::string Define, Name, Value;
    if (!(Words >> Define) || Define != "#define") {
      continue;
    }
    if (!(Words >> Name >> Value)) {
      continue;
    }
    uint64_t Id;
    if (!ParseUnsigned(Value, Id) || Id > 0xFFFF) {
      continue;  // other macros of the header
    }
    if (Table.Names.count(Name) && Table.Names[Name] != Id) {
      Error = "line " + std::to_string(Number) + ": " + Name + " defined twice";
      return false;
    }
    Table.Names[Name] = (uint16_t)Id;
  }
  Table.Known = true;
  return true;
}

COMPILE_RESULT CompileFormset(const std::string &Path, const std::string &Text, const COMPILE_OPTIONS &Options) {
  return Run(Path, Text, Options, true);
}

COMPILE_RESULT CompileDeclarations(const std::string &Path, const std::string &Text, const COMPILE_OPTIONS &Options) {
  return Run(Path, Text, Options, false);
}

std::string UpperSnake(const std::string &Name) {
  std::string Out;
  for (size_t I = 0; I < Name.size(); I++) {
    char C = Name[I];
    bool Upper = std::isupper((unsigned char)C);
    if (Upper && I > 0 && Name[I - 1] != '_') {
      bool PrevLower = std::islower((unsigned char)Name[I - 1]) || std::isdigit((unsigned char)Name[I - 1]);
      bool NextLower = I + 1 < Name.size() && std::islower((unsigned char)Name[I + 1]);
      bool PrevUpper = std::isupper((unsigned char)Name[I - 1]);
      if (PrevLower && !std::isdigit((unsigned char)Name[I - 1])) {
        Out += '_';
      } else if (PrevUpper && NextLower) {
        Out += '_';
      }
    }
    Out += (char)std::toupper((unsigned char)C);
  }
  return Out;
}

}  // namespace FormCompiler
