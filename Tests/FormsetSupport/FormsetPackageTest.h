// Shared fixture of the tests of a compiled formset: the package array read from the build,
// parsed once per suite, the opcode helpers and table checks the formset tests use, and the
// comparison of the package's dump (with English texts) against a reference file kept beside
// the test.
//
// Use: class MyFormset : public FormsetTest::PACKAGE_TEST<MyFormset> { static const char *Binary()
// { return MY_BINARY; } };
#pragma once
#include <gtest/gtest.h>

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "HiiPackageLib.h"
#include "IfrLib.h"
#include "TextConversion.h"

namespace FormsetTest {

// Copies a field of a packed record, which gtest's reference parameters cannot bind to.
template <class T> T Val(T Value) { return Value; }

inline std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

inline bool IsQuestion(uint8_t OpCode) {
  switch (OpCode) {
  case EFI_IFR_REF_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    return true;
  default:
    return false;
  }
}

inline EFI_IFR_QUESTION_HEADER Question(const IfrLib::IFR_OPCODE &Op) {
  EFI_IFR_QUESTION_HEADER Header;
  std::memcpy(&Header, Op.Bytes.data() + sizeof(EFI_IFR_OP_HEADER), sizeof(Header));
  return Header;
}

// The FORM opcode that holds opcode Index, or SIZE_MAX.
inline size_t FormOf(const std::vector<IfrLib::IFR_OPCODE> &Ops, size_t Index) {
  for (size_t P = Ops[Index].Parent; P != SIZE_MAX; P = Ops[P].Parent) {
    if (Ops[P].OpCode == EFI_IFR_FORM_OP) {
      return P;
    }
  }
  return SIZE_MAX;
}

inline uint16_t FormIdOf(const std::vector<IfrLib::IFR_OPCODE> &Ops, size_t Index) {
  return Val(Ops[FormOf(Ops, Index)].As<EFI_IFR_FORM>().FormId);
}

// Index of the question opcode with this id, or SIZE_MAX.
inline size_t FindQuestion(const std::vector<IfrLib::IFR_OPCODE> &Ops, uint16_t QuestionId) {
  for (size_t I = 0; I < Ops.size(); I++) {
    if (IsQuestion(Ops[I].OpCode) && Question(Ops[I]).QuestionId == QuestionId) {
      return I;
    }
  }
  return SIZE_MAX;
}

// The array read from the build: its UINT32 length, then one FORMS package of PackageLength
// bytes whose FORM_SET's END closes it.
inline void ExpectFormsPackageArray(const std::vector<uint8_t> &Array, const IfrLib::IFR_PACKAGE &Package,
                                    uint32_t PackageLength) {
  ASSERT_EQ(Array.size(), PackageLength + 4u);
  const uint32_t ArrayLength = PackageLength + 4;
  EXPECT_EQ(std::vector<uint8_t>(Array.begin(), Array.begin() + 8),
            (std::vector<uint8_t>{uint8_t(ArrayLength), uint8_t(ArrayLength >> 8), uint8_t(ArrayLength >> 16),
                                  uint8_t(ArrayLength >> 24), uint8_t(PackageLength), uint8_t(PackageLength >> 8),
                                  uint8_t(PackageLength >> 16), EFI_HII_PACKAGE_FORMS}));
  EXPECT_EQ(Package.Length, PackageLength);
  ASSERT_FALSE(Package.Opcodes.empty());
  EXPECT_EQ(Package.Opcodes.front().OpCode, EFI_IFR_FORM_SET_OP);
  EXPECT_EQ(Package.Opcodes.front().ScopeEnd, Package.Opcodes.size() - 1);
}

// Dumps Package with the English texts of the string-package array StringsBinary and compares
// the text with the file Reference; on a difference, writes the dump to Actual and reports the
// first differing line.
inline void ExpectDumpEqualsReference(const IfrLib::IFR_PACKAGE &Package, const std::string &StringsBinary,
                                      const std::string &Reference, const std::string &Actual) {
  std::vector<uint8_t> StringArray = ReadBytes(StringsBinary);
  std::vector<HiiPackage::STRING_PACKAGE> Languages;
  std::string Error;
  ASSERT_TRUE(HiiPackage::ParseStringPackageArray(StringArray.data(), StringArray.size(), Languages, Error)) << Error;
  const HiiPackage::STRING_PACKAGE *English = nullptr;
  for (const HiiPackage::STRING_PACKAGE &Language : Languages) {
    if (Language.Language == "en-US") {
      English = &Language;
    }
  }
  ASSERT_NE(English, nullptr);
  IfrLib::STRING_LOOKUP Lookup = [&](uint16_t Id) -> std::optional<std::string> {
    auto It = English->Strings.find(Id);
    return It == English->Strings.end() ? std::nullopt : std::optional<std::string>(TextConversion::Utf8FromUcs2Lossy(It->second));
  };
  std::string Built = IfrLib::DumpFormPackage(Package, &Lookup);
  std::vector<uint8_t> ReferenceBytes = ReadBytes(Reference);
  std::string Expected(ReferenceBytes.begin(), ReferenceBytes.end());
  if (Built == Expected) {
    return;
  }
  std::ofstream(Actual, std::ios::binary) << Built;
  std::istringstream B(Built), R(Expected);
  std::string LineB, LineR;
  for (int Line = 1;; Line++) {
    bool MoreB = (bool)std::getline(B, LineB), MoreR = (bool)std::getline(R, LineR);
    if (!MoreB && !MoreR) {
      break;
    }
    if (!MoreB || !MoreR || LineB != LineR) {
      ADD_FAILURE() << "dump differs from " << Reference << " at line " << Line << "\n  reference: "
                    << (MoreR ? LineR : "<end>") << "\n  built:     " << (MoreB ? LineB : "<end>")
                    << "\nthe built dump is in " << Actual;
      break;
    }
  }
}

// The formset header: FORM_SET (GUID, title, help 669, flags 1, one class GUID), the Tiano CLASS
// and SUBCLASS extensions, and default stores 0 and 1 named by string 0.
inline void ExpectFormsetHeader(const std::vector<IfrLib::IFR_OPCODE> &Ops, const char *Guid, uint16_t Title,
                                const char *ClassGuid, uint16_t Class) {
  ASSERT_GE(Ops.size(), 5u);
  const IfrLib::IFR_OPCODE &FormSet = Ops[0];
  ASSERT_EQ(FormSet.OpCode, EFI_IFR_FORM_SET_OP);
  ASSERT_EQ(FormSet.Length, 39u);
  EFI_IFR_FORM_SET Header = FormSet.As<EFI_IFR_FORM_SET>();
  EXPECT_EQ(IfrLib::FormatGuid((const uint8_t *)&Header.Guid), Guid);
  EXPECT_EQ(Val(Header.FormSetTitle), Title);
  EXPECT_EQ(Val(Header.Help), 669);
  EXPECT_EQ(Val(Header.Flags), 1);
  EXPECT_EQ(IfrLib::FormatGuid(FormSet.Bytes.data() + sizeof(EFI_IFR_FORM_SET)), ClassGuid);
  const std::pair<uint8_t, uint16_t> Extensions[] = {{EFI_IFR_EXTEND_OP_CLASS, Class}, {EFI_IFR_EXTEND_OP_SUBCLASS, 0}};
  for (size_t I = 0; I < 2; I++) {
    const IfrLib::IFR_OPCODE &Op = Ops[1 + I];
    ASSERT_EQ(Op.OpCode, EFI_IFR_GUID_OP);
    ASSERT_EQ(Op.Length, 21u);
    EXPECT_EQ(IfrLib::FormatGuid(Op.Bytes.data() + 2), "0f0b1735-87a0-4193-b266-538c38af48ce");
    EXPECT_EQ(Op.Bytes[18], Extensions[I].first);
    EXPECT_EQ(Op.Bytes[19] | Op.Bytes[20] << 8, Extensions[I].second);
  }
  for (uint16_t Id = 0; Id < 2; Id++) {
    const IfrLib::IFR_OPCODE &Op = Ops[3 + Id];
    ASSERT_EQ(Op.OpCode, EFI_IFR_DEFAULTSTORE_OP);
    EXPECT_EQ(Val(Op.As<EFI_IFR_DEFAULTSTORE>().DefaultId), Id);
    EXPECT_EQ(Val(Op.As<EFI_IFR_DEFAULTSTORE>().DefaultName), 0);
  }
}

struct VARSTORE_ROW {
  uint16_t Id;
  const char *Name;
  const char *Guid;
  uint16_t Size;
};

// The VARSTOREs follow the header directly, in this order, up to the first form.
inline void ExpectVarstores(const std::vector<IfrLib::IFR_OPCODE> &Ops, const std::vector<VARSTORE_ROW> &Expected) {
  std::vector<size_t> Varstores;
  for (size_t I = 0; I < Ops.size(); I++) {
    if (Ops[I].OpCode == EFI_IFR_VARSTORE_OP) {
      Varstores.push_back(I);
    }
  }
  ASSERT_EQ(Varstores.size(), Expected.size());
  ASSERT_FALSE(Varstores.empty());
  EXPECT_EQ(Varstores.front(), 5u);
  EXPECT_EQ(Varstores.back(), 5u + Expected.size() - 1);
  EXPECT_EQ(Ops[Varstores.back() + 1].OpCode, EFI_IFR_FORM_OP);
  for (size_t I = 0; I < Varstores.size(); I++) {
    const IfrLib::IFR_OPCODE &Op = Ops[Varstores[I]];
    EFI_IFR_VARSTORE Store = Op.As<EFI_IFR_VARSTORE>();
    std::string Name((const char *)Op.Bytes.data() + offsetof(EFI_IFR_VARSTORE, Name));
    SCOPED_TRACE(Expected[I].Name);
    EXPECT_EQ(Val(Store.VarStoreId), Expected[I].Id);
    EXPECT_EQ(Name, Expected[I].Name);
    EXPECT_EQ(IfrLib::FormatGuid((const uint8_t *)&Store.Guid), Expected[I].Guid);
    EXPECT_EQ(Val(Store.Size), Expected[I].Size);
    EXPECT_EQ(Op.Length, offsetof(EFI_IFR_VARSTORE, Name) + Name.size() + 1);
  }
}

// (form id, title) of every form, in package order; each sits directly in the formset.
inline std::vector<std::pair<uint16_t, uint16_t>> Forms(const std::vector<IfrLib::IFR_OPCODE> &Ops) {
  std::vector<std::pair<uint16_t, uint16_t>> Result;
  for (const IfrLib::IFR_OPCODE &Op : Ops) {
    if (Op.OpCode == EFI_IFR_FORM_OP) {
      EXPECT_EQ(Op.Depth, 1u) << "forms sit directly in the formset";
      Result.emplace_back(Val(Op.As<EFI_IFR_FORM>().FormId), Val(Op.As<EFI_IFR_FORM>().FormTitle));
    }
  }
  return Result;
}

// The question ids with the callback flag and with the reset-required flag; every question id
// once, and no other question flag.
inline void QuestionFlags(const std::vector<IfrLib::IFR_OPCODE> &Ops, std::set<uint16_t> &Callback,
                          std::set<uint16_t> &Reset) {
  std::set<uint16_t> All;
  for (const IfrLib::IFR_OPCODE &Op : Ops) {
    if (!IsQuestion(Op.OpCode)) {
      continue;
    }
    EFI_IFR_QUESTION_HEADER Header = Question(Op);
    EXPECT_TRUE(All.insert(Val(Header.QuestionId)).second) << "duplicate question 0x" << std::hex << Header.QuestionId;
    EXPECT_EQ(Header.Flags & ~(EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED), 0);
    if (Header.Flags & EFI_IFR_FLAG_CALLBACK) {
      Callback.insert(Val(Header.QuestionId));
    }
    if (Header.Flags & EFI_IFR_FLAG_RESET_REQUIRED) {
      Reset.insert(Val(Header.QuestionId));
    }
  }
}

struct FLAG_QUESTION_ROW {
  uint16_t QuestionId;
  uint16_t VarstoreId;
  uint16_t Offset;
  unsigned Width;  // 1 or 2
};

// The formset's one DISABLE_IF TRUE block closes form FormId and holds exactly these flag
// questions, in order: NUMERIC, prompt and help 0, no question flags, minimum 0, maximum 255
// or 65535, step 0, no DEFAULT.
inline void ExpectFlagQuestions(const std::vector<IfrLib::IFR_OPCODE> &Ops, uint16_t FormId,
                                const std::vector<FLAG_QUESTION_ROW> &Expected) {
  size_t DisableIf = SIZE_MAX;
  for (size_t I = 0; I < Ops.size(); I++) {
    if (Ops[I].OpCode == EFI_IFR_DISABLE_IF_OP) {
      ASSERT_EQ(DisableIf, SIZE_MAX) << "one DISABLE_IF block";
      DisableIf = I;
    }
  }
  ASSERT_NE(DisableIf, SIZE_MAX);
  size_t Form = Ops[DisableIf].Parent;
  ASSERT_EQ(Ops[Form].OpCode, EFI_IFR_FORM_OP);
  ASSERT_EQ(Val(Ops[Form].As<EFI_IFR_FORM>().FormId), FormId);
  EXPECT_EQ(Ops[DisableIf + 1].OpCode, EFI_IFR_TRUE_OP);
  size_t End = Ops[DisableIf].ScopeEnd;
  std::vector<size_t> Numerics;
  for (size_t I = DisableIf + 2; I < End; I++) {
    if (Ops[I].Parent == DisableIf) {
      ASSERT_EQ(Ops[I].OpCode, EFI_IFR_NUMERIC_OP) << "at opcode " << I;
      Numerics.push_back(I);
    }
  }
  EXPECT_EQ(Ops[End + 1].OpCode, EFI_IFR_END_OP);
  EXPECT_EQ(Ops[End + 1].Parent, Form);
  ASSERT_EQ(Numerics.size(), Expected.size());
  for (size_t I = 0; I < Numerics.size(); I++) {
    const IfrLib::IFR_OPCODE &Op = Ops[Numerics[I]];
    EFI_IFR_NUMERIC Numeric = Op.As<EFI_IFR_NUMERIC>();
    SCOPED_TRACE(testing::Message() << "question 0x" << std::hex << Expected[I].QuestionId);
    EXPECT_EQ(Val(Numeric.Question.QuestionId), Expected[I].QuestionId);
    EXPECT_EQ(Val(Numeric.Question.VarStoreId), Expected[I].VarstoreId);
    EXPECT_EQ(Val(Numeric.Question.VarStoreInfo.VarOffset), Expected[I].Offset);
    EXPECT_EQ(Val(Numeric.Question.Header.Prompt), 0);
    EXPECT_EQ(Val(Numeric.Question.Header.Help), 0);
    EXPECT_EQ(Val(Numeric.Question.Flags), 0);
    EXPECT_EQ(Op.ScopeEnd, Numerics[I] + 1) << "no DEFAULT";
    if (Expected[I].Width == 1) {
      EXPECT_EQ(Op.Length, 17u);
      EXPECT_EQ(Val(Numeric.Flags), 0x10);
      EXPECT_EQ(Val(Numeric.data.u8.MinValue), 0);
      EXPECT_EQ(Val(Numeric.data.u8.MaxValue), 255);
      EXPECT_EQ(Val(Numeric.data.u8.Step), 0);
    } else {
      EXPECT_EQ(Op.Length, 20u);
      EXPECT_EQ(Val(Numeric.Flags), 0x11);
      EXPECT_EQ(Val(Numeric.data.u16.MinValue), 0);
      EXPECT_EQ(Val(Numeric.data.u16.MaxValue), 65535);
      EXPECT_EQ(Val(Numeric.data.u16.Step), 0);
    }
  }
}

using OPTION = std::pair<uint64_t, uint16_t>;  // value, text
constexpr int64_t NO_DEFAULT = -1;

struct STORED_QUESTION_ROW {
  uint16_t QuestionId;
  uint8_t OpCode;  // CHECKBOX, ONE_OF or NUMERIC
  uint16_t VarstoreId;
  uint16_t Offset;
  unsigned Width;               // bytes of a ONE_OF or NUMERIC (1, 2, 4 or 8); 1 for a CHECKBOX
  int64_t Default;              // what the standard defaults (store 0) make of it, or NO_DEFAULT
  std::vector<OPTION> Options;  // of a ONE_OF, in order
};

inline uint64_t ValueOf(const EFI_IFR_TYPE_VALUE &Value, unsigned Width) {
  switch (Width) {
  case 1:
    return Val(Value.u8);
  case 2:
    return Val(Value.u16);
  case 4:
    return Val(Value.u32);
  default:
    return Val(Value.u64);
  }
}

// Exactly the listed questions store a value, each where and as listed: ONE_OF and NUMERIC in
// unsigned decimal of their width, no manufacturing defaults (store 1 has none of its own), a
// DEFAULT only for store 0. The flag questions (NUMERIC with prompt 0) are left to
// ExpectFlagQuestions; every other question has no storage.
inline void ExpectStoredQuestions(const std::vector<IfrLib::IFR_OPCODE> &Ops,
                                  const std::vector<STORED_QUESTION_ROW> &Expected) {
  std::set<uint16_t> Listed;
  for (const STORED_QUESTION_ROW &Row : Expected) {
    SCOPED_TRACE(testing::Message() << "question 0x" << std::hex << Row.QuestionId);
    EXPECT_TRUE(Listed.insert(Row.QuestionId).second) << "listed twice";
    size_t Index = FindQuestion(Ops, Row.QuestionId);
    ASSERT_NE(Index, SIZE_MAX);
    const IfrLib::IFR_OPCODE &Op = Ops[Index];
    ASSERT_EQ(Op.OpCode, Row.OpCode);
    EFI_IFR_QUESTION_HEADER Header = Question(Op);
    EXPECT_EQ(Val(Header.VarStoreId), Row.VarstoreId);
    EXPECT_EQ(Val(Header.VarStoreInfo.VarOffset), Row.Offset);
    std::vector<int64_t> Defaults;
    std::vector<OPTION> Options;
    if (Row.OpCode == EFI_IFR_CHECKBOX_OP) {
      uint8_t Flags = Op.As<EFI_IFR_CHECKBOX>().Flags;
      EXPECT_EQ(Flags & EFI_IFR_CHECKBOX_DEFAULT_MFG, 0) << "no manufacturing default";
      Defaults.push_back(Flags & EFI_IFR_CHECKBOX_DEFAULT);
    } else {
      uint8_t SizeCode = Row.Width == 1 ? EFI_IFR_NUMERIC_SIZE_1
                         : Row.Width == 2 ? EFI_IFR_NUMERIC_SIZE_2
                         : Row.Width == 4 ? EFI_IFR_NUMERIC_SIZE_4
                                          : EFI_IFR_NUMERIC_SIZE_8;
      EXPECT_EQ(Val(Op.As<EFI_IFR_NUMERIC>().Flags), EFI_IFR_DISPLAY_UINT_DEC | SizeCode);
      for (size_t I = Index + 1; I < Op.ScopeEnd; I++) {
        if (Ops[I].OpCode == EFI_IFR_ONE_OF_OPTION_OP) {
          EFI_IFR_ONE_OF_OPTION Option = Ops[I].As<EFI_IFR_ONE_OF_OPTION>();
          EXPECT_EQ(Option.Flags & ~EFI_IFR_OPTION_DEFAULT, 0) << "no manufacturing default";
          Options.emplace_back(ValueOf(Option.Value, Row.Width), Val(Option.Option));
          if (Option.Flags & EFI_IFR_OPTION_DEFAULT) {
            Defaults.push_back(ValueOf(Option.Value, Row.Width));
          }
        } else if (Ops[I].OpCode == EFI_IFR_DEFAULT_OP) {
          EFI_IFR_DEFAULT Default = Ops[I].As<EFI_IFR_DEFAULT>();
          EXPECT_EQ(Val(Default.DefaultId), 0);
          Defaults.push_back(ValueOf(Default.Value, Row.Width));
        }
      }
    }
    EXPECT_EQ(Options, Row.Options);
    EXPECT_EQ(Defaults, Row.Default == NO_DEFAULT ? std::vector<int64_t>{} : std::vector<int64_t>{Row.Default});
  }
  for (const IfrLib::IFR_OPCODE &Op : Ops) {
    if (!IsQuestion(Op.OpCode) || Listed.count(Val(Question(Op).QuestionId)) != 0) {
      continue;
    }
    EFI_IFR_QUESTION_HEADER Header = Question(Op);
    if (Op.OpCode == EFI_IFR_NUMERIC_OP && Header.Header.Prompt == 0) {
      continue;
    }
    EXPECT_EQ(Val(Header.VarStoreId), 0) << "question 0x" << std::hex << Header.QuestionId;
    EXPECT_EQ(Val(Header.VarStoreInfo.VarOffset), 0xFFFF) << "question 0x" << std::hex << Header.QuestionId;
  }
}

using LABEL_ROW = std::pair<uint16_t, uint16_t>;                // (form, label number)
using REF_ROW = std::tuple<uint16_t, uint16_t, uint16_t>;       // (form, question, target form)

// The conventions of statements and questions without storage: every REF goes to a form of the
// formset, ACTIONs carry no configuration string, SUBTITLEs have no help and no flags, REF,
// ACTION, DATE and TIME have no varstore, and every GUID opcode after the header is an insertion
// label. Labels and Refs receive the labels and REFs in package order.
inline void ExpectStatementConventions(const std::vector<IfrLib::IFR_OPCODE> &Ops, std::vector<LABEL_ROW> &Labels,
                                       std::vector<REF_ROW> &Refs) {
  std::set<uint16_t> FormIds;
  for (const IfrLib::IFR_OPCODE &Op : Ops) {
    if (Op.OpCode == EFI_IFR_FORM_OP) {
      FormIds.insert(Val(Op.As<EFI_IFR_FORM>().FormId));
    }
  }
  for (size_t I = 0; I < Ops.size(); I++) {
    const IfrLib::IFR_OPCODE &Op = Ops[I];
    switch (Op.OpCode) {
    case EFI_IFR_REF_OP:
      ASSERT_EQ(Op.Length, 15u);
      EXPECT_EQ(FormIds.count(Val(Op.As<EFI_IFR_REF>().FormId)), 1u);
      Refs.emplace_back(FormIdOf(Ops, I), Val(Question(Op).QuestionId), Val(Op.As<EFI_IFR_REF>().FormId));
      break;
    case EFI_IFR_ACTION_OP:
      ASSERT_EQ(Op.Length, 15u);
      EXPECT_EQ(Val(Op.As<EFI_IFR_ACTION>().QuestionConfig), 0);
      break;
    case EFI_IFR_SUBTITLE_OP:
      EXPECT_EQ(Val(Op.As<EFI_IFR_SUBTITLE>().Statement.Help), 0);
      EXPECT_EQ(Val(Op.As<EFI_IFR_SUBTITLE>().Flags), 0);
      break;
    case EFI_IFR_GUID_OP:
      if (I > 2) {
        ASSERT_EQ(Op.Bytes[18], EFI_IFR_EXTEND_OP_LABEL);
        Labels.emplace_back(FormIdOf(Ops, I), Op.Bytes[19] | Op.Bytes[20] << 8);
      }
      break;
    default:
      break;
    }
    if (Op.OpCode == EFI_IFR_REF_OP || Op.OpCode == EFI_IFR_ACTION_OP || Op.OpCode == EFI_IFR_DATE_OP ||
        Op.OpCode == EFI_IFR_TIME_OP) {
      EXPECT_EQ(Val(Question(Op).VarStoreId), 0);
      EXPECT_EQ(Val(Question(Op).VarStoreInfo.VarOffset), 0xFFFF);
    }
  }
}

// The package of DERIVED::Binary(), parsed once for the suite.
template <class DERIVED> class PACKAGE_TEST : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    mArray = ReadBytes(DERIVED::Binary());
    std::string Error;
    mParsed = IfrLib::ParseFormPackageArray(mArray.data(), mArray.size(), mPackage, Error);
    mParseError = Error;
  }

  void SetUp() override { ASSERT_TRUE(mParsed) << DERIVED::Binary() << ": " << mParseError; }

  static const std::vector<IfrLib::IFR_OPCODE> &Ops() { return mPackage.Opcodes; }

  static size_t FormOf(size_t Index) { return FormsetTest::FormOf(Ops(), Index); }
  static uint16_t FormIdOf(size_t Index) { return FormsetTest::FormIdOf(Ops(), Index); }
  static size_t FindQuestion(uint16_t QuestionId) { return FormsetTest::FindQuestion(Ops(), QuestionId); }

  static inline std::vector<uint8_t> mArray;
  static inline IfrLib::IFR_PACKAGE mPackage;
  static inline bool mParsed = false;
  static inline std::string mParseError;
};

}  // namespace FormsetTest
