// String compiler: parsing, checking and package building (format in StringCompiler.h).
#include "StringCompiler.h"

#include "TextConversion.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace StringCompiler {
namespace {

enum class TOKEN_KIND { Number, Word, String, Flag, LParen, RParen, Comma, Newline };

struct TOKEN {
  TOKEN_KIND Kind;
  int Line;
  std::string Text;     // Number, Word, Flag (without '!')
  std::u16string Value;  // String
  uint32_t Number = 0;
};

const char *KindName(TOKEN_KIND Kind) {
  switch (Kind) {
    case TOKEN_KIND::Number: return "a number";
    case TOKEN_KIND::Word: return "a name";
    case TOKEN_KIND::String: return "a quoted text";
    case TOKEN_KIND::Flag: return "a flag";
    case TOKEN_KIND::LParen: return "'('";
    case TOKEN_KIND::RParen: return "')'";
    case TOKEN_KIND::Comma: return "','";
    case TOKEN_KIND::Newline: return "the end of the line";
  }
  return "?";
}

bool IsWordChar(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' || C == '-' ||
         C == '.';
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Splits a file into tokens; every error is reported, lexing continues on the next line.
class LEXER {
 public:
  LEXER(const std::string &Path, const std::string &Text, std::vector<DIAGNOSTIC> &Errors)
      : mPath(Path), mText(Text), mErrors(Errors) {}

  std::vector<TOKEN> Run() {
    std::vector<TOKEN> Tokens;
    int Line = 1;
    std::string Why;
    size_t I = TextConversion::ByteOrderMarkLength(mText, Why);
    if (I != 0) {
      Error(Line, Why);  // and read on after it, for the other errors
    }
    while (I < mText.size()) {
      const char C = mText[I];
      if (C == '\n') {
        Tokens.push_back({TOKEN_KIND::Newline, Line, "", u""});
        Line++;
        I++;
      } else if (C == ' ' || C == '\t' || C == '\r') {
        I++;
      } else if (C == '#') {
        while (I < mText.size() && mText[I] != '\n') I++;
      } else if (C == '(' || C == ')' || C == ',') {
        Tokens.push_back(
            {C == '(' ? TOKEN_KIND::LParen : C == ')' ? TOKEN_KIND::RParen : TOKEN_KIND::Comma, Line, "", u""});
        I++;
      } else if (C == '"') {
        // Kept even when malformed: the error is recorded, and the entry still parses.
        TOKEN Token{TOKEN_KIND::String, Line, "", u""};
        ReadString(I, Line, Token.Value);
        Tokens.push_back(Token);
      } else if (C == '!' || IsWordChar(C)) {
        size_t Start = C == '!' ? I + 1 : I;
        size_t End = Start;
        while (End < mText.size() && IsWordChar(mText[End])) End++;
        TOKEN Token{C == '!' ? TOKEN_KIND::Flag : TOKEN_KIND::Word, Line, mText.substr(Start, End - Start), u""};
        if (Token.Kind == TOKEN_KIND::Word && std::all_of(Token.Text.begin(), Token.Text.end(),
                                                          [](char D) { return D >= '0' && D <= '9'; })) {
          Token.Kind = TOKEN_KIND::Number;
          Token.Number = Token.Text.size() > 6 ? 0xFFFFFFFF : static_cast<uint32_t>(std::stoul(Token.Text));
        }
        if (Token.Text.empty()) {
          Error(Line, "'!' must be followed by a flag name");
        } else {
          Tokens.push_back(Token);
        }
        I = End;
      } else {
        const unsigned char U = static_cast<unsigned char>(C);
        char Buffer[64];
        std::snprintf(Buffer, sizeof(Buffer), U < 0x80 ? "unexpected character '%c'" : "unexpected byte 0x%02X", U);
        Error(Line, Buffer);
        SkipLine(I);
      }
    }
    Tokens.push_back({TOKEN_KIND::Newline, Line, "", u""});
    return Tokens;
  }

 private:
  void Error(int Line, const std::string &Message) { mErrors.push_back({mPath, Line, Message}); }

  void SkipLine(size_t &I) {
    while (I < mText.size() && mText[I] != '\n') I++;
  }

  // I is at the opening quote; on return it is past the closing quote (or at the line end).
  bool ReadString(size_t &I, int Line, std::u16string &Value) {
    size_t P = I + 1;
    std::string Raw;  // UTF-8 run between escapes
    bool Ok = true;
    auto Flush = [&]() {
      std::u16string Part;
      std::string Why;
      if (!TextConversion::Utf8ToUcs2(Raw, Part, Why)) {
        Error(Line, Why);
        Ok = false;
      }
      Value += Part;
      Raw.clear();
    };
    while (true) {
      if (P >= mText.size() || mText[P] == '\n') {
        Error(Line, "unterminated quoted text");
        I = P;
        return false;
      }
      const char C = mText[P];
      if (C == '"') {
        P++;
        break;
      }
      if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) {
        Error(Line, "control character in quoted text (write it as an escape)");
        Ok = false;
        P++;
        continue;
      }
      if (C != '\\') {
        Raw.push_back(C);
        P++;
        continue;
      }
      Flush();
      const char E = P + 1 < mText.size() ? mText[P + 1] : '\0';
      P += 2;
      switch (E) {
        case 'r': Value.push_back(u'\r'); break;
        case 'n': Value.push_back(u'\n'); break;
        case 't': Value.push_back(u'\t'); break;
        case '"': Value.push_back(u'"'); break;
        case '\\': Value.push_back(u'\\'); break;
        case 'u': {
          uint32_t Code = 0;
          bool Good = P + 4 <= mText.size();
          for (size_t K = 0; Good && K < 4; K++) {
            const int D = HexDigit(mText[P + K]);
            Good = D >= 0;
            Code = Code * 16 + static_cast<uint32_t>(D < 0 ? 0 : D);
          }
          if (!Good) {
            Error(Line, "bad escape: \\u needs four hexadecimal digits");
            Ok = false;
          } else if (Code == 0) {
            Error(Line, "bad escape: \\u0000 would end the string");
            Ok = false;
          } else if (Code >= 0xD800 && Code <= 0xDFFF) {
            Error(Line, "bad escape: \\u" + mText.substr(P, 4) + " is a surrogate, outside UCS-2");
            Ok = false;
          } else {
            Value.push_back(static_cast<char16_t>(Code));
          }
          if (Good) P += 4;
          break;
        }
        default: {
          std::string Shown = E == '\0' || E == '\n' ? std::string("at the line end") : std::string("\\") + E;
          Error(Line, "bad escape " + Shown + " (use \\r \\n \\t \\\" \\\\ or \\uXXXX)");
          Ok = false;
          if (E == '\n') P--;
        }
      }
    }
    Flush();
    I = P;
    return Ok;
  }

  const std::string &mPath;
  const std::string &mText;
  std::vector<DIAGNOSTIC> &mErrors;
};

// Token cursor with error recovery to the next line.
class CURSOR {
 public:
  CURSOR(const std::string &Path, std::vector<TOKEN> Tokens, std::vector<DIAGNOSTIC> &Errors)
      : mPath(Path), mTokens(std::move(Tokens)), mErrors(Errors) {}
  const TOKEN &Peek() const { return mTokens[mAt]; }
  bool AtEnd() const { return mAt + 1 >= mTokens.size(); }
  const TOKEN &Take() { return mTokens[mAt < mTokens.size() - 1 ? mAt++ : mAt]; }
  bool Is(TOKEN_KIND Kind) const { return Peek().Kind == Kind; }
  bool Expect(TOKEN_KIND Kind, const std::string &What) {
    if (Is(Kind)) return true;
    Error(Peek().Line, "expected " + What + ", found " + KindName(Peek().Kind));
    return false;
  }
  void Error(int Line, const std::string &Message) { mErrors.push_back({mPath, Line, Message}); }
  void SkipNewlines() {
    while (!AtEnd() && Is(TOKEN_KIND::Newline)) mAt++;
  }
  void SkipLine() {
    while (!AtEnd() && !Is(TOKEN_KIND::Newline)) mAt++;
  }
  // Skips to the next token that starts a line and is a number (an entry).
  void SkipToEntry() {
    while (!AtEnd()) {
      if (Is(TOKEN_KIND::Newline)) {
        mAt++;
        if (Is(TOKEN_KIND::Number)) return;
      } else {
        mAt++;
      }
    }
  }

 private:
  std::string mPath;
  std::vector<TOKEN> mTokens;
  std::vector<DIAGNOSTIC> &mErrors;
  size_t mAt = 0;
};

bool ValidSymbol(const std::string &S) {
  if (S.size() < 5 || S.compare(0, 4, "STR_") != 0) return false;
  return std::all_of(S.begin(), S.end(), [](char C) { return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_'; });
}

// Reads "(ID,COUNT)" at the cursor.
bool ParseRun(CURSOR &Cursor, HiiPackage::SKIP_RUN &Run) {
  const int Line = Cursor.Peek().Line;
  Cursor.Take();  // '('
  if (!Cursor.Expect(TOKEN_KIND::Number, "a first id")) return false;
  const uint32_t First = Cursor.Take().Number;
  if (!Cursor.Expect(TOKEN_KIND::Comma, "','")) return false;
  Cursor.Take();
  if (!Cursor.Expect(TOKEN_KIND::Number, "a count")) return false;
  const uint32_t Count = Cursor.Take().Number;
  if (!Cursor.Expect(TOKEN_KIND::RParen, "')'")) return false;
  Cursor.Take();
  if (First == 0 || Count == 0 || First + Count - 1 > 0xFFFF) {
    Cursor.Error(Line, "bad id run (" + std::to_string(First) + "," + std::to_string(Count) + ")");
    return false;
  }
  Run = {static_cast<uint16_t>(First), static_cast<uint16_t>(Count)};
  return true;
}

std::string RunText(const HiiPackage::SKIP_RUN &Run) {
  return "(" + std::to_string(Run.FirstId) + "," + std::to_string(Run.Count) + ")";
}

void Put16(std::vector<uint8_t> &Out, uint16_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}

void Put32(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  for (int K = 0; K < 4; K++) Out[At + K] = static_cast<uint8_t>(V >> (8 * K));
}

}  // namespace

std::string DIAGNOSTIC::ToString() const { return File + ":" + std::to_string(Line) + ": error: " + Message; }

bool LANGUAGE::Omits(uint16_t Id) const {
  for (const auto &Run : Omitted) {
    if (Id >= Run.FirstId && Id - Run.FirstId < Run.Count) return true;
  }
  return false;
}

uint32_t LANGUAGE::StoredCount(uint16_t FirstId, uint16_t LastId) const {
  uint32_t Count = static_cast<uint32_t>(LastId - FirstId + 1);
  for (const auto &Run : Omitted) Count -= Run.Count;
  return Count;
}

bool ParseLanguageTable(const std::string &Path, const std::string &Text, LANGUAGE_TABLE &Table,
                        std::vector<DIAGNOSTIC> &Errors) {
  const size_t ErrorsBefore = Errors.size();
  Table = LANGUAGE_TABLE();
  Table.Path = Path;
  LEXER Lexer(Path, Text, Errors);
  CURSOR Cursor(Path, Lexer.Run(), Errors);
  std::map<std::string, std::vector<HiiPackage::SKIP_RUN>> Sets;
  int IdsLine = 0;
  while (true) {
    Cursor.SkipNewlines();
    if (Cursor.AtEnd()) break;
    const TOKEN Directive = Cursor.Take();
    const int Line = Directive.Line;
    bool Ok = true;
    if (Directive.Kind == TOKEN_KIND::Word && Directive.Text == "ids") {
      Ok = Cursor.Expect(TOKEN_KIND::Number, "the first id");
      const uint32_t First = Ok ? Cursor.Take().Number : 0;
      Ok = Ok && Cursor.Expect(TOKEN_KIND::Number, "the last id");
      const uint32_t Last = Ok ? Cursor.Take().Number : 0;
      if (Ok && (First != 1 || Last < First || Last > 0xFFFF)) {
        Cursor.Error(Line, "ids must run from 1 to at most 65535");
        Ok = false;
      }
      if (Ok && IdsLine != 0) {
        Cursor.Error(Line, "second 'ids' directive (first at line " + std::to_string(IdsLine) + ")");
        Ok = false;
      }
      if (Ok) {
        Table.FirstId = static_cast<uint16_t>(First);
        Table.LastId = static_cast<uint16_t>(Last);
        IdsLine = Line;
      }
    } else if (Directive.Kind == TOKEN_KIND::Word && (Directive.Text == "set" || Directive.Text == "language")) {
      const bool IsSet = Directive.Text == "set";
      Ok = Cursor.Expect(TOKEN_KIND::Word, IsSet ? "a set name" : "a language code");
      const std::string Name = Ok ? Cursor.Take().Text : "";
      LANGUAGE Language;
      Language.Code = Name;
      Language.Line = Line;
      if (Ok && !IsSet) {
        Ok = Cursor.Expect(TOKEN_KIND::String, "the language's own name in quotes");
        if (Ok) Language.OwnName = Cursor.Take().Value;
      }
      std::vector<HiiPackage::SKIP_RUN> Runs;
      while (Ok && !Cursor.Is(TOKEN_KIND::Newline)) {
        if (Cursor.Is(TOKEN_KIND::LParen)) {
          HiiPackage::SKIP_RUN Run;
          Ok = ParseRun(Cursor, Run);
          if (Ok) Runs.push_back(Run);
        } else if (Cursor.Is(TOKEN_KIND::Word)) {
          const TOKEN &Ref = Cursor.Take();
          auto Found = Sets.find(Ref.Text);
          if (Found == Sets.end()) {
            Cursor.Error(Ref.Line, "unknown set '" + Ref.Text + "'");
            Ok = false;
          } else {
            Runs.insert(Runs.end(), Found->second.begin(), Found->second.end());
          }
        } else {
          Cursor.Error(Cursor.Peek().Line, std::string("expected a set name or (ID,COUNT), found ") +
                                               KindName(Cursor.Peek().Kind));
          Ok = false;
        }
      }
      if (Ok && IsSet) {
        if (Sets.count(Name)) {
          Cursor.Error(Line, "set '" + Name + "' defined twice");
          Ok = false;
        } else {
          Sets[Name] = Runs;
        }
      } else if (Ok) {
        std::sort(Runs.begin(), Runs.end(),
                  [](const auto &A, const auto &B) { return A.FirstId < B.FirstId; });
        for (size_t K = 0; Ok && K < Runs.size(); K++) {
          if (!Language.Omitted.empty()) {
            auto &Last = Language.Omitted.back();
            const uint32_t LastEnd = static_cast<uint32_t>(Last.FirstId) + Last.Count;
            if (Runs[K].FirstId < LastEnd) {
              Cursor.Error(Line, "omitted run " + RunText(Runs[K]) + " overlaps " + RunText(Last));
              Ok = false;
              break;
            }
            if (Runs[K].FirstId == LastEnd) {
              Last.Count = static_cast<uint16_t>(Last.Count + Runs[K].Count);
              continue;
            }
          }
          Language.Omitted.push_back(Runs[K]);
        }
        const bool Printable = !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) {
          return C > 0x20 && C < 0x7F;
        });
        if (Ok && !Printable) {
          Cursor.Error(Line, "bad language code '" + Name + "'");
          Ok = false;
        }
        for (const auto &Other : Table.Languages) {
          if (Ok && Other.Code == Name) {
            Cursor.Error(Line, "language " + Name + " listed twice (first at line " + std::to_string(Other.Line) + ")");
            Ok = false;
          }
        }
        if (Ok) Table.Languages.push_back(Language);
      }
    } else {
      Cursor.Error(Line, "unknown directive (expected 'ids', 'set' or 'language')");
      Ok = false;
    }
    if (Ok && !Cursor.Is(TOKEN_KIND::Newline)) {
      Cursor.Error(Cursor.Peek().Line, "unexpected text after the directive");
    }
    Cursor.SkipLine();
  }
  if (Errors.size() == ErrorsBefore) {
    if (IdsLine == 0) {
      Errors.push_back({Path, 1, "no 'ids FIRST LAST' directive"});
    } else if (Table.Languages.empty()) {
      Errors.push_back({Path, IdsLine, "no languages"});
    } else {
      for (const auto &Language : Table.Languages) {
        for (const auto &Run : Language.Omitted) {
          if (static_cast<uint32_t>(Run.FirstId) + Run.Count - 1 > Table.LastId) {
            Errors.push_back({Path, Language.Line, "omitted run " + RunText(Run) + " lies beyond id " +
                                                       std::to_string(Table.LastId)});
          }
        }
        if (Language.Omits(1)) {
          Errors.push_back({Path, Language.Line, "string 1 (the language's own name) cannot be omitted"});
        }
      }
      if (!Table.Languages[0].Omitted.empty()) {
        Errors.push_back({Path, Table.Languages[0].Line, "the first language is the reference and must store every id"});
      }
    }
  }
  return Errors.size() == ErrorsBefore;
}

bool ParseStringFile(const std::string &Path, const std::string &Text, STRING_FILE &File,
                     std::vector<DIAGNOSTIC> &Errors) {
  const size_t ErrorsBefore = Errors.size();
  File = STRING_FILE();
  File.Path = Path;
  LEXER Lexer(Path, Text, Errors);
  CURSOR Cursor(Path, Lexer.Run(), Errors);
  while (true) {
    Cursor.SkipNewlines();
    if (Cursor.AtEnd()) break;
    STRING_ENTRY Entry;
    Entry.Line = Cursor.Peek().Line;
    bool Ok = Cursor.Expect(TOKEN_KIND::Number, "a string id");
    if (Ok) {
      const uint32_t Id = Cursor.Take().Number;
      if (Id == 0 || Id > 0xFFFF) {
        Cursor.Error(Entry.Line, "string id " + std::to_string(Id) + " out of range");
        Ok = false;
      }
      Entry.Id = static_cast<uint16_t>(Id);
    }
    Ok = Ok && Cursor.Expect(TOKEN_KIND::Word, "a symbol (STR_...)");
    if (Ok) {
      Entry.Symbol = Cursor.Take().Text;
      if (!ValidSymbol(Entry.Symbol)) {
        Cursor.Error(Entry.Line, "bad symbol '" + Entry.Symbol + "' (STR_ followed by A-Z, 0-9, _)");
        Ok = false;
      }
    }
    if (Ok) Cursor.SkipNewlines();
    Ok = Ok && Cursor.Expect(TOKEN_KIND::String, "the quoted text");
    while (Ok) {
      Cursor.SkipNewlines();
      if (!Cursor.Is(TOKEN_KIND::String)) break;
      Entry.Text += Cursor.Take().Value;
    }
    while (Ok && Cursor.Is(TOKEN_KIND::Flag)) {
      const TOKEN &Flag = Cursor.Take();
      if (Flag.Text == "untranslated") {
        Entry.Untranslated = true;
      } else if (Flag.Text == "invariant") {
        Entry.Invariant = true;
      } else {
        Cursor.Error(Flag.Line, "unknown flag !" + Flag.Text);
        Ok = false;
      }
    }
    if (Ok && !Cursor.Is(TOKEN_KIND::Newline) && !Cursor.Is(TOKEN_KIND::Number)) {
      Cursor.Error(Cursor.Peek().Line, std::string("unexpected ") + KindName(Cursor.Peek().Kind) + " after the entry");
      Ok = false;
    }
    if (Ok) {
      File.Entries.push_back(std::move(Entry));
    } else {
      Cursor.SkipToEntry();
    }
  }
  return Errors.size() == ErrorsBefore;
}

bool CheckStringFile(const LANGUAGE_TABLE &Table, const LANGUAGE &Language, const STRING_FILE &File,
                     const STRING_FILE *Reference, std::vector<DIAGNOSTIC> &Errors) {
  const size_t ErrorsBefore = Errors.size();
  auto Error = [&](int Line, const std::string &Message) { Errors.push_back({File.Path, Line, Message}); };
  std::map<uint16_t, const STRING_ENTRY *> ById;
  std::map<std::string, const STRING_ENTRY *> BySymbol;
  std::map<uint16_t, const STRING_ENTRY *> ReferenceById;
  if (Reference != nullptr) {
    for (const auto &Entry : Reference->Entries) ReferenceById.emplace(Entry.Id, &Entry);
  }
  for (const auto &Entry : File.Entries) {
    if (Entry.Id < Table.FirstId || Entry.Id > Table.LastId) {
      Error(Entry.Line, "unknown string id " + std::to_string(Entry.Id) + " (ids run from " +
                            std::to_string(Table.FirstId) + " to " + std::to_string(Table.LastId) + ")");
      continue;
    }
    auto [IdAt, NewId] = ById.emplace(Entry.Id, &Entry);
    if (!NewId) {
      Error(Entry.Line, "duplicate string id " + std::to_string(Entry.Id) + " (first at line " +
                            std::to_string(IdAt->second->Line) + ")");
      continue;
    }
    auto [SymbolAt, NewSymbol] = BySymbol.emplace(Entry.Symbol, &Entry);
    if (!NewSymbol) {
      Error(Entry.Line, "duplicate symbol " + Entry.Symbol + " (first at line " +
                            std::to_string(SymbolAt->second->Line) + ")");
    }
    if (Language.Omits(Entry.Id)) {
      Error(Entry.Line, "string " + std::to_string(Entry.Id) + " is omitted by " + Language.Code + " but stored here");
    }
    if (Reference == nullptr) {
      if (Entry.Untranslated) {
        Error(Entry.Line, "the reference language cannot be marked !untranslated");
      }
    } else {
      if (Entry.Invariant) {
        Error(Entry.Line, "!invariant belongs on the reference language's entry");
      }
      auto Found = ReferenceById.find(Entry.Id);
      if (Found != ReferenceById.end() && Found->second->Symbol != Entry.Symbol) {
        Error(Entry.Line, "string " + std::to_string(Entry.Id) + " is " + Entry.Symbol + " here but " +
                              Found->second->Symbol + " in " + Reference->Path);
      }
      if (Found != ReferenceById.end() && Found->second->Invariant &&
          (Entry.Text != Found->second->Text || Entry.Untranslated)) {
        Error(Entry.Line, "string " + std::to_string(Entry.Id) + " is !invariant in " + Reference->Path +
                              ": it must read the same, unmarked");
      }
    }
    if (Entry.Id == 1 && Entry.Text != Language.OwnName) {
      Error(Entry.Line, "string 1 must be the language's own name \"" + TextConversion::Utf8FromUcs2Lossy(Language.OwnName) +
                            "\" from " + Table.Path);
    }
  }
  // Missing ids are reported at the entry they should precede.
  for (uint32_t Id = Table.FirstId; Id <= Table.LastId; Id++) {
    const uint16_t Id16 = static_cast<uint16_t>(Id);
    if (Language.Omits(Id16) || ById.count(Id16)) continue;
    int Line = 1;
    for (const auto &Entry : File.Entries) {
      Line = Entry.Line;
      if (Entry.Id > Id) break;
    }
    std::string Symbol;
    auto Found = ReferenceById.find(Id16);
    if (Found != ReferenceById.end()) Symbol = " (" + Found->second->Symbol + ")";
    Error(Line, "string " + std::to_string(Id) + Symbol + " is missing: " + Language.Code + " stores it");
  }
  return Errors.size() == ErrorsBefore;
}

std::vector<uint8_t> BuildStringPackage(const LANGUAGE_TABLE &Table, const LANGUAGE &Language,
                                        const STRING_FILE &File) {
  std::map<uint16_t, const std::u16string *> Texts;
  for (const auto &Entry : File.Entries) Texts[Entry.Id] = &Entry.Text;
  std::vector<uint8_t> Out(12, 0);  // Header, HdrSize, StringInfoOffset: patched below
  Out.resize(Out.size() + 32, 0);  // LanguageWindow
  Put16(Out, 1);                   // LanguageName: string 1
  Out.insert(Out.end(), Language.Code.begin(), Language.Code.end());
  Out.push_back(0);
  const uint32_t HdrSize = static_cast<uint32_t>(Out.size());
  uint32_t Id = Table.FirstId;
  for (const auto &Run : Language.Omitted) {
    for (; Id < Run.FirstId; Id++) {
      Out.push_back(0x14);  // SIBT_STRING_UCS2
      for (char16_t C : *Texts.at(static_cast<uint16_t>(Id))) Put16(Out, C);
      Put16(Out, 0);
    }
    Out.push_back(0x21);  // SIBT_SKIP2
    Put16(Out, Run.Count);
    Id += Run.Count;
  }
  for (; Id <= Table.LastId; Id++) {
    Out.push_back(0x14);
    for (char16_t C : *Texts.at(static_cast<uint16_t>(Id))) Put16(Out, C);
    Put16(Out, 0);
  }
  Out.push_back(0x00);  // SIBT_END
  Put32(Out, 0, static_cast<uint32_t>(Out.size()) | (0x04u << 24));
  Put32(Out, 4, HdrSize);
  Put32(Out, 8, HdrSize);
  return Out;
}

COMPILE_RESULT Compile(const std::string &TablePath, const std::string &StringsDir, const FILE_LOADER &Loader) {
  COMPILE_RESULT Result;
  auto TableText = Loader(TablePath);
  if (!TableText) {
    Result.Errors.push_back({TablePath, 0, "cannot read the language table"});
    return Result;
  }
  LANGUAGE_TABLE Table;
  if (!ParseLanguageTable(TablePath, *TableText, Table, Result.Errors)) return Result;
  std::vector<STRING_FILE> Files(Table.Languages.size());
  for (size_t K = 0; K < Table.Languages.size(); K++) {
    const std::string Path = StringsDir + "/" + Table.Languages[K].Code + ".str";
    auto Text = Loader(Path);
    if (!Text) {
      Result.Errors.push_back({TablePath, Table.Languages[K].Line, "cannot read the string file " + Path});
      continue;
    }
    ParseStringFile(Path, *Text, Files[K], Result.Errors);
  }
  if (!Result.Errors.empty()) return Result;
  for (size_t K = 0; K < Table.Languages.size(); K++) {
    CheckStringFile(Table, Table.Languages[K], Files[K], K == 0 ? nullptr : &Files[0], Result.Errors);
  }
  if (!Result.Errors.empty()) return Result;
  Result.Array.resize(4, 0);
  for (size_t K = 0; K < Table.Languages.size(); K++) {
    std::vector<uint8_t> Package = BuildStringPackage(Table, Table.Languages[K], Files[K]);
    if (Package.size() > 0xFFFFFF) {
      Result.Errors.push_back({TablePath, Table.Languages[K].Line, "package exceeds the 24-bit package length"});
      return Result;
    }
    LANGUAGE_REPORT Report{Table.Languages[K].Code, Table.Languages[K].StoredCount(Table.FirstId, Table.LastId), 0,
                           static_cast<uint32_t>(Package.size())};
    for (const auto &Entry : Files[K].Entries) Report.Untranslated += Entry.Untranslated ? 1 : 0;
    Result.Report.push_back(Report);
    Result.Array.insert(Result.Array.end(), Package.begin(), Package.end());
  }
  Put32(Result.Array, 0, static_cast<uint32_t>(Result.Array.size()));
  Result.Reference = std::move(Files[0]);
  Result.Success = true;
  return Result;
}

std::string GenerateSource(const std::vector<uint8_t> &Array, const std::string &Symbol, const std::string &HeaderName) {
  std::string Out;
  Out.reserve(Array.size() * 3 + 256);
  Out += "// Generated by the string compiler; do not edit. " + std::to_string(Array.size()) + " bytes.\n";
  Out += "#include \"" + HeaderName + "\"\n\n";
  // One string literal in chunks: much faster to compile than a brace list. The literal's
  // implicit NUL adds one byte after the array's own length.
  Out += "extern \"C\" const UINT8 " + Symbol + "[] =\n";
  size_t Column = 0;
  Out += "  \"";
  for (size_t K = 0; K < Array.size(); K++) {
    const uint8_t B = Array[K];
    if (B >= 0x20 && B < 0x7F && B != '"' && B != '\\' && B != '?') {
      Out.push_back(static_cast<char>(B));
      Column += 1;
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof(Buffer), "\\%03o", B);
      Out += Buffer;
      Column += 4;
    }
    if (Column >= 96 && K + 1 < Array.size()) {
      Out += "\"\n  \"";
      Column = 0;
    }
  }
  Out += "\";\n";
  return Out;
}

std::string GenerateHeader(const STRING_FILE &Reference, const std::string &Symbol) {
  const size_t Slash = Reference.Path.find_last_of('/');
  const std::string Name = Slash == std::string::npos ? Reference.Path : Reference.Path.substr(Slash + 1);
  std::string Out = "// Generated by the string compiler from " + Name + "; do not edit.\n";
  Out += "#pragma once\n#include <Uefi/UefiBaseType.h>\n\n";
  Out += "// String-package array: UINT32 total length, then the string packages.\n";
  Out += "extern \"C\" const UINT8 " + Symbol + "[];\n\n";
  std::vector<const STRING_ENTRY *> Sorted;
  for (const auto &Entry : Reference.Entries) Sorted.push_back(&Entry);
  std::sort(Sorted.begin(), Sorted.end(), [](auto *A, auto *B) { return A->Id < B->Id; });
  for (const auto *Entry : Sorted) {
    Out += "#define " + Entry->Symbol + " " + std::to_string(Entry->Id) + "\n";
  }
  return Out;
}

}  // namespace StringCompiler
