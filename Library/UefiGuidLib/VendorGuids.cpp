// GUIDs of this firmware's own variables, formsets and protocols.
#include <Guid/SetupCustomDefaults.h>
#include <Guid/CredentialStoreVariable.h>
#include <Guid/SetupFormset.h>
#include <Guid/SetupVariable.h>
#include <Guid/SystemDiagnostics.h>
#include <Protocol/CredentialStore.h>
#include <Protocol/LocalFirmwareUpdate.h>
#include <Protocol/AudioAlert.h>
#include <Protocol/LocalUserAuth.h>
#include <Protocol/PasswordDialog.h>
#include <Protocol/PasswordStateNotify.h>
#include <Protocol/PlatformFeature.h>
#include <Protocol/SetupBrowserControl.h>
#include <Protocol/SetupCallbackRegistry.h>
#include <Protocol/SetupDefaults.h>
#include <Protocol/SetupDialog.h>
#include <Protocol/SetupEnter.h>
#include <Protocol/SetupFormset.h>
#include <Protocol/SetupStringToken.h>

EFI_GUID gSetupVariableGuid = SETUP_VARIABLE_GUID;
EFI_GUID gManufacturingVariableGuid = MANUFACTURING_VARIABLE_GUID;
EFI_GUID gBornOnDateVariableGuid = BORN_ON_DATE_VARIABLE_GUID;
EFI_GUID gSetupUefiDriversFormsetGuid = SETUP_UEFI_DRIVERS_FORMSET_GUID;
EFI_GUID gSetupAdvancedFormsetGuid = SETUP_ADVANCED_FORMSET_GUID;
EFI_GUID gSetupSecurityFormsetGuid = SETUP_SECURITY_FORMSET_GUID;
EFI_GUID gSetupMainFormsetGuid = SETUP_MAIN_FORMSET_GUID;
EFI_GUID gSetupFormsetClassGuid = SETUP_FORMSET_CLASS_GUID;
EFI_GUID gSetupStringPackageListGuid = SETUP_STRING_PACKAGE_LIST_GUID;
EFI_GUID gSetupFormsetProtocolGuid = SETUP_FORMSET_PROTOCOL_GUID;
EFI_GUID gSetupStringTokenProtocolGuid = SETUP_STRING_TOKEN_PROTOCOL_GUID;
EFI_GUID gSetupEnterProtocolGuid = SETUP_ENTER_PROTOCOL_GUID;
EFI_GUID gPlatformFeatureProtocolGuid = PLATFORM_FEATURE_PROTOCOL_GUID;
EFI_GUID gFactoryModeProtocolGuid = FACTORY_MODE_PROTOCOL_GUID;
EFI_GUID gSetupCallbackRegistryProtocolGuid = SETUP_CALLBACK_REGISTRY_PROTOCOL_GUID;
EFI_GUID gCredentialStoreProtocolGuid = CREDENTIAL_STORE_PROTOCOL_GUID;
EFI_GUID gSetupBrowserControlProtocolGuid = SETUP_BROWSER_CONTROL_PROTOCOL_GUID;
EFI_GUID gLocalFirmwareUpdateProtocolGuid = LOCAL_FIRMWARE_UPDATE_PROTOCOL_GUID;
EFI_GUID gCredentialStoreVariableGuid = CREDENTIAL_STORE_VARIABLE_GUID;
EFI_GUID gSetupDialogProtocolGuid = SETUP_DIALOG_PROTOCOL_GUID;
EFI_GUID gSystemDiagnosticsAppFileGuid = SYSTEM_DIAGNOSTICS_APP_FILE_GUID;
EFI_GUID gSetupDefaultsProtocolGuid = SETUP_DEFAULTS_PROTOCOL_GUID;
EFI_GUID gPasswordDialogProtocolGuid = PASSWORD_DIALOG_PROTOCOL_GUID;
EFI_GUID gLocalUserAuthProtocolGuid = LOCAL_USER_AUTH_PROTOCOL_GUID;
EFI_GUID gPasswordStateNotifyProtocolGuid = PASSWORD_STATE_NOTIFY_PROTOCOL_GUID;
EFI_GUID gAudioAlertProtocolGuid = AUDIO_ALERT_PROTOCOL_GUID;
EFI_GUID gSetupCustomDefaultsGuid = SETUP_CUSTOM_DEFAULTS_GUID;
