# add_firmware_test(NAME SCRIPT script.py IMAGES A.efi ... [TIMEOUT seconds])
# Registers a Python test that boots the named images (from build/efi) in QEMU with OVMF.
# Label `firmware`. A missing image, QEMU or OVMF fails the test (the package step installs
# QEMU and OVMF). Each run has its own temporary directory, so `ctest -j` is safe.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FIRMWARE_HARNESS_DIR ${CMAKE_CURRENT_LIST_DIR})
# Processors CTest counts for each QEMU boot, so `ctest -jN` runs at most N/this of them at
# once: TCG boots slow down sharply when more run than the machine has room for.
set(FIRMWARE_TEST_PROCESSORS 3 CACHE STRING "CTest PROCESSORS of each firmware test")

function(add_firmware_test NAME)
  cmake_parse_arguments(A "" "SCRIPT;TIMEOUT" "IMAGES" ${ARGN})
  if(NOT A_SCRIPT)
    message(FATAL_ERROR "add_firmware_test(${NAME}): SCRIPT is required")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 180)
  endif()
  get_filename_component(script ${A_SCRIPT} ABSOLUTE)
  add_test(NAME ${NAME} COMMAND ${Python3_EXECUTABLE} -B ${script})
  # The harness kills QEMU before CTest's own limit, so a hang fails with the log tail.
  math(EXPR qemu_timeout "${A_TIMEOUT} - 20")
  set_tests_properties(${NAME} PROPERTIES
    LABELS firmware
    TIMEOUT ${A_TIMEOUT}
    PROCESSORS ${FIRMWARE_TEST_PROCESSORS}
    ENVIRONMENT "PYTHONPATH=${FIRMWARE_HARNESS_DIR};FW_EFI_DIR=${EFI_OUTPUT_DIR};FW_LOG_DIR=${CMAKE_BINARY_DIR}/firmware-logs;FW_TIMEOUT=${qemu_timeout}")
endfunction()
