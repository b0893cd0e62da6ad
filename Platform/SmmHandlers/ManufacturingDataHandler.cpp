// The manufacturing-data service: checks a feature-byte string, or stores new "FactoryConfig"
// or "BuildId" contents. The string is taken only from inside a buffer of the communication
// region and must end there; the caller's message is never trusted further.
#include "SmmHandlers.h"

#include <Guid/MachineIdentity.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define MANUFACTURING_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// The characters of the string at Address, when it lies in a region buffer and is terminated
// there; EFI_ACCESS_DENIED otherwise.
STATIC EFI_STATUS FindRegionString(IN UINT64 Address, OUT CONST CHAR16 **String, OUT UINTN *Length) {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = NULL;
  if (Address == 0 || (Address & 1) != 0 ||
      EFI_ERROR(EfiGetSystemConfigurationTable(&gEdkiiPiSmmCommunicationRegionTableGuid, (VOID **)&Table)) ||
      Table == NULL || Table->DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return EFI_ACCESS_DENIED;
  }
  for (UINT32 Index = 0; Index < Table->NumberOfEntries; Index++) {
    EFI_MEMORY_DESCRIPTOR *Descriptor = SMM_REGION_DESCRIPTOR(Table, Index);
    UINT64 Start = Descriptor->PhysicalStart;
    if (Descriptor->NumberOfPages > (MAX_UINT64 >> EFI_PAGE_SHIFT) || Address < Start) {
      continue;
    }
    UINT64 Size = EFI_PAGES_TO_SIZE(Descriptor->NumberOfPages);
    if (Address - Start >= Size || Start + Size < Start) {
      continue;
    }
    UINTN MaxChars = (UINTN)((Size - (Address - Start)) / sizeof(CHAR16));
    CONST CHAR16 *Text = (CONST CHAR16 *)(UINTN)Address;
    UINTN Chars = StrnLenS(Text, MaxChars);
    if (Chars == MaxChars) {
      return EFI_ACCESS_DENIED;
    }
    *String = Text;
    *Length = Chars;
    return EFI_SUCCESS;
  }
  return EFI_ACCESS_DENIED;
}

STATIC BOOLEAN IsPrintableAscii(IN CONST CHAR16 *String, IN UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (String[Index] < 0x20 || String[Index] > 0x7E) {
      return FALSE;
    }
  }
  return TRUE;
}

#define LONGEST_FIELD_CHARS ARRAY_SIZE(FACTORY_CONFIG_DATA{}.FeatureBytes)

// Writes the first FieldChars characters of Field (zero-padded) as the whole variable.
STATIC EFI_STATUS StoreField(IN CONST CHAR16 *Name, IN CONST CHAR16 *Field, IN UINTN FieldChars) {
  return gRT->SetVariable((CHAR16 *)Name, &gManufacturingVariableGuid, MANUFACTURING_VARIABLE_ATTRIBUTES,
                          FieldChars * sizeof(CHAR16), (VOID *)Field);
}

STATIC EFI_STATUS RunCommand(IN UINT8 Command, IN UINT64 DataAddress) {
  if (Command > MANUFACTURING_COMMAND_WRITE_BUILD_ID) {
    return EFI_UNSUPPORTED;
  }
  if (DataAddress == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Shared = NULL;
  UINTN Length = 0;
  EFI_STATUS Status = FindRegionString(DataAddress, &Shared, &Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Length > LONGEST_FIELD_CHARS) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Checked and stored from a private copy, so the caller cannot change it in between.
  CHAR16 String[LONGEST_FIELD_CHARS + 1];
  ZeroMem(String, sizeof(String));
  CopyMem(String, Shared, Length * sizeof(CHAR16));
  switch (Command) {
    case MANUFACTURING_COMMAND_CHECK_FEATURE_BYTES:
      return CheckFeatureBytes(String, Length);
    case MANUFACTURING_COMMAND_WRITE_FACTORY_CONFIG:
      // Only a string that passes the check is ever stored.
      Status = CheckFeatureBytes(String, Length);
      return EFI_ERROR(Status) ? Status : StoreField(FACTORY_CONFIG_VARIABLE_NAME, String, LONGEST_FIELD_CHARS);
    default:
      // The build id may fill its field without a terminator.
      if (Length > ARRAY_SIZE(BUILD_ID_DATA{}.BuildId)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      if (!IsPrintableAscii(String, Length)) {
        return EFI_INVALID_PARAMETER;
      }
      return StoreField(BUILD_ID_VARIABLE_NAME, String, ARRAY_SIZE(BUILD_ID_DATA{}.BuildId));
  }
}

EFI_STATUS EFIAPI ManufacturingDataHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context OPTIONAL,
                                           IN OUT VOID *CommBuffer OPTIONAL, IN OUT UINTN *CommBufferSize OPTIONAL) {
  (VOID)DispatchHandle;
  (VOID)Context;
  if (CommBuffer == NULL || CommBufferSize == NULL || *CommBufferSize < sizeof(MANUFACTURING_WRITE_REQUEST)) {
    return EFI_INVALID_PARAMETER;
  }
  // The request is read once, so a caller changing the buffer meanwhile cannot swap the string.
  MANUFACTURING_WRITE_REQUEST Request;
  CopyMem(&Request, CommBuffer, sizeof(Request));
  EFI_STATUS Result = RunCommand(Request.Command, (UINT64)(UINTN)Request.Data);
  CopyMem((UINT8 *)CommBuffer + OFFSET_OF(MANUFACTURING_WRITE_REQUEST, Status), &Result, sizeof(Result));
  *CommBufferSize = sizeof(MANUFACTURING_WRITE_REQUEST);
  return EFI_SUCCESS;
}
