// Driver entry: publishes the four formsets, the string-only package list and the two
// services, writes the startup variables and registers the setup-entry and End-of-DXE
// notifications.
#include "SetupPages.h"
#include "SetupForms.h"

#include <Guid/SetupFormset.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupEnter.h>

CONST FORMSET_ENTRY mFormsetTable[SETUP_FORMSET_COUNT] = {
    {SETUP_UEFI_DRIVERS_FORMSET_GUID, u"UEFI Drivers", SETUP_UEFI_DRIVERS_FORM_PACKAGE},
    {SETUP_ADVANCED_FORMSET_GUID, u"Advanced", SETUP_ADVANCED_FORM_PACKAGE},
    {SETUP_SECURITY_FORMSET_GUID, u"Security", SETUP_SECURITY_FORM_PACKAGE},
    {SETUP_MAIN_FORMSET_GUID, u"Main", SETUP_MAIN_FORM_PACKAGE},
};

FORMSET_CONTEXT *mFormsetContexts = NULL;
EFI_HII_HANDLE mSetupStringsHiiHandle = NULL;

STATIC CONST SETUP_FORMSET_DEVICE_PATH mFormsetDevicePathTemplate = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, {0, 0, 0, {0}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {(UINT8)END_DEVICE_PATH_LENGTH, 0}},
};

EFI_STATUS RegisterProtocolNotifyAtCallback(IN EFI_GUID *ProtocolGuid, IN EFI_EVENT_NOTIFY NotifyFunction,
                                            IN VOID *NotifyContext, OUT VOID **Registration OPTIONAL) {
  EFI_EVENT Event = NULL;
  VOID *LocalRegistration = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, NotifyContext, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No initial signal: only installations after this point run the notify function.
  Status = gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration != NULL ? Registration : &LocalRegistration);
  if (EFI_ERROR(Status)) {
    // Nothing would ever signal it.
    (VOID)gBS->CloseEvent(Event);
  }
  return Status;
}

// Publishes row Index of the formset table into its context record.
STATIC EFI_STATUS PublishFormset(IN UINTN Index) {
  CONST FORMSET_ENTRY *Entry = &mFormsetTable[Index];
  FORMSET_CONTEXT *Context = &mFormsetContexts[Index];

  SETUP_FORMSET_DEVICE_PATH *DevicePath =
      (SETUP_FORMSET_DEVICE_PATH *)AllocateCopyPool(sizeof(SETUP_FORMSET_DEVICE_PATH), &mFormsetDevicePathTemplate);
  if (DevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyGuid(&DevicePath->Vendor.Guid, &Entry->FormsetGuid);

  Context->Signature = FORMSET_CONTEXT_SIGNATURE;
  Context->ConfigAccess.ExtractConfig = SetupExtractConfig;
  Context->ConfigAccess.RouteConfig = SetupRouteConfig;
  Context->ConfigAccess.Callback = SetupCallback;
  CopyGuid(&Context->FormsetGuid, &Entry->FormsetGuid);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Context->DriverHandle, &gEfiDevicePathProtocolGuid,
                                                             DevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                             &Context->ConfigAccess, NULL);
  if (EFI_ERROR(Status)) {
    FreePool(DevicePath);
    return Status;
  }

  Context->HiiHandle =
      HiiAddPackages(&Context->FormsetGuid, Context->DriverHandle, SETUP_STRING_PACKAGE_ARRAY, Entry->FormPackage, NULL);
  if (Context->HiiHandle == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetupPagesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;

  mFormsetContexts = (FORMSET_CONTEXT *)AllocateZeroPool(SETUP_FORMSET_COUNT * sizeof(FORMSET_CONTEXT));
  if (mFormsetContexts == NULL) {
    // Nothing can be published, and every later service reads these records.
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS PublishStatus = EFI_SUCCESS;
  for (UINTN Index = 0; Index < SETUP_FORMSET_COUNT; Index++) {
    PublishStatus = PublishFormset(Index);
    if (EFI_ERROR(PublishStatus)) {
      break;
    }
  }

  // These steps run whether or not publication failed: other components rely on them.
  mSetupStringsHiiHandle = HiiAddPackages(&gSetupStringPackageListGuid, NULL, SETUP_STRING_PACKAGE_ARRAY, NULL);
  (VOID)InstallSetupServices();
  UpdatePlatformSupport();
  WriteStartupFlagVariables();

  if (EFI_ERROR(PublishStatus)) {
    return PublishStatus;
  }

  (VOID)RegisterProtocolNotifyAtCallback(&gSetupEnterProtocolGuid, SetupEntryNotify, mFormsetContexts, NULL);

  EFI_EVENT EndOfDxeEvent = NULL;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, NULL, &gEfiEndOfDxeEventGroupGuid,
                            &EndOfDxeEvent);
}
