// Volatile flag variables that the forms test, written afresh at every boot, and the End-of-DXE
// refresh of "PlatformSupport". Every layout is the generated varstore struct.
#include "SetupPages.h"
#include "SetupForms.h"

#include <Guid/SetupVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define STARTUP_VARIABLE_ATTRIBUTES (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// "HddOptions" controller mode that makes the RAID check box start checked.
#define HDD_CONTROLLER_MODE_RAID 2

// A run of "PlatformSupport" bytes copied from consecutive platform feature bytes.
typedef struct {
  UINT8 SupportOffset;
  UINT8 FirstFeature;
  UINT8 Count;
} FEATURE_COPY;

#define FEATURE_COPY_OF(Field, FirstFeature) \
  {(UINT8)OFFSET_OF(PLATFORM_SUPPORT_VARSTORE, Field), FirstFeature, (UINT8)sizeof(PLATFORM_SUPPORT_VARSTORE::Field)}

// At entry; the USB boot byte stays 0 until End of DXE.
STATIC CONST FEATURE_COPY mEntryFeatureCopies[] = {
    FEATURE_COPY_OF(Battery0Present, 6),
    FEATURE_COPY_OF(Battery1Present, 7),
    FEATURE_COPY_OF(MePresent, 8),
    FEATURE_COPY_OF(Feature0, 0),
    FEATURE_COPY_OF(Feature1, 1),
    FEATURE_COPY_OF(Feature2, 2),
    FEATURE_COPY_OF(Feature3, 3),
    FEATURE_COPY_OF(Feature4, 4),
    FEATURE_COPY_OF(Feature5, 5),
    FEATURE_COPY_OF(EmbeddedControllerPresent, 9),
    FEATURE_COPY_OF(RaidSupported, 10),
    FEATURE_COPY_OF(SerialPortPresent, 11),
    FEATURE_COPY_OF(ParallelPortPresent, 15),
    FEATURE_COPY_OF(TpmPresent, 17),
    FEATURE_COPY_OF(TpmEnabled, 18),
    FEATURE_COPY_OF(Mac2Present, 19),
    FEATURE_COPY_OF(Feature20, 20),
    FEATURE_COPY_OF(Feature21, 21),
    FEATURE_COPY_OF(Feature22, 22),
    FEATURE_COPY_OF(Mac1Present, 23),
    FEATURE_COPY_OF(EnhancedIntrusionDetection, 25),
    FEATURE_COPY_OF(IntrusionDetection, 26),
    FEATURE_COPY_OF(Feature27, 27),
    FEATURE_COPY_OF(Feature29, 29),
    FEATURE_COPY_OF(CdRomBootPresent, 30),
    FEATURE_COPY_OF(PanelPresent, 31),
};

// Bytes the platform knows only once every driver has been dispatched.
STATIC CONST FEATURE_COPY mEndOfDxeFeatureCopies[] = {
    FEATURE_COPY_OF(UsbBootHidden, 24),
    FEATURE_COPY_OF(CdRomBootPresent, 30),
};

STATIC VOID CopyFeatures(OUT PLATFORM_SUPPORT_VARSTORE *Support, IN CONST PLATFORM_FEATURES *Features,
                         IN CONST FEATURE_COPY *Copies, IN UINTN CopyCount) {
  UINT8 *Bytes = (UINT8 *)Support;
  for (UINTN Index = 0; Index < CopyCount; Index++) {
    CopyMem(Bytes + Copies[Index].SupportOffset, &Features->Bytes[Copies[Index].FirstFeature], Copies[Index].Count);
  }
}

// Writes one of the driver's volatile variables; failures are not reported. A variable of the
// same name with other attributes (one planted in the non-volatile store, say) would refuse the
// write and keep its bytes in front of the forms, so it is deleted and the write made again.
STATIC VOID SetStartupVariable(IN CONST CHAR16 *Name, IN UINTN Size, IN VOID *Data) {
  EFI_STATUS Status =
      gRT->SetVariable((CHAR16 *)Name, &gSetupVariableGuid, STARTUP_VARIABLE_ATTRIBUTES, Size, Data);
  if (!EFI_ERROR(Status)) {
    return;
  }
  UINTN ExistingSize = 0;
  Status = gRT->GetVariable((CHAR16 *)Name, &gSetupVariableGuid, NULL, &ExistingSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return;
  }
  VOID *Existing = AllocatePool(ExistingSize);
  if (Existing == NULL) {
    return;
  }
  UINT32 Attributes = 0;
  Status = gRT->GetVariable((CHAR16 *)Name, &gSetupVariableGuid, &Attributes, &ExistingSize, Existing);
  FreePool(Existing);
  if (EFI_ERROR(Status) || Attributes == STARTUP_VARIABLE_ATTRIBUTES) {
    return;
  }
  if (EFI_ERROR(gRT->SetVariable((CHAR16 *)Name, &gSetupVariableGuid, Attributes, 0, NULL))) {
    return;
  }
  (VOID)gRT->SetVariable((CHAR16 *)Name, &gSetupVariableGuid, STARTUP_VARIABLE_ATTRIBUTES, Size, Data);
}

VOID UpdatePlatformSupport(VOID) {
  PLATFORM_SUPPORT_VARSTORE Support;
  ZeroMem(&Support, sizeof(Support));
  PLATFORM_FEATURES Features;
  ZeroMem(&Features, sizeof(Features));
  if (!EFI_ERROR(QueryPlatformFeatures(&Features))) {
    CopyFeatures(&Support, &Features, mEntryFeatureCopies, ARRAY_SIZE(mEntryFeatureCopies));
    // Unanswered, the query keeps the 0 it was sent with.
    PLATFORM_QUERY_MESSAGE Query = {PLATFORM_QUERY_HAS_CLEAR_PASSWORD_JUMPER, 0};
    SendPlatformQuery(&Query);
    Support.ClearPasswordJumper = Query.Answer;
  }
  // Without the feature service the whole table stays zero.
  SetStartupVariable(PLATFORM_SUPPORT_VARSTORE_NAME, sizeof(Support), &Support);
}

VOID CreateDisplayVariable(IN CONST CHAR16 *Name, OUT VOID *Buffer, IN UINTN Size) {
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  // An existing variable answers the zero-size probe with EFI_BUFFER_TOO_SMALL, so every call
  // leaves a freshly zeroed variable: what others set in it lasts only for this boot.
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, &gSetupVariableGuid, &Attributes, &DataSize, Buffer);
  if (Status != EFI_SUCCESS) {
    ZeroMem(Buffer, Size);
    SetStartupVariable(Name, Size, Buffer);
  }
}

// Byte 3 of "SetupMemFlags": the RAID check box starts checked when the controller is in RAID mode.
STATIC UINT8 StorageRaidFlag(VOID) {
  VOID *Buffer = NULL;
  UINTN Size = 0;
  UINT8 Flag = 0;
  if (!EFI_ERROR(GetVariable2(HDD_OPTIONS_VARSTORE_NAME, &gSetupVariableGuid, &Buffer, &Size)) && Buffer != NULL) {
    if (Size > OFFSET_OF(HDD_OPTIONS_VARSTORE, ControllerMode) &&
        ((HDD_OPTIONS_VARSTORE *)Buffer)->ControllerMode == HDD_CONTROLLER_MODE_RAID) {
      Flag = 1;
    }
    FreePool(Buffer);
  }
  return Flag;
}

VOID WriteStartupFlagVariables(VOID) {
  SETUP_MISC_MEM_FLAGS_VARSTORE MiscFlags;
  ZeroMem(&MiscFlags, sizeof(MiscFlags));
  SetStartupVariable(SETUP_MISC_MEM_FLAGS_VARSTORE_NAME, sizeof(MiscFlags), &MiscFlags);

  SETUP_MEM_FLAGS_VARSTORE MemFlags;
  ZeroMem(&MemFlags, sizeof(MemFlags));
  MemFlags.StorageRaid = StorageRaidFlag();
  SetStartupVariable(SETUP_MEM_FLAGS_VARSTORE_NAME, sizeof(MemFlags), &MemFlags);

  SECURITY_MEM_FLAGS_VARSTORE SecurityFlags;
  ZeroMem(&SecurityFlags, sizeof(SecurityFlags));
  SecurityFlags.FactoryMode = QueryFactoryMode();
  SecurityFlags.SecureBootKeyActions = 1;
  SetStartupVariable(SECURITY_MEM_FLAGS_VARSTORE_NAME, sizeof(SecurityFlags), &SecurityFlags);

  MUD_AND_SYS_IDS_DISPLAY_VARSTORE MudAndSysIdsDisplay;
  CreateDisplayVariable(MUD_AND_SYS_IDS_DISPLAY_VARSTORE_NAME, &MudAndSysIdsDisplay, sizeof(MudAndSysIdsDisplay));
  RESTORE_APPLY_DISPLAY_VARSTORE RestoreApplyDisplay;
  CreateDisplayVariable(RESTORE_APPLY_DISPLAY_VARSTORE_NAME, &RestoreApplyDisplay, sizeof(RestoreApplyDisplay));
  PW_DISPLAY_VARSTORE PwDisplay;
  CreateDisplayVariable(PW_DISPLAY_VARSTORE_NAME, &PwDisplay, sizeof(PwDisplay));
  SECURE_PLATFORM_MANAGEMENT_DISPLAY_VARSTORE SpmDisplay;
  CreateDisplayVariable(SECURE_PLATFORM_MANAGEMENT_DISPLAY_VARSTORE_NAME, &SpmDisplay, sizeof(SpmDisplay));
}

VOID EFIAPI OnEndOfDxe(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID)Context;
  VOID *Buffer = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariable2(PLATFORM_SUPPORT_VARSTORE_NAME, &gSetupVariableGuid, &Buffer, &Size);
  PLATFORM_FEATURES Features;
  // Another component may have rewritten the table in another layout; then it is left alone.
  if (!EFI_ERROR(Status) && Buffer != NULL && Size == sizeof(PLATFORM_SUPPORT_VARSTORE) &&
      !EFI_ERROR(QueryPlatformFeatures(&Features))) {
    CopyFeatures((PLATFORM_SUPPORT_VARSTORE *)Buffer, &Features, mEndOfDxeFeatureCopies,
                 ARRAY_SIZE(mEndOfDxeFeatureCopies));
    SetStartupVariable(PLATFORM_SUPPORT_VARSTORE_NAME, Size, Buffer);
  }
  if (Buffer != NULL) {
    FreePool(Buffer);
  }
  gBS->CloseEvent(Event);
}
