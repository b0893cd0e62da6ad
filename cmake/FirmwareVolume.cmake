# The firmware volume build/efi/Setup.fv: the drivers, the platform images and the applications
# packed by fv-builder (Tools/FvBuilder), named by their file GUIDs (Include/Guid/FirmwareFiles.h).

# In volume order, which is the dispatch order where dependencies do not decide: the first-boot
# step first, so the drivers find the setup variables. An image not in the tree yet is left out;
# adding one is a line here and its GUID in gFirmwareFileNames.
set(SETUP_FV_IMAGES
  FirstBoot
  PlatformServices
  PlatformFeatures
  SmmHandlers
  SmbiosRecords
  SecurityServices
  SetupUi
  SetupPages
  SystemDiagnostics
  SetupLauncher)

set(SETUP_FV ${EFI_OUTPUT_DIR}/Setup.fv)
set(fv_inputs "")
set(fv_targets "")
foreach(image ${SETUP_FV_IMAGES})
  if(TARGET ${image}_efi)
    list(APPEND fv_inputs ${EFI_OUTPUT_DIR}/${image}.efi)
    list(APPEND fv_targets ${image}_efi)
  endif()
endforeach()
add_custom_command(
  OUTPUT ${SETUP_FV}
  COMMAND fv-builder --output ${SETUP_FV} ${fv_inputs}
  DEPENDS fv-builder ${fv_inputs}
  COMMENT "Firmware volume Setup.fv"
  VERBATIM)
add_custom_target(SetupFv ALL DEPENDS ${SETUP_FV})
add_dependencies(SetupFv ${fv_targets})
