// Variable services: attribute and size rules, size probes, GetNextVariableName, persistence.
#include "EmuTestFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 AP = EFI_VARIABLE_APPEND_WRITE;

CHAR16 mName[] = u"Alpha";
CHAR16 mEmpty[] = u"";

struct SET_CASE {
  const char *What;
  UINT32 Attributes;
  UINTN DataSize;
  bool NullData;
  EFI_STATUS Expected;
};

class EmuVariables : public EmuTest {
protected:
  EFI_GUID Guid = EmuTestGuid(1);
  std::vector<UINT8> Bytes = std::vector<UINT8>(70000, 0x5A);

  EFI_STATUS Set(CHAR16 *Name, UINT32 Attributes, std::vector<UINT8> Data) {
    return Rt->SetVariable(Name, &Guid, Attributes, Data.size(), Data.empty() ? nullptr : Data.data());
  }
  std::vector<UINT8> Get(CHAR16 *Name, UINT32 *Attributes = nullptr) {
    UINTN Size = 0;
    EFI_STATUS Status = Rt->GetVariable(Name, &Guid, Attributes, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    std::vector<UINT8> Data(Size);
    EXPECT_EQ(Rt->GetVariable(Name, &Guid, Attributes, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
};

TEST_F(EmuVariables, SetVariableRulesOnAFreshName) {
  const SET_CASE Cases[] = {
      {"volatile boot-service variable", BS, 4, false, EFI_SUCCESS},
      {"non-volatile variable", NV | BS | RT, 4, false, EFI_SUCCESS},
      {"runtime access without boot-service access", NV | RT, 4, false, EFI_INVALID_PARAMETER},
      {"hardware error record", NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, 4, false, EFI_INVALID_PARAMETER},
      {"authenticated write access (deprecated)", NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, 4, false,
       EFI_UNSUPPORTED},
      {"time-based authenticated write", NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 4, false,
       EFI_INVALID_PARAMETER},
      {"enhanced authenticated access", NV | BS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, 4, false,
       EFI_UNSUPPORTED},
      {"unknown attribute bit", BS | 0x100, 4, false, EFI_INVALID_PARAMETER},
      {"data size without data", BS, 4, true, EFI_INVALID_PARAMETER},
      {"delete by size 0 when absent", BS, 0, true, EFI_NOT_FOUND},
      {"delete by attributes 0 when absent", 0, 4, false, EFI_NOT_FOUND},
      {"append creates", BS | AP, 4, false, EFI_SUCCESS},
      {"append of nothing", BS | AP, 0, true, EFI_SUCCESS},
      {"largest variable (name + data = 64 KiB)", BS, 65536 - sizeof(mName), false, EFI_SUCCESS},
      {"one byte more than the limit", BS, 65536 - sizeof(mName) + 1, false, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Machine->Variables().Remove(mName, Guid);
    EXPECT_EQ(Rt->SetVariable(mName, &Guid, Case.Attributes, Case.DataSize, Case.NullData ? nullptr : Bytes.data()),
              Case.Expected);
    const EMU_VARIABLE *Stored = Machine->Variables().Find(mName, Guid);
    bool ShouldExist = Case.Expected == EFI_SUCCESS && Case.DataSize != 0;
    ASSERT_EQ(Stored != nullptr, ShouldExist);
    if (Stored != nullptr) {
      EXPECT_EQ(Stored->Attributes, Case.Attributes & ~AP);
      EXPECT_EQ(Stored->Data.size(), Case.DataSize);
    }
  }
}

TEST_F(EmuVariables, SetVariableRulesOnAnExistingVariable) {
  const SET_CASE Cases[] = {
      {"rewrite with the same attributes", NV | BS, 3, false, EFI_SUCCESS},
      {"rewrite with other attributes", BS, 3, false, EFI_INVALID_PARAMETER},
      {"rewrite adding runtime access", NV | BS | RT, 3, false, EFI_INVALID_PARAMETER},
      {"delete by size 0 with other attributes", BS, 0, true, EFI_INVALID_PARAMETER},
      {"delete by size 0", NV | BS, 0, true, EFI_SUCCESS},
      {"delete by attributes 0", 0, 3, false, EFI_SUCCESS},
      {"append", NV | BS | AP, 3, false, EFI_SUCCESS},
      {"append of nothing keeps it", NV | BS | AP, 0, true, EFI_SUCCESS},
      {"append with other attributes", BS | AP, 3, false, EFI_INVALID_PARAMETER},
      {"append beyond the size limit", NV | BS | AP, 65536 - sizeof(mName) - 1, false, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Machine->Variables().Put({mName, Guid, NV | BS, {1, 2}});
    EXPECT_EQ(Rt->SetVariable(mName, &Guid, Case.Attributes, Case.DataSize, Case.NullData ? nullptr : Bytes.data()),
              Case.Expected);
    const EMU_VARIABLE *Stored = Machine->Variables().Find(mName, Guid);
    bool Deleted = Case.Expected == EFI_SUCCESS && (Case.Attributes == 0 || (Case.DataSize == 0 && !(Case.Attributes & AP)));
    ASSERT_EQ(Stored == nullptr, Deleted);
    if (Stored == nullptr) {
      continue;
    }
    std::vector<UINT8> Expected = {1, 2};
    if (Case.Expected == EFI_SUCCESS && (Case.Attributes & AP) != 0) {
      Expected.insert(Expected.end(), Bytes.begin(), Bytes.begin() + Case.DataSize);
    } else if (Case.Expected == EFI_SUCCESS) {
      Expected.assign(Bytes.begin(), Bytes.begin() + Case.DataSize);
    }
    EXPECT_EQ(Stored->Data, Expected);
    EXPECT_EQ(Stored->Attributes, NV | BS);
  }
}

TEST_F(EmuVariables, SetVariableRejectsBadNames) {
  UINT8 Byte = 1;
  EXPECT_EQ(Rt->SetVariable(nullptr, &Guid, BS, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(mEmpty, &Guid, BS, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(mName, nullptr, BS, 1, &Byte), EFI_INVALID_PARAMETER);
}

TEST_F(EmuVariables, GetVariableRules) {
  ASSERT_EQ(Set(mName, NV | BS | RT, {9, 8, 7}), EFI_SUCCESS);
  struct CASE {
    const char *What;
    CHAR16 *Name;
    bool NullGuid;
    bool NullSize;
    UINTN Size;
    bool NullData;
    EFI_STATUS Expected;
    UINTN SizeAfter;
  };
  CHAR16 Other[] = u"Beta";
  const CASE Cases[] = {
      {"NULL name", nullptr, false, false, 3, false, EFI_INVALID_PARAMETER, 3},
      {"NULL GUID", mName, true, false, 3, false, EFI_INVALID_PARAMETER, 3},
      {"NULL size", mName, false, true, 0, false, EFI_INVALID_PARAMETER, 0},
      {"absent", Other, false, false, 3, false, EFI_NOT_FOUND, 3},
      {"empty name", mEmpty, false, false, 3, false, EFI_NOT_FOUND, 3},
      {"size probe with NULL data", mName, false, false, 0, true, EFI_BUFFER_TOO_SMALL, 3},
      {"buffer one byte short", mName, false, false, 2, false, EFI_BUFFER_TOO_SMALL, 3},
      {"large enough size with NULL data", mName, false, false, 3, true, EFI_INVALID_PARAMETER, 3},
      {"exact size", mName, false, false, 3, false, EFI_SUCCESS, 3},
      {"larger buffer", mName, false, false, 10, false, EFI_SUCCESS, 3},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    UINTN Size = Case.Size;
    UINT8 Data[10] = {};
    UINT32 Attributes = 0;
    EXPECT_EQ(Rt->GetVariable(Case.Name, Case.NullGuid ? nullptr : &Guid, &Attributes, Case.NullSize ? nullptr : &Size,
                              Case.NullData ? nullptr : Data),
              Case.Expected);
    if (!Case.NullSize) {
      EXPECT_EQ(Size, Case.SizeAfter);
    }
    if (Case.Expected == EFI_SUCCESS || Case.Expected == EFI_BUFFER_TOO_SMALL) {
      EXPECT_EQ(Attributes, NV | BS | RT);
    }
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ(std::vector<UINT8>(Data, Data + 3), (std::vector<UINT8>{9, 8, 7}));
    }
  }
}

TEST_F(EmuVariables, GetNextVariableNameWalksEveryVariableOnce) {
  EFI_GUID Other = EmuTestGuid(2);
  CHAR16 Long[] = u"AVariableWithALongerName";
  ASSERT_EQ(Set(mName, BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Long, NV | BS, {2}), EFI_SUCCESS);
  UINT8 Byte = 3;
  ASSERT_EQ(Rt->SetVariable(mName, &Other, BS | RT, 1, &Byte), EFI_SUCCESS);

  std::vector<std::pair<std::u16string, std::string>> Seen;
  CHAR16 Buffer[64] = {0};
  EFI_GUID VendorGuid{};
  for (;;) {
    UINTN Size = sizeof(Buffer);
    EFI_STATUS Status = Rt->GetNextVariableName(&Size, Buffer, &VendorGuid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Size, (std::u16string(Buffer).size() + 1) * sizeof(CHAR16));
    Seen.push_back({Buffer, EmuGuidToString(VendorGuid)});
  }
  std::vector<std::pair<std::u16string, std::string>> Expected = {
      {u"Alpha", EmuGuidToString(Guid)}, {Long, EmuGuidToString(Guid)}, {u"Alpha", EmuGuidToString(Other)}};
  EXPECT_EQ(Seen, Expected);
}

TEST_F(EmuVariables, GetNextVariableNameErrors) {
  CHAR16 Long[] = u"AVariableWithALongerName";
  ASSERT_EQ(Set(mName, BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(Long, BS, {2}), EFI_SUCCESS);
  EFI_GUID VendorGuid = Guid;

  // Too small for the next name: the needed size comes back.
  CHAR16 Buffer[64] = u"Alpha";
  UINTN Size = 8;
  std::vector<CHAR16> Small(Buffer, Buffer + 64);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Small.data(), &VendorGuid), EFI_INVALID_PARAMETER)
      << "no terminator within 8 bytes of \"Alpha\"";
  Size = 12;
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Buffer, &VendorGuid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(Long));
  EXPECT_EQ(std::u16string(Buffer), u"Alpha") << "input kept on EFI_BUFFER_TOO_SMALL";

  // A name/GUID pair that is not a variable.
  CHAR16 Unknown[] = u"Gamma";
  Size = sizeof(Unknown);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Unknown, &VendorGuid), EFI_INVALID_PARAMETER);
  EFI_GUID WrongGuid = EmuTestGuid(9);
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Buffer, &WrongGuid), EFI_INVALID_PARAMETER);

  // The last variable has no successor.
  std::copy(Long, Long + ARRAY_SIZE(Long), Buffer);
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Buffer, &VendorGuid), EFI_NOT_FOUND);

  EXPECT_EQ(Rt->GetNextVariableName(nullptr, Buffer, &VendorGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, nullptr, &VendorGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Buffer, nullptr), EFI_INVALID_PARAMETER);
}

// The store's lookup against a plain list kept beside it: random puts, replacements, removals
// and volatile drops over a few names and GUIDs (so names repeat under other GUIDs).
TEST_F(EmuVariables, StoreLookupFollowsEveryChange) {
  EMU_VARIABLE_STORE Store;
  std::vector<EMU_VARIABLE> Model;
  const std::u16string Names[] = {u"A", u"B", u"Alpha", u"Alph", u"SetupLongerName"};
  const EFI_GUID Guids[] = {EmuTestGuid(1), EmuTestGuid(2), EmuTestGuid(3)};
  auto ModelFind = [&](const std::u16string &Name, const EFI_GUID &VendorGuid) {
    return std::find_if(Model.begin(), Model.end(), [&](const EMU_VARIABLE &V) {
      return V.Name == Name && EmuGuidEqual(V.Guid, VendorGuid);
    });
  };
  std::mt19937 Random(11);
  for (int Step = 0; Step < 3000; Step++) {
    const std::u16string &Name = Names[Random() % std::size(Names)];
    const EFI_GUID &VendorGuid = Guids[Random() % std::size(Guids)];
    unsigned Op = Random() % 10;
    auto Found = ModelFind(Name, VendorGuid);
    if (Op < 6) {
      EMU_VARIABLE New{Name, VendorGuid, Random() % 2 ? NV | BS : BS, std::vector<UINT8>(1 + Random() % 9, (UINT8)Step)};
      std::optional<EMU_VARIABLE> Replaced = Store.Put(New);
      ASSERT_EQ(Replaced.has_value(), Found != Model.end());
      if (Found != Model.end()) {
        EXPECT_EQ(Replaced->Data, Found->Data);
        *Found = New;
      } else {
        Model.push_back(New);
      }
    } else if (Op < 9) {
      ASSERT_EQ(Store.Remove(Name, VendorGuid), Found != Model.end());
      if (Found != Model.end()) {
        Model.erase(Found);
      }
    } else {
      Store.DropVolatile();
      std::erase_if(Model, [](const EMU_VARIABLE &V) { return (V.Attributes & NV) == 0; });
    }
    ASSERT_EQ(Store.All().size(), Model.size()) << "step " << Step;
    size_t Used[2] = {0, 0};
    for (size_t Index = 0; Index < Model.size(); Index++) {
      const EMU_VARIABLE &V = Model[Index];
      EXPECT_EQ(Store.All()[Index].Name, V.Name) << "creation order, step " << Step;
      const EMU_VARIABLE *Stored = Store.Find(V.Name, V.Guid);
      ASSERT_NE(Stored, nullptr) << "step " << Step;
      EXPECT_EQ(Stored->Data, V.Data);
      EXPECT_EQ(Store.IndexOf(V.Name, V.Guid), std::optional<size_t>(Index));
      Used[(V.Attributes & NV) != 0] += (V.Name.size() + 1) * sizeof(CHAR16) + V.Data.size();
    }
    ASSERT_EQ(Store.UsedBytes(false), Used[0]) << "step " << Step;
    ASSERT_EQ(Store.UsedBytes(true), Used[1]) << "step " << Step;
    for (const std::u16string &Absent : Names) {
      for (const EFI_GUID &AbsentGuid : Guids) {
        EXPECT_EQ(Store.Find(Absent, AbsentGuid) != nullptr, ModelFind(Absent, AbsentGuid) != Model.end());
      }
    }
  }
}

TEST_F(EmuVariables, QueryVariableInfoAccountsForStoredBytes) {
  UINT64 Max = 0, Remaining = 0, MaxVariable = 0;
  ASSERT_EQ(Rt->QueryVariableInfo(NV | BS, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  EXPECT_EQ(Max, EMU_VARIABLE_STORE::NvCapacity);
  EXPECT_EQ(MaxVariable, EMU_VARIABLE_STORE::MaxVariableSize);
  UINT64 Before = Remaining;
  ASSERT_EQ(Set(mName, NV | BS, std::vector<UINT8>(100, 1)), EFI_SUCCESS);
  ASSERT_EQ(Rt->QueryVariableInfo(NV | BS, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  EXPECT_EQ(Before - Remaining, 100 + sizeof(mName));
  EXPECT_EQ(Rt->QueryVariableInfo(0, &Max, &Remaining, &MaxVariable), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->QueryVariableInfo(NV | RT, &Max, &Remaining, &MaxVariable), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->QueryVariableInfo(NV | BS, nullptr, &Remaining, &MaxVariable), EFI_INVALID_PARAMETER);
}

TEST_F(EmuVariables, VolatileVariablesAreGoneAfterReset) {
  ASSERT_EQ(Set(mName, BS | RT, {1}), EFI_SUCCESS);
  CHAR16 Kept[] = u"Kept";
  ASSERT_EQ(Set(Kept, NV | BS, {2}), EFI_SUCCESS);
  EXPECT_FALSE(Boot->Call([&] { Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); }));
  EXPECT_FALSE(Boot->Running());
  Reboot();
  EXPECT_TRUE(Get(mName).empty());
  EXPECT_EQ(Get(Kept), std::vector<UINT8>{2});
}

TEST_F(EmuVariables, InjectedVariableFaultsHitOnlyTheirName) {
  CHAR16 Other[] = u"Other";
  ASSERT_EQ(Set(mName, BS, {1}), EFI_SUCCESS);
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Get, mName, EFI_DEVICE_ERROR);
  Machine->Faults().FailVariable(EMU_VARIABLE_OP::Set, Other, EFI_WRITE_PROTECTED, Guid);
  UINTN Size = 1;
  UINT8 Byte = 0;
  EXPECT_EQ(Rt->GetVariable(mName, &Guid, nullptr, &Size, &Byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(Other, BS, {1}), EFI_WRITE_PROTECTED);
  EFI_GUID OtherGuid = EmuTestGuid(7);
  EXPECT_EQ(Rt->SetVariable(Other, &OtherGuid, BS, 1, &Byte), EFI_SUCCESS) << "fault is for one GUID only";
  EXPECT_EQ(Set(mName, BS, {2}), EFI_SUCCESS) << "Set of the Get-faulted name still works";
  Machine->Faults().Clear();
  EXPECT_EQ(Get(mName), std::vector<UINT8>{2});
}

// ---------------------------------------------------------------------------------------------
// The store file.

class EmuStoreFile : public ::testing::Test {
protected:
  fs::path Dir = fs::temp_directory_path() / ("emu-store-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string Path = (Dir / "nvram.bin").string();
  EFI_GUID Guid = EmuTestGuid(3);

  void SetUp() override { fs::create_directories(Dir); }
  void TearDown() override { fs::remove_all(Dir); }
  std::unique_ptr<EMU_MACHINE> NewMachine() {
    EMU_MACHINE_CONFIG Config;
    Config.NvramPath = Path;
    Config.CreateStore = true;
    return EMU_MACHINE::Create(Config);
  }
  static EFI_STATUS Write(EMU_BOOT &Boot, const CHAR16 *Name, const EFI_GUID &G, UINT32 Attributes,
                          std::vector<UINT8> Data) {
    std::u16string N(Name);
    EFI_GUID Copy = G;
    return Boot.RuntimeServices()->SetVariable(N.data(), &Copy, Attributes, Data.size(), Data.data());
  }
};

TEST_F(EmuStoreFile, NonVolatileVariablesAndCmosSurviveANewMachine) {
  {
    auto Machine = NewMachine();
    auto Boot = Machine->StartBoot();
    ASSERT_EQ(Write(*Boot, u"Persisted", Guid, NV | BS | RT, {1, 2, 3}), EFI_SUCCESS);
    ASSERT_EQ(Write(*Boot, u"Volatile", Guid, BS, {4}), EFI_SUCCESS);
    Machine->PortWrite(0x72, 0x40);
    Machine->PortWrite(0x73, 0xC3);
  }
  auto Machine = NewMachine();
  const EMU_VARIABLE *V = Machine->Variables().Find(u"Persisted", Guid);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(V->Attributes, NV | BS | RT);
  EXPECT_EQ(V->Data, (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(Machine->Variables().Find(u"Volatile", Guid), nullptr);
  EXPECT_EQ(Machine->ExtendedCmos()[0x40], 0xC3);
}

TEST_F(EmuStoreFile, AnInterruptedWriteLeavesTheOldStoreIntact) {
  auto Machine = NewMachine();
  {
    auto Boot = Machine->StartBoot();
    ASSERT_EQ(Write(*Boot, u"Setting", Guid, NV | BS, {1}), EFI_SUCCESS);
    Machine->Faults().InterruptNextStoreWrite();
    EXPECT_EQ(Write(*Boot, u"Setting", Guid, NV | BS, {2, 2}), EFI_DEVICE_ERROR);
    // The failed write is not visible in this boot either.
    EXPECT_EQ(Machine->Variables().Find(u"Setting", Guid)->Data, std::vector<UINT8>{1});
    bool LeftOver = false;
    for (const auto &Entry : fs::directory_iterator(Dir)) {
      LeftOver |= Entry.path().filename().string().find(".tmp-") != std::string::npos;
    }
    EXPECT_TRUE(LeftOver) << "the crash happened after the temporary file was written";
    // Simulate the crash: the machine goes away without another store write.
    Machine->Faults().InterruptNextStoreWrite();
  }
  auto Reloaded = NewMachine();
  const EMU_VARIABLE *V = Reloaded->Variables().Find(u"Setting", Guid);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(V->Data, std::vector<UINT8>{1});
  for (const auto &Entry : fs::directory_iterator(Dir)) {
    EXPECT_EQ(Entry.path().filename(), "nvram.bin") << "the next open removes the crashed write's file";
  }
}

// A creation or deletion whose store write fails is undone in memory too; the others keep
// their places.
TEST_F(EmuStoreFile, AFailedCreateOrDeleteIsUndoneInMemory) {
  auto Machine = NewMachine();
  auto Boot = Machine->StartBoot();
  ASSERT_EQ(Write(*Boot, u"First", Guid, NV | BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Write(*Boot, u"Setting", Guid, NV | BS, {2, 3}), EFI_SUCCESS);
  Machine->Faults().InterruptNextStoreWrite();
  EXPECT_EQ(Write(*Boot, u"New", Guid, NV | BS, {4}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Machine->Variables().Find(u"New", Guid), nullptr);
  Machine->Faults().InterruptNextStoreWrite();
  EXPECT_EQ(Write(*Boot, u"First", Guid, NV | BS, {}), EFI_DEVICE_ERROR);
  const EMU_VARIABLE *Kept = Machine->Variables().Find(u"First", Guid);
  ASSERT_NE(Kept, nullptr);
  EXPECT_EQ(Kept->Data, std::vector<UINT8>{1});
  EXPECT_EQ(Machine->Variables().Find(u"Setting", Guid)->Data, (std::vector<UINT8>{2, 3}));
  EXPECT_EQ(Machine->Variables().UsedBytes(true), sizeof(u"First") + 1 + sizeof(u"Setting") + 2);
}

TEST_F(EmuStoreFile, AFailedWriteAtTheEndOfABootIsReported) {
  auto Machine = NewMachine();
  auto Boot = Machine->StartBoot();
  ASSERT_EQ(Write(*Boot, u"Setting", Guid, NV | BS, {1}), EFI_SUCCESS);
  EXPECT_EQ(Machine->StoreWriteError(), "");
  Machine->Faults().InterruptNextStoreWrite();
  Boot->End();
  EXPECT_NE(Machine->StoreWriteError().find("interrupted"), std::string::npos) << Machine->StoreWriteError();
  EXPECT_TRUE(Machine->SaveStore());
  EXPECT_EQ(Machine->StoreWriteError(), "") << "the file holds the machine's store again";
}

TEST_F(EmuStoreFile, OnlyAStoreCreatedOnPurposeMayBeMissing) {
  EMU_MACHINE_CONFIG Config;
  Config.NvramPath = Path;
  EXPECT_THROW(EMU_MACHINE::Create(Config), std::runtime_error);
  EXPECT_FALSE(fs::exists(Path));
  Config.ReadOnlyStore = true;
  Config.CreateStore = true;
  {
    auto Machine = EMU_MACHINE::Create(Config);
    auto Boot = Machine->StartBoot();
    EXPECT_EQ(Write(*Boot, u"Setting", Guid, NV | BS, {1}), EFI_SUCCESS);
  }
  EXPECT_FALSE(fs::exists(Path)) << "a read-only store is never written";
}

TEST_F(EmuStoreFile, CorruptStoreIsRejected) {
  {
    auto Machine = NewMachine();
    auto Boot = Machine->StartBoot();
    ASSERT_EQ(Write(*Boot, u"Setting", Guid, NV | BS, {1, 2, 3, 4}), EFI_SUCCESS);
  }
  std::vector<char> Bytes;
  {
    std::ifstream In(Path, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  for (size_t Flip : {size_t(0), size_t(9), Bytes.size() / 2, Bytes.size() - 1}) {
    SCOPED_TRACE(Flip);
    std::vector<char> Damaged = Bytes;
    Damaged[Flip] ^= 0x01;
    std::ofstream(Path, std::ios::binary).write(Damaged.data(), (std::streamsize)Damaged.size());
    EXPECT_THROW(NewMachine(), std::runtime_error);
  }
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), (std::streamsize)Bytes.size() - 5);
  EXPECT_THROW(NewMachine(), std::runtime_error);
}
}  // namespace
