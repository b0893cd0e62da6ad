// Question callbacks from the form browser: the driver registers its question handlers with the
// platform's callback registry at the first callback and hands every callback on to all the
// handlers the registry holds for the question, this driver's and other drivers'.
#include "SetupPages.h"
#include "../Actions/BootPolicy.h"
#include "../Actions/Diagnostics.h"
#include "../Actions/ExitHandlers.h"

#include "../Actions/MachineUniqueData.h"
#include "../Actions/PasswordHandlers.h"

#include <Guid/SetupVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SetupCallbackRegistry.h>

#define TEXT_MODE_GATE_VARIABLE_NAME u"DZ_IsTextModeUefiDriver"

// Main formset.
#define QUESTION_ID_SYSTEM_DIAGNOSTICS 0x1001
#define QUESTION_ID_LOCAL_FIRMWARE_UPDATE 0x1002
#define QUESTION_ID_SAVE_CUSTOM_DEFAULTS 0x1003
#define QUESTION_ID_APPLY_CUSTOM_DEFAULTS 0x1004
#define QUESTION_ID_APPLY_FACTORY_DEFAULTS 0x1005
#define QUESTION_ID_IGNORE_CHANGES_AND_EXIT 0x1006
#define QUESTION_ID_SAVE_CHANGES_AND_EXIT 0x1007
#define QUESTION_ID_FEATURE_BYTE 0x1008
#define QUESTION_ID_BUILD_ID 0x1009
#define QUESTION_ID_SERIAL_NUMBER 0x100a
#define QUESTION_ID_SKU_NUMBER 0x100b
#define QUESTION_ID_PRODUCT_FAMILY 0x100c
#define QUESTION_ID_BOARD_CT_NUMBER 0x100d
#define QUESTION_ID_PRODUCT_NAME 0x100e
#define QUESTION_ID_ASSET_TRACKING_NUMBER 0x2000
#define QUESTION_ID_OWNERSHIP_TAG 0x2005
#define QUESTION_ID_SMBIOS_UUID 0x302d
// Security formset.
#define QUESTION_ID_RESTORE_SECURITY_DEFAULTS 0x201c
#define QUESTION_ID_RESTORE_SECURITY_DEFAULTS_YES 0x201d
#define QUESTION_ID_CREATE_ADMIN_PASSWORD 0x2027
#define QUESTION_ID_CREATE_POWER_ON_PASSWORD 0x2028
#define QUESTION_ID_CHANGE_ADMIN_PASSWORD 0x2015
#define QUESTION_ID_CHANGE_POWER_ON_PASSWORD 0x2014
// Advanced formset.
#define QUESTION_ID_OPTION_ROM_POLICY 0x3001
#define QUESTION_ID_FAST_BOOT 0x3002
// UEFI Drivers formset.
#define QUESTION_ID_OPTION_ROM_MANAGEMENT 0xf001

typedef struct {
  UINT64 QuestionId;  // the question id in the low 16 bits
  QUESTION_HANDLER Handler;
} QUESTION_HANDLER_ENTRY;

STATIC BOOLEAN mHandlersRegistered = FALSE;
STATIC SETUP_CALLBACK_REGISTRY_PROTOCOL *mCallbackRegistry = NULL;

// TRUE when the record is for one of the handler's own questions.
STATIC BOOLEAN IsHandlerQuestion(IN CONST CALLBACK_PARAMETERS *Parameters, IN CONST EFI_QUESTION_ID *QuestionIds,
                                 IN UINTN Count) {
  if (Parameters == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Parameters->QuestionId == QuestionIds[Index]) {
      return TRUE;
    }
  }
  return FALSE;
}

#define CHECK_HANDLER_QUESTION(Parameters, ...)                                   \
  do {                                                                            \
    STATIC CONST EFI_QUESTION_ID QuestionIds_[] = {__VA_ARGS__};                  \
    if (!IsHandlerQuestion((Parameters), QuestionIds_, ARRAY_SIZE(QuestionIds_))) { \
      return EFI_INVALID_PARAMETER;                                               \
    }                                                                             \
  } while (FALSE)

// The handler wrappers: each checks that it was called for its own questions.

STATIC EFI_STATUS EFIAPI SystemDiagnosticsHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_SYSTEM_DIAGNOSTICS);
  return RunSystemDiagnostics();
}

STATIC EFI_STATUS EFIAPI LocalFirmwareUpdateHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_LOCAL_FIRMWARE_UPDATE);
  return StartLocalFirmwareUpdate();
}

STATIC EFI_STATUS EFIAPI SaveCustomDefaultsHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_SAVE_CUSTOM_DEFAULTS);
  return SaveCustomDefaultsAction();
}

STATIC EFI_STATUS EFIAPI ApplyCustomDefaultsHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_APPLY_CUSTOM_DEFAULTS);
  return ApplyCustomDefaultsAndExit();
}

STATIC EFI_STATUS EFIAPI ApplyFactoryDefaultsHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_APPLY_FACTORY_DEFAULTS);
  return ApplyFactoryDefaultsAndExit();
}

STATIC EFI_STATUS EFIAPI RestoreSecurityDefaultsHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_RESTORE_SECURITY_DEFAULTS, QUESTION_ID_RESTORE_SECURITY_DEFAULTS_YES);
  return RestoreSecurityDefaultsAction();
}

STATIC EFI_STATUS EFIAPI IgnoreChangesAndExitHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_IGNORE_CHANGES_AND_EXIT);
  return IgnoreChangesAndExit();
}

STATIC EFI_STATUS EFIAPI SaveChangesAndExitHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_SAVE_CHANGES_AND_EXIT);
  return SaveChangesAndExit();
}

STATIC EFI_STATUS EFIAPI AssetTagHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_ASSET_TRACKING_NUMBER, QUESTION_ID_OWNERSHIP_TAG);
  return EditMachineIdentityField(Parameters->QuestionId);
}

STATIC EFI_STATUS EFIAPI CreateAdminPasswordHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_CREATE_ADMIN_PASSWORD);
  return CreatePasswordAction(ADMIN_PASSWORD_NAME);
}

STATIC EFI_STATUS EFIAPI CreatePowerOnPasswordHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_CREATE_POWER_ON_PASSWORD);
  return CreatePasswordAction(POWER_ON_PASSWORD_NAME);
}

STATIC EFI_STATUS EFIAPI ChangeAdminPasswordHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_CHANGE_ADMIN_PASSWORD);
  return ChangePassword(ADMIN_PASSWORD_NAME);
}

STATIC EFI_STATUS EFIAPI ChangePowerOnPasswordHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_CHANGE_POWER_ON_PASSWORD);
  return ChangePassword(POWER_ON_PASSWORD_NAME);
}

STATIC EFI_STATUS EFIAPI OptionRomPolicyHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_OPTION_ROM_POLICY);
  return ClearFastBootFlag();
}

STATIC EFI_STATUS EFIAPI OptionRomManagementHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_OPTION_ROM_MANAGEMENT);
  return RestartIntoOptionRomManagement();
}

STATIC EFI_STATUS EFIAPI FastBootHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_FAST_BOOT);
  return SetFastBootFlagFromBrowser();
}

STATIC EFI_STATUS EFIAPI FeatureByteHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_FEATURE_BYTE);
  return EditMachineIdentityField(Parameters->QuestionId);
}

STATIC EFI_STATUS EFIAPI BuildIdHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_BUILD_ID);
  return EditMachineIdentityField(Parameters->QuestionId);
}

STATIC EFI_STATUS EFIAPI MachineUniqueStringHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_SERIAL_NUMBER, QUESTION_ID_SKU_NUMBER, QUESTION_ID_PRODUCT_FAMILY,
                         QUESTION_ID_BOARD_CT_NUMBER, QUESTION_ID_PRODUCT_NAME);
  return EditMachineIdentityField(Parameters->QuestionId);
}

STATIC EFI_STATUS EFIAPI SmbiosUuidHandler(IN CALLBACK_PARAMETERS *Parameters) {
  CHECK_HANDLER_QUESTION(Parameters, QUESTION_ID_SMBIOS_UUID);
  return EditSmbiosUuid();
}

// Registered in this order.
STATIC CONST QUESTION_HANDLER_ENTRY mQuestionHandlers[] = {
    {QUESTION_ID_SYSTEM_DIAGNOSTICS, SystemDiagnosticsHandler},
    {QUESTION_ID_LOCAL_FIRMWARE_UPDATE, LocalFirmwareUpdateHandler},
    {QUESTION_ID_SAVE_CUSTOM_DEFAULTS, SaveCustomDefaultsHandler},
    {QUESTION_ID_APPLY_CUSTOM_DEFAULTS, ApplyCustomDefaultsHandler},
    {QUESTION_ID_APPLY_FACTORY_DEFAULTS, ApplyFactoryDefaultsHandler},
    {QUESTION_ID_RESTORE_SECURITY_DEFAULTS, RestoreSecurityDefaultsHandler},
    {QUESTION_ID_RESTORE_SECURITY_DEFAULTS_YES, RestoreSecurityDefaultsHandler},
    {QUESTION_ID_IGNORE_CHANGES_AND_EXIT, IgnoreChangesAndExitHandler},
    {QUESTION_ID_SAVE_CHANGES_AND_EXIT, SaveChangesAndExitHandler},
    {QUESTION_ID_ASSET_TRACKING_NUMBER, AssetTagHandler},
    {QUESTION_ID_OWNERSHIP_TAG, AssetTagHandler},
    {QUESTION_ID_CREATE_ADMIN_PASSWORD, CreateAdminPasswordHandler},
    {QUESTION_ID_CREATE_POWER_ON_PASSWORD, CreatePowerOnPasswordHandler},
    {QUESTION_ID_CHANGE_ADMIN_PASSWORD, ChangeAdminPasswordHandler},
    {QUESTION_ID_CHANGE_POWER_ON_PASSWORD, ChangePowerOnPasswordHandler},
    {QUESTION_ID_OPTION_ROM_POLICY, OptionRomPolicyHandler},
    {QUESTION_ID_OPTION_ROM_MANAGEMENT, OptionRomManagementHandler},
    {QUESTION_ID_FAST_BOOT, FastBootHandler},
    {QUESTION_ID_FEATURE_BYTE, FeatureByteHandler},
    {QUESTION_ID_BUILD_ID, BuildIdHandler},
    {QUESTION_ID_SERIAL_NUMBER, MachineUniqueStringHandler},
    {QUESTION_ID_SKU_NUMBER, MachineUniqueStringHandler},
    {QUESTION_ID_PRODUCT_FAMILY, MachineUniqueStringHandler},
    {QUESTION_ID_BOARD_CT_NUMBER, MachineUniqueStringHandler},
    {QUESTION_ID_PRODUCT_NAME, MachineUniqueStringHandler},
    {QUESTION_ID_SMBIOS_UUID, SmbiosUuidHandler},
};
static_assert(ARRAY_SIZE(mQuestionHandlers) == 26, "mQuestionHandlers");

// Once the registry is found the handlers are registered, whatever each registration answers;
// until then every callback tries again.
STATIC VOID RegisterQuestionHandlers(VOID) {
  if (mHandlersRegistered) {
    return;
  }
  SETUP_CALLBACK_REGISTRY_PROTOCOL *Registry = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gSetupCallbackRegistryProtocolGuid, NULL, (VOID **)&Registry)) ||
      Registry == NULL) {
    return;
  }
  mHandlersRegistered = TRUE;
  for (UINTN Row = 0; Row < ARRAY_SIZE(mQuestionHandlers); Row++) {
    (VOID)Registry->RegisterHandler(mQuestionHandlers[Row].QuestionId, mQuestionHandlers[Row].Handler);
  }
}

// Other components set this byte when the setup pages run in text mode, where no handler may run.
// A missing variable, or one longer than a byte, does not stop the handlers.
STATIC BOOLEAN IsTextModeGateSet(VOID) {
  UINT8 Gate = 0;
  UINTN Size = sizeof(Gate);
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)TEXT_MODE_GATE_VARIABLE_NAME, &gSetupVariableGuid, NULL, &Size, &Gate);
  return Status == EFI_SUCCESS && Gate != 0;
}

// The one callback of a user's selection that is handed to the handlers, which do not look at
// the action themselves. A standard browser reports one selection as CHANGING then CHANGED, and
// sends CHANGED even when CHANGING was answered EFI_UNSUPPORTED; FORM_OPEN, RETRIEVE, FORM_CLOSE,
// SUBMITTED and the defaults actions come with no selection at all. The handlers run on CHANGED,
// when the browser's copy of the stores already holds the new value. A ref question gets CHANGING
// alone (the browser then moves to the target form), so for refs the selection is CHANGING.
// Every other callback is answered EFI_UNSUPPORTED, which the browser takes as nothing to do.
STATIC BOOLEAN IsSelectionCallback(IN EFI_BROWSER_ACTION Action, IN UINT8 Type) {
  if (Type == EFI_IFR_TYPE_REF) {
    return Action == EFI_BROWSER_ACTION_CHANGING;
  }
  return Action == EFI_BROWSER_ACTION_CHANGED;
}

EFI_STATUS EFIAPI SetupCallback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action,
                                IN EFI_QUESTION_ID QuestionId, IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                                OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  RegisterQuestionHandlers();
  if (IsTextModeGateSet()) {
    return EFI_UNSUPPORTED;
  }
  if (!IsSelectionCallback(Action, Type)) {
    return EFI_UNSUPPORTED;
  }

  CALLBACK_PARAMETERS Parameters;
  ZeroMem(&Parameters, sizeof(Parameters));
  Parameters.This = This;
  Parameters.Action = Action;
  Parameters.QuestionId = QuestionId;
  Parameters.Type = Type;
  Parameters.Value = Value;
  Parameters.ActionRequest = ActionRequest;

  if (mCallbackRegistry == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol(&gSetupCallbackRegistryProtocolGuid, NULL, (VOID **)&mCallbackRegistry);
    if (EFI_ERROR(Status) || mCallbackRegistry == NULL) {
      mCallbackRegistry = NULL;
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
  }

  // The last handler's status wins; a question without handlers is accepted.
  EFI_STATUS Result = EFI_SUCCESS;
  EFI_STATUS Delivery;
  do {
    QUESTION_HANDLER Handler = NULL;
    Delivery = mCallbackRegistry->GetHandler(QuestionId, &Handler);
    if ((Delivery == EFI_SUCCESS || Delivery == EFI_VOLUME_FULL) && Handler != NULL) {
      Result = Handler(&Parameters);
    }
  } while (Delivery == EFI_VOLUME_FULL);
  return Result;
}
