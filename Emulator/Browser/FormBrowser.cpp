// The browser engine: formsets from the HII database, the browser's copy of the question
// values, conditions, defaults and the text of a form.
#include "FormBrowser.h"

#include "Emulator.h"
#include "HiiDatabase.h"
#include "HiiPackageLib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

std::string Hex4(unsigned Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%04X", Value & 0xFFFF);
  return Text;
}

std::string Quote(const std::u16string &Text) { return "\"" + HiiPackage::EscapeText(Text) + "\""; }

UINT64 WidthMask(UINT8 Width) { return Width >= 8 ? ~0ull : ((1ull << (8 * Width)) - 1); }

// The whole variable; EFI_NOT_FOUND when absent.
EFI_STATUS GetWholeVariable(EFI_RUNTIME_SERVICES *Runtime, const std::string &Name, const EFI_GUID &Guid,
                            std::vector<UINT8> &Data, UINT32 &Attributes) {
  std::u16string Name16 = EmuUcs2FromUtf8(Name);
  EFI_GUID Vendor = Guid;
  UINTN Size = 0;
  Data.clear();
  EFI_STATUS Status = Runtime->GetVariable(Name16.data(), &Vendor, &Attributes, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.resize(Size);
    Status = Runtime->GetVariable(Name16.data(), &Vendor, &Attributes, &Size, Data.data());
    Data.resize(Size);
  }
  return Status;
}

EFI_STATUS SetWholeVariable(EFI_RUNTIME_SERVICES *Runtime, const std::string &Name, const EFI_GUID &Guid,
                            UINT32 Attributes, const std::vector<UINT8> &Data) {
  std::u16string Name16 = EmuUcs2FromUtf8(Name);
  EFI_GUID Vendor = Guid;
  return Runtime->SetVariable(Name16.data(), &Vendor, Attributes, Data.size(), const_cast<UINT8 *>(Data.data()));
}

constexpr UINT32 kNewVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Date and time values travel as their record bytes, little-endian in a UINT64.
UINT64 DateValue(const EFI_TIME &Time) { return (UINT64)Time.Year | (UINT64)Time.Month << 16 | (UINT64)Time.Day << 24; }
UINT64 TimeValue(const EFI_TIME &Time) { return (UINT64)Time.Hour | (UINT64)Time.Minute << 8 | (UINT64)Time.Second << 16; }

std::string NumberText(const EMU_BROWSER_STATEMENT &S, UINT64 Value) {
  char Text[32];
  switch (S.Flags & EFI_IFR_DISPLAY) {
  case EFI_IFR_DISPLAY_UINT_HEX:
    std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
    break;
  case EFI_IFR_DISPLAY_INT_DEC: {
    unsigned Bits = 8u * S.Width;
    long long Signed = (long long)Value;
    if (Bits < 64 && (Value >> (Bits - 1)) & 1) {
      Signed = (long long)(Value | ~WidthMask(S.Width));
    }
    std::snprintf(Text, sizeof(Text), "%lld", Signed);
    break;
  }
  default:
    std::snprintf(Text, sizeof(Text), "%llu", (unsigned long long)Value);
    break;
  }
  return Text;
}

std::string DateText(UINT8 Flags, UINT64 Value) {
  char Part[8];
  std::string Out;
  auto Add = [&](bool Suppressed, const char *Format, unsigned Number) {
    if (Suppressed) {
      return;
    }
    std::snprintf(Part, sizeof(Part), Format, Number);
    Out += (Out.empty() ? "" : "/") + std::string(Part);
  };
  Add(Flags & EFI_QF_DATE_MONTH_SUPPRESS, "%02u", (unsigned)(Value >> 16) & 0xFF);
  Add(Flags & EFI_QF_DATE_DAY_SUPPRESS, "%02u", (unsigned)(Value >> 24) & 0xFF);
  Add(Flags & EFI_QF_DATE_YEAR_SUPPRESS, "%04u", (unsigned)Value & 0xFFFF);
  return Out;
}

std::string TimeText(UINT8 Flags, UINT64 Value) {
  char Part[8];
  std::string Out;
  auto Add = [&](bool Suppressed, unsigned Number) {
    if (Suppressed) {
      return;
    }
    std::snprintf(Part, sizeof(Part), "%02u", Number);
    Out += (Out.empty() ? "" : ":") + std::string(Part);
  };
  Add(Flags & QF_TIME_HOUR_SUPPRESS, (unsigned)Value & 0xFF);
  Add(Flags & QF_TIME_MINUTE_SUPPRESS, (unsigned)(Value >> 8) & 0xFF);
  Add(Flags & QF_TIME_SECOND_SUPPRESS, (unsigned)(Value >> 16) & 0xFF);
  return Out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value source over the variables.

EFI_STATUS EMU_VARIABLE_VALUE_SOURCE::Read(const EMU_BROWSER_FORMSET &, const EMU_BROWSER_VARSTORE &Store,
                                          std::vector<UINT8> &Bytes, bool &Present) {
  std::vector<UINT8> Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = GetWholeVariable(mRuntime, Store.Name, Store.Guid, Data, Attributes);
  Bytes.assign(Store.Size, 0);
  Present = Status == EFI_SUCCESS;
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Bytes.data(), Data.data(), Data.size() < Bytes.size() ? Data.size() : Bytes.size());
  return EFI_SUCCESS;
}

EFI_STATUS EMU_VARIABLE_VALUE_SOURCE::Write(const EMU_BROWSER_FORMSET &, const EMU_BROWSER_VARSTORE &Store,
                                           const std::vector<UINT8> &Bytes) {
  std::vector<UINT8> Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = GetWholeVariable(mRuntime, Store.Name, Store.Guid, Data, Attributes);
  if (Status == EFI_NOT_FOUND) {
    Attributes = kNewVariableAttributes;
    Data.clear();
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  // Bytes past the varstore's size (a longer variable) are kept.
  if (Data.size() < Bytes.size()) {
    Data.resize(Bytes.size());
  }
  std::memcpy(Data.data(), Bytes.data(), Bytes.size());
  return SetWholeVariable(mRuntime, Store.Name, Store.Guid, Attributes, Data);
}

EFI_STATUS EMU_VARIABLE_VALUE_SOURCE::ReadClock(EFI_TIME &Time) { return mRuntime->GetTime(&Time, nullptr); }

// ---------------------------------------------------------------------------------------------
// Engine state.

struct EMU_FORM_BROWSER::FORMSET_COPY {
  bool Loaded = false;
  std::map<EFI_VARSTORE_ID, std::vector<UINT8>> Bytes;
  std::map<EFI_VARSTORE_ID, bool> Present;
  std::map<EFI_QUESTION_ID, UINT64> Unstored;  // date/time without storage, once changed in the copy
  std::set<EFI_VARSTORE_ID> Changed;           // varstores changed since read or written
};

struct EMU_FORM_BROWSER::STATE {
  struct LIST {
    EFI_HII_HANDLE Handle;
    std::vector<UINT8> Export;
    std::vector<std::unique_ptr<EMU_BROWSER_FORMSET>> Formsets;
  };
  std::vector<LIST> Lists;
  std::map<const EMU_BROWSER_FORMSET *, FORMSET_COPY> Copies;
};

EMU_FORM_BROWSER::EMU_FORM_BROWSER(EMU_BOOT &Boot)
    : mBoot(Boot), mSource(std::make_shared<EMU_VARIABLE_VALUE_SOURCE>(Boot.RuntimeServices())),
      mState(std::make_unique<STATE>()) {}

EMU_FORM_BROWSER::~EMU_FORM_BROWSER() = default;

void EMU_FORM_BROWSER::SetValueSource(std::shared_ptr<EMU_BROWSER_VALUE_SOURCE> Source) {
  mSource = std::move(Source);
  mState->Copies.clear();
}

bool EMU_FORM_BROWSER::Locate() {
  if (mDatabase == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(mBoot.BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface))) {
      mLastError = "no HII database protocol";
      return false;
    }
    mDatabase = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  }
  if (mStrings == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(mBoot.BootServices()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface))) {
      mLastError = "no HII string protocol";
      return false;
    }
    mStrings = static_cast<EFI_HII_STRING_PROTOCOL *>(Interface);
  }
  return true;
}

std::vector<const EMU_BROWSER_FORMSET *> EMU_FORM_BROWSER::Formsets() {
  std::vector<const EMU_BROWSER_FORMSET *> Result;
  mLastError.clear();
  if (!Locate()) {
    return Result;
  }
  UINTN Length = 0;
  std::vector<EFI_HII_HANDLE> Handles;
  EFI_STATUS Status = mDatabase->ListPackageLists(mDatabase, EFI_HII_PACKAGE_FORMS, nullptr, &Length, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Handles.resize(Length / sizeof(EFI_HII_HANDLE));
    Status = mDatabase->ListPackageLists(mDatabase, EFI_HII_PACKAGE_FORMS, nullptr, &Length, Handles.data());
  }
  if (EFI_ERROR(Status)) {
    Handles.clear();
  }
  std::vector<STATE::LIST> Lists;
  for (EFI_HII_HANDLE Handle : Handles) {
    UINTN Size = 0;
    std::vector<UINT8> Export;
    if (mDatabase->ExportPackageLists(mDatabase, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    Export.resize(Size);
    if (EFI_ERROR(mDatabase->ExportPackageLists(mDatabase, Handle, &Size,
                                                reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Export.data())))) {
      continue;
    }
    // An unchanged package list keeps its formsets (and the browser's copies of them).
    auto Old = std::find_if(mState->Lists.begin(), mState->Lists.end(),
                            [&](const STATE::LIST &List) { return List.Handle == Handle && List.Export == Export; });
    if (Old != mState->Lists.end()) {
      Lists.push_back(std::move(*Old));
      mState->Lists.erase(Old);
      continue;
    }
    STATE::LIST List{Handle, std::move(Export), {}};
    const auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.Export.data());
    std::vector<EMU_HII_PACKAGE> Packages;
    std::string Error;
    if (EFI_ERROR(EmuHiiParsePackageList(Header, Packages, &Error))) {
      mLastError += "package list " + EmuGuidToString(Header->PackageListGuid) + ": " + Error + "\n";
      continue;
    }
    for (const EMU_HII_PACKAGE &Package : Packages) {
      if (Package.Type != EFI_HII_PACKAGE_FORMS) {
        continue;
      }
      IfrLib::IFR_PACKAGE Ifr;
      std::vector<EMU_BROWSER_FORMSET> Built;
      if (!IfrLib::ParseFormPackage(Package.Bytes.data(), Package.Bytes.size(), Ifr, Error) ||
          !EmuBrowserBuildFormsets(Ifr, Built, Error)) {
        mLastError += "package list " + EmuGuidToString(Header->PackageListGuid) + ": " + Error + "\n";
        continue;
      }
      for (EMU_BROWSER_FORMSET &Formset : Built) {
        Formset.HiiHandle = Handle;
        Formset.PackageListGuid = Header->PackageListGuid;
        List.Formsets.push_back(std::make_unique<EMU_BROWSER_FORMSET>(std::move(Formset)));
      }
    }
    Lists.push_back(std::move(List));
  }
  // Package lists that went away or changed take their copies with them.
  for (const STATE::LIST &Gone : mState->Lists) {
    for (const auto &Formset : Gone.Formsets) {
      mState->Copies.erase(Formset.get());
    }
  }
  mState->Lists = std::move(Lists);
  for (const STATE::LIST &List : mState->Lists) {
    for (const auto &Formset : List.Formsets) {
      Result.push_back(Formset.get());
    }
  }
  return Result;
}

const EMU_BROWSER_FORMSET *EMU_FORM_BROWSER::FindFormset(const std::string &EnglishTitle) {
  for (const EMU_BROWSER_FORMSET *Formset : Formsets()) {
    std::optional<std::u16string> Title = GetString(*Formset, Formset->Title, "en-US");
    if (Title && EmuUtf8FromUcs2(*Title) == EnglishTitle) {
      return Formset;
    }
  }
  return nullptr;
}

const EMU_BROWSER_FORMSET *EMU_FORM_BROWSER::FindFormset(const EFI_GUID &FormsetGuid) {
  for (const EMU_BROWSER_FORMSET *Formset : Formsets()) {
    if (EmuGuidEqual(Formset->Guid, FormsetGuid)) {
      return Formset;
    }
  }
  return nullptr;
}

std::optional<std::u16string> EMU_FORM_BROWSER::GetString(const EMU_BROWSER_FORMSET &Formset, EFI_STRING_ID Id,
                                                          const std::string &Language) {
  if (Id == 0) {
    return std::u16string();
  }
  if (!Locate()) {
    return std::nullopt;
  }
  for (const std::string &Tag : {Language, std::string("en-US")}) {
    UINTN Size = 0;
    EFI_STATUS Status = mStrings->GetString(mStrings, Tag.c_str(), Formset.HiiHandle, Id, nullptr, &Size, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      std::vector<CHAR16> Text(Size / sizeof(CHAR16) + 1, 0);
      if (!EFI_ERROR(mStrings->GetString(mStrings, Tag.c_str(), Formset.HiiHandle, Id, Text.data(), &Size, nullptr))) {
        return std::u16string(Text.data());
      }
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The browser's copy.

EMU_FORM_BROWSER::FORMSET_COPY &EMU_FORM_BROWSER::Copy(const EMU_BROWSER_FORMSET &Formset) {
  FORMSET_COPY &Copy = mState->Copies[&Formset];
  if (!Copy.Loaded) {
    Copy = FORMSET_COPY{};
    Copy.Loaded = true;
    for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
      std::vector<UINT8> Bytes;
      bool Present = false;
      EFI_STATUS Status = mSource->Read(Formset, Store, Bytes, Present);
      if (EFI_ERROR(Status)) {
        mLastError += "reading " + Store.Name + ": " + EmuStatusToString(Status) + "\n";
        Bytes.assign(Store.Size, 0);
        Present = false;
      }
      Bytes.resize(Store.Size, 0);
      Copy.Bytes[Store.VarStoreId] = std::move(Bytes);
      Copy.Present[Store.VarStoreId] = Present;
    }
  }
  return Copy;
}

EFI_STATUS EMU_FORM_BROWSER::Reload(const EMU_BROWSER_FORMSET &Formset) {
  mState->Copies.erase(&Formset);
  Copy(Formset);
  return EFI_SUCCESS;
}

std::optional<UINT64> EMU_FORM_BROWSER::QuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId) {
  const EMU_BROWSER_STATEMENT *S = Formset.FindQuestion(QuestionId);
  if (S == nullptr) {
    return std::nullopt;
  }
  FORMSET_COPY &Values = Copy(Formset);
  if (S->VarStoreId != EFI_VARSTORE_ID_NONE) {
    const std::vector<UINT8> &Bytes = Values.Bytes[S->VarStoreId];
    UINT64 Value = 0;
    for (size_t Index = 0; Index < S->Width; Index++) {
      size_t At = (size_t)S->VarOffset + Index;
      Value |= (UINT64)(At < Bytes.size() ? Bytes[At] : 0) << (8 * Index);
    }
    return Value;
  }
  if (S->Kind != EMU_STATEMENT_KIND::Date && S->Kind != EMU_STATEMENT_KIND::Time) {
    return 0;
  }
  auto Changed = Values.Unstored.find(QuestionId);
  if (Changed != Values.Unstored.end()) {
    return Changed->second;
  }
  EFI_TIME Now{};
  if (EFI_ERROR(mSource->ReadClock(Now))) {
    return 0;
  }
  return S->Kind == EMU_STATEMENT_KIND::Date ? DateValue(Now) : TimeValue(Now);
}

EFI_STATUS EMU_FORM_BROWSER::SetQuestionValue(const EMU_BROWSER_FORMSET &Formset, EFI_QUESTION_ID QuestionId,
                                              UINT64 Value) {
  const EMU_BROWSER_STATEMENT *S = Formset.FindQuestion(QuestionId);
  if (S == nullptr) {
    return EFI_NOT_FOUND;
  }
  FORMSET_COPY &Values = Copy(Formset);
  if (S->VarStoreId == EFI_VARSTORE_ID_NONE) {
    if (S->Kind != EMU_STATEMENT_KIND::Date && S->Kind != EMU_STATEMENT_KIND::Time) {
      return EFI_UNSUPPORTED;
    }
    Values.Unstored[QuestionId] = Value & WidthMask(S->Width);
    return EFI_SUCCESS;
  }
  std::vector<UINT8> &Bytes = Values.Bytes[S->VarStoreId];
  if ((size_t)S->VarOffset + S->Width > Bytes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t Index = 0; Index < S->Width; Index++) {
    Bytes[S->VarOffset + Index] = (UINT8)(Value >> (8 * Index));
  }
  Values.Changed.insert(S->VarStoreId);
  return EFI_SUCCESS;
}

EFI_STATUS EMU_FORM_BROWSER::SetVarstoreBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName,
                                              UINT16 Offset, UINT64 Value, UINT8 Width) {
  const EMU_BROWSER_VARSTORE *Store = Formset.FindVarstore(VarstoreName);
  if (Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Width == 0 || Width > 8 || (size_t)Offset + Width > Store->Size || (Value & ~WidthMask(Width)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  FORMSET_COPY &Values = Copy(Formset);
  std::vector<UINT8> &Bytes = Values.Bytes[Store->VarStoreId];
  for (size_t Index = 0; Index < Width; Index++) {
    Bytes[Offset + Index] = (UINT8)(Value >> (8 * Index));
  }
  Values.Changed.insert(Store->VarStoreId);
  return EFI_SUCCESS;
}

bool EMU_FORM_BROWSER::VarstorePresent(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId) {
  FORMSET_COPY &Values = Copy(Formset);
  auto It = Values.Present.find(VarStoreId);
  return It != Values.Present.end() && It->second;
}

std::vector<UINT8> EMU_FORM_BROWSER::VarstoreBytes(const EMU_BROWSER_FORMSET &Formset, EFI_VARSTORE_ID VarStoreId) {
  FORMSET_COPY &Values = Copy(Formset);
  auto It = Values.Bytes.find(VarStoreId);
  return It == Values.Bytes.end() ? std::vector<UINT8>() : It->second;
}

EFI_STATUS EMU_FORM_BROWSER::LoadDefaults(const EMU_BROWSER_FORMSET &Formset, UINT16 DefaultId, bool WriteBack) {
  std::vector<EFI_VARSTORE_ID> Changed;
  for (const EMU_BROWSER_STATEMENT &S : Formset.Statements) {
    auto Default = S.Defaults.find(DefaultId);
    if (!S.IsQuestion || Default == S.Defaults.end()) {
      continue;
    }
    EFI_STATUS Status = SetQuestionValue(Formset, S.QuestionId, Default->second);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (S.VarStoreId != EFI_VARSTORE_ID_NONE &&
        std::find(Changed.begin(), Changed.end(), S.VarStoreId) == Changed.end()) {
      Changed.push_back(S.VarStoreId);
    }
  }
  if (!WriteBack) {
    return EFI_SUCCESS;
  }
  FORMSET_COPY &Values = Copy(Formset);
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    if (std::find(Changed.begin(), Changed.end(), Store.VarStoreId) == Changed.end()) {
      continue;
    }
    EFI_STATUS Status = mSource->Write(Formset, Store, Values.Bytes[Store.VarStoreId]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Values.Present[Store.VarStoreId] = true;
    Values.Changed.erase(Store.VarStoreId);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EMU_FORM_BROWSER::Submit(const EMU_BROWSER_FORMSET &Formset) {
  FORMSET_COPY &Values = Copy(Formset);
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    EFI_STATUS Status = mSource->Write(Formset, Store, Values.Bytes[Store.VarStoreId]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Values.Present[Store.VarStoreId] = true;
    Values.Changed.erase(Store.VarStoreId);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EMU_FORM_BROWSER::SubmitChanged(const EMU_BROWSER_FORMSET &Formset) {
  FORMSET_COPY &Values = Copy(Formset);
  for (const EMU_BROWSER_VARSTORE &Store : Formset.Varstores) {
    if (Values.Changed.count(Store.VarStoreId) == 0) {
      continue;
    }
    EFI_STATUS Status = mSource->Write(Formset, Store, Values.Bytes[Store.VarStoreId]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Values.Present[Store.VarStoreId] = true;
    Values.Changed.erase(Store.VarStoreId);
  }
  return EFI_SUCCESS;
}

std::vector<std::string> EMU_FORM_BROWSER::Languages(const EMU_BROWSER_FORMSET &Formset) {
  std::vector<std::string> Tags;
  if (!Locate()) {
    return Tags;
  }
  UINTN Size = 0;
  if (mStrings->GetLanguages(mStrings, Formset.HiiHandle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) {
    return Tags;
  }
  std::string Text(Size, '\0');
  if (EFI_ERROR(mStrings->GetLanguages(mStrings, Formset.HiiHandle, Text.data(), &Size))) {
    return Tags;
  }
  Text.resize(std::strlen(Text.c_str()));
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find(';', Start);
    End = End == std::string::npos ? Text.size() : End;
    if (End > Start) {
      Tags.push_back(Text.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Tags;
}

EFI_STATUS EMU_FORM_BROWSER::SetVariableBytes(const EMU_BROWSER_FORMSET &Formset, const std::string &VarstoreName,
                                              UINT16 Offset, UINT64 Value, UINT8 Width) {
  const EMU_BROWSER_VARSTORE *Store = Formset.FindVarstore(VarstoreName);
  if (Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Width == 0 || Width > 8 || (size_t)Offset + Width > Store->Size || (Value & ~WidthMask(Width)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_RUNTIME_SERVICES *Runtime = mBoot.RuntimeServices();
  std::vector<UINT8> Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = GetWholeVariable(Runtime, Store->Name, Store->Guid, Data, Attributes);
  if (Status == EFI_NOT_FOUND) {
    Attributes = kNewVariableAttributes;
    Data.assign(Store->Size, 0);
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Data.size() < Store->Size) {
    Data.resize(Store->Size, 0);
  }
  for (size_t Index = 0; Index < Width; Index++) {
    Data[Offset + Index] = (UINT8)(Value >> (8 * Index));
  }
  Status = SetWholeVariable(Runtime, Store->Name, Store->Guid, Attributes, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Every formset that shows this variable sees the new bytes.
  for (const STATE::LIST &List : mState->Lists) {
    for (const auto &Other : List.Formsets) {
      const EMU_BROWSER_VARSTORE *Same = Other->FindVarstore(Store->Name);
      if (Same != nullptr && EmuGuidEqual(Same->Guid, Store->Guid)) {
        mState->Copies.erase(Other.get());
      }
    }
  }
  mState->Copies.erase(&Formset);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Views and text.

std::optional<EMU_FORM_VIEW> EMU_FORM_BROWSER::ViewForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId,
                                                        const EMU_RENDER_OPTIONS &Options) {
  const EMU_BROWSER_FORM *Form = Formset.FindForm(FormId);
  if (Form == nullptr) {
    return std::nullopt;
  }
  EMU_FORM_VIEW View;
  View.Formset = &Formset;
  View.Form = Form;
  auto Text = [&](EFI_STRING_ID Id) {
    std::optional<std::u16string> String = GetString(Formset, Id, Options.Language);
    if (!String) {
      View.Errors.push_back("string " + std::to_string(Id) + " is in no language");
      return EmuUcs2FromUtf8("<string " + std::to_string(Id) + " missing>");
    }
    return *String;
  };
  View.FormsetTitle = Text(Formset.Title);
  View.Title = Text(Form->Title);

  EMU_QUESTION_VALUE_FN Value = [&](EFI_QUESTION_ID Id) { return QuestionValue(Formset, Id); };
  // Each condition is evaluated once per view; one that fails counts as false.
  std::map<size_t, std::pair<std::optional<bool>, std::string>> Results;
  auto StateOf = [&](const std::vector<size_t> &Conditions, std::vector<std::string> &Errors) {
    bool Hidden = false;
    bool Grayed = false;
    for (size_t Index : Conditions) {
      const EMU_BROWSER_CONDITION &Condition = Formset.Conditions[Index];
      auto Known = Results.find(Index);
      if (Known == Results.end()) {
        std::string Error;
        std::optional<bool> Result = EmuBrowserEvaluate(Condition.Expression, Value, Error);
        if (!Result) {
          View.Errors.push_back(Error);
        }
        Known = Results.emplace(Index, std::make_pair(Result, Error)).first;
      }
      if (!Known->second.first) {
        Errors.push_back(Known->second.second);
        continue;
      }
      if (*Known->second.first) {
        (Condition.Kind == EMU_CONDITION_KIND::GrayOutIf ? Grayed : Hidden) = true;
      }
    }
    return Hidden ? EMU_STATEMENT_STATE::Hidden : Grayed ? EMU_STATEMENT_STATE::Grayed : EMU_STATEMENT_STATE::Shown;
  };
  std::vector<std::string> FormErrors;
  View.State = StateOf(Form->Conditions, FormErrors);

  for (size_t Index : Form->Statements) {
    const EMU_BROWSER_STATEMENT &S = Formset.Statements[Index];
    EMU_STATEMENT_VIEW Line;
    Line.Statement = &S;
    Line.State = StateOf(S.Conditions, Line.Errors);
    Line.Prompt = Text(S.Prompt);
    Line.Help = Text(S.Help);
    UINT64 Current = S.IsQuestion ? QuestionValue(Formset, S.QuestionId).value_or(0) : 0;
    switch (S.Kind) {
    case EMU_STATEMENT_KIND::Text:
      if (S.TextTwo != 0) {
        Line.Value = Quote(Text(S.TextTwo));
      }
      break;
    case EMU_STATEMENT_KIND::Ref:
      Line.Value = "-> form " + Hex4(S.RefFormId);
      break;
    case EMU_STATEMENT_KIND::Checkbox:
      Line.Value = Current != 0 ? "[X]" : "[ ]";
      break;
    case EMU_STATEMENT_KIND::OneOf: {
      auto Option = std::find_if(S.Options.begin(), S.Options.end(),
                                 [&](const EMU_BROWSER_OPTION &O) { return O.Value == Current; });
      Line.Value = Option != S.Options.end() ? Quote(Text(Option->Text))
                                             : "<no option for " + std::to_string(Current) + ">";
      break;
    }
    case EMU_STATEMENT_KIND::Numeric:
      Line.Value = NumberText(S, Current);
      break;
    case EMU_STATEMENT_KIND::Date:
      Line.Value = DateText(S.Flags, Current);
      break;
    case EMU_STATEMENT_KIND::Time:
      Line.Value = TimeText(S.Flags, Current);
      break;
    default:
      break;
    }
    View.Statements.push_back(std::move(Line));
  }
  return View;
}

const char *EmuStatementStateName(EMU_STATEMENT_STATE State) {
  switch (State) {
  case EMU_STATEMENT_STATE::Shown: return "shown";
  case EMU_STATEMENT_STATE::Grayed: return "grayed";
  case EMU_STATEMENT_STATE::Hidden: return "hidden";
  }
  return "?";
}

std::string EmuRenderFormView(const EMU_FORM_VIEW &View, const EMU_RENDER_OPTIONS &Options) {
  auto Mark = [](EMU_STATEMENT_STATE State) {
    return State == EMU_STATEMENT_STATE::Shown ? std::string() : "(" + std::string(EmuStatementStateName(State)) + ") ";
  };
  std::string Out = Mark(View.State) + Quote(View.FormsetTitle) + " form " + Hex4(View.Form->FormId) + " " +
                    Quote(View.Title) + "\n";
  for (const EMU_STATEMENT_VIEW &Line : View.Statements) {
    if (Line.State == EMU_STATEMENT_STATE::Hidden && !Options.ShowHidden) {
      continue;
    }
    const EMU_BROWSER_STATEMENT &S = *Line.Statement;
    Out += "  " + Mark(Line.State) + EmuStatementKindName(S.Kind);
    if (S.IsQuestion) {
      Out += " " + Hex4(S.QuestionId);
    }
    Out += " " + Quote(Line.Prompt);
    if (!Line.Value.empty()) {
      Out += " " + Line.Value;
    }
    if (Options.ShowHelp) {
      Out += " help " + Quote(Line.Help);
    }
    for (const std::string &Error : Line.Errors) {
      Out += " !error: " + Error;
    }
    Out += "\n";
  }
  return Out;
}

std::string EMU_FORM_BROWSER::RenderForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId,
                                         const EMU_RENDER_OPTIONS &Options) {
  std::optional<EMU_FORM_VIEW> View = ViewForm(Formset, FormId, Options);
  return View ? EmuRenderFormView(*View, Options) : std::string();
}

std::string EMU_FORM_BROWSER::RenderForm(const std::string &FormsetTitle, EFI_FORM_ID FormId,
                                         const EMU_RENDER_OPTIONS &Options) {
  const EMU_BROWSER_FORMSET *Formset = FindFormset(FormsetTitle);
  return Formset ? RenderForm(*Formset, FormId, Options) : std::string();
}

std::optional<EMU_STATEMENT_STATE> EMU_FORM_BROWSER::StatementState(const std::string &FormsetTitle, EFI_FORM_ID FormId,
                                                                    const std::string &Prompt,
                                                                    const std::string &Language) {
  const EMU_BROWSER_FORMSET *Formset = FindFormset(FormsetTitle);
  EMU_RENDER_OPTIONS Options;
  Options.Language = Language;
  std::optional<EMU_FORM_VIEW> View = Formset ? ViewForm(*Formset, FormId, Options) : std::nullopt;
  if (View) {
    for (const EMU_STATEMENT_VIEW &Line : View->Statements) {
      if (EmuUtf8FromUcs2(Line.Prompt) == Prompt) {
        return Line.State;
      }
    }
  }
  return std::nullopt;
}

std::optional<EMU_STATEMENT_STATE> EMU_FORM_BROWSER::StatementState(const std::string &FormsetTitle, EFI_FORM_ID FormId,
                                                                    EFI_QUESTION_ID QuestionId) {
  const EMU_BROWSER_FORMSET *Formset = FindFormset(FormsetTitle);
  std::optional<EMU_FORM_VIEW> View = Formset ? ViewForm(*Formset, FormId) : std::nullopt;
  if (View) {
    for (const EMU_STATEMENT_VIEW &Line : View->Statements) {
      if (Line.Statement->IsQuestion && Line.Statement->QuestionId == QuestionId) {
        return Line.State;
      }
    }
  }
  return std::nullopt;
}

EFI_STATUS EMU_FORM_BROWSER::SetVariableBytes(const std::string &FormsetTitle, const std::string &VarstoreName,
                                              UINT16 Offset, UINT64 Value, UINT8 Width) {
  const EMU_BROWSER_FORMSET *Formset = FindFormset(FormsetTitle);
  return Formset ? SetVariableBytes(*Formset, VarstoreName, Offset, Value, Width) : EFI_NOT_FOUND;
}
