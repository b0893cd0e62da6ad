// form-compiler: formset source -> generated C++ form package (usage in README.md).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "FormCompiler.h"
#include "HiiPackageLib.h"
#include "IfrLib.h"
#include "TextConversion.h"

namespace {

// Reads in binary mode because the same helper serves text sources and binary packages. It returns
// false only when the file cannot be opened, and then leaves Text as it was.
bool ReadFile(const std::string &Path, std::string &Text) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return false;
  }
  std::stringstream Buffer;
  // An empty file inserts no characters and sets the fail state on Buffer, not on the result:
  // str() still yields an empty string and the read counts as a success.
  Buffer << Stream.rdbuf();
  Text = Buffer.str();
  return true;
}

// Returns true both after a write and when the file already holds exactly these bytes. A missing
// file makes ReadFile fail, so it goes on to be created.
bool WriteFile(const std::string &Path, const std::string &Text) {
  // Leave an unchanged output alone so dependants do not rebuild.
  std::string Old;
  if (ReadFile(Path, Old) && Old == Text) {
    return true;
  }
  std::ofstream Stream(Path, std::ios::binary | std::ios::trunc);
  Stream << Text;
  return (bool)Stream;
}

// Reads the English (first en-US) package of a string-package array into Options.
bool LoadTexts(const std::string &Path, FormCompiler::COMPILE_OPTIONS &Options) {
  std::string Bytes;
  std::vector<HiiPackage::STRING_PACKAGE> Packages;
  std::string Error;
  // Parsing runs only after a successful read. A failed read therefore leaves Error empty, which
  // is how the message below picks its fallback text.
  if (!ReadFile(Path, Bytes) ||
      !HiiPackage::ParseStringPackageArray((const uint8_t *)Bytes.data(), Bytes.size(), Packages, Error)) {
    std::cerr << Path << ": error: " << (Error.empty() ? "cannot read the string packages" : Error) << "\n";
    return false;
  }
  for (const HiiPackage::STRING_PACKAGE &Package : Packages) {
    if (Package.Language == "en-US") {
      // Options.Texts[Id] creates the entry that the conversion fills in place. One string that
      // fails to convert fails the whole load.
      for (const auto &[Id, Text] : Package.Strings) {
        if (!TextConversion::Ucs2ToUtf8(Text, Options.Texts[Id], Error)) {
          std::cerr << Path << ": error: string " << Id << ": " << Error << "\n";
          return false;
        }
      }
      // Set only once the whole package has converted. An en-US package with no strings still sets
      // it, so main tells "texts given but empty" from "no texts given".
      Options.HasTexts = true;
      return true;
    }
  }
  std::cerr << Path << ": error: no en-US string package\n";
  return false;
}

// Strips directories for use in a generated #include: "out/Table.h" gives "Table.h", and a path
// without a slash is returned whole.
std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Returns 2 so that a bad command line can be told from a failed compile, read or write, which
// exits with 1.
int Usage() {
  std::cerr << "usage: form-compiler [--strings STR_HEADER] [--texts STRINGS.bin] [--cpp OUT.cpp]\n"
               "                     [--header OUT.h] [--binary OUT.bin] [--dump OUT.txt] SOURCE.formset\n"
               "       form-compiler --varstore-header OUT.h DECLS.decl\n"
               "       form-compiler --varstore-table OUT_STEM DECLS.decl NAME=PACKAGE.bin...\n";
  return 2;
}

// --varstore-table: OUT_STEM.h, OUT_STEM.cpp and OUT_STEM.json from the declarations and the
// formsets' compiled arrays (NAME=FILE, in the order of the SETUP_VARSTORE_IN_* bits).
int WriteVarstoreTable(const std::string &Stem, const FormCompiler::COMPILE_RESULT &Declarations,
                       const std::vector<std::string> &Arguments) {
  std::vector<FormCompiler::FORMSET_PACKAGE> Formsets;
  std::vector<std::string> Names;
  for (const std::string &Argument : Arguments) {
    size_t Equals = Argument.find('=');
    std::string Bytes;
    // The first '=' splits the argument, so a path may itself contain '='. An empty name is
    // refused.
    if (Equals == std::string::npos || Equals == 0) {
      return Usage();
    }
    std::string Path = Argument.substr(Equals + 1);
    uint32_t Total = 0;
    // The size test must come before the memcpy, which needs four bytes to read. The stored total
    // counts its own prefix: a 100-byte package makes a 104-byte file whose prefix must be 104.
    if (!ReadFile(Path, Bytes) || Bytes.size() < sizeof(Total) ||
        (std::memcpy(&Total, Bytes.data(), sizeof(Total)), Total != Bytes.size())) {
      std::cerr << Path << ": error: not a form package array\n";
      return 1;
    }
    // Names and Formsets grow together, so index i in both stands for bit i of an entry's Formsets
    // mask. Reordering the arguments changes the generated bit values.
    Names.push_back(Argument.substr(0, Equals));
    Formsets.push_back({Names.back(), std::vector<uint8_t>(Bytes.begin() + sizeof(Total), Bytes.end())});
  }
  std::vector<FormCompiler::VARSTORE_TABLE_ENTRY> Table;
  std::vector<std::string> Errors;
  if (!FormCompiler::BuildVarstoreTable(Declarations.Varstores, Formsets, Table, Errors)) {
    for (const std::string &Error : Errors) {
      std::cerr << "error: " << Error << "\n";
    }
    return 1;
  }
  // &= does not short-circuit, so all three files are attempted even if an earlier one fails.
  bool Ok = WriteFile(Stem + ".h", FormCompiler::GenerateVarstoreTableHeader(Names, Table));
  Ok &= WriteFile(Stem + ".cpp", FormCompiler::GenerateVarstoreTableSource(Table, BaseName(Stem) + ".h"));
  Ok &= WriteFile(Stem + ".json", FormCompiler::GenerateVarstoreTableJson(Names, Table));
  if (!Ok) {
    std::cerr << Stem << ": error: cannot write an output\n";
    return 1;
  }
  return 0;
}


}  // namespace

int main(int Argc, char **Argv) {
  std::string StringsPath, TextsPath, CppPath, HeaderPath, BinaryPath, DumpPath, VarstoreHeaderPath, TableStem, Source;
  std::vector<std::string> Packages;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    // Takes the next argument as the option's value and advances I, so the loop does not read it
    // again. A value starting with '-' is accepted as it is.
    auto Value = [&](std::string &Into) {
      if (I + 1 >= Argc) {
        return false;
      }
      Into = Argv[++I];
      return true;
    };
    bool Ok = true;
    if (Arg == "--strings") {
      Ok = Value(StringsPath);
    } else if (Arg == "--texts") {
      Ok = Value(TextsPath);
    } else if (Arg == "--cpp") {
      Ok = Value(CppPath);
    } else if (Arg == "--header") {
      Ok = Value(HeaderPath);
    } else if (Arg == "--binary") {
      Ok = Value(BinaryPath);
    } else if (Arg == "--dump") {
      Ok = Value(DumpPath);
    } else if (Arg == "--varstore-header") {
      Ok = Value(VarstoreHeaderPath);
    } else if (Arg == "--varstore-table") {
      Ok = Value(TableStem);
    } else if (!Arg.empty() && Arg[0] == '-') {
      return Usage();
    } else if (Source.empty()) {
      Source = Arg;
    } else if (!TableStem.empty()) {
      // Further bare arguments are accepted only once --varstore-table has been seen, so that
      // option must come before the NAME=FILE list. The source may stand on either side of it.
      Packages.push_back(Arg);
    } else {
      return Usage();
    }
    if (!Ok) {
      return Usage();
    }
  }
  if (Source.empty()) {
    return Usage();
  }

  FormCompiler::COMPILE_OPTIONS Options;
  if (!StringsPath.empty()) {
    std::string Text, Error;
    if (!ReadFile(StringsPath, Text)) {
      std::cerr << StringsPath << ": error: cannot read the string header\n";
      return 1;
    }
    if (!FormCompiler::ParseStringHeader(Text, Options.Strings, Error)) {
      std::cerr << StringsPath << ": error: " << Error << "\n";
      return 1;
    }
  }
  if (!TextsPath.empty() && !LoadTexts(TextsPath, Options)) {
    return 1;
  }
  std::string Text;
  if (!ReadFile(Source, Text)) {
    std::cerr << Source << ": error: cannot read the source\n";
    return 1;
  }

  bool Declarations = !VarstoreHeaderPath.empty() || !TableStem.empty();
  FormCompiler::COMPILE_RESULT Result = Declarations ? FormCompiler::CompileDeclarations(Source, Text, Options)
                                                     : FormCompiler::CompileFormset(Source, Text, Options);
  // Every diagnostic is printed before exiting, and no output has been written yet, so a failed
  // compile leaves earlier outputs untouched.
  for (const FormCompiler::DIAGNOSTIC &Error : Result.Errors) {
    std::cerr << Error.ToString() << "\n";
  }
  if (!Result.Ok()) {
    return 1;
  }
  if (!TableStem.empty()) {
    return WriteVarstoreTable(TableStem, Result, Packages);
  }
  if (Declarations) {
    return WriteFile(VarstoreHeaderPath, FormCompiler::GenerateVarstoreHeader(Result.Varstores)) ? 0 : 1;
  }

  bool Ok = true;
  if (!HeaderPath.empty()) {
    Ok &= WriteFile(HeaderPath, FormCompiler::GeneratePackageHeader(Result));
  }
  if (!CppPath.empty()) {
    // Without --header the include name comes from the formset: Main gives "MainFormPackage.h".
    std::string Header = HeaderPath.empty() ? Result.FormsetName + "FormPackage.h" : BaseName(HeaderPath);
    Ok &= WriteFile(CppPath, FormCompiler::GeneratePackageSource(Result, Header));
  }
  if (!BinaryPath.empty()) {
    // Writes Array, not Package: the length prefix is what WriteVarstoreTable checks when it reads
    // this file back.
    Ok &= WriteFile(BinaryPath, std::string(Result.Array.begin(), Result.Array.end()));
  }
  if (!DumpPath.empty()) {
    IfrLib::IFR_PACKAGE Package;
    std::string Error;
    // The dump is made from the encoded bytes rather than from the source, so it shows what was
    // really emitted. Outputs requested above are already on disk if this fails.
    if (!IfrLib::ParseFormPackage(Result.Package.data(), Result.Package.size(), Package, Error)) {
      std::cerr << Source << ": error: the encoded package does not parse back: " << Error << "\n";
      return 1;
    }
    // Holds Options by reference and gives nullopt for an id without a text.
    IfrLib::STRING_LOOKUP Lookup = [&](uint16_t Id) -> std::optional<std::string> {
      auto It = Options.Texts.find(Id);
      return It == Options.Texts.end() ? std::nullopt : std::optional<std::string>(It->second);
    };
    Ok &= WriteFile(DumpPath, IfrLib::DumpFormPackage(Package, Options.HasTexts ? &Lookup : nullptr));
  }
  if (!Ok) {
    std::cerr << Source << ": error: cannot write an output\n";
    return 1;
  }
  std::cout << Source << ": " << Result.FormsetName << " form package " << Result.Package.size() << " bytes (array "
            << Result.Array.size() << ")\n";
  return 0;
}
