// Internal interfaces of the setup-pages driver shared by its Core, Info and Actions parts.
#pragma once
#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Protocol/PlatformFeature.h>
#include <Uefi/Protocol/SmmCommunication.h>
#include <Uefi/Guid/PiSmmCommunicationRegionTable.h>
#include <Guid/SetupSmmMessages.h>

#define SETUP_FORMSET_COUNT 4
#define FORMSET_CONTEXT_SIGNATURE SIGNATURE_32('S', 'M', 'S', 'I')

// Row order of the formset table: the order of publication and of mFormsetContexts.
#define FORMSET_INDEX_UEFI_DRIVERS 0
#define FORMSET_INDEX_ADVANCED 1
#define FORMSET_INDEX_SECURITY 2
#define FORMSET_INDEX_MAIN 3

typedef struct {
  EFI_GUID FormsetGuid;
  CONST CHAR16 *Title;
  // Length-prefixed form package (UINT32 total length, then one forms package).
  CONST UINT8 *FormPackage;
} FORMSET_ENTRY;

typedef struct {
  UINTN Signature;
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_GUID FormsetGuid;
} FORMSET_CONTEXT;

#pragma pack(push, 1)
typedef struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} SETUP_FORMSET_DEVICE_PATH;
#pragma pack(pop)
static_assert(sizeof(SETUP_FORMSET_DEVICE_PATH) == 24, "SETUP_FORMSET_DEVICE_PATH");
static_assert(OFFSET_OF(SETUP_FORMSET_DEVICE_PATH, End) == 20, "SETUP_FORMSET_DEVICE_PATH");

typedef struct {
  UINT32 Index;
  EFI_GUID *FormSetGuid;
  EFI_STRING_ID StringId;
} STRING_TOKEN_ENTRY;

extern CONST FORMSET_ENTRY mFormsetTable[SETUP_FORMSET_COUNT];
extern FORMSET_CONTEXT *mFormsetContexts;
extern EFI_HII_HANDLE mSetupStringsHiiHandle;

// Entry and publication.
EFI_STATUS EFIAPI SetupPagesEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS RegisterProtocolNotifyAtCallback(IN EFI_GUID *ProtocolGuid, IN EFI_EVENT_NOTIFY NotifyFunction,
                                            IN VOID *NotifyContext, OUT VOID **Registration OPTIONAL);

// Configuration access and callbacks (the same members serve all four formsets).
EFI_STATUS EFIAPI SetupExtractConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request,
                                     OUT EFI_STRING *Progress, OUT EFI_STRING *Results);
EFI_STATUS EFIAPI SetupRouteConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                   IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress);
// Configuration access helpers. The request is only read. ParseConfigHeader: *Fault (optional)
// is where a malformed header fails (the start for the GUID pair, the "&" before NAME= for the
// name), after success the "&" that ends the name; *Name is pool the caller frees.
EFI_STATUS ParseConfigHeader(IN CONST CHAR16 *Request, OUT EFI_GUID *Guid, OUT CHAR16 **Name,
                             OUT CONST CHAR16 **Fault OPTIONAL);
EFI_STATUS HexStringToBytes(OUT UINT8 *Buffer, IN OUT UINTN *Length, IN CONST CHAR16 *HexString,
                            OUT UINTN *DigitCount OPTIONAL);
EFI_STATUS HexStringToName(OUT CHAR16 *Name, IN OUT UINTN *Size, IN CONST CHAR16 *HexString);
// How a save writes a variable: FactoryConfig and BuildId through the SMM service, the others
// with SetVariable and Attributes.
EFI_STATUS WriteRoutedVariable(IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, IN UINT32 Attributes, IN UINTN Size,
                               IN VOID *Buffer);
// Nonzero while a credential change waits for the next successful save (the password actions
// commit theirs at once, since a browser saves only stores whose questions changed).
extern UINT8 mPendingSecurityOptions;
// Ends the credential store's transaction (1 keeps its changes, 0 drops them); nothing without a store.
VOID EndCredentialTransaction(IN UINT8 Commit);
EFI_STATUS EFIAPI SetupCallback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action,
                                IN EFI_QUESTION_ID QuestionId, IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                                OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Startup variables and published services.
VOID UpdatePlatformSupport(VOID);
VOID WriteStartupFlagVariables(VOID);
VOID CreateDisplayVariable(IN CONST CHAR16 *Name, OUT VOID *Buffer, IN UINTN Size);
VOID EFIAPI OnEndOfDxe(IN EFI_EVENT Event, IN VOID *Context);
EFI_HII_HANDLE EFIAPI GetFormsetHiiHandle(IN EFI_GUID *FormsetGuid);
EFI_STATUS QueryPlatformFeatures(OUT PLATFORM_FEATURES *Features);
BOOLEAN QueryFactoryMode(VOID);
EFI_STATUS InstallSetupServices(VOID);

// String-token table and the driver's string readers.
EFI_STATUS EFIAPI GetStringToken(IN UINT32 Index, OUT EFI_HII_HANDLE *HiiHandle, OUT EFI_STRING_ID *StringId);
EFI_STRING GetSetupString(IN EFI_HII_HANDLE HiiHandle, IN EFI_STRING_ID StringId);
EFI_STRING GetSharedSetupString(IN EFI_STRING_ID StringId);

// Setup-entry information (runs once, when the setup-enter protocol is installed).
VOID EFIAPI SetupEntryNotify(IN EFI_EVENT Event, IN VOID *Context);

// SMM requests (communication buffers from the SMM communication region table).
extern EFI_SMM_COMMUNICATION_PROTOCOL *mSmmCommunication;
EFI_STATUS AllocateSmmCommBuffer(OUT VOID **Buffer, IN UINTN Size);
EFI_STATUS AllocateSmmCommBufferCopy(OUT VOID **Buffer, IN UINTN Size, IN CONST VOID *Source);
EFI_STATUS GetSmmCommunication(OUT EFI_SMM_COMMUNICATION_PROTOCOL **Smm);
EFI_STATUS SendSmmCommBuffer(IN VOID *CommBuffer, IN OUT UINTN *CommSize);
VOID SendPlatformQuery(IN OUT PLATFORM_QUERY_MESSAGE *Message);
// DataSize: bytes of the caller's buffer at WriteRequest->Data; the string sent never reaches
// beyond it. EFI_OUT_OF_RESOURCES (nothing sent, Status unchanged) when the request or its
// string finds no free buffer large enough.
EFI_STATUS SendManufacturingRequest(IN OUT MANUFACTURING_WRITE_REQUEST *WriteRequest, IN UINTN DataSize);
