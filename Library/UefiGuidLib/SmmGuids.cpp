// GUIDs of SMM communication: the standard protocol and region table, the setup driver's two
// messages, and the platform's handler registry.
#include <Guid/SetupSmmMessages.h>
#include <Protocol/SmmHandlerRegistry.h>
#include <Uefi/Guid/PiSmmCommunicationRegionTable.h>
#include <Uefi/Protocol/SmmCommunication.h>

EFI_GUID gEfiSmmCommunicationProtocolGuid = EFI_SMM_COMMUNICATION_PROTOCOL_GUID;
EFI_GUID gEdkiiPiSmmCommunicationRegionTableGuid = EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID;
EFI_GUID gPlatformQuerySmmGuid = PLATFORM_QUERY_SMM_GUID;
EFI_GUID gManufacturingDataSmmGuid = MANUFACTURING_DATA_SMM_GUID;
EFI_GUID gSmmHandlerRegistryProtocolGuid = SMM_HANDLER_REGISTRY_PROTOCOL_GUID;
