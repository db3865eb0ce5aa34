# The Windows tool bundle: dfu-util.exe and libusb-1.0.dll, cross-built by
# scripts/build-windows.sh and named with UPDATER_DFU_UTIL and UPDATER_LIBUSB.
# There is no fallback: a Windows build without them would carry a tool that
# cannot run.
foreach(file UPDATER_DFU_UTIL UPDATER_LIBUSB)
    if(NOT ${file} OR NOT EXISTS "${${file}}")
        message(FATAL_ERROR "A Windows build needs ${file} (scripts/build-windows.sh sets it)")
    endif()
endforeach()

set(expected_first_line "dfu-util 0.9")
set(banner_first_line "not checked: no CMAKE_CROSSCOMPILING_EMULATOR")
if(CMAKE_CROSSCOMPILING_EMULATOR)
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${UPDATER_DFU_UTIL}" -V
        OUTPUT_VARIABLE banner ERROR_QUIET)
    string(REPLACE "\r" "" banner "${banner}")
    string(REGEX MATCH "^[^\n]*" banner_first_line "${banner}")
    if(NOT banner_first_line STREQUAL expected_first_line)
        message(FATAL_ERROR "'${UPDATER_DFU_UTIL}' reports '${banner_first_line}', "
            "expected '${expected_first_line}'")
    endif()
endif()

set(UPDATER_BUNDLED_DFU_UTIL "${UPDATER_DFU_UTIL}" CACHE INTERNAL "dfu-util in the tool bundle")
set(UPDATER_BUNDLED_LIBUSB "${UPDATER_LIBUSB}" CACHE INTERNAL "libusb in the tool bundle")
set(UPDATER_BUNDLED_DFU_UTIL_RELEASE "${banner_first_line}" CACHE INTERNAL "its version")
message(STATUS "Tool bundle: ${banner_first_line} (${UPDATER_DFU_UTIL}) with ${UPDATER_LIBUSB}")
