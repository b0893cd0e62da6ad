// The security services image: the credential store, then the services built on it.
#include <Uefi.h>

#include <CredentialStore.h>

EFI_STATUS EFIAPI SecurityServicesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)SystemTable;
  return InstallCredentialStore(ImageHandle);
}
