# Builds image code for both targets: a host static/object library and a firmware object set
# compiled by clang++ for x86_64-unknown-windows, linked by lld-link into a PE32+ image.

find_program(EFI_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(EFI_LINK NAMES lld-link lld-link-14 REQUIRED)

set(EFI_CXXFLAGS
  --target=x86_64-unknown-windows -std=c++20 -ffreestanding -nostdlibinc -nostdinc++
  -mno-red-zone -fno-exceptions -fno-rtti -fno-threadsafe-statics -mno-stack-arg-probe
  -fno-stack-protector -fno-builtin-memcpy -ffunction-sections -fdata-sections
  -O2 -Wall -Wextra -Werror -DEFI_FIRMWARE_BUILD=1)

set(UEFI_COMMON_INCLUDES ${CMAKE_SOURCE_DIR}/Include)

# Host-side flags of image code: the same headers and the same warnings; symbols hidden so
# each loaded copy of an image binds only to its own globals.
set(UEFI_HOST_IMAGE_FLAGS -DEFI_HOST_BUILD=1 -fvisibility=hidden -fno-exceptions)

function(_uefi_fw_compile OUTVAR TAG)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEPENDS" ${ARGN})
  set(objs "")
  set(incflags "")
  foreach(inc ${UEFI_COMMON_INCLUDES} ${A_INCLUDES})
    list(APPEND incflags -I${inc})
  endforeach()
  foreach(src ${A_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    string(MD5 h ${abs})
    string(SUBSTRING ${h} 0 8 h)
    set(obj ${CMAKE_BINARY_DIR}/efiobj/${TAG}/${base}-${h}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${EFI_CXX} ${EFI_CXXFLAGS} ${incflags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${A_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "EFI C++ ${base}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(${OUTVAR} ${objs} PARENT_SCOPE)
endfunction()

# uefi_add_library(NAME SOURCES ... [INCLUDES ...] [DEPENDS ...])
# Host: a static library NAME. Firmware: objects kept in the global property EFI_OBJS_NAME.
function(uefi_add_library NAME)
  cmake_parse_arguments(A "" "CONSTRUCTOR" "SOURCES;INCLUDES;DEPENDS;HOST_LIBS" ${ARGN})
  add_library(${NAME} STATIC ${A_SOURCES})
  set_property(GLOBAL PROPERTY EFI_CTOR_${NAME} "${A_CONSTRUCTOR}")
  set_property(GLOBAL PROPERTY EFI_DEPS_${NAME} "${A_HOST_LIBS}")
  target_include_directories(${NAME} PUBLIC ${UEFI_COMMON_INCLUDES} ${A_INCLUDES})
  target_compile_options(${NAME} PRIVATE ${UEFI_HOST_IMAGE_FLAGS})
  target_compile_definitions(${NAME} PUBLIC EFI_HOST_BUILD=1)
  if(A_HOST_LIBS)
    target_link_libraries(${NAME} PUBLIC ${A_HOST_LIBS})
  endif()
  if(A_DEPENDS)
    add_dependencies(${NAME} ${A_DEPENDS})
  endif()
  if(UEFI_FUZZ)
    return()  # the fuzz build needs the host side only
  endif()
  _uefi_fw_compile(objs ${NAME} SOURCES ${A_SOURCES} ${autogen} INCLUDES ${A_INCLUDES})
  # The custom target emits the compile rules in this directory; images depend on it.
  add_custom_target(${NAME}_efiobjs DEPENDS ${objs})
  set_property(GLOBAL PROPERTY EFI_OBJS_${NAME} ${objs})
  set_property(GLOBAL PROPERTY EFI_INCS_${NAME} ${A_INCLUDES})
endfunction()

# uefi_add_image(NAME SUBSYSTEM driver|application SOURCES ... LIBRARIES ... [INCLUDES ...])
# Produces build/efi/NAME.efi (firmware), the host module build/host-images/NAME.so loaded by
# the emulator, and the object library NAME_Objects for unit tests.
function(uefi_add_image NAME)
  cmake_parse_arguments(A "" "SUBSYSTEM;ENTRY" "SOURCES;LIBRARIES;INCLUDES;DEPENDS" ${ARGN})
  if(A_SUBSYSTEM STREQUAL "application")
    set(subsystem efi_application)
    set(entrylib UefiApplicationEntryPoint)
  else()
    set(subsystem efi_boot_service_driver)
    set(entrylib UefiDriverEntryPoint)
  endif()

  # The libraries every image links, constructors first in this order, then what the listed
  # libraries need themselves (the firmware link has no archive resolution to find them).
  set(A_LIBRARIES UefiBootServicesTableLib UefiRuntimeServicesTableLib ${A_LIBRARIES})
  set(pending ${A_LIBRARIES})
  while(pending)
    list(POP_FRONT pending lib)
    get_property(deps GLOBAL PROPERTY EFI_DEPS_${lib})
    foreach(dep ${deps})
      if(NOT dep IN_LIST A_LIBRARIES)
        list(APPEND A_LIBRARIES ${dep})
        list(APPEND pending ${dep})
      endif()
    endforeach()
  endwhile()
  list(APPEND A_LIBRARIES BaseMemoryLib BaseLib UefiGuidLib)
  list(REMOVE_DUPLICATES A_LIBRARIES)

  # The generated glue: library constructors in link order, then the module's entry.
  set(ctor_decls "")
  set(ctor_calls "")
  foreach(lib ${A_LIBRARIES})
    get_property(c GLOBAL PROPERTY EFI_CTOR_${lib})
    if(c)
      string(APPEND ctor_decls "extern \"C\" EFI_STATUS EFIAPI ${c}(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);\n")
      string(APPEND ctor_calls "  (VOID)${c}(ImageHandle, SystemTable);\n")
    endif()
  endforeach()
  set(autogen ${CMAKE_BINARY_DIR}/autogen/${NAME}/AutoGen.cpp)
  file(CONFIGURE OUTPUT ${autogen} CONTENT "// Generated for ${NAME}: library constructors and the module entry.
#include <Uefi.h>
${ctor_decls}
EFI_STATUS EFIAPI ${A_ENTRY}(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

extern \"C\" VOID EFIAPI ProcessLibraryConstructorList(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
${ctor_calls}}

extern \"C\" EFI_STATUS EFIAPI ProcessModuleEntryPointList(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  return ${A_ENTRY}(ImageHandle, SystemTable);
}
" @ONLY)

  # Host
  add_library(${NAME}_Objects OBJECT ${A_SOURCES})
  target_include_directories(${NAME}_Objects PUBLIC ${UEFI_COMMON_INCLUDES} ${A_INCLUDES})
  target_compile_options(${NAME}_Objects PRIVATE ${UEFI_HOST_IMAGE_FLAGS})
  target_compile_definitions(${NAME}_Objects PUBLIC EFI_HOST_BUILD=1)
  target_link_libraries(${NAME}_Objects PUBLIC ${A_LIBRARIES})
  if(A_DEPENDS)
    add_dependencies(${NAME}_Objects ${A_DEPENDS})
  endif()
  add_library(${NAME} MODULE $<TARGET_OBJECTS:${NAME}_Objects> ${autogen})
  target_include_directories(${NAME} PRIVATE ${UEFI_COMMON_INCLUDES})
  target_compile_options(${NAME} PRIVATE ${UEFI_HOST_IMAGE_FLAGS})
  target_compile_definitions(${NAME} PRIVATE EFI_HOST_BUILD=1)
  target_link_libraries(${NAME} PRIVATE -Wl,--whole-archive ${entrylib} -Wl,--no-whole-archive ${A_LIBRARIES})
  set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${HOST_IMAGE_DIR})

  # Firmware
  if(UEFI_FUZZ)
    return()
  endif()
  set(libincs "")
  set(libobjs "")
  foreach(lib ${entrylib} ${A_LIBRARIES})
    get_property(o GLOBAL PROPERTY EFI_OBJS_${lib})
    get_property(i GLOBAL PROPERTY EFI_INCS_${lib})
    list(APPEND libobjs ${o})
    list(APPEND libincs ${i})
  endforeach()
  _uefi_fw_compile(objs ${NAME} SOURCES ${A_SOURCES} ${autogen} INCLUDES ${A_INCLUDES} ${libincs}
    DEPENDS ${A_DEPENDS})
  set(out ${EFI_OUTPUT_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${EFI_LINK} /nologo /subsystem:${subsystem} /entry:_ModuleEntryPoint /nodefaultlib
            /Brepro /opt:ref /opt:icf /machine:x64 /out:${out} ${objs} ${libobjs}
    DEPENDS ${objs} ${libobjs}
    COMMENT "EFI link ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME}_efi ALL DEPENDS ${out})
  foreach(lib ${entrylib} ${A_LIBRARIES})
    add_dependencies(${NAME}_efi ${lib}_efiobjs)
  endforeach()
endfunction()
