// Setup launcher: enters firmware setup as the platform's setup key does. It grants the edit
// right in SetupMiscMemFlags, announces setup entry with the setup-enter protocol (the setup
// driver then fills its information pages), and shows the setup menus in the firmware's form
// browser from its front page until the user leaves that page.
#include "SetupLauncher.h"

#include "SetupVarstores.h"

#include <Guid/SetupFormset.h>
#include <Guid/SetupVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SetupEnter.h>
#include <Protocol/SetupFormset.h>

namespace {

// The formset of each menu, in SETUP_MENU order.
EFI_GUID *CONST mMenuFormsets[SetupMenuCount] = {&gSetupMainFormsetGuid, &gSetupSecurityFormsetGuid,
                                                  &gSetupAdvancedFormsetGuid, &gSetupUefiDriversFormsetGuid};

// This platform has no credential store, so neither an administrator nor a power-on password
// exists, and without an administrator password the user may change settings.
EFI_STATUS GrantEditRight(VOID) {
  SETUP_MISC_MEM_FLAGS_VARSTORE Flags;
  UINTN Size = sizeof(Flags);
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(SETUP_MISC_MEM_FLAGS_VARSTORE_NAME), &gSetupVariableGuid,
                                       &Attributes, &Size, &Flags);
  if (Status == EFI_NOT_FOUND) {
    // The setup driver writes the variable at its start; without it, make it as it would.
    ZeroMem(&Flags, sizeof(Flags));
    Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  } else if (Status == EFI_BUFFER_TOO_SMALL || (!EFI_ERROR(Status) && Size != sizeof(Flags))) {
    return EFI_COMPROMISED_DATA;
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  Flags.AdministratorPasswordSet = 0;
  Flags.PowerOnPasswordSet = 0;
  Flags.EditRight = 1;
  return gRT->SetVariable(const_cast<CHAR16 *>(SETUP_MISC_MEM_FLAGS_VARSTORE_NAME), &gSetupVariableGuid, Attributes,
                          sizeof(Flags), &Flags);
}

// The HII handle of each menu's formset, NULL for one that is not published.
VOID FindMenuFormsets(OUT EFI_HII_HANDLE *Handles) {
  SETUP_FORMSET_PROTOCOL *Formsets = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gSetupFormsetProtocolGuid, NULL, reinterpret_cast<VOID **>(&Formsets));
  for (UINTN Menu = 0; Menu < SetupMenuCount; Menu++) {
    Handles[Menu] = EFI_ERROR(Status) ? NULL : Formsets->GetFormsetHiiHandle(mMenuFormsets[Menu]);
  }
}

}  // namespace

EFI_STATUS EFIAPI SetupLauncherMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, reinterpret_cast<VOID **>(&Browser));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A failed write leaves the settings locked, as on a machine whose password was not given.
  (VOID)GrantEditRight();

  // Only the installation matters to the setup driver; the interface carries nothing.
  EFI_HANDLE SetupEnterHandle = NULL;
  Status = gBS->InstallProtocolInterface(&SetupEnterHandle, &gSetupEnterProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = PublishFrontPage();
  if (!EFI_ERROR(Status)) {
    EFI_HII_HANDLE Handles[SetupMenuCount];
    FindMenuFormsets(Handles);
    for (UINTN Menu = 0; Menu < SetupMenuCount; Menu++) {
      if (Handles[Menu] == NULL) {
        MarkMenuUnavailable(static_cast<SETUP_MENU>(Menu));
      }
    }
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    for (;;) {
      SETUP_MENU Chosen = SetupMenuNone;
      Status = ShowFrontPage(Browser, &Chosen);
      if (EFI_ERROR(Status) || Chosen == SetupMenuNone) {
        break;
      }
      Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      Status = Browser->SendForm(Browser, &Handles[Chosen], 1, mMenuFormsets[Chosen], 0, NULL, &Request);
      if (EFI_ERROR(Status) || Request == EFI_BROWSER_ACTION_REQUEST_RESET) {
        break;
      }
    }
    WithdrawFrontPage();
    if (!EFI_ERROR(Status) && Request == EFI_BROWSER_ACTION_REQUEST_RESET) {
      // Settings that need a restart were saved: restart as leaving setup does.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
    }
  }
  gBS->UninstallProtocolInterface(SetupEnterHandle, &gSetupEnterProtocolGuid, NULL);
  return Status;
}
