// The model of a formset as a form browser sees it, built from a parsed form package: forms,
// statements, questions with their storage (varstore, offset, width), options, defaults per
// default store, varstores (kind, name, GUID, size), labels and condition scopes. Host C++ only;
// shared by the emulator's browser, tools and tests.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "IfrLib.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FormsetModel {

enum class STATEMENT_KIND { Subtitle, Text, Ref, Action, Checkbox, OneOf, Numeric, Date, Time };
const char *StatementKindName(STATEMENT_KIND Kind);  // "subtitle", "oneof", ...

enum class CONDITION_KIND { SuppressIf, GrayOutIf, DisableIf };

// One conditional scope: its kind and its postfix expression (the END opcodes of the
// expression's own scopes left out).
struct CONDITION {
  CONDITION_KIND Kind;
  std::vector<IfrLib::IFR_OPCODE> Expression;
};

struct OPTION {
  EFI_STRING_ID Text = 0;
  UINT8 Flags = 0;
  UINT8 Type = 0;
  UINT64 Value = 0;
};

struct STATEMENT {
  STATEMENT_KIND Kind = STATEMENT_KIND::Subtitle;
  EFI_FORM_ID FormId = 0;
  size_t OpcodeIndex = 0;           // in the formset's package
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  EFI_STRING_ID TextTwo = 0;        // text
  EFI_FORM_ID RefFormId = 0;        // ref
  bool IsQuestion = false;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;   // 0: no storage
  UINT16 VarOffset = 0xFFFF;
  UINT8 Width = 0;                  // bytes of the stored value (checkbox 1, date 4, time 3)
  UINT8 QuestionFlags = 0;
  UINT8 Flags = 0;                  // the kind's own flags (checkbox, one-of/numeric, date/time)
  UINT64 Minimum = 0, Maximum = 0, Step = 0;
  std::vector<OPTION> Options;
  std::map<UINT16, UINT64> Defaults;  // by default store id
  std::vector<size_t> Conditions;     // indices into FORMSET::Conditions, outermost first

  bool IsCallback() const { return IsQuestion && (QuestionFlags & EFI_IFR_FLAG_CALLBACK) != 0; }
  // The EFI_IFR_TYPE_* of the question's value, as Callback receives it.
  UINT8 ValueType() const;
};

struct LABEL {
  UINT16 Number;
  size_t Position;  // statements of the form before it
};

struct FORM {
  EFI_FORM_ID FormId = 0;
  EFI_STRING_ID Title = 0;
  std::vector<size_t> Statements;  // indices into FORMSET::Statements, in order
  std::vector<size_t> Conditions;  // formset-level conditions around the form, outermost first
  std::vector<LABEL> Labels;
};

enum class VARSTORE_KIND { Buffer, EfiVariable };

struct VARSTORE {
  VARSTORE_KIND Kind = VARSTORE_KIND::Buffer;
  EFI_VARSTORE_ID VarStoreId = 0;
  EFI_GUID Guid{};
  UINT16 Size = 0;
  UINT32 Attributes = 0;  // EFI variable varstores
  std::string Name;       // ASCII, as declared
};

struct FORMSET {
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_GUID PackageListGuid{};
  EFI_GUID Guid{};
  EFI_STRING_ID Title = 0;
  EFI_STRING_ID Help = 0;
  std::vector<EFI_GUID> ClassGuids;
  std::optional<UINT16> Class, SubClass;
  std::vector<UINT16> DefaultStores;
  std::vector<VARSTORE> Varstores;
  std::vector<FORM> Forms;
  std::vector<STATEMENT> Statements;
  std::vector<CONDITION> Conditions;
  std::map<EFI_QUESTION_ID, size_t> Questions;  // question id -> statement index
  IfrLib::IFR_PACKAGE Package;

  const FORM *FindForm(EFI_FORM_ID FormId) const;
  const VARSTORE *FindVarstore(EFI_VARSTORE_ID VarStoreId) const;
  const VARSTORE *FindVarstore(const std::string &Name) const;
  const VARSTORE *FindVarstore(const EFI_GUID &Guid, const std::string &Name) const;
  const STATEMENT *FindQuestion(EFI_QUESTION_ID QuestionId) const;
};

// Builds the formsets of one parsed form package (normally one). FALSE with Error when a
// formset is malformed (a question id used twice, a varstore declared twice, an expression
// without an operand).
bool BuildFormsets(const IfrLib::IFR_PACKAGE &Package, std::vector<FORMSET> &Formsets, std::string &Error);

}  // namespace FormsetModel
