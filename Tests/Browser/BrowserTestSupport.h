// Small formsets compiled by the form compiler and published in an emulated boot, for the
// browser engine's tests.
#pragma once
#include <gtest/gtest.h>

#include "Emulator.h"
#include "FormBrowser.h"
#include "FormCompiler.h"
#include "HiiDatabase.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace BrowserTest {

// Lookups by the formset's English title, for tests; a missing formset, form or statement fails
// the call (empty text / nullopt / EFI_NOT_FOUND).
inline std::string RenderForm(EMU_FORM_BROWSER &Browser, const std::string &FormsetTitle, EFI_FORM_ID FormId,
                              const EMU_RENDER_OPTIONS &Options = {}) {
  const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(FormsetTitle);
  return Formset ? Browser.RenderForm(*Formset, FormId, Options) : std::string();
}

// The first statement of the form whose prompt (in Language) is Prompt.
inline std::optional<EMU_STATEMENT_STATE> StatementState(EMU_FORM_BROWSER &Browser, const std::string &FormsetTitle,
                                                         EFI_FORM_ID FormId, const std::string &Prompt,
                                                         const std::string &Language = "en-US") {
  const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(FormsetTitle);
  EMU_RENDER_OPTIONS Options;
  Options.Language = Language;
  std::optional<EMU_FORM_VIEW> View = Formset ? Browser.ViewForm(*Formset, FormId, Options) : std::nullopt;
  if (View) {
    for (const EMU_STATEMENT_VIEW &Line : View->Statements) {
      if (EmuUtf8FromUcs2(Line.Prompt) == Prompt) {
        return Line.State;
      }
    }
  }
  return std::nullopt;
}

// The statement of the form asking question QuestionId.
inline std::optional<EMU_STATEMENT_STATE> StatementState(EMU_FORM_BROWSER &Browser, const std::string &FormsetTitle,
                                                         EFI_FORM_ID FormId, EFI_QUESTION_ID QuestionId) {
  const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(FormsetTitle);
  std::optional<EMU_FORM_VIEW> View = Formset ? Browser.ViewForm(*Formset, FormId) : std::nullopt;
  if (View) {
    for (const EMU_STATEMENT_VIEW &Line : View->Statements) {
      if (Line.Statement->IsQuestion && Line.Statement->QuestionId == QuestionId) {
        return Line.State;
      }
    }
  }
  return std::nullopt;
}

inline EFI_STATUS SetVariableBytes(EMU_FORM_BROWSER &Browser, const std::string &FormsetTitle,
                                   const std::string &VarstoreName, UINT16 Offset, UINT64 Value, UINT8 Width = 1) {
  const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset(FormsetTitle);
  return Formset ? Browser.SetVariableBytes(*Formset, VarstoreName, Offset, Value, Width) : EFI_NOT_FOUND;
}

// The engine of Boot reading and writing the variables directly: test lists have no driver,
// and a store without the variables is read as zeros.
inline EMU_FORM_BROWSER &VariableBrowser(EMU_BOOT &Boot) {
  EMU_FORM_BROWSER &Browser = *EmuFormBrowser(Boot);
  Browser.UseVariables();
  return Browser;
}

// The engine of Boot as a platform's browser works: every buffer varstore loaded and saved
// through Config Routing and the ConfigAccess of the formset's driver. The driver serves only
// variables that exist, so each varstore of the formset titled Title without one gets it,
// zero-filled (NV+BS+RT): the forms start from the zeros VariableBrowser shows. NULL when the
// formset is missing.
inline EMU_FORM_BROWSER *RoutedBrowser(EMU_MACHINE &Machine, EMU_BOOT &Boot, const std::string &Title) {
  EMU_FORM_BROWSER *Browser = EmuFormBrowser(Boot);
  const EMU_BROWSER_FORMSET *Formset = Browser != nullptr ? Browser->FindFormset(Title) : nullptr;
  if (Formset == nullptr) {
    return nullptr;
  }
  for (const EMU_BROWSER_VARSTORE &Store : Formset->Varstores) {
    std::u16string Name = EmuUcs2FromUtf8(Store.Name);
    if (Store.Kind == EMU_VARSTORE_KIND::Buffer && Machine.Variables().Find(Name, Store.Guid) == nullptr) {
      Machine.Variables().Put({Name, Store.Guid,
                               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                               std::vector<UINT8>(Store.Size, 0)});
    }
  }
  // Storages read before the variables existed are read again.
  Browser->SetValueSource(std::make_shared<EMU_CONFIG_ROUTING_VALUE_SOURCE>(Boot));
  return Browser;
}

inline const EFI_GUID kTestVendorGuid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}};

// Every test formset includes these declarations: "Store" (8 bytes) and "Other" (16 bytes,
// a 3-byte field Clock at 8) under kTestVendorGuid.
inline const char *kTestDecls = R"(guid gTestGuid 01020304-0506-0708-090a-0b0c0d0e0f10
varstore Store guid gTestGuid id 0x0005 size 8
end
varstore Other guid gTestGuid id 0x0006 size 16
  field Clock 8 3
end
)";

// Formset "Test Formset" [1]: Forms go first, then form 0x64 with the hidden flag questions
// 0x90, 0x91, 0x92 on Store[0], Store[1], Store[2] in a DISABLE_IF TRUE block.
inline std::string FormsetSource(const std::string &Forms) {
  return std::string(R"(include "test.decl"
formset T
  guid 11111111-2222-3333-4444-555555555555
  title [1]
  help [2]
  classguid gEfiIfrFrontPageGuid
  class 0x00C9
  subclass 0
  defaultstore 0 [0]
  defaultstore 1 [0]
  default-help [9]
  varstore Store
  varstore Other
)") + Forms + R"(  form 0x64 [4]
    disableif true
      hidden 0x90 Store[0]
      hidden 0x91 Store[1]
      hidden 0x92 Store[2]
    end
  end
end
)";
}

// Form 1 [3] holding Body.
inline std::string FormOne(const std::string &Body) { return "  form 1 [3]\n" + Body + "  end\n"; }

inline std::vector<UINT8> CompileForms(const std::string &Source) {
  FormCompiler::COMPILE_OPTIONS Options;
  Options.Loader = [](const std::string &Path) -> std::optional<std::string> {
    if (Path == "test.decl") {
      return std::string(kTestDecls);
    }
    return std::nullopt;
  };
  FormCompiler::COMPILE_RESULT Result = FormCompiler::CompileFormset("test.formset", Source, Options);
  std::string Errors;
  for (const FormCompiler::DIAGNOSTIC &D : Result.Errors) {
    Errors += D.ToString() + "\n";
  }
  EXPECT_TRUE(Result.Ok()) << Errors;
  return Result.Package;
}

// English strings: id N is "en N" (1 is "Test Formset"), ids 1..99.
inline std::map<EFI_STRING_ID, std::u16string> EnglishStrings() {
  std::map<EFI_STRING_ID, std::u16string> Strings;
  for (EFI_STRING_ID Id = 1; Id < 100; Id++) {
    Strings[Id] = EmuUcs2FromUtf8("en " + std::to_string(Id));
  }
  Strings[1] = u"Test Formset";
  return Strings;
}

inline std::vector<UINT8> StringPackage(const std::string &Language, const std::map<EFI_STRING_ID, std::u16string> &Strings) {
  EMU_HII_STRING_PACKAGE Package = EmuHiiNewStringPackage(Language);
  for (const auto &[Id, Text] : Strings) {
    Package.Strings[Id] = Text;
    Package.LastId = std::max(Package.LastId, Id);
  }
  return EmuHiiBuildStringPackage(Package);
}

inline std::vector<UINT8> PackageList(const EFI_GUID &Guid, const std::vector<std::vector<UINT8>> &Packages) {
  std::vector<UINT8> Out(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const std::vector<UINT8> &Package : Packages) {
    Out.insert(Out.end(), Package.begin(), Package.end());
  }
  Out.insert(Out.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  EFI_HII_PACKAGE_LIST_HEADER Header{Guid, (UINT32)Out.size()};
  std::memcpy(Out.data(), &Header, sizeof(Header));
  return Out;
}

// A machine with a fixed clock and one boot; Publish registers a formset's package list
// through the HII database protocol.
class Fixture : public ::testing::Test {
protected:
  static EMU_MACHINE_CONFIG Config() {
    EMU_MACHINE_CONFIG Config;
    Config.ProfileJson = R"({"clock": "2024-05-01T08:30:15"})";
    return Config;
  }

  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create(Config());
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  EMU_FORM_BROWSER &Browser = VariableBrowser(*Boot);

  // Compiles Source and publishes it with the given string packages (en-US strings of
  // EnglishStrings() unless Packages is given).
  const EMU_BROWSER_FORMSET *Publish(const std::string &Source, std::vector<std::vector<UINT8>> Strings = {}) {
    std::vector<UINT8> Forms = CompileForms(Source);
    return PublishPackage(Forms, std::move(Strings));
  }

  const EMU_BROWSER_FORMSET *PublishPackage(const std::vector<UINT8> &Forms, std::vector<std::vector<UINT8>> Strings = {}) {
    if (Strings.empty()) {
      Strings.push_back(StringPackage("en-US", EnglishStrings()));
    }
    Strings.push_back(Forms);
    mLists.push_back(PackageList(kListGuid, Strings));
    VOID *Interface = nullptr;
    EXPECT_EQ(Boot->BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    auto *Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(mLists.back().data()),
                                       nullptr, &Handle),
              EFI_SUCCESS);
    const EMU_BROWSER_FORMSET *Formset = Browser.FindFormset("Test Formset");
    EXPECT_NE(Formset, nullptr) << Browser.LastError();
    return Formset;
  }

  // The variable behind varstore Name, or nullopt.
  std::optional<std::vector<UINT8>> Variable(const std::u16string &Name) {
    const EMU_VARIABLE *Found = Machine->Variables().Find(Name, kTestVendorGuid);
    return Found ? std::optional<std::vector<UINT8>>(Found->Data) : std::nullopt;
  }

  void PutVariable(const std::u16string &Name, std::vector<UINT8> Data) {
    Machine->Variables().Put({Name, kTestVendorGuid,
                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                              std::move(Data)});
  }

  static constexpr EFI_GUID kListGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  std::vector<std::vector<UINT8>> mLists;
};

}  // namespace BrowserTest
