// Question callbacks from the form browser. Dispatch to registered handlers is not built yet:
// every callback is answered EFI_UNSUPPORTED.
#include "SetupPages.h"

EFI_STATUS EFIAPI SetupCallback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action,
                                IN EFI_QUESTION_ID QuestionId, IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                                OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  (VOID)This;
  (VOID)Action;
  (VOID)QuestionId;
  (VOID)Type;
  (VOID)Value;
  (VOID)ActionRequest;
  return EFI_UNSUPPORTED;
}
