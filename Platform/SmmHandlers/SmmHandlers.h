// The reference platform's SMM handlers for the setup driver's messages, and the boot-time
// stand-in for firmware without SMM communication.
#pragma once
#include <Uefi.h>
#include <Guid/SetupSmmMessages.h>
#include <Protocol/SmmHandlerRegistry.h>
#include <Uefi/Guid/PiSmmCommunicationRegionTable.h>
#include <Uefi/Protocol/SmmCommunication.h>

// Longest feature-byte string: FactoryConfig holds it terminated within 250 characters.
#define FEATURE_BYTES_MAX_CHARS 249
#define FEATURE_BYTES_CHECK_DIGITS 4

// CRC-16/CCITT (polynomial 0x1021, initial value 0xFFFF, not reflected, no final XOR) over the
// low bytes of Length characters.
UINT16 FeatureBytesCrc16(IN CONST CHAR16 *Text, IN UINTN Length);
// A feature-byte string is printable ASCII, at most FEATURE_BYTES_MAX_CHARS long, and ends in
// "." and four hex digits: the CRC of everything before that last ".". EFI_SUCCESS when the check
// value is right; EFI_CRC_ERROR when it is wrong or missing; EFI_INVALID_PARAMETER for a
// character outside printable ASCII; EFI_BAD_BUFFER_SIZE when the string is too long.
EFI_STATUS CheckFeatureBytes(IN CONST CHAR16 *String, IN UINTN Length);

// The root handlers, registered for gPlatformQuerySmmGuid and gManufacturingDataSmmGuid.
EFI_STATUS EFIAPI PlatformQueryHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context OPTIONAL,
                                       IN OUT VOID *CommBuffer OPTIONAL, IN OUT UINTN *CommBufferSize OPTIONAL);
EFI_STATUS EFIAPI ManufacturingDataHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context OPTIONAL,
                                           IN OUT VOID *CommBuffer OPTIONAL, IN OUT UINTN *CommBufferSize OPTIONAL);

// Installs EFI_SMM_COMMUNICATION_PROTOCOL, the region table and a handler registry that run the
// handlers at boot time, and hands out the registry. UninstallBootTimeSmm takes it all back.
EFI_STATUS InstallBootTimeSmm(OUT SMM_HANDLER_REGISTRY_PROTOCOL **Registry);
VOID UninstallBootTimeSmm(VOID);

EFI_STATUS EFIAPI SmmHandlersEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
