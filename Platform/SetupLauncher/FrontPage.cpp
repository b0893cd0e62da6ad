// The launcher's front page: a formset of its own with one entry per setup menu. Its callback
// records the chosen entry and asks the browser to leave the page, so that the launcher can
// show that menu's formset with SendForm and come back here afterwards.
#include "SetupLauncher.h"

#include "FrontPageFormPackage.h"
#include "SetupLauncherStrings.h"

#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Uefi/Protocol/DevicePath.h>
#include <Uefi/Protocol/HiiConfigAccess.h>

#define FRONT_PAGE_PACKAGE_LIST_GUID \
  { 0x3a70cb42, 0x6312, 0x4234, { 0x99, 0x8a, 0x22, 0x83, 0xd7, 0x98, 0x87, 0xe0 } }
#define FRONT_PAGE_DEVICE_PATH_GUID \
  { 0xbc50beb0, 0xe9f4, 0x42d9, { 0xb8, 0x0d, 0x9f, 0xc9, 0x4c, 0xb0, 0xb4, 0x30 } }

namespace {

#pragma pack(push, 1)
struct FRONT_PAGE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(FRONT_PAGE_DEVICE_PATH) == 24, "FRONT_PAGE_DEVICE_PATH");

CONST FRONT_PAGE_DEVICE_PATH mDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, FRONT_PAGE_DEVICE_PATH_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {(UINT8)END_DEVICE_PATH_LENGTH, 0}},
};

// The help string of each menu's entry, in SETUP_MENU order.
CONST EFI_STRING_ID mMenuHelp[SetupMenuCount] = {STR_MAIN_HELP, STR_SECURITY_HELP, STR_ADVANCED_HELP,
                                                 STR_UEFI_DRIVERS_HELP};

EFI_GUID mPackageListGuid = FRONT_PAGE_PACKAGE_LIST_GUID;
EFI_HANDLE mDriverHandle = NULL;
EFI_HII_HANDLE mHiiHandle = NULL;
EFI_GUID mFormsetGuid;
BOOLEAN mUnavailable[SetupMenuCount];
SETUP_MENU mChosen = SetupMenuNone;

// The page has no storage: nothing to extract or route.
EFI_STATUS EFIAPI FrontPageExtractConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                         OUT EFI_STRING *Progress, OUT EFI_STRING *Results) {
  (VOID)This;
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  *Results = NULL;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FrontPageRouteConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                       IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress) {
  (VOID)This;
  if (Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FrontPageCallback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action,
                                    IN EFI_QUESTION_ID QuestionId, IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                                    OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  (VOID)This;
  (VOID)Type;
  (VOID)Value;
  if (QuestionId < SETUP_MENU_QUESTION_BASE || QuestionId >= SETUP_MENU_QUESTION_BASE + SetupMenuCount) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED || ActionRequest == NULL) {
    return EFI_UNSUPPORTED;
  }
  SETUP_MENU Menu = static_cast<SETUP_MENU>(QuestionId - SETUP_MENU_QUESTION_BASE);
  if (!mUnavailable[Menu]) {
    mChosen = Menu;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
  }
  return EFI_SUCCESS;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {FrontPageExtractConfig, FrontPageRouteConfig, FrontPageCallback};

// The formset GUID as the compiled package carries it: the package starts with the FORM_SET.
EFI_STATUS ReadFormsetGuid(OUT EFI_GUID *Guid) {
  CONST UINT8 *Package = gFrontPageFormPackage + sizeof(UINT32);
  CONST EFI_IFR_FORM_SET *FormSet = reinterpret_cast<CONST EFI_IFR_FORM_SET *>(Package + sizeof(EFI_HII_PACKAGE_HEADER));
  if (FRONT_PAGE_FORM_PACKAGE_SIZE < sizeof(UINT32) + sizeof(EFI_HII_PACKAGE_HEADER) + sizeof(EFI_IFR_FORM_SET) ||
      FormSet->Header.OpCode != EFI_IFR_FORM_SET_OP) {
    return EFI_COMPROMISED_DATA;
  }
  CopyMem(Guid, &FormSet->Guid, sizeof(EFI_GUID));
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PublishFrontPage(VOID) {
  EFI_STATUS Status = ReadFormsetGuid(&mFormsetGuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mDriverHandle = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces(&mDriverHandle, &gEfiDevicePathProtocolGuid,
                                                  const_cast<FRONT_PAGE_DEVICE_PATH *>(&mDevicePath),
                                                  &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess, NULL);
  if (EFI_ERROR(Status)) {
    mDriverHandle = NULL;
    return Status;
  }
  mHiiHandle = HiiAddPackages(&mPackageListGuid, mDriverHandle, gSetupLauncherStrings, gFrontPageFormPackage, NULL);
  if (mHiiHandle == NULL) {
    WithdrawFrontPage();
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID WithdrawFrontPage(VOID) {
  if (mHiiHandle != NULL) {
    HiiRemovePackages(mHiiHandle);
    mHiiHandle = NULL;
  }
  if (mDriverHandle != NULL) {
    gBS->UninstallMultipleProtocolInterfaces(mDriverHandle, &gEfiDevicePathProtocolGuid,
                                             const_cast<FRONT_PAGE_DEVICE_PATH *>(&mDevicePath),
                                             &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess, NULL);
    mDriverHandle = NULL;
  }
}

VOID MarkMenuUnavailable(IN SETUP_MENU Menu) {
  if (Menu >= SetupMenuCount || mHiiHandle == NULL) {
    return;
  }
  mUnavailable[Menu] = TRUE;
  EFI_STRING Text = HiiGetString(mHiiHandle, STR_MENU_UNAVAILABLE, NULL);
  if (Text != NULL) {
    HiiSetString(mHiiHandle, mMenuHelp[Menu], Text, NULL);
    FreePool(Text);
  }
}

EFI_STATUS ShowFrontPage(IN EFI_FORM_BROWSER2_PROTOCOL *Browser, OUT SETUP_MENU *Chosen) {
  mChosen = SetupMenuNone;
  EFI_HII_HANDLE Handle = mHiiHandle;
  EFI_STATUS Status = Browser->SendForm(Browser, &Handle, 1, &mFormsetGuid, 0, NULL, NULL);
  *Chosen = EFI_ERROR(Status) ? SetupMenuNone : mChosen;
  return Status;
}
