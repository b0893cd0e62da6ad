// The emulator's form browser: formset models cached per (HII handle, formset GUID), storage per
// varstore with a saved and an edit buffer loaded and saved through HII Config Routing, a
// session that installs EFI_FORM_BROWSER2_PROTOCOL and drives the driver's Callback, conditions,
// defaults, and forms rendered as text. Host C++ only.
//
// Typical test:
//   EMU_FORM_BROWSER &Browser = *EmuFormBrowser(*Boot);
//   const EMU_BROWSER_FORMSET *Main = Browser.FindFormset("Main");
//   Browser.SetQuestionValue(*Main, 0x0012, 1);                  // the edit buffer only
//   std::string Text = Browser.RenderForm(*Main, 0x000A);
//   EMU_BROWSER_SESSION Session(Browser, {Main->HiiHandle}, &Main->Guid, 0);   // as SendForm
//   Session.Change(0x0012, 0);                                   // CHANGING, CHANGED
//   Session.Save();                                              // RouteConfig, SUBMITTED
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/Protocol/HiiString.h>
#include <Uefi/Protocol/FormBrowser2.h>
#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Uefi/Protocol/HiiConfigRouting.h>

#include "FormsetModel.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class EMU_BOOT;

// ---------------------------------------------------------------------------------------------
// Model of a formset (HostLib/FormsetModel), under the engine's names.

using EMU_STATEMENT_KIND = FormsetModel::STATEMENT_KIND;
using EMU_CONDITION_KIND = FormsetModel::CONDITION_KIND;
using EMU_VARSTORE_KIND = FormsetModel::VARSTORE_KIND;
using EMU_BROWSER_CONDITION = FormsetModel::CONDITION;
using EMU_BROWSER_OPTION = FormsetModel::OPTION;
using EMU_BROWSER_STATEMENT = FormsetModel::STATEMENT;
using EMU_BROWSER_LABEL = FormsetModel::LABEL;
using EMU_BROWSER_FORM = FormsetModel::FORM;
using EMU_BROWSER_VARSTORE = FormsetModel::VARSTORE;
using EMU_BROWSER_FORMSET = FormsetModel::FORMSET;
inline const char *EmuStatementKindName(EMU_STATEMENT_KIND Kind) { return FormsetModel::StatementKindName(Kind); }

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
// Where varstore bytes come from and go to.

class EMU_BROWSER_VALUE_SOURCE {
public:
  virtual ~EMU_BROWSER_VALUE_SOURCE() = default;
  // Fills Bytes with exactly Store.Size bytes. A missing variable reads as zeros with Present
  // FALSE (EFI_SUCCESS); any other failure is returned and the engine reports it.
  virtual EFI_STATUS Read(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                          std::vector<UINT8> &Bytes, bool &Present) = 0;
  // Stores Bytes (Store.Size of them); Saved, when given, is what the store held, so a source
  // may send only what changed.
  virtual EFI_STATUS Write(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                           const std::vector<UINT8> &Bytes, const std::vector<UINT8> *Saved = nullptr) = 0;
  // The real-time clock, for date and time questions without storage.
  virtual EFI_STATUS ReadClock(EFI_TIME &Time) = 0;
};

// GetVariable/SetVariable of each varstore by name and GUID; new variables are NV+BS+RT,
// existing ones keep their attributes and their bytes past the varstore.
class EMU_VARIABLE_VALUE_SOURCE : public EMU_BROWSER_VALUE_SOURCE {
public:
  explicit EMU_VARIABLE_VALUE_SOURCE(EFI_RUNTIME_SERVICES *RuntimeServices) : mRuntime(RuntimeServices) {}
  EFI_STATUS Read(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store, std::vector<UINT8> &Bytes,
                  bool &Present) override;
  EFI_STATUS Write(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                   const std::vector<UINT8> &Bytes, const std::vector<UINT8> *Saved = nullptr) override;
  EFI_STATUS ReadClock(EFI_TIME &Time) override;

private:
  EFI_RUNTIME_SERVICES *mRuntime;
};

// What a standard browser does: buffer varstores through HII Config Routing, so they reach the
// ConfigAccess of the formset's driver handle: ExtractConfig with the varstore's <ConfigHdr> and
// "&OFFSET=0&WIDTH=SSSS"; RouteConfig with the <ConfigResp> BlockToConfig makes of the elements
// ("&OFFSET=OOOO&WIDTH=WWWW") of the questions whose bytes changed, in statement order (all of
// them without Saved). EFI variable varstores go through the variable services.
class EMU_CONFIG_ROUTING_VALUE_SOURCE : public EMU_VARIABLE_VALUE_SOURCE {
public:
  explicit EMU_CONFIG_ROUTING_VALUE_SOURCE(EMU_BOOT &Boot);
  EFI_STATUS Read(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store, std::vector<UINT8> &Bytes,
                  bool &Present) override;
  EFI_STATUS Write(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                   const std::vector<UINT8> &Bytes, const std::vector<UINT8> *Saved = nullptr) override;

private:
  EMU_BOOT &mBoot;
};

// The <ConfigHdr> of a varstore of Formset: GUID, NAME and PATH (the device path of the list's
// driver handle; "PATH=" with no digits when it has none), lowercase hex. Host conveniences over
// the routing protocol's BlockToConfig/ConfigToBlock.
std::u16string EmuBrowserConfigHdr(EMU_BOOT &Boot, const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store);
EFI_HII_CONFIG_ROUTING_PROTOCOL *EmuBrowserConfigRouting(EMU_BOOT &Boot);  // NULL when not installed

// ---------------------------------------------------------------------------------------------
// Storage: one per varstore (GUID, name), shared by every formset that declares it.

struct EMU_BROWSER_STORAGE {
  EFI_GUID Guid{};
  std::string Name;
  UINT16 Size = 0;
  EMU_VARSTORE_KIND Kind = EMU_VARSTORE_KIND::Buffer;
  bool Loaded = false;
  EFI_STATUS LoadStatus = EFI_SUCCESS;  // of the last load; the bytes are zeros after a failure
  bool Present = false;                 // the variable existed / the driver answered
  std::vector<UINT8> Saved;             // as last loaded or saved
  std::vector<UINT8> Edit;              // the browser's copy the forms show and change
  std::set<EFI_QUESTION_ID> Changed;    // questions changed in Edit since then
  bool Dirty() const { return Saved != Edit; }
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
  std::vector<std::string> Errors;             // all errors met while building the view (loads included)
};

class EMU_BROWSER_SESSION;

class EMU_FORM_BROWSER {
public:
  // The HII protocols are located in Boot when first needed. Installs
  // EFI_FORM_BROWSER2_PROTOCOL on a handle of its own.
  explicit EMU_FORM_BROWSER(EMU_BOOT &Boot);
  ~EMU_FORM_BROWSER();
  EMU_FORM_BROWSER(const EMU_FORM_BROWSER &) = delete;
  EMU_FORM_BROWSER &operator=(const EMU_FORM_BROWSER &) = delete;

  // Replaces the value source (default: EMU_CONFIG_ROUTING_VALUE_SOURCE). Drops every storage.
  void SetValueSource(std::shared_ptr<EMU_BROWSER_VALUE_SOURCE> Source);
  // Reads and writes the variables directly (a view of the store, whatever the drivers serve).
  void UseVariables();

  // Formsets of the HII database. A formset's model is built once per (HII handle, formset
  // GUID) and rebuilt only when that list's form package changes; every model handed out stays
  // valid for the boot. Errors of malformed packages are in LastError().
  std::vector<const EMU_BROWSER_FORMSET *> Formsets();
  const EMU_BROWSER_FORMSET *FindFormset(const std::string &EnglishTitle);
  const EMU_BROWSER_FORMSET *FindFormset(const EFI_GUID &FormsetGuid);
  std::vector<const EMU_BROWSER_FORMSET *> FormsetsOf(EFI_HII_HANDLE Handle);
  const std::string &LastError() const { return mLastError; }

  // Strings of a formset's package list, re-read on every call: Language first, then en-US;
  // nullopt when neither holds the id. Id 0 is the empty string.
  std::optional<std::u16string> GetString(const EMU_BROWSER_FORMSET &Formset, EFI_STRING_ID Id,
                                          const std::string &Language = "en-US");
  // The languages of the formset's string packages, as GetLanguages reports them.
  std::vector<std::string> Languages(const EMU_BROWSER_FORMSET &Formset);

  // The storage of a varstore of Formset, loaded through the value source on first use.
  EMU_BROWSER_STORAGE &Storage(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store);
  // The storage by GUID and name when some formset has loaded it; NULL otherwise.
  EMU_BROWSER_STORAGE *FindStorage(const EFI_GUID &Guid, const std::string &Name);
  // Loads every varstore of the formset again (edits are dropped); the first failure is returned.
  EFI_STATUS Reload(const EMU_BROWSER_FORMSET &Formset);
  // The load failures of the formset's varstores, one line each ("" when all loaded).
  std::string LoadErrors(const EMU_BROWSER_FORMSET &Formset);

  std::optional<UINT64> QuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId);
  // Changes a question's value in the edit buffer only.
  EFI_STATUS SetQuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId, UINT64 Value);
  bool VarstorePresent(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId);
  std::vector<UINT8> VarstoreBytes(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId);
  // Changes Width bytes at Offset of varstore Name in the edit buffer only. EFI_NOT_FOUND for an
  // unknown varstore, EFI_INVALID_PARAMETER when the bytes do not fit the varstore or the value
  // the width.
  EFI_STATUS SetVarstoreBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName, UINT16 Offset,
                              UINT64 Value, UINT8 Width = 1);

  // Applies default store DefaultId to every question of the formset that has a default for it
  // (checkboxes always have one: their flag); Callback, when given, is asked first for callback
  // questions (see EMU_BROWSER_SESSION). With WriteBack the changed varstores are saved.
  EFI_STATUS LoadDefaults(const EMU_BROWSER_FORMSET &Formset, UINT16 DefaultId = EFI_HII_DEFAULT_CLASS_STANDARD,
                          bool WriteBack = false);
  // Saves every varstore of the formset (changed or not) through the value source.
  EFI_STATUS Submit(const EMU_BROWSER_FORMSET &Formset);
  // Saves only the varstores whose edit buffer differs from the saved one.
  EFI_STATUS SubmitChanged(const EMU_BROWSER_FORMSET &Formset);
  // Puts the saved bytes back into the edit buffers of the formset's varstores.
  void Discard(const EMU_BROWSER_FORMSET &Formset);
  // Saves (or discards) only what the questions of one form changed.
  EFI_STATUS SubmitForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId);
  void DiscardForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId);

  // Writes Width bytes of Value (little-endian) at Offset of the variable behind the formset's
  // varstore Name (created zero-filled at the varstore's size when absent), then loads that
  // storage again. EFI_NOT_FOUND for an unknown varstore, EFI_INVALID_PARAMETER when the bytes
  // do not fit the varstore or the value the width.
  EFI_STATUS SetVariableBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName, UINT16 Offset,
                              UINT64 Value, UINT8 Width = 1);

  // What the user sees (BrowserView.cpp); nullopt for an unknown form.
  std::optional<EMU_FORM_VIEW> ViewForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId,
                                        const EMU_RENDER_OPTIONS &Options = {});
  // The form as text: a title line, then one line per statement (see README.md).
  std::string RenderForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId, const EMU_RENDER_OPTIONS &Options = {});

  // The browser protocol this engine installed, and the session SendForm is running (NULL
  // between SendForm calls).
  EFI_FORM_BROWSER2_PROTOCOL *Protocol();
  EMU_BROWSER_SESSION *ActiveSession() { return mActive; }

  EMU_BOOT &Boot() { return mBoot; }
  struct STATE;  // the model cache and the storages

private:
  friend class EMU_BROWSER_SESSION;
  bool Locate();
  void Load(EMU_BROWSER_STORAGE &Storage, const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store);
  EFI_STATUS Save(EMU_BROWSER_STORAGE &Storage, const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                  const std::vector<UINT8> &Bytes, bool Whole = false);

  struct PROTOCOL_SLOT {
    EFI_FORM_BROWSER2_PROTOCOL Protocol;  // first: the protocol pointer leads back here
    EMU_FORM_BROWSER *Engine;
  };
  friend void EmuBrowserInstallProtocol(EMU_FORM_BROWSER &Engine);
  friend EMU_FORM_BROWSER *EmuBrowserFromProtocol(const EFI_FORM_BROWSER2_PROTOCOL *Protocol);

  EMU_BOOT &mBoot;
  PROTOCOL_SLOT mProtocol{};
  EFI_HII_DATABASE_PROTOCOL *mDatabase = nullptr;
  EFI_HII_STRING_PROTOCOL *mStrings = nullptr;
  std::shared_ptr<EMU_BROWSER_VALUE_SOURCE> mSource;
  std::unique_ptr<STATE> mState;
  EMU_BROWSER_SESSION *mActive = nullptr;
  std::string mLastError;
};

// ---------------------------------------------------------------------------------------------
// A session: what SendForm runs. Steps are the user's; each sends the Callback actions of a
// standard browser to the ConfigAccess of the formset's driver handle and carries out the
// action request the callback returns (BrowserSession.cpp, README.md).

class EMU_BROWSER_SESSION {
public:
  // Formsets is what SendForm was given; FormsetGuid selects one (NULL: the first with the
  // platform-setup class GUID); FormId 0 is its first form. Status() tells whether it opened.
  EMU_BROWSER_SESSION(EMU_FORM_BROWSER &Engine, const std::vector<EFI_HII_HANDLE> &Handles,
                      const EFI_GUID *FormsetGuid, EFI_FORM_ID FormId);
  ~EMU_BROWSER_SESSION();
  EMU_BROWSER_SESSION(const EMU_BROWSER_SESSION &) = delete;
  EMU_BROWSER_SESSION &operator=(const EMU_BROWSER_SESSION &) = delete;

  EFI_STATUS Status() const { return mStatus; }
  bool Done() const { return mDone; }
  // What SendForm returns in ActionRequest: the request that ended the session, else NONE.
  EFI_BROWSER_ACTION_REQUEST ExitRequest() const { return mExitRequest; }
  const EMU_BROWSER_FORMSET *Formset() const { return mFormset; }
  EFI_FORM_ID FormId() const { return mForms.empty() ? 0 : mForms.back(); }

  // The user changes a question's value: CHANGING, the change unless the callback refused it,
  // CHANGED (callback questions only). EFI_ACCESS_DENIED when the callback refused.
  EFI_STATUS Change(EFI_QUESTION_ID QuestionId, UINT64 Value);
  // The user selects an action or a ref (a ref opens its form unless its callback refused).
  EFI_STATUS Select(EFI_QUESTION_ID QuestionId);
  // F9: load the defaults of DefaultId (asking callback questions first with DEFAULT_*).
  EFI_STATUS LoadDefaults(UINT16 DefaultId = EFI_HII_DEFAULT_CLASS_STANDARD);
  // F10: save every changed varstore, then SUBMITTED to the callback questions.
  EFI_STATUS Save();
  EFI_STATUS Discard();
  // Esc: FORM_CLOSE, back to the form before; leaving the first form ends the session.
  void Leave();
  // Carries out an action request as if a callback had returned it.
  EFI_STATUS Request(EFI_BROWSER_ACTION_REQUEST Request);

  // The key loop on ConIn (Up/Down, Enter, Space, F9, F10, Esc, Y/N in confirmations), drawing the
  // form on ConOut; returns when the session is done or the keys ran out.
  void RunKeys();

  // The engine's BrowserCallback: the varstore (GUID, name) of the session's formsets.
  EFI_STATUS BrowserCallback(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                             const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

private:
  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, const EMU_BROWSER_STATEMENT &S, EFI_IFR_TYPE_VALUE &Value,
                      EFI_BROWSER_ACTION_REQUEST &Request);
  EFI_STATUS ChangeWithCallbacks(const EMU_BROWSER_STATEMENT &S, UINT64 Value);
  void OpenForm(EFI_FORM_ID FormId);
  void CloseForm();
  void SendToCallbackQuestions(EFI_BROWSER_ACTION Action, const std::vector<size_t> &Statements, bool TakeValue);
  EFI_STATUS SaveAll();
  void Draw();
  std::vector<size_t> Selectable();

  EMU_FORM_BROWSER &mEngine;
  EMU_BROWSER_SESSION *mOuter = nullptr;
  std::vector<const EMU_BROWSER_FORMSET *> mFormsets;
  const EMU_BROWSER_FORMSET *mFormset = nullptr;
  std::vector<EFI_FORM_ID> mForms;  // the forms opened, the current one last
  EFI_HII_CONFIG_ACCESS_PROTOCOL *mAccess = nullptr;
  EFI_STATUS mStatus = EFI_SUCCESS;
  bool mDone = false;
  EFI_BROWSER_ACTION_REQUEST mExitRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  size_t mCursor = 0;
};

// The engine of the running boot (installed by the browser component), or NULL.
EMU_FORM_BROWSER *EmuFormBrowser(EMU_BOOT &Boot);

// Text of one view, as RenderForm prints it.
std::string EmuRenderFormView(const EMU_FORM_VIEW &View, const EMU_RENDER_OPTIONS &Options);

// `setup-emu form` (arguments without the command name); returns the exit status.
int EmuFormCommand(const std::vector<std::string> &Args);
// `setup-emu browse`: a SendForm session on the terminal.
int EmuBrowseCommand(const std::vector<std::string> &Args);
