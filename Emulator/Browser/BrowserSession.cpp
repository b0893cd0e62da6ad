// The session SendForm runs: the browser protocol, the Callback actions sent to the driver's
// ConfigAccess, action requests, BrowserCallback, and the key-driven form on the console.
#include "BrowserInternal.h"

#include "Emulator.h"

#include <Uefi/Protocol/SimpleTextIn.h>
#include <Uefi/Protocol/SimpleTextOut.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

const EFI_GUID kPlatformSetupClassGuid = {0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};

EFI_IFR_TYPE_VALUE ToIfrValue(UINT64 Value) {
  EFI_IFR_TYPE_VALUE Out;
  std::memset(&Out, 0, sizeof(Out));
  std::memcpy(&Out, &Value, sizeof(Value));
  return Out;
}

UINT64 FromIfrValue(const EFI_IFR_TYPE_VALUE &Value, UINT8 Width) {
  UINT64 Out = 0;
  std::memcpy(&Out, &Value, sizeof(Out));
  return Out & EmuBrowserWidthMask(Width == 0 ? 8 : Width);
}

EFI_STATUS EFIAPI ProtocolSendForm(IN CONST EFI_FORM_BROWSER2_PROTOCOL *This, IN EFI_HII_HANDLE *Handles,
                                   IN UINTN HandleCount, IN EFI_GUID *FormSetGuid OPTIONAL, IN EFI_FORM_ID FormId,
                                   IN CONST EFI_SCREEN_DESCRIPTOR *, OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  EMU_FORM_BROWSER *Engine = EmuBrowserFromProtocol(This);
  if (Engine == nullptr || Handles == nullptr || HandleCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_BROWSER_SESSION Session(*Engine, std::vector<EFI_HII_HANDLE>(Handles, Handles + HandleCount), FormSetGuid,
                              FormId);
  if (EFI_ERROR(Session.Status())) {
    return Session.Status();
  }
  Session.RunKeys();
  if (ActionRequest != nullptr) {
    *ActionRequest = Session.ExitRequest();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolBrowserCallback(IN CONST EFI_FORM_BROWSER2_PROTOCOL *This, IN OUT UINTN *ResultsDataSize,
                                          IN OUT EFI_STRING ResultsData, IN BOOLEAN RetrieveData,
                                          IN CONST EFI_GUID *VariableGuid OPTIONAL,
                                          IN CONST CHAR16 *VariableName OPTIONAL) {
  EMU_FORM_BROWSER *Engine = EmuBrowserFromProtocol(This);
  if (Engine == nullptr || ResultsDataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EMU_BROWSER_SESSION *Session = Engine->ActiveSession();
  if (Session == nullptr) {
    return EFI_NOT_FOUND;  // no formset is being shown
  }
  return Session->BrowserCallback(ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
}

}  // namespace

EMU_FORM_BROWSER *EmuBrowserFromProtocol(const EFI_FORM_BROWSER2_PROTOCOL *Protocol) {
  return Protocol == nullptr ? nullptr : reinterpret_cast<const EMU_FORM_BROWSER::PROTOCOL_SLOT *>(Protocol)->Engine;
}

void EmuBrowserInstallProtocol(EMU_FORM_BROWSER &Engine) {
  Engine.mProtocol.Protocol = {ProtocolSendForm, ProtocolBrowserCallback};
  Engine.mProtocol.Engine = &Engine;
  EFI_HANDLE Handle = nullptr;
  Engine.mBoot.BootServices()->InstallProtocolInterface(&Handle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        &Engine.mProtocol.Protocol);
}

EFI_FORM_BROWSER2_PROTOCOL *EMU_FORM_BROWSER::Protocol() { return &mProtocol.Protocol; }

// ---------------------------------------------------------------------------------------------
// Opening and closing.

EMU_BROWSER_SESSION::EMU_BROWSER_SESSION(EMU_FORM_BROWSER &Engine, const std::vector<EFI_HII_HANDLE> &Handles,
                                         const EFI_GUID *FormsetGuid, EFI_FORM_ID FormId)
    : mEngine(Engine) {
  for (EFI_HII_HANDLE Handle : Handles) {
    for (const EMU_BROWSER_FORMSET *Formset : Engine.FormsetsOf(Handle)) {
      mFormsets.push_back(Formset);
    }
  }
  for (const EMU_BROWSER_FORMSET *Formset : mFormsets) {
    bool Match = FormsetGuid != nullptr
                     ? EmuGuidEqual(Formset->Guid, *FormsetGuid)
                     : std::any_of(Formset->ClassGuids.begin(), Formset->ClassGuids.end(),
                                   [](const EFI_GUID &Class) { return EmuGuidEqual(Class, kPlatformSetupClassGuid); });
    if (Match) {
      mFormset = Formset;
      break;
    }
  }
  if (mFormset == nullptr || mFormset->Forms.empty()) {
    mStatus = EFI_NOT_FOUND;
    mDone = true;
    return;
  }
  EFI_FORM_ID First = FormId == 0 ? mFormset->Forms.front().FormId : FormId;
  if (mFormset->FindForm(First) == nullptr) {
    mStatus = EFI_NOT_FOUND;
    mDone = true;
    return;
  }
  mAccess = EmuBrowserConfigAccess(Engine.mBoot, mFormset->HiiHandle);
  mOuter = Engine.mActive;
  Engine.mActive = this;
  // Callback questions without storage get their value (RETRIEVE) and default (DEFAULT_STANDARD)
  // first, then the storages are loaded (ExtractConfig), then the first form opens.
  std::vector<size_t> NoStorage;
  for (size_t Index = 0; Index < mFormset->Statements.size(); Index++) {
    const EMU_BROWSER_STATEMENT &S = mFormset->Statements[Index];
    if (S.IsCallback() && S.VarStoreId == EFI_VARSTORE_ID_NONE && S.Kind != EMU_STATEMENT_KIND::Ref) {
      NoStorage.push_back(Index);
    }
  }
  mForms.push_back(First);  // so the calls below run
  SendToCallbackQuestions(EFI_BROWSER_ACTION_RETRIEVE, NoStorage, false);
  SendToCallbackQuestions(EFI_BROWSER_ACTION_DEFAULT_STANDARD, NoStorage, false);
  mForms.clear();
  for (const EMU_BROWSER_VARSTORE &Store : mFormset->Varstores) {
    Engine.Storage(*mFormset, Store);
  }
  OpenForm(First);
}

EMU_BROWSER_SESSION::~EMU_BROWSER_SESSION() {
  if (mFormset == nullptr || EFI_ERROR(mStatus)) {
    return;
  }
  // No driver calls while a reset unwinds the boot.
  if (std::uncaught_exceptions() == 0 && mEngine.mBoot.Running()) {
    while (!mForms.empty()) {
      CloseForm();
    }
  }
  mEngine.mActive = mOuter;
}

EFI_STATUS EMU_BROWSER_SESSION::Callback(EFI_BROWSER_ACTION Action, const EMU_BROWSER_STATEMENT &S,
                                         EFI_IFR_TYPE_VALUE &Value, EFI_BROWSER_ACTION_REQUEST &Request) {
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (mAccess == nullptr || mAccess->Callback == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  Status = mAccess->Callback(mAccess, Action, S.QuestionId, S.ValueType(), &Value, &Request);
  return Status;
}

// FORM_OPEN, FORM_CLOSE, RETRIEVE and SUBMITTED go to every callback question of the statements,
// with the question's value; RETRIEVE may hand a new value back.
void EMU_BROWSER_SESSION::SendToCallbackQuestions(EFI_BROWSER_ACTION Action, const std::vector<size_t> &Statements,
                                                  bool TakeValue) {
  for (size_t Index : Statements) {
    const EMU_BROWSER_STATEMENT &S = mFormset->Statements[Index];
    if (!S.IsCallback()) {
      continue;
    }
    EFI_IFR_TYPE_VALUE Value = ToIfrValue(mEngine.QuestionValue(*mFormset, S.QuestionId).value_or(0));
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status = Callback(Action, S, Value, Request);
    if (TakeValue && Status == EFI_SUCCESS && S.VarStoreId != EFI_VARSTORE_ID_NONE) {
      UINT64 New = FromIfrValue(Value, S.Width);
      if (New != mEngine.QuestionValue(*mFormset, S.QuestionId)) {
        mEngine.SetQuestionValue(*mFormset, S.QuestionId, New);
      }
    }
    if (Request != EFI_BROWSER_ACTION_REQUEST_NONE && Action != EFI_BROWSER_ACTION_FORM_CLOSE) {
      this->Request(Request);
    }
    if (mDone || mForms.empty()) {
      return;
    }
  }
}

void EMU_BROWSER_SESSION::OpenForm(EFI_FORM_ID FormId) {
  mForms.push_back(FormId);
  mCursor = 0;
  const EMU_BROWSER_FORM *Form = mFormset->FindForm(FormId);
  SendToCallbackQuestions(EFI_BROWSER_ACTION_FORM_OPEN, Form->Statements, false);
  if (!mDone && !mForms.empty() && mForms.back() == FormId) {
    SendToCallbackQuestions(EFI_BROWSER_ACTION_RETRIEVE, Form->Statements, true);
  }
}

void EMU_BROWSER_SESSION::CloseForm() {
  if (mForms.empty()) {
    return;
  }
  const EMU_BROWSER_FORM *Form = mFormset->FindForm(mForms.back());
  std::vector<size_t> Statements = Form->Statements;
  EFI_FORM_ID Closing = mForms.back();
  SendToCallbackQuestions(EFI_BROWSER_ACTION_FORM_CLOSE, Statements, false);
  if (!mForms.empty() && mForms.back() == Closing) {
    mForms.pop_back();
  }
  mCursor = 0;
}

// ---------------------------------------------------------------------------------------------
// The user's steps.

EFI_STATUS EMU_BROWSER_SESSION::ChangeWithCallbacks(const EMU_BROWSER_STATEMENT &S, UINT64 Value) {
  bool Valueless = S.Kind == EMU_STATEMENT_KIND::Action || S.Kind == EMU_STATEMENT_KIND::Ref;
  if (!S.IsCallback()) {
    // Selecting an action or a ref without a callback changes no value.
    return Valueless ? EFI_SUCCESS : mEngine.SetQuestionValue(*mFormset, S.QuestionId, Value);
  }
  EFI_IFR_TYPE_VALUE Ifr = ToIfrValue(Value);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = Callback(EFI_BROWSER_ACTION_CHANGING, S, Ifr, Request);
  // EFI_UNSUPPORTED: the driver does not handle this action, the browser goes on.
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
    return Status;  // the old value stays
  }
  if (!Valueless) {
    Status = mEngine.SetQuestionValue(*mFormset, S.QuestionId, Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
    this->Request(Request);
    if (mDone) {
      return EFI_SUCCESS;
    }
  }
  Ifr = ToIfrValue(Value);
  Status = Callback(EFI_BROWSER_ACTION_CHANGED, S, Ifr, Request);
  if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
    this->Request(Request);
  }
  return EFI_ERROR(Status) && Status != EFI_UNSUPPORTED ? Status : EFI_SUCCESS;
}

EFI_STATUS EMU_BROWSER_SESSION::Change(EFI_QUESTION_ID QuestionId, UINT64 Value) {
  const EMU_BROWSER_STATEMENT *S = mFormset ? mFormset->FindQuestion(QuestionId) : nullptr;
  if (mDone || S == nullptr) {
    return EFI_NOT_FOUND;
  }
  return ChangeWithCallbacks(*S, Value);
}

EFI_STATUS EMU_BROWSER_SESSION::Select(EFI_QUESTION_ID QuestionId) {
  const EMU_BROWSER_STATEMENT *S = mFormset ? mFormset->FindQuestion(QuestionId) : nullptr;
  if (mDone || S == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (S->Kind != EMU_STATEMENT_KIND::Action && S->Kind != EMU_STATEMENT_KIND::Ref) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ChangeWithCallbacks(*S, 0);
  if (EFI_ERROR(Status) || mDone || S->Kind != EMU_STATEMENT_KIND::Ref) {
    return Status;
  }
  if (mFormset->FindForm(S->RefFormId) == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The form being left is closed before the next one opens.
  std::vector<EFI_FORM_ID> Path = mForms;
  CloseForm();
  mForms = Path;
  OpenForm(S->RefFormId);
  return EFI_SUCCESS;
}

EFI_STATUS EMU_BROWSER_SESSION::LoadDefaults(UINT16 DefaultId) {
  if (mDone) {
    return EFI_NOT_FOUND;
  }
  // The driver is asked first for each callback question; what it answers wins over the IFR.
  EFI_BROWSER_ACTION Action = EFI_BROWSER_ACTION_DEFAULT_STANDARD + DefaultId;
  for (const EMU_BROWSER_STATEMENT &S : mFormset->Statements) {
    if (!S.IsQuestion) {
      continue;
    }
    std::optional<UINT64> Default;
    auto Ifr = S.Defaults.find(DefaultId);
    if (Ifr != S.Defaults.end()) {
      Default = Ifr->second;
    }
    if (S.IsCallback() && S.VarStoreId != EFI_VARSTORE_ID_NONE) {
      EFI_IFR_TYPE_VALUE Value = ToIfrValue(mEngine.QuestionValue(*mFormset, S.QuestionId).value_or(0));
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      if (Callback(Action, S, Value, Request) == EFI_SUCCESS) {
        Default = FromIfrValue(Value, S.Width);
      }
    }
    if (Default) {
      EFI_STATUS Status = mEngine.SetQuestionValue(*mFormset, S.QuestionId, *Default);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EMU_BROWSER_SESSION::SaveAll() {
  // SUBMITTED goes to the callback questions whose values the save wrote.
  std::vector<size_t> Changed;
  for (size_t Index = 0; Index < mFormset->Statements.size(); Index++) {
    const EMU_BROWSER_STATEMENT &S = mFormset->Statements[Index];
    if (S.IsCallback() && S.VarStoreId != EFI_VARSTORE_ID_NONE &&
        mEngine.Storage(*mFormset, *mFormset->FindVarstore(S.VarStoreId)).Changed.count(S.QuestionId) != 0) {
      Changed.push_back(Index);
    }
  }
  EFI_STATUS Status = mEngine.SubmitChanged(*mFormset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SendToCallbackQuestions(EFI_BROWSER_ACTION_SUBMITTED, Changed, false);
  return EFI_SUCCESS;
}

EFI_STATUS EMU_BROWSER_SESSION::Save() { return mDone ? EFI_NOT_FOUND : SaveAll(); }

EFI_STATUS EMU_BROWSER_SESSION::Discard() {
  if (mDone) {
    return EFI_NOT_FOUND;
  }
  mEngine.Discard(*mFormset);
  return EFI_SUCCESS;
}

void EMU_BROWSER_SESSION::Leave() {
  if (mDone) {
    return;
  }
  CloseForm();
  if (mForms.empty()) {
    mDone = true;
    return;
  }
  // Back on the form before: it opens again.
  EFI_FORM_ID Parent = mForms.back();
  mForms.pop_back();
  OpenForm(Parent);
}

EFI_STATUS EMU_BROWSER_SESSION::Request(EFI_BROWSER_ACTION_REQUEST Request) {
  if (mDone) {
    return EFI_NOT_FOUND;
  }
  EFI_FORM_ID Form = FormId();
  EFI_STATUS Status = EFI_SUCCESS;
  auto End = [&](EFI_BROWSER_ACTION_REQUEST Why) {
    while (!mForms.empty()) {
      CloseForm();
    }
    mDone = true;
    mExitRequest = Why;
  };
  switch (Request) {
  case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    return SaveAll();
  case EFI_BROWSER_ACTION_REQUEST_EXIT:
  case EFI_BROWSER_ACTION_REQUEST_RESET:
    // Both leave without saving; what was not saved is dropped. RESET is handed to the caller.
    mEngine.Discard(*mFormset);
    End(Request);
    return EFI_SUCCESS;
  case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
    Status = mEngine.SubmitForm(*mFormset, Form);
    if (!EFI_ERROR(Status)) {
      Leave();
    }
    return Status;
  case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
    mEngine.DiscardForm(*mFormset, Form);
    Leave();
    return EFI_SUCCESS;
  case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
    return mEngine.SubmitForm(*mFormset, Form);
  case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
    mEngine.DiscardForm(*mFormset, Form);
    return EFI_SUCCESS;
  case EFI_BROWSER_ACTION_REQUEST_RECONNECT: {
    // The driver is restarted so it can publish new forms; its package list is read again.
    EFI_HANDLE Driver = EmuBrowserDriverHandle(mEngine.mBoot, mFormset->HiiHandle);
    if (Driver != nullptr) {
      mEngine.mBoot.BootServices()->DisconnectController(Driver, nullptr, nullptr);
      mEngine.mBoot.BootServices()->ConnectController(Driver, nullptr, nullptr, TRUE);
    }
    return EFI_SUCCESS;
  }
  default:
    return EFI_UNSUPPORTED;
  }
}

// ---------------------------------------------------------------------------------------------
// BrowserCallback.

EFI_STATUS EMU_BROWSER_SESSION::BrowserCallback(UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                                const EFI_GUID *VariableGuid, const CHAR16 *VariableName) {
  std::string Name = VariableName ? EmuUtf8FromUcs2(std::u16string(VariableName)) : std::string();
  const EMU_BROWSER_FORMSET *Owner = nullptr;
  const EMU_BROWSER_VARSTORE *Store = nullptr;
  std::vector<const EMU_BROWSER_FORMSET *> Order{mFormset};
  Order.insert(Order.end(), mFormsets.begin(), mFormsets.end());
  for (const EMU_BROWSER_FORMSET *Formset : Order) {
    for (const EMU_BROWSER_VARSTORE &Candidate : Formset->Varstores) {
      bool Match = (VariableGuid == nullptr && VariableName == nullptr)
                       ? Candidate.Kind == EMU_VARSTORE_KIND::Buffer
                       : (VariableGuid == nullptr || EmuGuidEqual(Candidate.Guid, *VariableGuid)) &&
                             (VariableName == nullptr || Candidate.Name == Name);
      if (Match) {
        Owner = Formset;
        Store = &Candidate;
        break;
      }
    }
    if (Store != nullptr) {
      break;
    }
  }
  if (Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = EmuBrowserConfigRouting(mEngine.mBoot);
  if (Routing == nullptr) {
    return EFI_NOT_FOUND;
  }
  EMU_BROWSER_STORAGE &Storage = mEngine.Storage(*Owner, *Store);
  std::u16string Hdr = EmuBrowserConfigHdr(mEngine.mBoot, *Owner, *Store);
  EFI_STRING Progress = nullptr;
  // As OVMF's browser: no buffer is refused, even when only the size is asked for.
  if (ResultsData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (RetrieveData) {
    std::u16string Request = Hdr;
    EmuBrowserAppendLoadRequest(Request, Storage.Edit.size());
    EFI_STRING Config = nullptr;
    EFI_STATUS Status =
        Routing->BlockToConfig(Routing, Request.data(), Storage.Edit.data(), Storage.Edit.size(), &Config, &Progress);
    if (EFI_ERROR(Status) || Config == nullptr) {
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    // The body without the routing header.
    std::u16string Body(Config);
    mEngine.mBoot.BootServices()->FreePool(Config);
    size_t At = Body.find(u"&OFFSET=");
    Body = At == std::u16string::npos ? std::u16string() : Body.substr(At + 1);
    UINTN Needed = (Body.size() + 1) * sizeof(CHAR16);
    if (*ResultsDataSize < Needed) {
      *ResultsDataSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(ResultsData, Body.c_str(), Needed);
    *ResultsDataSize = Needed;
    return EFI_SUCCESS;
  }
  std::u16string Config = Hdr + u"&" + std::u16string(ResultsData);
  std::vector<UINT8> Bytes = Storage.Edit;
  UINTN Size = Bytes.size();
  EFI_STATUS Status = Routing->ConfigToBlock(Routing, Config.data(), Bytes.data(), &Size, &Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    if (Bytes[Index] != Storage.Edit[Index]) {
      EmuBrowserMarkChanged(*Owner, *Store, Storage, Index, 1);
    }
  }
  Storage.Edit = std::move(Bytes);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Keys and screen.

std::vector<size_t> EMU_BROWSER_SESSION::Selectable() {
  std::vector<size_t> Result;
  std::optional<EMU_FORM_VIEW> View = mEngine.ViewForm(*mFormset, FormId());
  if (!View) {
    return Result;
  }
  for (size_t Index = 0; Index < View->Statements.size(); Index++) {
    const EMU_STATEMENT_VIEW &Line = View->Statements[Index];
    if (Line.State == EMU_STATEMENT_STATE::Shown && Line.Statement->IsQuestion) {
      Result.push_back(View->Form->Statements[Index]);
    }
  }
  return Result;
}

void EMU_BROWSER_SESSION::Draw() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = mEngine.mBoot.SystemTable()->ConOut;
  if (Out == nullptr) {
    return;
  }
  std::optional<EMU_FORM_VIEW> View = mEngine.ViewForm(*mFormset, FormId());
  if (!View) {
    return;
  }
  std::vector<size_t> Items = Selectable();
  size_t Current = mCursor < Items.size() ? Items[mCursor] : SIZE_MAX;
  std::u16string Text = View->FormsetTitle + u" / " + View->Title + u"\r\n";
  for (size_t Index = 0; Index < View->Statements.size(); Index++) {
    const EMU_STATEMENT_VIEW &Line = View->Statements[Index];
    if (Line.State == EMU_STATEMENT_STATE::Hidden) {
      continue;
    }
    Text += View->Form->Statements[Index] == Current ? u"> " : u"  ";
    Text += Line.Prompt;
    if (!Line.Value.empty()) {
      Text += u"  " + EmuUcs2FromUtf8(Line.Value);
    }
    Text += u"\r\n";
  }
  Text += u"F9=Reset to Defaults  F10=Save  Esc=Exit\r\n";
  Out->ClearScreen(Out);
  Out->OutputString(Out, Text.data());
}

void EMU_BROWSER_SESSION::RunKeys() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = mEngine.mBoot.SystemTable()->ConIn;
  auto ReadKey = [&]() -> std::optional<EFI_INPUT_KEY> {
    EFI_INPUT_KEY Key{};
    EFI_STATUS Status = EFI_NOT_READY;
    if (In != nullptr) {
      Status = In->ReadKeyStroke(In, &Key);
    }
    return Status == EFI_SUCCESS ? std::optional<EFI_INPUT_KEY>(Key) : std::nullopt;
  };
  // A Y/N question; Esc or running out of keys answers no.
  auto Confirm = [&]() {
    std::optional<EFI_INPUT_KEY> Key = ReadKey();
    return Key && (Key->UnicodeChar == u'Y' || Key->UnicodeChar == u'y');
  };
  while (!mDone) {
    Draw();
    std::optional<EFI_INPUT_KEY> Key = ReadKey();
    if (!Key) {
      Leave();  // the keys ran out: the user walked away
      while (!mDone) {
        Leave();
      }
      return;
    }
    std::vector<size_t> Items = Selectable();
    const EMU_BROWSER_STATEMENT *S = mCursor < Items.size() ? &mFormset->Statements[Items[mCursor]] : nullptr;
    if (Key->ScanCode == SCAN_UP) {
      mCursor = mCursor == 0 ? 0 : mCursor - 1;
    } else if (Key->ScanCode == SCAN_DOWN) {
      mCursor = mCursor + 1 < Items.size() ? mCursor + 1 : mCursor;
    } else if (Key->ScanCode == SCAN_ESC) {
      bool Changed = false;
      for (const EMU_BROWSER_VARSTORE &Store : mFormset->Varstores) {
        Changed = Changed || mEngine.Storage(*mFormset, Store).Dirty();
      }
      if (mForms.size() == 1 && Changed) {
        // Leaving with changes: Y saves, N discards, anything else stays.
        std::optional<EFI_INPUT_KEY> Answer = ReadKey();
        if (Answer && (Answer->UnicodeChar == u'Y' || Answer->UnicodeChar == u'y')) {
          if (!EFI_ERROR(SaveAll())) {
            Leave();
          }
        } else if (Answer && (Answer->UnicodeChar == u'N' || Answer->UnicodeChar == u'n')) {
          mEngine.Discard(*mFormset);
          Leave();
        }
      } else {
        Leave();
      }
    } else if (Key->ScanCode == SCAN_F9) {
      if (Confirm()) {
        LoadDefaults(EFI_HII_DEFAULT_CLASS_STANDARD);
      }
    } else if (Key->ScanCode == SCAN_F10) {
      if (Confirm()) {
        SaveAll();
      }
    } else if (S != nullptr && (Key->UnicodeChar == CHAR_CARRIAGE_RETURN || Key->UnicodeChar == u' ')) {
      UINT64 Current = mEngine.QuestionValue(*mFormset, S->QuestionId).value_or(0);
      switch (S->Kind) {
      case EMU_STATEMENT_KIND::Checkbox:
        ChangeWithCallbacks(*S, Current ? 0 : 1);
        break;
      case EMU_STATEMENT_KIND::Ref:
      case EMU_STATEMENT_KIND::Action:
        if (Key->UnicodeChar == CHAR_CARRIAGE_RETURN) {
          Select(S->QuestionId);
        }
        break;
      case EMU_STATEMENT_KIND::OneOf: {
        // The option list opens on the current option; Up/Down move, Enter takes, Esc cancels.
        if (S->Options.empty() || Key->UnicodeChar != CHAR_CARRIAGE_RETURN) {
          break;
        }
        size_t At = 0;
        for (size_t Index = 0; Index < S->Options.size(); Index++) {
          At = S->Options[Index].Value == Current ? Index : At;
        }
        while (std::optional<EFI_INPUT_KEY> Pick = ReadKey()) {
          if (Pick->ScanCode == SCAN_UP && At > 0) {
            At--;
          } else if (Pick->ScanCode == SCAN_DOWN && At + 1 < S->Options.size()) {
            At++;
          } else if (Pick->UnicodeChar == CHAR_CARRIAGE_RETURN) {
            if (S->Options[At].Value != Current) {
              ChangeWithCallbacks(*S, S->Options[At].Value);
            }
            break;
          } else if (Pick->ScanCode == SCAN_ESC) {
            break;
          }
        }
        break;
      }
      case EMU_STATEMENT_KIND::Numeric: {
        // Digits, then Enter; Esc cancels. Out of range keeps the old value.
        if (Key->UnicodeChar != CHAR_CARRIAGE_RETURN) {
          break;
        }
        UINT64 Typed = 0;
        bool Any = false;
        while (std::optional<EFI_INPUT_KEY> Digit = ReadKey()) {
          if (Digit->UnicodeChar >= u'0' && Digit->UnicodeChar <= u'9') {
            Typed = Typed * 10 + (Digit->UnicodeChar - u'0');
            Any = true;
          } else if (Digit->UnicodeChar == CHAR_CARRIAGE_RETURN) {
            if (Any && Typed >= S->Minimum && Typed <= S->Maximum && Typed != Current) {
              ChangeWithCallbacks(*S, Typed);
            }
            break;
          } else if (Digit->ScanCode == SCAN_ESC) {
            break;
          }
        }
        break;
      }
      default:
        break;
      }
    }
  }
}
