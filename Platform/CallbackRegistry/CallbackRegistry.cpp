// Question-callback registry: the handlers of every driver, per question id in registration
// order, and the position of the one pass over an id's handlers that is in progress.
#include "CallbackRegistry.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

typedef struct {
  UINT64 QuestionId;
  QUESTION_HANDLER Handler;
} REGISTERED_HANDLER;

#define REGISTRY_FIRST_CAPACITY 32

STATIC REGISTERED_HANDLER *mEntries = NULL;
STATIC UINTN mEntryCount = 0;
STATIC UINTN mEntryCapacity = 0;

// The pass in progress: the id asked for and the entry index its next handler is searched from.
STATIC BOOLEAN mPassActive = FALSE;
STATIC UINT64 mPassQuestionId = 0;
STATIC UINTN mPassNext = 0;

STATIC SETUP_CALLBACK_REGISTRY_PROTOCOL mCallbackRegistry = {
    RegistryRegisterHandler,
    RegistryUnregisterHandler,
    RegistryGetHandler,
};

STATIC BOOLEAN IsQuestionId(IN UINT64 QuestionId) {
  return QuestionId != 0 && QuestionId <= SETUP_CALLBACK_QUESTION_ID_MAX;
}

// Index of the first entry for QuestionId at or after From; mEntryCount when there is none.
STATIC UINTN FindEntry(IN UINT64 QuestionId, IN UINTN From) {
  UINTN Index = From;
  while (Index < mEntryCount && mEntries[Index].QuestionId != QuestionId) {
    Index++;
  }
  return Index;
}

STATIC VOID EndPass(VOID) {
  mPassActive = FALSE;
  mPassQuestionId = 0;
  mPassNext = 0;
}

EFI_STATUS EFIAPI RegistryRegisterHandler(IN UINT64 QuestionId, IN QUESTION_HANDLER Handler) {
  if (Handler == NULL || !IsQuestionId(QuestionId)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = FindEntry(QuestionId, 0); Index < mEntryCount; Index = FindEntry(QuestionId, Index + 1)) {
    if (mEntries[Index].Handler == Handler) {
      return EFI_ALREADY_STARTED;
    }
  }
  if (mEntryCount == mEntryCapacity) {
    UINTN Capacity = mEntryCapacity == 0 ? REGISTRY_FIRST_CAPACITY : mEntryCapacity * 2;
    REGISTERED_HANDLER *Entries = (REGISTERED_HANDLER *)ReallocatePool(
        mEntryCount * sizeof(REGISTERED_HANDLER), Capacity * sizeof(REGISTERED_HANDLER), mEntries);
    if (Entries == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    mEntries = Entries;
    mEntryCapacity = Capacity;
  }
  // Appended: a pass in progress for the same id also delivers it.
  mEntries[mEntryCount].QuestionId = QuestionId;
  mEntries[mEntryCount].Handler = Handler;
  mEntryCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegistryUnregisterHandler(IN UINT64 QuestionId, IN QUESTION_HANDLER Handler) {
  if (Handler == NULL || !IsQuestionId(QuestionId)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = FindEntry(QuestionId, 0); Index < mEntryCount; Index = FindEntry(QuestionId, Index + 1)) {
    if (mEntries[Index].Handler != Handler) {
      continue;
    }
    CopyMem(&mEntries[Index], &mEntries[Index + 1], (mEntryCount - Index - 1) * sizeof(REGISTERED_HANDLER));
    mEntryCount--;
    // The pass in progress keeps its place among the entries that remain.
    if (mPassActive && Index < mPassNext) {
      mPassNext--;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RegistryGetHandler(IN UINT64 QuestionId, OUT QUESTION_HANDLER *Handler) {
  if (Handler == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mPassActive || mPassQuestionId != QuestionId) {
    mPassActive = TRUE;
    mPassQuestionId = QuestionId;
    mPassNext = 0;
  }
  UINTN Index = FindEntry(QuestionId, mPassNext);
  if (Index == mEntryCount) {
    EndPass();
    return EFI_NOT_FOUND;
  }
  *Handler = mEntries[Index].Handler;
  if (FindEntry(QuestionId, Index + 1) == mEntryCount) {
    EndPass();
    return EFI_SUCCESS;
  }
  mPassNext = Index + 1;
  return EFI_VOLUME_FULL;
}

EFI_STATUS InstallCallbackRegistry(VOID) {
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gSetupCallbackRegistryProtocolGuid, &mCallbackRegistry,
                                                NULL);
}
