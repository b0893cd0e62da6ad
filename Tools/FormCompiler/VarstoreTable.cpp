// The table of every buffer varstore of the compiled formsets: name, GUID, id, size, the formsets
// that declare it and its bytes per default store, as generated C++ and as JSON.
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "FormCompiler.h"
#include "FormsetModel.h"

namespace FormCompiler {
namespace {

std::string GuidText(const uint8_t G[16]) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", G[3],
                G[2], G[1], G[0], G[5], G[4], G[7], G[6], G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
  return Buffer;
}

std::string Hex4(unsigned Value) {
  char Buffer[8];
  std::snprintf(Buffer, sizeof(Buffer), "0x%04X", Value);
  return Buffer;
}

bool AllZero(const std::vector<uint8_t> &Bytes) {
  for (uint8_t Byte : Bytes) {
    if (Byte != 0) {
      return false;
    }
  }
  return true;
}

std::string DefaultsSymbol(const VARSTORE_TABLE_ENTRY &Entry, size_t Store) {
  return "m" + Entry.Name + (Store == 0 ? "Standard" : "Manufacturing");
}

}  // namespace

const uint16_t kTableDefaultStores[VARSTORE_TABLE_DEFAULT_STORES] = {EFI_HII_DEFAULT_CLASS_STANDARD,
                                                                     EFI_HII_DEFAULT_CLASS_MANUFACTURING};

bool BuildVarstoreTable(const std::vector<VARSTORE_DECL> &Decls, const std::vector<FORMSET_PACKAGE> &Formsets,
                        std::vector<VARSTORE_TABLE_ENTRY> &Table, std::vector<std::string> &Errors) {
  Table.clear();
  for (const VARSTORE_DECL &Decl : Decls) {
    VARSTORE_TABLE_ENTRY Entry;
    Entry.Name = Decl.Name;
    std::copy(Decl.Guid, Decl.Guid + 16, Entry.Guid);
    Entry.Id = Decl.Id;
    Entry.Size = Decl.Size;
    for (std::vector<uint8_t> &Bytes : Entry.Defaults) {
      Bytes.assign(Decl.Size, 0);
    }
    Table.push_back(std::move(Entry));
  }
  auto Find = [&](const std::string &Name) -> VARSTORE_TABLE_ENTRY * {
    for (VARSTORE_TABLE_ENTRY &Entry : Table) {
      if (Entry.Name == Name) {
        return &Entry;
      }
    }
    return nullptr;
  };
  // Which question gave each default byte, to report two questions that disagree.
  std::map<std::pair<std::string, size_t>, std::string> Writer[VARSTORE_TABLE_DEFAULT_STORES];

  for (size_t Bit = 0; Bit < Formsets.size(); Bit++) {
    const FORMSET_PACKAGE &Source = Formsets[Bit];
    IfrLib::IFR_PACKAGE Package;
    std::vector<FormsetModel::FORMSET> Models;
    std::string Error;
    if (!IfrLib::ParseFormPackage(Source.Package.data(), Source.Package.size(), Package, Error) ||
        !FormsetModel::BuildFormsets(Package, Models, Error)) {
      Errors.push_back(Source.Name + ": " + Error);
      continue;
    }
    for (const FormsetModel::FORMSET &Model : Models) {
      for (const FormsetModel::VARSTORE &Store : Model.Varstores) {
        if (Store.Kind != FormsetModel::VARSTORE_KIND::Buffer) {
          continue;
        }
        VARSTORE_TABLE_ENTRY *Entry = Find(Store.Name);
        if (Entry == nullptr) {
          Errors.push_back(Source.Name + ": varstore " + Store.Name + " is not declared");
          continue;
        }
        if (std::memcmp(&Store.Guid, Entry->Guid, 16) != 0 || Store.Size != Entry->Size ||
            Store.VarStoreId != Entry->Id) {
          Errors.push_back(Source.Name + ": varstore " + Store.Name + " differs from its declaration");
          continue;
        }
        Entry->Formsets |= 1u << Bit;
      }
      for (const FormsetModel::STATEMENT &S : Model.Statements) {
        const FormsetModel::VARSTORE *Store = S.IsQuestion ? Model.FindVarstore(S.VarStoreId) : nullptr;
        VARSTORE_TABLE_ENTRY *Entry = Store != nullptr ? Find(Store->Name) : nullptr;
        if (Entry == nullptr || Store->Kind != FormsetModel::VARSTORE_KIND::Buffer || S.Width == 0) {
          continue;
        }
        std::string Question = Source.Name + " question " + Hex4(S.QuestionId);
        for (size_t Index = 0; Index < VARSTORE_TABLE_DEFAULT_STORES; Index++) {
          auto Default = S.Defaults.find(kTableDefaultStores[Index]);
          if (Default == S.Defaults.end()) {
            continue;
          }
          if ((size_t)S.VarOffset + S.Width > Entry->Size) {
            Errors.push_back(Question + " lies beyond varstore " + Entry->Name);
            break;
          }
          for (size_t Byte = 0; Byte < S.Width; Byte++) {
            uint8_t Value = (uint8_t)(Default->second >> (8 * Byte));
            size_t Offset = S.VarOffset + Byte;
            auto [It, New] = Writer[Index].emplace(std::make_pair(Entry->Name, Offset), Question);
            if (!New && Entry->Defaults[Index][Offset] != Value) {
              Errors.push_back(Question + " and " + It->second + " give " + Entry->Name + "[" + std::to_string(Offset) +
                               "] different defaults in default store " + std::to_string(kTableDefaultStores[Index]));
            }
            Entry->Defaults[Index][Offset] = Value;
          }
        }
      }
    }
  }
  std::vector<VARSTORE_TABLE_ENTRY> Used;
  for (VARSTORE_TABLE_ENTRY &Entry : Table) {
    if (Entry.Formsets != 0) {
      Used.push_back(std::move(Entry));
    }
  }
  Table = std::move(Used);
  return Errors.empty();
}

std::string GenerateVarstoreTableHeader(const std::vector<std::string> &FormsetNames,
                                        const std::vector<VARSTORE_TABLE_ENTRY> &Table) {
  std::ostringstream Out;
  Out << "// Generated by form-compiler from the varstore declarations and the compiled formsets; do not edit.\n"
      << "// Every buffer varstore the setup formsets declare, with its bytes per default store.\n"
      << "#pragma once\n#include <Uefi/UefiBaseType.h>\n\n"
      << "// Bits of SETUP_VARSTORE_ENTRY.Formsets.\n";
  for (size_t Bit = 0; Bit < FormsetNames.size(); Bit++) {
    Out << "#define SETUP_VARSTORE_IN_" << UpperSnake(FormsetNames[Bit]) << " 0x" << std::hex << (1u << Bit)
        << std::dec << "\n";
  }
  Out << "\n// Index of SETUP_VARSTORE_ENTRY.Defaults: default store 0 (standard) and 1 (manufacturing).\n"
      << "#define SETUP_VARSTORE_DEFAULTS_STANDARD 0\n"
      << "#define SETUP_VARSTORE_DEFAULTS_MANUFACTURING 1\n\n"
      << "typedef struct {\n"
      << "  CONST CHAR16 *Name;\n"
      << "  EFI_GUID Guid;\n"
      << "  UINT16 VarStoreId;\n"
      << "  UINT16 Size;\n"
      << "  UINT32 Formsets;               // SETUP_VARSTORE_IN_* of the formsets that declare it\n"
      << "  CONST UINT8 *Defaults[2];      // Size bytes each; NULL: all zero\n"
      << "} SETUP_VARSTORE_ENTRY;\n\n"
      << "#define SETUP_VARSTORE_COUNT " << Table.size() << "\n"
      << "extern CONST SETUP_VARSTORE_ENTRY gSetupVarstoreTable[SETUP_VARSTORE_COUNT];\n";
  return Out.str();
}

std::string GenerateVarstoreTableSource(const std::vector<VARSTORE_TABLE_ENTRY> &Table, const std::string &HeaderName) {
  std::ostringstream Out;
  Out << "// Generated by form-compiler from the varstore declarations and the compiled formsets; do not edit.\n"
      << "#include \"" << HeaderName << "\"\n\n";
  for (const VARSTORE_TABLE_ENTRY &Entry : Table) {
    for (size_t Store = 0; Store < VARSTORE_TABLE_DEFAULT_STORES; Store++) {
      if (AllZero(Entry.Defaults[Store])) {
        continue;
      }
      Out << "static CONST UINT8 " << DefaultsSymbol(Entry, Store) << "[" << Entry.Size << "] = {";
      for (size_t I = 0; I < Entry.Defaults[Store].size(); I++) {
        char Buffer[8];
        std::snprintf(Buffer, sizeof(Buffer), "0x%02X,", Entry.Defaults[Store][I]);
        Out << (I % 16 == 0 ? "\n    " : " ") << Buffer;
      }
      Out << "\n};\n";
    }
  }
  Out << "\nCONST SETUP_VARSTORE_ENTRY gSetupVarstoreTable[SETUP_VARSTORE_COUNT] = {\n";
  for (const VARSTORE_TABLE_ENTRY &Entry : Table) {
    const uint8_t *G = Entry.Guid;
    char Guid[128];
    std::snprintf(Guid, sizeof(Guid),
                  "{ 0x%08x, 0x%04x, 0x%04x, { 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x } }",
                  (unsigned)(G[0] | G[1] << 8 | G[2] << 16 | (unsigned)G[3] << 24), (unsigned)(G[4] | G[5] << 8),
                  (unsigned)(G[6] | G[7] << 8), G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
    Out << "    {u\"" << Entry.Name << "\", " << Guid << ", " << Hex4(Entry.Id) << ", " << Entry.Size << ", 0x"
        << std::hex << Entry.Formsets << std::dec << ", {";
    for (size_t Store = 0; Store < VARSTORE_TABLE_DEFAULT_STORES; Store++) {
      Out << (Store ? ", " : "") << (AllZero(Entry.Defaults[Store]) ? "NULL" : DefaultsSymbol(Entry, Store));
    }
    Out << "}},\n";
  }
  Out << "};\n";
  return Out.str();
}

std::string GenerateVarstoreTableJson(const std::vector<std::string> &FormsetNames,
                                      const std::vector<VARSTORE_TABLE_ENTRY> &Table) {
  std::ostringstream Out;
  Out << "{\n  \"formsets\": [";
  for (size_t I = 0; I < FormsetNames.size(); I++) {
    Out << (I ? ", " : "") << "\"" << FormsetNames[I] << "\"";
  }
  Out << "],\n  \"varstores\": [";
  for (size_t I = 0; I < Table.size(); I++) {
    const VARSTORE_TABLE_ENTRY &Entry = Table[I];
    Out << (I ? "," : "") << "\n    {\"name\": \"" << Entry.Name << "\", \"guid\": \"" << GuidText(Entry.Guid)
        << "\", \"id\": " << Entry.Id << ", \"size\": " << Entry.Size << ", \"formsets\": [";
    bool First = true;
    for (size_t Bit = 0; Bit < FormsetNames.size(); Bit++) {
      if (Entry.Formsets & (1u << Bit)) {
        Out << (First ? "" : ", ") << "\"" << FormsetNames[Bit] << "\"";
        First = false;
      }
    }
    Out << "],\n     \"defaults\": {";
    for (size_t Store = 0; Store < VARSTORE_TABLE_DEFAULT_STORES; Store++) {
      Out << (Store ? ", " : "") << "\"" << kTableDefaultStores[Store] << "\": \"";
      for (uint8_t Byte : Entry.Defaults[Store]) {
        char Buffer[4];
        std::snprintf(Buffer, sizeof(Buffer), "%02x", Byte);
        Out << Buffer;
      }
      Out << "\"";
    }
    Out << "}}";
  }
  Out << "\n  ]\n}\n";
  return Out.str();
}

}  // namespace FormCompiler
