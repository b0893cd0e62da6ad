// A machine booted with the platform and the setup driver, as the form browser finds it, and the
// setup driver's callback reached as the browser reaches it.
#pragma once
#include "Emulator.h"
#include "EmuConsole.h"
#include "FormBrowser.h"

#include <Uefi/Protocol/HiiConfigAccess.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class PLATFORM_BOOT_TEST : public ::testing::Test {
protected:
  // The default images (the platform with its setup UI services, SmbiosRecords, SetupPages),
  // then the extra ones.
  void StartPlatform(std::initializer_list<const char *> Extra = {}) {
    for (const std::string &Image : EmuDefaultImages()) {
      ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    for (const char *Image : Extra) {
      ASSERT_EQ(Boot->RunImage(Image), EFI_SUCCESS) << Image;
    }
    Browser = EmuFormBrowser(*Boot);
    ASSERT_NE(Browser, nullptr);
    VOID *Interface = nullptr;
    ASSERT_EQ(Boot->BootServices()->LocateProtocol(&gEfiHiiConfigAccessProtocolGuid, nullptr, &Interface),
              EFI_SUCCESS);
    Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
  }

  // The selection of a question as a standard browser reports it (CHANGED; CHANGING for refs).
  // *Returned is FALSE when a reset ended the boot during the call.
  EFI_STATUS Select(EFI_QUESTION_ID QuestionId, UINT8 Type = EFI_IFR_TYPE_ACTION, bool *Returned = nullptr) {
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_BROWSER_ACTION Action = Type == EFI_IFR_TYPE_REF ? EFI_BROWSER_ACTION_CHANGING : EFI_BROWSER_ACTION_CHANGED;
    EFI_STATUS Status = EFI_ABORTED;
    bool Done = Boot->Call([&] { Status = Access->Callback(Access, Action, QuestionId, Type, &Value, &Request); });
    if (Returned != nullptr) {
      *Returned = Done;
    }
    return Status;
  }

  std::unique_ptr<EMU_MACHINE> Machine = EMU_MACHINE::Create();
  std::unique_ptr<EMU_BOOT> Boot = Machine->StartBoot();
  EMU_FORM_BROWSER *Browser = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
};
