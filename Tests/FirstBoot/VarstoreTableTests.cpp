// The generated varstore table against what it is made from: every VARSTORE opcode of the four
// compiled formsets (name, GUID, id, size, which formsets declare it), the JSON copy for scripts,
// and the default bytes the emulator's browser loads for each default store.
#include <gtest/gtest.h>

#include "BrowserTestSupport.h"
#include "Emulator.h"
#include "FirstBoot.h"
#include "FormBrowser.h"
#include "IfrLib.h"

#include <Uefi/UefiInternalFormRepresentation.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

struct FORMSET_SOURCE {
  const char *Name;   // as in the table's JSON
  const char *Title;  // English title
  UINT32 Bit;
  const char *Binary;
};

const FORMSET_SOURCE kFormsets[] = {
    {"UefiDrivers", "UEFI Drivers", SETUP_VARSTORE_IN_UEFI_DRIVERS, UEFI_DRIVERS_BINARY},
    {"Main", "Main", SETUP_VARSTORE_IN_MAIN, MAIN_BINARY},
    {"Security", "Security", SETUP_VARSTORE_IN_SECURITY, SECURITY_BINARY},
    {"Advanced", "Advanced", SETUP_VARSTORE_IN_ADVANCED, ADVANCED_BINARY},
};

std::string ReadText(const std::string &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  std::stringstream Buffer;
  Buffer << Stream.rdbuf();
  return Buffer.str();
}

std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; Text++) {
    Out += (char)*Text;
  }
  return Out;
}

const SETUP_VARSTORE_ENTRY *FindEntry(const std::string &Name) {
  for (const SETUP_VARSTORE_ENTRY &Entry : gSetupVarstoreTable) {
    if (Narrow(Entry.Name) == Name) {
      return &Entry;
    }
  }
  return nullptr;
}

std::vector<UINT8> Defaults(const SETUP_VARSTORE_ENTRY &Entry, size_t Store) {
  const UINT8 *Bytes = Entry.Defaults[Store];
  return Bytes != nullptr ? std::vector<UINT8>(Bytes, Bytes + Entry.Size) : std::vector<UINT8>(Entry.Size, 0);
}

TEST(VarstoreTable, EveryVarstoreOpcodeOfTheFormsetsIsInTheTableWithItsSize) {
  std::map<std::string, UINT32> DeclaredBy;
  for (const FORMSET_SOURCE &Formset : kFormsets) {
    std::string Bytes = ReadText(Formset.Binary);
    IfrLib::IFR_PACKAGE Package;
    std::string Error;
    ASSERT_TRUE(IfrLib::ParseFormPackageArray((const uint8_t *)Bytes.data(), Bytes.size(), Package, Error))
        << Formset.Name << ": " << Error;
    for (const IfrLib::IFR_OPCODE &Op : Package.Opcodes) {
      if (Op.OpCode != EFI_IFR_VARSTORE_OP) {
        continue;
      }
      EFI_IFR_VARSTORE Record = Op.As<EFI_IFR_VARSTORE>();
      std::string Name((const char *)Op.Bytes.data() + OFFSET_OF(EFI_IFR_VARSTORE, Name));
      DeclaredBy[Name] |= Formset.Bit;
      const SETUP_VARSTORE_ENTRY *Entry = FindEntry(Name);
      ASSERT_NE(Entry, nullptr) << Formset.Name << " declares " << Name;
      EXPECT_EQ(Entry->Size, Record.Size) << Name;
      EXPECT_EQ(Entry->VarStoreId, Record.VarStoreId) << Name;
      EXPECT_EQ(std::memcmp(&Entry->Guid, &Record.Guid, sizeof(EFI_GUID)), 0) << Name;
    }
  }
  // Exactly those stores, each with exactly the formsets that declare it.
  EXPECT_EQ(DeclaredBy.size(), (size_t)SETUP_VARSTORE_COUNT);
  for (const SETUP_VARSTORE_ENTRY &Entry : gSetupVarstoreTable) {
    EXPECT_EQ(Entry.Formsets, DeclaredBy[Narrow(Entry.Name)]) << Narrow(Entry.Name);
  }
}

TEST(VarstoreTable, JsonCopyHoldsTheSameTable) {
  nlohmann::json Json = nlohmann::json::parse(ReadText(SETUP_VARSTORE_TABLE_JSON));
  ASSERT_EQ(Json["varstores"].size(), (size_t)SETUP_VARSTORE_COUNT);
  for (size_t Index = 0; Index < SETUP_VARSTORE_COUNT; Index++) {
    const SETUP_VARSTORE_ENTRY &Entry = gSetupVarstoreTable[Index];
    const nlohmann::json &Row = Json["varstores"][Index];
    std::string Name = Narrow(Entry.Name);
    EXPECT_EQ(Row["name"], Name);
    EXPECT_EQ(Row["guid"], EmuGuidToString(Entry.Guid)) << Name;
    EXPECT_EQ(Row["id"], Entry.VarStoreId) << Name;
    EXPECT_EQ(Row["size"], Entry.Size) << Name;
    std::set<std::string> Formsets;
    for (const FORMSET_SOURCE &Formset : kFormsets) {
      if (Entry.Formsets & Formset.Bit) {
        Formsets.insert(Formset.Name);
      }
    }
    EXPECT_EQ(Row["formsets"].get<std::set<std::string>>(), Formsets) << Name;
    for (size_t Store = 0; Store < 2; Store++) {
      std::string Hex;
      for (UINT8 Byte : Defaults(Entry, Store)) {
        char Digits[4];
        std::snprintf(Digits, sizeof(Digits), "%02x", Byte);
        Hex += Digits;
      }
      EXPECT_EQ(Row["defaults"][std::to_string(Store)], Hex) << Name << " store " << Store;
    }
  }
}

// Load-defaults of every formset in the browser, on a store without any of the variables (the
// browser starts from zeros): the edit copy of each store is the table's bytes. The stores the
// driver writes at its entry start from what it wrote, so they are left out.
class VarstoreTableDefaults : public ::testing::TestWithParam<UINT16> {};

TEST_P(VarstoreTableDefaults, AreWhatTheBrowserLoads) {
  const UINT16 DefaultId = GetParam();
  auto Machine = EMU_MACHINE::Create();
  auto Boot = Machine->StartBoot();
  ASSERT_EQ(Boot->RunImage("SetupPages"), EFI_SUCCESS);
  EMU_FORM_BROWSER &Browser = BrowserTest::VariableBrowser(*Boot);
  std::map<UINT32, const EMU_BROWSER_FORMSET *> ByBit;
  for (const FORMSET_SOURCE &Formset : kFormsets) {
    const EMU_BROWSER_FORMSET *Found = Browser.FindFormset(Formset.Title);
    ASSERT_NE(Found, nullptr) << Formset.Title << ": " << Browser.LastError();
    ASSERT_EQ(Browser.LoadDefaults(*Found, DefaultId), EFI_SUCCESS) << Formset.Title;
    ByBit[Formset.Bit] = Found;
  }
  size_t Compared = 0, WithDefaults = 0;
  for (const SETUP_VARSTORE_ENTRY &Entry : gSetupVarstoreTable) {
    if (IsDriverOwnedVariable(Entry.Name)) {
      continue;
    }
    const EMU_BROWSER_FORMSET *Formset = nullptr;
    for (const auto &[Bit, Candidate] : ByBit) {
      if ((Entry.Formsets & Bit) != 0 && Formset == nullptr) {
        Formset = Candidate;
      }
    }
    ASSERT_NE(Formset, nullptr) << Narrow(Entry.Name);
    EXPECT_EQ(Browser.VarstoreBytes(*Formset, Entry.VarStoreId), Defaults(Entry, DefaultId)) << Narrow(Entry.Name);
    Compared++;
    WithDefaults += Entry.Defaults[DefaultId] != nullptr ? 1 : 0;
  }
  EXPECT_GT(Compared, 100u);
  if (DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD) {
    EXPECT_GT(WithDefaults, 10u);  // the forms' standard defaults reach the table
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, VarstoreTableDefaults,
                         ::testing::Values(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_HII_DEFAULT_CLASS_MANUFACTURING),
                         [](const auto &Info) { return Info.param == 0 ? "Standard" : "Manufacturing"; });

}  // namespace
