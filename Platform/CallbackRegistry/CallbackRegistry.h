// The question-callback registry of the reference platform, installed by the services image.
#pragma once
#include <Uefi.h>
#include <Protocol/SetupCallbackRegistry.h>

EFI_STATUS InstallCallbackRegistry(VOID);

EFI_STATUS EFIAPI RegistryRegisterHandler(IN UINT64 QuestionId, IN QUESTION_HANDLER Handler);
EFI_STATUS EFIAPI RegistryUnregisterHandler(IN UINT64 QuestionId, IN QUESTION_HANDLER Handler);
EFI_STATUS EFIAPI RegistryGetHandler(IN UINT64 QuestionId, OUT QUESTION_HANDLER *Handler);
