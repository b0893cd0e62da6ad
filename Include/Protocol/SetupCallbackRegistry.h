// Platform-wide registry of question handlers. Drivers that serve setup formsets register
// handlers per question id; the driver that receives a browser callback asks the registry for
// every handler of the question and calls each with a CALLBACK_PARAMETERS record.
#pragma once
#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Uefi/Protocol/HiiConfigAccess.h>

#define SETUP_CALLBACK_REGISTRY_PROTOCOL_GUID \
  { 0xee63ce96, 0xb809, 0x41d5, { 0xab, 0x97, 0xfc, 0x97, 0x8d, 0xa5, 0x26, 0xf0 } }

// The browser's Callback arguments as one record. Handlers of several drivers read it, so the
// byte layout is fixed: packed, 35 bytes.
#pragma pack(push, 1)
typedef struct {
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This;
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID QuestionId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE *Value;
  EFI_BROWSER_ACTION_REQUEST *ActionRequest;
} CALLBACK_PARAMETERS;
#pragma pack(pop)
static_assert(sizeof(CALLBACK_PARAMETERS) == 35, "CALLBACK_PARAMETERS");
static_assert(OFFSET_OF(CALLBACK_PARAMETERS, This) == 0, "CALLBACK_PARAMETERS.This");
static_assert(OFFSET_OF(CALLBACK_PARAMETERS, Action) == 8, "CALLBACK_PARAMETERS.Action");
static_assert(OFFSET_OF(CALLBACK_PARAMETERS, QuestionId) == 16, "CALLBACK_PARAMETERS.QuestionId");
static_assert(OFFSET_OF(CALLBACK_PARAMETERS, Type) == 18, "CALLBACK_PARAMETERS.Type");
static_assert(OFFSET_OF(CALLBACK_PARAMETERS, Value) == 19, "CALLBACK_PARAMETERS.Value");
static_assert(OFFSET_OF(CALLBACK_PARAMETERS, ActionRequest) == 27, "CALLBACK_PARAMETERS.ActionRequest");

typedef EFI_STATUS(EFIAPI *QUESTION_HANDLER)(IN CALLBACK_PARAMETERS *Parameters);

// Question ids are 16-bit; the registry's id arguments carry them zero-extended.
#define SETUP_CALLBACK_QUESTION_ID_MAX 0xFFFF

// Adds Handler for QuestionId, after those already registered for it. EFI_INVALID_PARAMETER for
// a NULL handler or an id that is not a question id, EFI_ALREADY_STARTED when the same handler
// is already registered for the id, EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *SETUP_CALLBACK_REGISTER_HANDLER)(IN UINT64 QuestionId, IN QUESTION_HANDLER Handler);

// Removes a registration; EFI_NOT_FOUND when there is none.
typedef EFI_STATUS(EFIAPI *SETUP_CALLBACK_UNREGISTER_HANDLER)(IN UINT64 QuestionId, IN QUESTION_HANDLER Handler);

// Successive calls for one id deliver its handlers in registration order: EFI_VOLUME_FULL when
// more follow, EFI_SUCCESS with the last one; EFI_NOT_FOUND when the id has none left (nothing
// delivered). A pass ends with its last handler; asking for another id also starts a new pass.
typedef EFI_STATUS(EFIAPI *SETUP_CALLBACK_GET_HANDLER)(IN UINT64 QuestionId, OUT QUESTION_HANDLER *Handler);

// Members are called without an interface pointer.
typedef struct {
  SETUP_CALLBACK_REGISTER_HANDLER RegisterHandler;
  SETUP_CALLBACK_UNREGISTER_HANDLER UnregisterHandler;
  SETUP_CALLBACK_GET_HANDLER GetHandler;
} SETUP_CALLBACK_REGISTRY_PROTOCOL;

extern EFI_GUID gSetupCallbackRegistryProtocolGuid;
