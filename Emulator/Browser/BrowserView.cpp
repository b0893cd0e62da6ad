// Views of a form (what the user sees: shown, grayed or hidden statements with their values)
// and the text of a form.
#include "BrowserInternal.h"

#include "Emulator.h"
#include "HiiPackageLib.h"

#include <algorithm>
#include <cstdio>

namespace {

// The mask keeps the number to four digits, so "0x", the digits and the terminator take seven of
// the eight characters.
std::string Hex4(unsigned Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%04X", Value & 0xFFFF);
  return Text;
}

std::string Quote(const std::u16string &Text) { return "\"" + HiiPackage::EscapeText(Text) + "\""; }

// Value arrives zero-extended from the question's width, so a negative number has to be widened
// before it can print as one. Display bits that name neither hexadecimal nor signed decimal fall
// to unsigned decimal.
std::string NumberText(const EMU_BROWSER_STATEMENT &S, UINT64 Value) {
  char Text[32];
  switch (S.Flags & EFI_IFR_DISPLAY) {
  case EFI_IFR_DISPLAY_UINT_HEX:
    std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
    break;
  case EFI_IFR_DISPLAY_INT_DEC: {
    unsigned Bits = 8u * S.Width;
    long long Signed = (long long)Value;
    // Sign extension from the question's width. With Width 1 and Value 0xFE, Bits is 8 and bit 7
    // is set, so the bits above the mask are filled and the text is "-2"; 0x7E has bit 7 clear and
    // prints as "126". At 64 bits the cast alone carries the sign.
    if (Bits < 64 && (Value >> (Bits - 1)) & 1) {
      Signed = (long long)(Value | ~EmuBrowserWidthMask(S.Width));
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

// Unpacks a date with the year in bits 0 to 15, the month in 16 to 23 and the day in 24 to 31.
// 0x0F0307E8 gives month 3, day 15 and year 2024, so "03/15/2024", or "03/2024" when the day is
// suppressed.
std::string DateText(UINT8 Flags, UINT64 Value) {
  char Part[8];
  std::string Out;
  auto Add = [&](bool Suppressed, const char *Format, unsigned Number) {
    if (Suppressed) {
      return;
    }
    std::snprintf(Part, sizeof(Part), Format, Number);
    // The separator depends on what Out already holds, not on the part's position, so a suppressed
    // first part leaves no leading slash.
    Out += (Out.empty() ? "" : "/") + std::string(Part);
  };
  Add(Flags & EFI_QF_DATE_MONTH_SUPPRESS, "%02u", (unsigned)(Value >> 16) & 0xFF);
  Add(Flags & EFI_QF_DATE_DAY_SUPPRESS, "%02u", (unsigned)(Value >> 24) & 0xFF);
  Add(Flags & EFI_QF_DATE_YEAR_SUPPRESS, "%04u", (unsigned)Value & 0xFFFF);
  return Out;
}

// Unpacks a time with the hour in the lowest byte, then the minute, then the second: 0x1E2D0A
// prints as "10:45:30".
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

std::optional<EMU_FORM_VIEW> EMU_FORM_BROWSER::ViewForm(const EMU_BROWSER_FORMSET &Formset, EFI_FORM_ID FormId,
                                                        const EMU_RENDER_OPTIONS &Options) {
  const EMU_BROWSER_FORM *Form = Formset.FindForm(FormId);
  if (Form == nullptr) {
    return std::nullopt;
  }
  EMU_FORM_VIEW View;
  // The view points into the formset instead of copying it, so the model has to outlive the view.
  View.Formset = &Formset;
  View.Form = Form;
  // A string that cannot be found becomes a visible placeholder plus an entry in View.Errors, so
  // one bad ID does not cost the whole view. ID 0 comes back from GetString as an empty string and
  // is no error.
  auto Text = [&](EFI_STRING_ID Id) {
    std::optional<std::u16string> String = GetString(Formset, Id, Options.Language);
    if (!String) {
      View.Errors.push_back("string " + std::to_string(Id) + " is in no language");
      return EmuUcs2FromUtf8("<string " + std::to_string(Id) + " missing>");
    }
    return *String;
  };
  // A varstore that could not be loaded shows zeros; say so.
  std::string Loads = LoadErrors(Formset);
  // Splits the text into one error per line. The loop relies on LoadErrors ending its messages
  // with a newline: without the last one, End + 1 would wrap to 0 and the scan would start over.
  for (size_t Start = 0; Start < Loads.size();) {
    size_t End = Loads.find('\n', Start);
    View.Errors.push_back(Loads.substr(Start, End - Start));
    Start = End + 1;
  }
  View.FormsetTitle = Text(Formset.Title);
  View.Title = Text(Form->Title);

  // Conditions read values through the engine, so they follow edits that are not saved yet.
  EMU_QUESTION_VALUE_FN Value = [&](EFI_QUESTION_ID Id) { return QuestionValue(Formset, Id); };
  // Each condition is evaluated once per view; one that fails counts as false.
  std::map<size_t, std::pair<std::optional<bool>, std::string>> Results;
  // Evaluates the conditions by index and keeps the results in a map shared by the form and its
  // statements. The loop goes on after a condition has hidden the statement, so errors of later
  // conditions are still collected.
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
      // The error text is copied to each statement that uses the failed condition, while
      // View.Errors received it once, at the evaluation.
      if (!Known->second.first) {
        Errors.push_back(Known->second.second);
        continue;
      }
      if (*Known->second.first) {
        (Condition.Kind == EMU_CONDITION_KIND::GrayOutIf ? Grayed : Hidden) = true;
      }
    }
    // Hidden wins when one condition hides and another grays out the same statement.
    return Hidden ? EMU_STATEMENT_STATE::Hidden : Grayed ? EMU_STATEMENT_STATE::Grayed : EMU_STATEMENT_STATE::Shown;
  };
  std::vector<std::string> FormErrors;
  // FormErrors is dropped, because StateOf has already put the same texts in View.Errors.
  View.State = StateOf(Form->Conditions, FormErrors);

  for (size_t Index : Form->Statements) {
    const EMU_BROWSER_STATEMENT &S = Formset.Statements[Index];
    EMU_STATEMENT_VIEW Line;
    Line.Statement = &S;
    Line.State = StateOf(S.Conditions, Line.Errors);
    Line.Prompt = Text(S.Prompt);
    Line.Help = Text(S.Help);
    // A question without a known value is shown as 0; a statement that is no question needs no
    // lookup.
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
      // The value may match no option, for example when the storage holds a number the form does
      // not offer. The number is then shown in place of an option text.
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

// Prints the title line, then one line per statement. View.Errors stays out of the text; only the
// errors tied to a statement are printed.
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
    // Value is empty for statements such as a text without a second string or a date with its
    // three parts suppressed; the test avoids a trailing space.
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
  // An empty string means that the form does not exist, since a rendered form has at least its
  // title line.
  return View ? EmuRenderFormView(*View, Options) : std::string();
}
