// The browser component: one engine per boot, and `setup-emu form`.
#include "FormBrowser.h"

#include "Emulator.h"

#include <Library/HiiLib.h>

#include <cstdio>
#include <iostream>

namespace {

const char *const kAttachmentKey = "Browser";
const char *const kUsage =
    "form FORMSET-TITLE [FORM-ID] [--lang TAG] [--set NAME[OFFSET]=VALUE ...] [--defaults] [--write] [--all]"
    " [--help-text] [--profile FILE] [--nvram FILE]\n"
    "      without FORM-ID: lists the formset's forms; --set and --defaults change the browser's copy\n"
    "      (shown), --write also writes the changed variables to the store";

const char *const kBrowseUsage =
    "browse FORMSET-TITLE [--profile FILE] [--nvram FILE]\n"
    "      shows the formset in the browser on the terminal (keys as the browser README lists them);\n"
    "      F10 writes the variables; without a terminal the session ends at once";

const bool mRegistered = [] {
  EmuRegisterBootComponent("Browser", [](EMU_BOOT &Boot) {
    Boot.Attach(kAttachmentKey, std::make_shared<EMU_FORM_BROWSER>(Boot));
  });
  EmuRegisterCommand("form", kUsage, EmuFormCommand);
  EmuRegisterCommand("browse", kBrowseUsage, EmuBrowseCommand);
  return true;
}();

// Decimal, or hexadecimal with 0x (a leading zero is not octal).
std::optional<UINT64> ParseNumber(const std::string &Text) {
  bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  std::string Digits = Hex ? Text.substr(2) : Text;
  if (Digits.empty() || Digits.find_first_not_of(Hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return std::nullopt;
  }
  try {
    return std::stoull(Digits, nullptr, Hex ? 16 : 10);
  } catch (...) {
    return std::nullopt;  // out of range
  }
}

// NAME[OFFSET]=VALUE or NAME[FIRST..LAST]=VALUE (LAST-FIRST+1 bytes, little-endian).
struct SET_SPEC {
  std::string Name;
  UINT16 Offset;
  UINT8 Width;
  UINT64 Value;
};

std::optional<SET_SPEC> ParseSet(const std::string &Text) {
  size_t Open = Text.find('[');
  size_t Close = Text.find("]=");
  if (Open == std::string::npos || Open == 0 || Close == std::string::npos || Close < Open) {
    return std::nullopt;
  }
  std::string Range = Text.substr(Open + 1, Close - Open - 1);
  size_t Dots = Range.find("..");
  std::optional<UINT64> First = ParseNumber(Range.substr(0, Dots));
  std::optional<UINT64> Last = Dots == std::string::npos ? First : ParseNumber(Range.substr(Dots + 2));
  std::optional<UINT64> Value = ParseNumber(Text.substr(Close + 2));
  if (!First || !Last || !Value || *Last < *First || *Last > 0xFFFF) {
    return std::nullopt;
  }
  UINT64 Width = *Last - *First + 1;
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    return std::nullopt;
  }
  return SET_SPEC{Text.substr(0, Open), (UINT16)*First, (UINT8)Width, *Value};
}

// One line per form: its id and title.
std::string FormList(EMU_FORM_BROWSER &Browser, const EMU_BROWSER_FORMSET &Formset, const std::string &Language) {
  std::string Out;
  char Id[16];
  for (const EMU_BROWSER_FORM &Form : Formset.Forms) {
    std::snprintf(Id, sizeof(Id), "0x%04X", Form.FormId);
    std::u16string Title = Browser.GetString(Formset, Form.Title, Language).value_or(u"?");
    Out += std::string("  form ") + Id + " \"" + EmuUtf8FromUcs2(Title) + "\"\n";
  }
  return Out;
}

// An error naming the languages of the formset, and the closest one when the tag is a
// near miss (another region, another case, only the primary subtag).
std::optional<std::string> LanguageError(const std::string &Tag, const std::vector<std::string> &Languages) {
  std::string Supported;
  for (const std::string &Known : Languages) {
    if (Known == Tag) {
      return std::nullopt;
    }
    Supported += (Supported.empty() ? "" : ";") + Known;
  }
  std::string Message = "the formset has no strings in language " + Tag;
  UINTN Length = 0;
  const CHAR8 *Match = HiiMatchLanguage(Supported.c_str(), Tag.c_str(), &Length);
  if (Match != nullptr) {
    Message += " (did you mean " + std::string(Match, Length) + "?)";
  }
  Message += "; it has:";
  for (const std::string &Known : Languages) {
    Message += " " + Known;
  }
  return Message;
}

bool LooksLikeSet(const std::string &Text) { return Text.rfind("--", 0) != 0 && Text.find("]=") != std::string::npos; }

// What `form` and `browse` load and save: each varstore as its driver serves it through Config
// Routing, as a platform's browser does. A varstore whose variable does not exist yet has no
// one to serve it (the drivers create some at setup entry): it reads as zeros and a save
// creates its variable, as direct access would.
class COMMAND_VALUE_SOURCE : public EMU_CONFIG_ROUTING_VALUE_SOURCE {
public:
  explicit COMMAND_VALUE_SOURCE(EMU_BOOT &Boot) : EMU_CONFIG_ROUTING_VALUE_SOURCE(Boot), mMachine(Boot.Machine()) {}
  EFI_STATUS Read(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store, std::vector<UINT8> &Bytes,
                  bool &Present) override {
    return Served(Store) ? EMU_CONFIG_ROUTING_VALUE_SOURCE::Read(Formset, Store, Bytes, Present)
                         : EMU_VARIABLE_VALUE_SOURCE::Read(Formset, Store, Bytes, Present);
  }
  EFI_STATUS Write(const EMU_BROWSER_FORMSET &Formset, const EMU_BROWSER_VARSTORE &Store,
                   const std::vector<UINT8> &Bytes, const std::vector<UINT8> *Saved = nullptr) override {
    return Served(Store) ? EMU_CONFIG_ROUTING_VALUE_SOURCE::Write(Formset, Store, Bytes, Saved)
                         : EMU_VARIABLE_VALUE_SOURCE::Write(Formset, Store, Bytes, Saved);
  }

private:
  bool Served(const EMU_BROWSER_VARSTORE &Store) {
    return Store.Kind != EMU_VARSTORE_KIND::Buffer ||
           mMachine.Variables().Find(EmuUcs2FromUtf8(Store.Name), Store.Guid) != nullptr;
  }
  EMU_MACHINE &mMachine;
};

}  // namespace

EMU_FORM_BROWSER *EmuFormBrowser(EMU_BOOT &Boot) { return Boot.Find<EMU_FORM_BROWSER>(kAttachmentKey); }

int EmuFormCommand(const std::vector<std::string> &Arguments) {
  std::vector<std::string> Args = Arguments;
  EMU_MACHINE_CONFIG Config;
  std::string Error;
  auto Usage = [&](const std::string &Why) {
    std::cerr << "setup-emu form: " << Why << "\nusage: setup-emu " << kUsage << "\n";
    return 2;
  };
  auto Fail = [](const std::string &Why) {
    std::cerr << "setup-emu form: " << Why << "\n";
    return 1;
  };
  if (!EmuParseMachineOptions(Args, Config, Error)) {
    return Usage(Error);
  }
  std::vector<std::string> Positional;
  std::vector<SET_SPEC> Sets;
  bool Defaults = false;
  bool Write = false;
  EMU_RENDER_OPTIONS Options;
  auto AddSet = [&](const std::string &Text) {
    std::optional<SET_SPEC> Set = ParseSet(Text);
    if (Set) {
      Sets.push_back(*Set);
    }
    return Set.has_value();
  };
  for (size_t Index = 0; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    if (Arg == "--lang" || Arg.rfind("--lang=", 0) == 0) {
      if (Arg == "--lang" && Index + 1 >= Args.size()) {
        return Usage("--lang needs a language tag");
      }
      Options.Language = Arg == "--lang" ? Args[++Index] : Arg.substr(7);
      if (Options.Language.empty()) {
        return Usage("--lang needs a language tag");
      }
    } else if (Arg.rfind("--set=", 0) == 0) {
      if (!AddSet(Arg.substr(6))) {
        return Usage("bad --set " + Arg.substr(6) + " (NAME[OFFSET]=VALUE or NAME[FIRST..LAST]=VALUE)");
      }
    } else if (Arg == "--set") {
      if (Index + 1 >= Args.size() || !LooksLikeSet(Args[Index + 1])) {
        return Usage("--set needs NAME[OFFSET]=VALUE");
      }
      while (Index + 1 < Args.size() && LooksLikeSet(Args[Index + 1])) {
        if (!AddSet(Args[++Index])) {
          return Usage("bad --set " + Args[Index] + " (NAME[OFFSET]=VALUE or NAME[FIRST..LAST]=VALUE)");
        }
      }
    } else if (Arg == "--defaults") {
      Defaults = true;
    } else if (Arg == "--write") {
      Write = true;
    } else if (Arg == "--all") {
      Options.ShowHidden = true;
    } else if (Arg == "--help-text") {
      Options.ShowHelp = true;
    } else if (Arg.rfind("--", 0) == 0) {
      return Usage("unknown option " + Arg);
    } else {
      Positional.push_back(Arg);
    }
  }
  if (Positional.empty() || Positional.size() > 2) {
    return Usage("needs FORMSET-TITLE and at most one FORM-ID");
  }
  std::optional<UINT64> FormId;
  if (Positional.size() == 2) {
    FormId = ParseNumber(Positional[1]);
    if (!FormId || *FormId > 0xFFFF) {
      return Usage("bad form id " + Positional[1]);
    }
  } else if (!Sets.empty() || Defaults || Write) {
    return Usage("--set, --defaults and --write need a FORM-ID");
  }

  std::unique_ptr<EMU_MACHINE> Machine;
  try {
    Machine = EMU_MACHINE::Create(Config);
  } catch (const std::exception &Failure) {
    return Fail(Failure.what());
  }
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    EFI_STATUS Status = Boot->RunImage(Image);
    if (EFI_ERROR(Status)) {
      std::cerr << "setup-emu form: " << Image << " returned " << EmuStatusToString(Status) << "\n";
    }
    if (!Boot->Running()) {
      return Fail("the boot ended during " + Image);
    }
  }
  Boot->SignalEndOfDxe();
  EMU_FORM_BROWSER *Browser = EmuFormBrowser(*Boot);
  if (Browser == nullptr) {
    return Fail("no form browser in this boot");
  }
  Browser->SetValueSource(std::make_shared<COMMAND_VALUE_SOURCE>(*Boot));
  const EMU_BROWSER_FORMSET *Formset = Browser->FindFormset(Positional[0]);
  if (Formset == nullptr) {
    std::cerr << "setup-emu form: no formset titled \"" << Positional[0] << "\"; the HII database holds:";
    for (const EMU_BROWSER_FORMSET *Known : Browser->Formsets()) {
      std::cerr << " \"" << EmuUtf8FromUcs2(Browser->GetString(*Known, Known->Title).value_or(u"?")) << "\"";
    }
    std::cerr << "\n" << Browser->LastError();
    return 1;
  }
  if (std::optional<std::string> Problem = LanguageError(Options.Language, Browser->Languages(*Formset))) {
    return Fail(*Problem);
  }
  if (!FormId) {
    std::cout << "\"" << Positional[0] << "\" forms:\n" << FormList(*Browser, *Formset, Options.Language);
    return 0;
  }
  if (Formset->FindForm((EFI_FORM_ID)*FormId) == nullptr) {
    std::string Forms = FormList(*Browser, *Formset, Options.Language);
    return Fail("the formset has no form " + Positional[1] + "; its forms:\n" + Forms.substr(0, Forms.size() - 1));
  }
  // Every change goes to the browser's copy first, so a bad argument leaves the store as it was.
  auto ApplyChanges = [&]() -> std::optional<std::string> {
    for (const SET_SPEC &Set : Sets) {
      EFI_STATUS Status = Browser->SetVarstoreBytes(*Formset, Set.Name, Set.Offset, Set.Value, Set.Width);
      if (Status == EFI_NOT_FOUND) {
        return "the formset declares no varstore " + Set.Name;
      }
      if (EFI_ERROR(Status)) {
        return "cannot set " + Set.Name + "[" + std::to_string(Set.Offset) + "]: " + EmuStatusToString(Status) +
               " (the varstore is " + std::to_string(Formset->FindVarstore(Set.Name)->Size) +
               " bytes; the value must fit the width)";
      }
    }
    if (Defaults) {
      EFI_STATUS Status = Browser->LoadDefaults(*Formset);
      if (EFI_ERROR(Status)) {
        return "load defaults: " + EmuStatusToString(Status);
      }
    }
    return std::nullopt;
  };
  if (std::optional<std::string> Problem = ApplyChanges()) {
    return Fail(*Problem);
  }
  // The form is shown as after the user entered setup, which fills the information pages (and
  // records the installation date): the variables are read again and the changes made on them.
  (VOID)EmuEnterSetup(*Boot);
  (VOID)Browser->Reload(*Formset);
  if (std::optional<std::string> Problem = ApplyChanges()) {
    return Fail(*Problem);
  }
  std::optional<EMU_FORM_VIEW> View = Browser->ViewForm(*Formset, (EFI_FORM_ID)*FormId, Options);
  if (!View) {
    return Fail("the formset has no form " + Positional[1]);
  }
  std::cout << EmuRenderFormView(*View, Options);
  for (const std::string &Problem : View->Errors) {
    std::cerr << "setup-emu form: " << Problem << "\n";
  }
  if (!View->Errors.empty()) {
    if (Write) {
      std::cerr << "setup-emu form: nothing written\n";
    }
    return 1;
  }
  if (Write) {
    EFI_STATUS Status = Browser->SubmitChanged(*Formset);
    if (EFI_ERROR(Status)) {
      return Fail("writing the variables: " + EmuStatusToString(Status));
    }
  }
  return 0;
}

int EmuBrowseCommand(const std::vector<std::string> &Arguments) {
  std::vector<std::string> Args = Arguments;
  EMU_MACHINE_CONFIG Config;
  std::string Error;
  if (!EmuParseMachineOptions(Args, Config, Error) || Args.size() != 1 || Args[0].rfind("--", 0) == 0) {
    std::cerr << "setup-emu browse: " << (Error.empty() ? "needs FORMSET-TITLE" : Error) << "\nusage: setup-emu "
              << kBrowseUsage << "\n";
    return 2;
  }
  // Keys from the terminal and the screen painted on it, as `boot` does.
  Config.EchoConsole = true;
  std::unique_ptr<EMU_MACHINE> Machine;
  try {
    Machine = EMU_MACHINE::Create(Config);
  } catch (const std::exception &Failure) {
    std::cerr << "setup-emu browse: " << Failure.what() << "\n";
    return 1;
  }
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  for (const std::string &Image : EmuDefaultImages()) {
    Boot->RunImage(Image);
    if (!Boot->Running()) {
      std::cerr << "setup-emu browse: the boot ended during " << Image << "\n";
      return 1;
    }
  }
  Boot->SignalEndOfDxe();
  (VOID)EmuEnterSetup(*Boot);
  EMU_FORM_BROWSER *Browser = EmuFormBrowser(*Boot);
  const EMU_BROWSER_FORMSET *Formset = Browser ? Browser->FindFormset(Args[0]) : nullptr;
  if (Formset == nullptr) {
    std::cerr << "setup-emu browse: no formset titled \"" << Args[0] << "\"\n";
    return 1;
  }
  Browser->SetValueSource(std::make_shared<COMMAND_VALUE_SOURCE>(*Boot));
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  bool Returned = Boot->Call([&] {
    EMU_BROWSER_SESSION Session(*Browser, {Formset->HiiHandle}, &Formset->Guid, 0);
    Session.RunKeys();
    Request = Session.ExitRequest();
  });
  Boot->End();
  if (!Returned) {
    std::cout << "setup-emu browse: the machine was reset\n";
    return 0;
  }
  std::cout << "setup-emu browse: left \"" << Args[0] << "\" (action request " << Request << ")\n";
  return 0;
}
