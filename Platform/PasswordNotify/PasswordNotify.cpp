// Password-state notification: keeps the "password set" bytes of SetupMiscMemFlags (byte 1 the
// administrator, byte 2 the power-on password) in step with a change made in setup, in the
// variable and in an open browser's copy, so that the forms offer "change" after a create and
// "create" after a removal. The setup launcher sets the same bytes from the store at setup entry.
#include "PasswordNotify.h"

#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Platform/SetupPasswordNames.h>

#define MISC_MEM_FLAGS_NAME u"SetupMiscMemFlags"
#define MISC_MEM_FLAGS_SIZE 6

typedef struct {
  CONST CHAR16 *Name;
  UINTN FlagOffset;
  UINTN Changes;
} PASSWORD_STATE;

STATIC PASSWORD_STATE mPasswordStates[] = {
    {ADMIN_PASSWORD_NAME, 1, 0},
    {POWER_ON_PASSWORD_NAME, 2, 0},
};

STATIC PASSWORD_STATE_NOTIFY_PROTOCOL mPasswordStateNotify = {PasswordStateGetChangeCount, PasswordStateChanged};

STATIC PASSWORD_STATE *FindState(IN CONST CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE(mPasswordStates); Index++) {
    if (StrCmp(mPasswordStates[Index].Name, Name) == 0) {
      return &mPasswordStates[Index];
    }
  }
  return NULL;
}

UINTN EFIAPI PasswordStateGetChangeCount(IN CONST CHAR16 *Name) {
  PASSWORD_STATE *State = FindState(Name);
  return State == NULL ? 0 : State->Changes;
}

EFI_STATUS EFIAPI PasswordStateChanged(IN CONST CHAR16 *Name, IN UINT8 Present) {
  PASSWORD_STATE *State = FindState(Name);
  if (State == NULL) {
    return EFI_NOT_FOUND;
  }
  State->Changes++;

  UINT8 Flags[MISC_MEM_FLAGS_SIZE] = {0};
  UINTN Size = sizeof(Flags);
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)MISC_MEM_FLAGS_NAME, &gSetupVariableGuid, &Attributes, &Size, Flags);
  if (EFI_ERROR(Status) || Size != sizeof(Flags)) {
    return EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE;  // the driver that owns the flags has not run
  }
  Flags[State->FlagOffset] = Present != 0 ? 1 : 0;
  Status = gRT->SetVariable((CHAR16 *)MISC_MEM_FLAGS_NAME, &gSetupVariableGuid, Attributes, Size, Flags);
  // Outside a browser session there is no copy to update.
  UINT8 BrowserFlags[MISC_MEM_FLAGS_SIZE] = {0};
  if (HiiGetBrowserData(&gSetupVariableGuid, MISC_MEM_FLAGS_NAME, sizeof(BrowserFlags), BrowserFlags)) {
    BrowserFlags[State->FlagOffset] = Flags[State->FlagOffset];
    (VOID)HiiSetBrowserData(&gSetupVariableGuid, MISC_MEM_FLAGS_NAME, sizeof(BrowserFlags), BrowserFlags, NULL);
  }
  return Status;
}

EFI_STATUS InstallPasswordNotify(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gPasswordStateNotifyProtocolGuid, &mPasswordStateNotify,
                                                NULL);
}
