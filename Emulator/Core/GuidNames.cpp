// The names the boot log gives GUIDs: every protocol, GUID and event group our headers declare
// (Include/Protocol, Include/Guid) and the standard UEFI ones we use (Include/Uefi).
#include "Emulator.h"

#include <Guid/CredentialStoreVariable.h>
#include <Guid/FirmwareFiles.h>
#include <Guid/MachineIdentity.h>
#include <Guid/PlatformTokenSpace.h>
#include <Guid/SetupCustomDefaults.h>
#include <Guid/SetupFormset.h>
#include <Guid/SetupSmmMessages.h>
#include <Guid/SetupVariable.h>
#include <Guid/SmbiosRecords.h>
#include <Protocol/AudioAlert.h>
#include <Protocol/CredentialStore.h>
#include <Protocol/LocalUserAuth.h>
#include <Protocol/PasswordDialog.h>
#include <Protocol/PasswordStateNotify.h>
#include <Protocol/FirmwareIdBlock.h>
#include <Protocol/PlatformFeature.h>
#include <Protocol/PlatformServices.h>
#include <Protocol/LocalFirmwareUpdate.h>
#include <Protocol/SetupBrowserControl.h>
#include <Protocol/SetupCallbackRegistry.h>
#include <Protocol/SetupDefaults.h>
#include <Protocol/SetupDialog.h>
#include <Protocol/SetupEnter.h>
#include <Protocol/SetupFormset.h>
#include <Protocol/SetupLanguage.h>
#include <Protocol/SetupStringToken.h>
#include <Protocol/SetupStringUpdate.h>
#include <Protocol/SmmHandlerRegistry.h>
#include <Uefi/Guid/DxeServices.h>
#include <Uefi/Guid/EventGroup.h>
#include <Uefi/Guid/GlobalVariable.h>
#include <Uefi/Guid/PiSmmCommunicationRegionTable.h>
#include <Uefi/Guid/SmBios.h>
#include <Uefi/Protocol/BlockIo.h>
#include <Uefi/Protocol/DevicePath.h>
#include <Uefi/Protocol/FormBrowser2.h>
#include <Uefi/Protocol/GraphicsOutput.h>
#include <Uefi/Protocol/HiiConfigAccess.h>
#include <Uefi/Protocol/HiiConfigRouting.h>
#include <Uefi/Protocol/HiiDatabase.h>
#include <Uefi/Protocol/HiiFont.h>
#include <Uefi/Protocol/HiiImage.h>
#include <Uefi/Protocol/HiiString.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Uefi/Protocol/MpService.h>
#include <Uefi/Protocol/Pcd.h>
#include <Uefi/Protocol/Rng.h>
#include <Uefi/Protocol/SimpleFileSystem.h>
#include <Uefi/Protocol/SimpleTextIn.h>
#include <Uefi/Protocol/SimpleTextInEx.h>
#include <Uefi/Protocol/SimpleTextOut.h>
#include <Uefi/Protocol/Smbios.h>
#include <Uefi/Protocol/SmmCommunication.h>

namespace {
// Pairs a GUID's address with its own identifier as text, through the # operator, so
// NAMED(gEfiPcdProtocolGuid) yields the name "gEfiPcdProtocolGuid". The text can't drift from the
// identifier: renaming a GUID also renames it in the log. The argument has to be the plain name of
// a GUID object, because its address is taken and its spelling is what gets printed.
#define NAMED(Guid) std::pair<const EFI_GUID *, const char *>(&Guid, #Guid)
// Builds the table on the first call and returns the same map from then on. As a function-local
// static it is ready even when the first caller runs during static initialisation elsewhere, and
// the language guarantees that it is built once.
const std::map<EFI_GUID, std::string, EMU_GUID_LESS> &Names() {
  // The lambda is called on the spot, so the map can be filled in a loop and still be const
  // afterwards. EMU_GUID_LESS supplies the ordering std::map needs for its keys, and it is part of
  // the map's type, so lookups use the same order as the build.
  static const std::map<EFI_GUID, std::string, EMU_GUID_LESS> Table = [] {
    // A GUID gets a name in the log only through a row here, and its declaring header must be
    // included above. The rows hold pointers and literals and are dropped once the map is built.
    const std::pair<const EFI_GUID *, const char *> Rows[] = {
    NAMED(gPlatformTokenSpaceGuid),
    NAMED(gSetupUefiDriversFormsetGuid),
    NAMED(gSetupAdvancedFormsetGuid),
    NAMED(gSetupSecurityFormsetGuid),
    NAMED(gSetupMainFormsetGuid),
    NAMED(gSetupFormsetClassGuid),
    NAMED(gSetupStringPackageListGuid),
    NAMED(gSetupVariableGuid),
    NAMED(gManufacturingVariableGuid),
    NAMED(gBornOnDateVariableGuid),
    NAMED(gSmbiosRecordsStringsPackageListGuid),
    NAMED(gSmbiosRecordsReadyProtocolGuid),
    NAMED(gFirmwareIdBlockProtocolGuid),
    NAMED(gPlatformFeatureProtocolGuid),
    NAMED(gFactoryModeProtocolGuid),
    NAMED(gCredentialStoreProtocolGuid),
    NAMED(gPasswordDialogProtocolGuid),
    NAMED(gLocalUserAuthProtocolGuid),
    NAMED(gPasswordStateNotifyProtocolGuid),
    NAMED(gAudioAlertProtocolGuid),
    NAMED(gCredentialStoreVariableGuid),
    NAMED(gPlatformServicesProtocolGuid),
    NAMED(gSetupCallbackRegistryProtocolGuid),
    NAMED(gSetupBrowserControlProtocolGuid),
    NAMED(gLocalFirmwareUpdateProtocolGuid),
    NAMED(gSetupDefaultsProtocolGuid),
    NAMED(gSetupCustomDefaultsGuid),
    NAMED(gSetupDialogProtocolGuid),
    NAMED(gSetupEnterProtocolGuid),
    NAMED(gSetupFormsetProtocolGuid),
    NAMED(gSetupLanguageProtocolGuid),
    NAMED(gSetupStringTokenProtocolGuid),
    NAMED(gSetupStringUpdateProtocolGuid),
    NAMED(gPlatformQuerySmmGuid),
    NAMED(gManufacturingDataSmmGuid),
    NAMED(gSmmHandlerRegistryProtocolGuid),
    NAMED(gEfiEndOfDxeEventGroupGuid),
    NAMED(gEfiEventReadyToBootGuid),
    NAMED(gEfiGlobalVariableGuid),
    NAMED(gEfiSmbiosTableGuid),
    NAMED(gEfiSmbios3TableGuid),
    NAMED(gEfiDevicePathProtocolGuid),
    NAMED(gEfiFormBrowser2ProtocolGuid),
    NAMED(gEfiHiiConfigAccessProtocolGuid),
    NAMED(gEfiHiiConfigRoutingProtocolGuid),
    NAMED(gEfiHiiDatabaseProtocolGuid),
    NAMED(gEfiHiiFontProtocolGuid),
    NAMED(gEfiHiiImageProtocolGuid),
    NAMED(gEfiHiiStringProtocolGuid),
    NAMED(gEfiLoadedImageProtocolGuid),
    NAMED(gEfiLoadedImageDevicePathProtocolGuid),
    NAMED(gEfiPcdProtocolGuid),
    NAMED(gEfiRngProtocolGuid),
    NAMED(gEfiSimpleTextInProtocolGuid),
    NAMED(gEfiSimpleTextInputExProtocolGuid),
    NAMED(gEfiSimpleTextOutProtocolGuid),
    NAMED(gEfiGraphicsOutputProtocolGuid),
    NAMED(gEfiSimpleFileSystemProtocolGuid),
    NAMED(gEfiFileInfoGuid),
    NAMED(gEfiBlockIoProtocolGuid),
    NAMED(gEfiMpServiceProtocolGuid),
    NAMED(gEfiSmbiosProtocolGuid),
    NAMED(gEfiSmmCommunicationProtocolGuid),
    NAMED(gSetupFirmwareVolumeGuid),
    NAMED(gSetupPagesFileGuid),
    NAMED(gSmbiosRecordsFileGuid),
    NAMED(gPlatformServicesFileGuid),
    NAMED(gPlatformFeaturesFileGuid),
    NAMED(gFirstBootFileGuid),
    NAMED(gSmmHandlersFileGuid),
    NAMED(gSetupLauncherFileGuid),
    NAMED(gSetupUiFileGuid),
    NAMED(gSecurityServicesFileGuid),
    NAMED(gSystemDiagnosticsAppFileGuid),
    NAMED(gEfiDxeServicesTableGuid),
    NAMED(gEfiSimpleFileSystemProtocolGuid),
    NAMED(gEfiFileInfoGuid),
    NAMED(gEdkiiPiSmmCommunicationRegionTableGuid),
    };
    std::map<EFI_GUID, std::string, EMU_GUID_LESS> Built;
    for (const auto &[Guid, Name] : Rows) {
      // The key and name are copied into the map. emplace leaves an existing key alone, so where
      // two rows carry equal GUID values the name of the earlier row is kept and the later row
      // changes nothing.
      Built.emplace(*Guid, Name);
    }
    return Built;
  }();
  return Table;
}
#undef NAMED
}  // namespace

// Gives callers the whole table to walk or search. It is the map EmuGuidName uses, not a copy, so
// the reference stays good until the program's statics are destroyed.
const std::map<EFI_GUID, std::string, EMU_GUID_LESS> &EmuGuidNames() { return Names(); }

// Returns the known name, or the GUID in text form when no row matches, so a GUID that only a
// loaded module defines can still be told apart in the log.
std::string EmuGuidName(const EFI_GUID &Guid) {
  // find is used because the map is const and an unknown GUID must not add an entry.
  auto It = Names().find(Guid);
  return It != Names().end() ? It->second : EmuGuidToString(Guid);
}
