// The platform's local-user authentication service.
#pragma once
#include <Uefi.h>
#include <Protocol/LocalUserAuth.h>

// The credential of local user 1 (the administrator) in the credential store.
#define LOCAL_USER_ADMINISTRATOR_CREDENTIAL u"PlinthLocalUser1"

EFI_STATUS InstallLocalUserAuth(IN EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI LocalUserAuthenticate(IN UINT8 User);
