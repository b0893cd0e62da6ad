// The emulator's form browser engine: formsets read from the HII database, question values
// read from their varstores through a value source, conditions, defaults, and forms rendered
// as text. Host C++ only.
//
// Typical test:
//   auto Boot = Machine->StartBoot();
//   Boot->RunImage("SetupPages");
//   EMU_FORM_BROWSER &Browser = *EmuFormBrowser(*Boot);
//   std::string Text = Browser.RenderForm("Main", 0x000A);
//   EXPECT_EQ(Browser.StatementState("Main", 0x000A, "Lock BIOS Version"), EMU_STATEMENT_STATE::Shown);
//   Browser.SetVariableBytes("Main", "DZ_KeelStartSetup", 2, 1);   // writes the variable, reloads
//   EXPECT_EQ(Browser.StatementState("Main", 0x000A, EFI_QUESTION_ID{0x0015}), EMU_STATEMENT_STATE::Grayed);
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/Protocol/HiiString.h>

#include "IfrLib.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EMU_BOOT;

// ---------------------------------------------------------------------------------------------
// Model of a formset, built from its form package.

enum class EMU_STATEMENT_KIND { Subtitle, Text, Ref, Action, Checkbox, OneOf, Numeric, Date, Time };
const char *EmuStatementKindName(EMU_STATEMENT_KIND Kind);  // "subtitle", "oneof", ...

enum class EMU_CONDITION_KIND { SuppressIf, GrayOutIf, DisableIf };

// One conditional scope: its kind and its postfix expression (the END opcodes of the
// expression's own scopes left out).
struct EMU_BROWSER_CONDITION {
  EMU_CONDITION_KIND Kind;
  std::vector<IfrLib::IFR_OPCODE> Expression;
};

struct EMU_BROWSER_OPTION {
  EFI_STRING_ID Text = 0;
  UINT8 Flags = 0;
  UINT8 Type = 0;
  UINT64 Value = 0;
};

struct EMU_BROWSER_STATEMENT {
  EMU_STATEMENT_KIND Kind = EMU_STATEMENT_KIND::Subtitle;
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
  std::vector<EMU_BROWSER_OPTION> Options;
  std::map<UINT16, UINT64> Defaults;  // by default store id
  std::vector<size_t> Conditions;     // indices into EMU_BROWSER_FORMSET::Conditions, outermost first
};

struct EMU_BROWSER_LABEL {
  UINT16 Number;
  size_t Position;  // statements of the form before it
};

struct EMU_BROWSER_FORM {
  EFI_FORM_ID FormId = 0;
  EFI_STRING_ID Title = 0;
  std::vector<size_t> Statements;  // indices into EMU_BROWSER_FORMSET::Statements, in order
  std::vector<size_t> Conditions;  // formset-level conditions around the form, outermost first
  std::vector<EMU_BROWSER_LABEL> Labels;
};

struct EMU_BROWSER_VARSTORE {
  EFI_VARSTORE_ID VarStoreId = 0;
  EFI_GUID Guid{};
  UINT16 Size = 0;
  std::string Name;  // ASCII, as declared
};

struct EMU_BROWSER_FORMSET {
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_GUID PackageListGuid{};
  EFI_GUID Guid{};
  EFI_STRING_ID Title = 0;
  EFI_STRING_ID Help = 0;
  std::vector<EFI_GUID> ClassGuids;
  std::optional<UINT16> Class, SubClass;
  std::vector<UINT16> DefaultStores;
  std::vector<EMU_BROWSER_VARSTORE> Varstores;
  std::vector<EMU_BROWSER_FORM> Forms;
  std::vector<EMU_BROWSER_STATEMENT> Statements;
  std::vector<EMU_BROWSER_CONDITION> Conditions;
  std::map<EFI_QUESTION_ID, size_t> Questions;  // question id -> statement index
  IfrLib::IFR_PACKAGE Package;

  const EMU_BROWSER_FORM *FindForm(EFI_FORM_ID FormId) const;
  const EMU_BROWSER_VARSTORE *FindVarstore(EFI_VARSTORE_ID VarStoreId) const;
  const EMU_BROWSER_VARSTORE *FindVarstore(const std::string &Name) const;
  const EMU_BROWSER_STATEMENT *FindQuestion(EFI_QUESTION_ID QuestionId) const;
};

// Builds the formsets of one parsed form package (normally one). FALSE with Error when a
// formset is malformed (a question id used twice, a varstore declared twice, an expression
// without an operand).
bool EmuBrowserBuildFormsets(const IfrLib::IFR_PACKAGE &Package, std::vector<EMU_BROWSER_FORMSET> &Formsets,
                             std::string &Error);

// ---------------------------------------------------------------------------------------------
// Conditions.

// The current value of a question, or nullopt when the formset has no such question.
using EMU_QUESTION_VALUE_FN = std::function<std::optional<UINT64>(EFI_QUESTION_ID QuestionId)>;

// Evaluates a postfix expression to a boolean. Supported: EQ_ID_VAL, EQ_ID_ID, EQ_ID_VAL_LIST,
// QUESTION_REF1, AND, OR, NOT, TRUE, FALSE, ONE, ZERO, UINT8..UINT64, EQUAL, NOT_EQUAL.
// nullopt with Error on an unknown question, an unsupported opcode, a type mismatch, or a
// stack that does not end with exactly one boolean.
std::optional<bool> EmuBrowserEvaluate(const std::vector<IfrLib::IFR_OPCODE> &Expression,
                                       const EMU_QUESTION_VALUE_FN &Value, std::string &Error);

// ---------------------------------------------------------------------------------------------
// Where question values come from. This issue reads the variables directly; the
// configuration-access route (ExtractConfig/RouteConfig) implements the same interface.

class EMU_BROWSER_VALUE_SOURCE {
public:
  virtual ~EMU_BROWSER_VALUE_SOURCE() = default;
  // Fills Bytes with exactly Store.Size bytes. A missing store reads as zeros with Present
  // FALSE (EFI_SUCCESS); a short one reads zeros past its end.
  virtual EFI_STATUS Read(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                          std::vector<UINT8> &Bytes, bool &Present) = 0;
  // Stores Bytes (Store.Size of them).
  virtual EFI_STATUS Write(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                           const std::vector<UINT8> &Bytes) = 0;
  // The real-time clock, for date and time questions without storage.
  virtual EFI_STATUS ReadClock(EFI_TIME &Time) = 0;
};

// GetVariable/SetVariable of each varstore by name and GUID; new variables are NV+BS+RT,
// existing ones keep their attributes.
class EMU_VARIABLE_VALUE_SOURCE : public EMU_BROWSER_VALUE_SOURCE {
public:
  explicit EMU_VARIABLE_VALUE_SOURCE(EFI_RUNTIME_SERVICES *RuntimeServices) : mRuntime(RuntimeServices) {}
  EFI_STATUS Read(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store, std::vector<UINT8> &Bytes,
                  bool &Present) override;
  EFI_STATUS Write(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                   const std::vector<UINT8> &Bytes) override;
  EFI_STATUS ReadClock(EFI_TIME &Time) override;

private:
  EFI_RUNTIME_SERVICES *mRuntime;
};

// ---------------------------------------------------------------------------------------------
// The engine.

enum class EMU_STATEMENT_STATE { Shown, Grayed, Hidden };
const char *EmuStatementStateName(EMU_STATEMENT_STATE State);  // "shown", "grayed", "hidden"

struct EMU_RENDER_OPTIONS {
  std::string Language = "en-US";  // a string the language omits falls back to en-US
  bool ShowHidden = false;         // list hidden statements too, marked "(hidden)"
  bool ShowHelp = false;           // append each statement's help text
};

// One statement as the user would see it.
struct EMU_STATEMENT_VIEW {
  const EMU_BROWSER_STATEMENT *Statement = nullptr;
  EMU_STATEMENT_STATE State = EMU_STATEMENT_STATE::Shown;
  std::u16string Prompt;
  std::u16string Help;
  std::string Value;   // rendered value, UTF-8 ("" for statements without one)
  std::vector<std::string> Errors;  // condition errors (the failing condition counts as false)
};

struct EMU_FORM_VIEW {
  const EMU_BROWSER_FORMSET *Formset = nullptr;
  const EMU_BROWSER_FORM *Form = nullptr;
  EMU_STATEMENT_STATE State = EMU_STATEMENT_STATE::Shown;  // from formset-level conditions
  std::u16string FormsetTitle;
  std::u16string Title;
  std::vector<EMU_STATEMENT_VIEW> Statements;  // every statement, hidden ones included
  std::vector<std::string> Errors;             // all errors met while building the view
};

class EMU_FORM_BROWSER {
public:
  // The HII protocols are located in Boot when first needed.
  explicit EMU_FORM_BROWSER(EMU_BOOT &Boot);
  ~EMU_FORM_BROWSER();
  EMU_FORM_BROWSER(const EMU_FORM_BROWSER &) = delete;
  EMU_FORM_BROWSER &operator=(const EMU_FORM_BROWSER &) = delete;

  // Replaces the value source (default: the variables of the boot). Drops every loaded copy.
  void SetValueSource(std::shared_ptr<EMU_BROWSER_VALUE_SOURCE> Source);

  // Formsets of the HII database, re-read when the database changed. Errors of malformed
  // packages are in LastError().
  std::vector<const EMU_BROWSER_FORMSET *> Formsets();
  const EMU_BROWSER_FORMSET *FindFormset(const std::string &EnglishTitle);
  const EMU_BROWSER_FORMSET *FindFormset(const EFI_GUID &FormsetGuid);
  const std::string &LastError() const { return mLastError; }

  // Strings of a formset's package list: Language first, then en-US; nullopt when neither holds
  // the id. Id 0 is the empty string.
  std::optional<std::u16string> GetString(const EMU_BROWSER_FORMSET &Formset, EFI_STRING_ID Id,
                                          const std::string &Language = "en-US");

  // The browser's copy of the question values: loaded from the value source on first use and
  // kept until Reload (or a write through SetVariableBytes).
  EFI_STATUS Reload(const EMU_BROWSER_FORMSET &Formset);
  std::optional<UINT64> QuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId);
  // Changes a question's value in the browser's copy only.
  EFI_STATUS SetQuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId, UINT64 Value);
  // Whether the varstore's variable existed when it was read.
  bool VarstorePresent(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId);
  // The browser's copy of a varstore's bytes.
  std::vector<UINT8> VarstoreBytes(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId);

  // Applies default store DefaultId to every question of the formset that has a default for it
  // (checkboxes always have one: their flag). With WriteBack the changed varstores are written
  // through the value source. Date and time questions without storage change only in the copy.
  EFI_STATUS LoadDefaults(const EMU_BROWSER_FORMSET &Formset, UINT16 DefaultId = EFI_HII_DEFAULT_CLASS_STANDARD,
                          bool WriteBack = false);
  // Writes every varstore of the copy through the value source.
  EFI_STATUS Submit(const EMU_BROWSER_FORMSET &Formset);
  // Writes only the varstores changed in the copy since it was read or last written
  // (SetQuestionValue, SetVarstoreBytes, LoadDefaults).
  EFI_STATUS SubmitChanged(const EMU_BROWSER_FORMSET &Formset);

  // Changes Width bytes at Offset of varstore Name in the browser's copy only. EFI_NOT_FOUND for
  // an unknown varstore, EFI_INVALID_PARAMETER when the bytes do not fit the varstore or the
  // value the width.
  EFI_STATUS SetVarstoreBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName, UINT16 Offset,
                              UINT64 Value, UINT8 Width = 1);

  // The languages of the formset's string packages, as GetLanguages reports them.
  std::vector<std::string> Languages(const EMU_BROWSER_FORMSET &Formset);

  // Writes Width bytes of Value (little-endian) at Offset of the variable behind the formset's
  // varstore Name (created zero-filled at the varstore's size when absent), then reloads the
  // copies of every formset that declares that variable. EFI_NOT_FOUND for an unknown varstore,
  // EFI_INVALID_PARAMETER when the bytes do not fit the varstore or the value the width.
  EFI_STATUS SetVariableBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName, UINT16 Offset,
                              UINT64 Value, UINT8 Width = 1);

  // What the user sees; nullopt for an unknown form.
  std::optional<EMU_FORM_VIEW> ViewForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId,
                                        const EMU_RENDER_OPTIONS &Options = {});
  // The form as text: a title line, then one line per statement (see README.md).
  std::string RenderForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId, const EMU_RENDER_OPTIONS &Options = {});

  // Test conveniences by formset title; a missing formset, form or statement fails the call
  // (empty text / nullopt).
  std::string RenderForm(const std::string &FormsetTitle, EFI_FORM_ID FormId, const EMU_RENDER_OPTIONS &Options = {});
  // The first statement of the form whose prompt (in Language) is Prompt.
  std::optional<EMU_STATEMENT_STATE> StatementState(const std::string &FormsetTitle, EFI_FORM_ID FormId,
                                                    const std::string &Prompt, const std::string &Language = "en-US");
  // The statement of the form asking question QuestionId.
  std::optional<EMU_STATEMENT_STATE> StatementState(const std::string &FormsetTitle, EFI_FORM_ID FormId,
                                                    EFI_QUESTION_ID QuestionId);
  EFI_STATUS SetVariableBytes(const std::string &FormsetTitle, const std::string &VarstoreName, UINT16 Offset,
                              UINT64 Value, UINT8 Width = 1);

  struct STATE;  // the copies and caches

private:
  struct FORMSET_COPY;
  FORMSET_COPY &Copy(const EMU_BROWSER_FORMSET &Formset);
  bool Locate();

  EMU_BOOT &mBoot;
  EFI_HII_DATABASE_PROTOCOL *mDatabase = nullptr;
  EFI_HII_STRING_PROTOCOL *mStrings = nullptr;
  std::shared_ptr<EMU_BROWSER_VALUE_SOURCE> mSource;
  std::unique_ptr<STATE> mState;
  std::string mLastError;
};

// The engine of the running boot (installed by the browser component), or NULL.
EMU_FORM_BROWSER *EmuFormBrowser(EMU_BOOT &Boot);

// Text of one view, as RenderForm prints it.
std::string EmuRenderFormView(const EMU_FORM_VIEW &View, const EMU_RENDER_OPTIONS &Options);

// `setup-emu form` (arguments without the command name); returns the exit status.
int EmuFormCommand(const std::vector<std::string> &Args);
