// Setup launcher: enters firmware setup as the platform's setup key does. It asks the power-on
// and administrator passwords the credential store holds, grants the edit right in
// SetupMiscMemFlags only to an administrator who gave the password (or when there is none),
// announces setup entry with the setup-enter protocol (the setup driver then fills its
// information pages), and shows the setup menus in the firmware's form
// browser from its front page until the user leaves that page.
#include "SetupLauncher.h"

#include "SetupVarstores.h"

#include <Guid/CredentialStoreVariable.h>
#include <Guid/SetupFormset.h>
#include <Guid/SetupVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Platform/SetupPasswordNames.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/BaseLib.h>
#include <Protocol/CredentialStore.h>
#include <Protocol/PasswordDialog.h>
#include <Protocol/SetupEnter.h>
#include <Protocol/SetupFormset.h>

namespace {

// The formset of each menu, in SETUP_MENU order.
EFI_GUID *CONST mMenuFormsets[SetupMenuCount] = {&gSetupMainFormsetGuid, &gSetupSecurityFormsetGuid,
                                                  &gSetupAdvancedFormsetGuid, &gSetupUefiDriversFormsetGuid};

// Tries a user gets at each password prompt.
constexpr UINTN kPasswordAttempts = 3;

// Setup strings of the password prompts (the setup driver's string-only package list).
constexpr EFI_STRING_ID kStrAdminPasswordTitle = 1044;
constexpr EFI_STRING_ID kStrPowerOnPasswordTitle = 1045;
constexpr EFI_STRING_ID kStrEnterAdminPassword = 1050;
constexpr EFI_STRING_ID kStrEnterPowerOnPassword = 1051;
constexpr EFI_STRING_ID kStrInvalidPassword = 1057;
constexpr EFI_STRING_ID kStrOk = 285;

// What the credential store says about one password.
enum PASSWORD_STATE { PasswordAbsent, PasswordPresent, PasswordUnknown };

struct STORED_PASSWORD {
  PASSWORD_STATE State;
  UINT64 Handle;
};

STORED_PASSWORD FindPassword(IN CREDENTIAL_STORE_PROTOCOL *Store, IN CONST CHAR16 *Name) {
  CREDENTIAL_INFO Info;
  ZeroMem(&Info, sizeof(Info));
  UINTN Size = sizeof(Info);
  UINT64 Count = 0;
  EFI_STATUS Status = Store->FindCredential(Name, u"", &Size, &Info, &Count);
  if (Status == EFI_NOT_FOUND && Count == 0) {
    return {PasswordAbsent, 0};
  }
  if (Status == EFI_SUCCESS && Count == 1) {
    return {PasswordPresent, Info.Handle};
  }
  return {PasswordUnknown, 0};  // a store that cannot answer is taken to hold one
}

EFI_STRING SetupString(IN EFI_STRING_ID StringId) {
  EFI_HII_HANDLE *Handles = HiiGetHiiHandles(&gSetupStringPackageListGuid);
  if (Handles == NULL) {
    return NULL;
  }
  EFI_STRING String = HiiGetString(Handles[0], StringId, NULL);
  if (String == NULL) {
    String = HiiGetString(Handles[0], StringId, "en-US");
  }
  FreePool(Handles);
  return String;
}

VOID FreeString(IN EFI_STRING String) {
  if (String != NULL) {
    FreePool(String);
  }
}

VOID ShowInvalidPassword(IN PASSWORD_DIALOG_PROTOCOL *Dialog, IN CONST CHAR16 *Title) {
  EFI_STRING Line = SetupString(kStrInvalidPassword);
  EFI_STRING Button = SetupString(kStrOk);
  CONST CHAR16 *Lines[1] = {Line != NULL ? Line : u"Invalid Password"};
  CONST CHAR16 *Buttons[1] = {Button != NULL ? Button : u"OK"};
  (VOID)Dialog->ShowMessage(Title, 1, Lines, 1, Buttons, 0, 0);
  FreeString(Line);
  FreeString(Button);
}

// Asks for the password behind Handle until it is given or the tries run out; Esc gives up at
// once. The typed text is wiped and freed after each try.
BOOLEAN AskPassword(IN CREDENTIAL_STORE_PROTOCOL *Store, IN PASSWORD_DIALOG_PROTOCOL *Dialog, IN UINT64 Handle,
                    IN EFI_STRING_ID TitleId, IN EFI_STRING_ID PromptId) {
  EFI_STRING Title = SetupString(TitleId);
  EFI_STRING Prompt = SetupString(PromptId);
  CONST CHAR16 *Prompts[1] = {Prompt != NULL ? Prompt : u""};
  BOOLEAN Verified = FALSE;
  for (UINTN Attempt = 0; Attempt < kPasswordAttempts && !Verified; Attempt++) {
    UINT16 Length = 0;
    CHAR16 *Password = NULL;
    EFI_STATUS Status = Dialog->ReadPassword(Title, 1, Prompts, 1, PASSWORD_DIALOG_MAX_LENGTH, &Length, &Password);
    if (Status == EFI_SUCCESS && Password != NULL) {
      Verified = Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, NULL, Password,
                                         StrLen(Password) * sizeof(CHAR16));
    }
    WipeAndFreeString(&Password, Length);
    if (Status == EFI_ABORTED) {
      break;
    }
    if (!Verified) {
      ShowInvalidPassword(Dialog, Title);
    }
  }
  FreeString(Title);
  FreeString(Prompt);
  return Verified;
}

// The rights of this setup visit, from the passwords in the credential store: the edit right
// only without an administrator password or when it was given; the "password set" bytes as
// stored. A platform without a credential store keeps no passwords. A power-on password that is
// not given keeps setup closed (EFI_SECURITY_VIOLATION).
EFI_STATUS CheckPasswords(OUT BOOLEAN *EditRight, OUT BOOLEAN *AdminSet, OUT BOOLEAN *PowerOnSet) {
  *EditRight = TRUE;
  *AdminSet = FALSE;
  *PowerOnSet = FALSE;
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, reinterpret_cast<VOID **>(&Store))) ||
      Store == NULL) {
    // Without the store nothing can be verified: when its records exist (or cannot be ruled
    // out), an administrator password may be set, so setup opens read-only.
    UINTN Size = 0;
    EFI_STATUS Probe = gRT->GetVariable(const_cast<CHAR16 *>(CREDENTIAL_STORE_VARIABLE_NAME),
                                        &gCredentialStoreVariableGuid, NULL, &Size, NULL);
    if (Probe != EFI_NOT_FOUND) {
      *EditRight = FALSE;
      *AdminSet = TRUE;
    }
    return EFI_SUCCESS;
  }
  STORED_PASSWORD Admin = FindPassword(Store, ADMIN_PASSWORD_NAME);
  STORED_PASSWORD PowerOn = FindPassword(Store, POWER_ON_PASSWORD_NAME);
  *AdminSet = Admin.State != PasswordAbsent;
  *PowerOnSet = PowerOn.State != PasswordAbsent;
  *EditRight = Admin.State == PasswordAbsent;
  if (!*AdminSet && !*PowerOnSet) {
    return EFI_SUCCESS;
  }
  PASSWORD_DIALOG_PROTOCOL *Dialog = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPasswordDialogProtocolGuid, NULL, reinterpret_cast<VOID **>(&Dialog))) ||
      Dialog == NULL) {
    return *PowerOnSet ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  }
  if (PowerOn.State == PasswordUnknown) {
    return EFI_SECURITY_VIOLATION;
  }
  if (PowerOn.State == PasswordPresent &&
      !AskPassword(Store, Dialog, PowerOn.Handle, kStrPowerOnPasswordTitle, kStrEnterPowerOnPassword)) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Admin.State == PasswordPresent) {
    *EditRight = AskPassword(Store, Dialog, Admin.Handle, kStrAdminPasswordTitle, kStrEnterAdminPassword);
  }
  return EFI_SUCCESS;
}

// Writes the rights into SetupMiscMemFlags (bytes 0-2), keeping the variable's attributes.
EFI_STATUS WriteEditRight(IN BOOLEAN EditRight, IN BOOLEAN AdminSet, IN BOOLEAN PowerOnSet) {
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
  Flags.AdministratorPasswordSet = AdminSet ? 1 : 0;
  Flags.PowerOnPasswordSet = PowerOnSet ? 1 : 0;
  Flags.EditRight = EditRight ? 1 : 0;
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
  BOOLEAN EditRight = FALSE;
  BOOLEAN AdminSet = FALSE;
  BOOLEAN PowerOnSet = FALSE;
  Status = CheckPasswords(&EditRight, &AdminSet, &PowerOnSet);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A failed write leaves the settings locked, as on a machine whose password was not given.
  (VOID)WriteEditRight(EditRight, AdminSet, PowerOnSet);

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
