// Entry of the setup user-interface image: installs each of its services in turn. The image
// stays loaded when at least one is installed; a service that fails is reported and left out.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/PrintLib.h>

#include "BrowserControl.h"
#include "LocalFirmwareUpdate.h"
#include "SetupDialog.h"
#include "SetupUi.h"

typedef EFI_STATUS (*SETUP_UI_INSTALL)(IN EFI_HANDLE ImageHandle);

typedef struct {
  CONST CHAR16 *Name;
  SETUP_UI_INSTALL Install;
} SETUP_UI_SERVICE;

STATIC CONST SETUP_UI_SERVICE mSetupUiServices[] = {
    {u"setup dialog", InstallSetupDialogService},
    {u"defaults", InstallSetupDefaults},
    {u"browser control", InstallBrowserControl},
    {u"local firmware update", InstallLocalFirmwareUpdate},
};

EFI_STATUS EFIAPI SetupUiEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)SystemTable;
  EFI_STATUS FirstFailure = EFI_SUCCESS;
  BOOLEAN Installed = FALSE;
  for (UINTN Index = 0; Index < ARRAY_SIZE(mSetupUiServices); Index++) {
    EFI_STATUS Status = mSetupUiServices[Index].Install(ImageHandle);
    if (!EFI_ERROR(Status)) {
      Installed = TRUE;
      continue;
    }
    if (!EFI_ERROR(FirstFailure)) {
      FirstFailure = Status;
    }
    if (gST != NULL && gST->StdErr != NULL) {
      CHAR16 Line[96];
      UnicodeSPrint(Line, sizeof(Line), u"SetupUi: %s service not installed: %r\r\n", mSetupUiServices[Index].Name, Status);
      gST->StdErr->OutputString(gST->StdErr, Line);
    }
  }
  return Installed ? EFI_SUCCESS : FirstFailure;
}
