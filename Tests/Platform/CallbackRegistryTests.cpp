// The question-callback registry of the platform services image: registration, the order of
// delivery and the position of a pass, on a fresh boot per case.
#include "Emulator.h"

#include <Protocol/SetupCallbackRegistry.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

template <int N> EFI_STATUS EFIAPI Handler(IN CALLBACK_PARAMETERS *) { return (EFI_STATUS)N; }
const QUESTION_HANDLER kHandlers[] = {Handler<100>, Handler<101>, Handler<102>, Handler<103>};

enum class OP { Register, Unregister, Get };

// One call: the handler by index (-1 NULL), the status expected and, for a delivery, which
// handler came.
struct STEP {
  OP Op;
  UINT64 QuestionId;
  int Handler;
  EFI_STATUS Expected;
};

struct REGISTRY_CASE {
  const char *Name;
  std::vector<STEP> Steps;
};
void PrintTo(const REGISTRY_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

constexpr UINT64 A = 0x1001, B = 0x2005;
constexpr EFI_STATUS MORE = EFI_VOLUME_FULL, LAST = EFI_SUCCESS;

STEP Reg(UINT64 Id, int Handler, EFI_STATUS Expected = EFI_SUCCESS) { return {OP::Register, Id, Handler, Expected}; }
STEP Unreg(UINT64 Id, int Handler, EFI_STATUS Expected = EFI_SUCCESS) { return {OP::Unregister, Id, Handler, Expected}; }
STEP Get(UINT64 Id, EFI_STATUS Expected, int Delivered = -1) { return {OP::Get, Id, Delivered, Expected}; }

class CallbackRegistryTest : public ::testing::TestWithParam<REGISTRY_CASE> {
protected:
  void SetUp() override {
    ASSERT_EQ(Boot->RunImage("PlatformServices"), EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gSetupCallbackRegistryProtocolGuid, nullptr, &Interface),
              EFI_SUCCESS);
    Registry = static_cast<SETUP_CALLBACK_REGISTRY_PROTOCOL *>(Interface);
  }

  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  SETUP_CALLBACK_REGISTRY_PROTOCOL *Registry = nullptr;
};

TEST_P(CallbackRegistryTest, Steps) {
  size_t Number = 0;
  for (const STEP &Step : GetParam().Steps) {
    SCOPED_TRACE("step " + std::to_string(++Number));
    QUESTION_HANDLER Given = Step.Handler < 0 ? nullptr : kHandlers[Step.Handler];
    switch (Step.Op) {
    case OP::Register:
      EXPECT_EQ(Registry->RegisterHandler(Step.QuestionId, Given), Step.Expected);
      break;
    case OP::Unregister:
      EXPECT_EQ(Registry->UnregisterHandler(Step.QuestionId, Given), Step.Expected);
      break;
    case OP::Get: {
      QUESTION_HANDLER Delivered = nullptr;
      EXPECT_EQ(Registry->GetHandler(Step.QuestionId, &Delivered), Step.Expected);
      EXPECT_EQ(Delivered, Given);
      break;
    }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackRegistryTest,
    ::testing::Values(
        REGISTRY_CASE{"ThreeHandlersInRegistrationOrderThenANewPass",
                      {Reg(A, 0), Reg(A, 1), Reg(A, 2), Get(A, MORE, 0), Get(A, MORE, 1), Get(A, LAST, 2),
                       Get(A, MORE, 0)}},
        REGISTRY_CASE{"OneHandlerIsTheLastEveryTime", {Reg(A, 0), Get(A, LAST, 0), Get(A, LAST, 0)}},
        REGISTRY_CASE{"IdWithoutHandlers",
                      {Get(A, EFI_NOT_FOUND), Reg(B, 0), Get(A, EFI_NOT_FOUND), Get(B, LAST, 0)}},
        REGISTRY_CASE{"AnotherIdStartsAgain",
                      {Reg(A, 0), Reg(A, 1), Reg(B, 2), Get(A, MORE, 0), Get(B, LAST, 2), Get(A, MORE, 0),
                       Get(A, LAST, 1)}},
        REGISTRY_CASE{"AnotherIdIsSearchedFromTheStart",
                      {Reg(B, 0), Reg(A, 1), Reg(A, 2), Get(A, MORE, 1), Get(B, LAST, 0), Get(A, MORE, 1),
                       Get(A, LAST, 2)}},
        REGISTRY_CASE{"PassesOfTwoIdsDoNotMix",
                      {Reg(A, 0), Reg(A, 1), Reg(B, 2), Reg(B, 3), Get(A, MORE, 0), Get(B, MORE, 2), Get(A, MORE, 0),
                       Get(B, MORE, 2), Get(B, LAST, 3)}},
        REGISTRY_CASE{"NotFoundEndsAPass",
                      {Reg(A, 0), Reg(A, 1), Get(A, MORE, 0), Get(B, EFI_NOT_FOUND), Get(A, MORE, 0)}},
        REGISTRY_CASE{"InterleavedIds",
                      {Reg(A, 0), Reg(B, 1), Reg(A, 2), Get(A, MORE, 0), Get(A, LAST, 2), Get(B, LAST, 1)}},
        REGISTRY_CASE{"OneHandlerForSeveralIds", {Reg(A, 0), Reg(B, 0), Get(A, LAST, 0), Get(B, LAST, 0)}},
        REGISTRY_CASE{"SameHandlerTwiceForOneIdIsRefused",
                      {Reg(A, 0), Reg(A, 0, EFI_ALREADY_STARTED), Get(A, LAST, 0)}},
        REGISTRY_CASE{"NotAHandlerOrNotAQuestionId",
                      {Reg(A, -1, EFI_INVALID_PARAMETER), Reg(0, 0, EFI_INVALID_PARAMETER),
                       Reg(0x10000 | A, 0, EFI_INVALID_PARAMETER), Get(A, EFI_NOT_FOUND),
                       Get(0x10000 | A, EFI_NOT_FOUND)}},
        REGISTRY_CASE{"RegisteredDuringAPassComesInIt",
                      {Reg(A, 0), Reg(A, 1), Get(A, MORE, 0), Reg(A, 2), Get(A, MORE, 1), Get(A, LAST, 2)}},
        REGISTRY_CASE{"UnregisteredDuringAPassKeepsThePlace",
                      {Reg(A, 0), Reg(A, 1), Reg(A, 2), Get(A, MORE, 0), Unreg(A, 0), Get(A, MORE, 1),
                       Get(A, LAST, 2), Unreg(A, 3, EFI_NOT_FOUND), Unreg(B, 1, EFI_NOT_FOUND), Get(A, MORE, 1)}},
        REGISTRY_CASE{"UnregisteringTheRestEndsThePass",
                      {Reg(A, 0), Reg(A, 1), Get(A, MORE, 0), Unreg(A, 1), Get(A, EFI_NOT_FOUND),
                       Get(A, LAST, 0)}}),
    [](const ::testing::TestParamInfo<REGISTRY_CASE> &Info) { return Info.param.Name; });

TEST_F(CallbackRegistryTest, GetHandlerNeedsSomewhereToPutTheHandler) {
  ASSERT_EQ(Registry->RegisterHandler(A, kHandlers[0]), EFI_SUCCESS);
  EXPECT_EQ(Registry->GetHandler(A, nullptr), EFI_INVALID_PARAMETER);
  QUESTION_HANDLER Delivered = nullptr;
  EXPECT_EQ(Registry->GetHandler(A, &Delivered), EFI_SUCCESS);
  EXPECT_EQ(Delivered, kHandlers[0]);
}

// Far more registrations than the first allocation holds: every id keeps its handlers, in order.
TEST_F(CallbackRegistryTest, ManyRegistrationsKeepTheirOrder) {
  for (UINT64 Id = 1; Id <= 300; Id++) {
    for (int Index = 0; Index < (Id % 3 == 0 ? 3 : 1); Index++) {
      ASSERT_EQ(Registry->RegisterHandler(Id, kHandlers[Index]), EFI_SUCCESS) << Id;
    }
  }
  UINTN PoolBefore = Boot->Allocations().PoolCount;
  for (UINT64 Id = 1; Id <= 300; Id++) {
    int Count = Id % 3 == 0 ? 3 : 1;
    for (int Index = 0; Index < Count; Index++) {
      QUESTION_HANDLER Delivered = nullptr;
      EXPECT_EQ(Registry->GetHandler(Id, &Delivered), Index + 1 < Count ? EFI_VOLUME_FULL : EFI_SUCCESS) << Id;
      EXPECT_EQ(Delivered, kHandlers[Index]) << Id;
    }
  }
  EXPECT_EQ(Boot->Allocations().PoolCount, PoolBefore) << "lookups allocate nothing";
}

}  // namespace
