# Chooses the dfu-util executable and the libusb library that the program
# carries. The program expects release 0.9; Debian 12 ships 0.11, so unless a
# packager names files, release 0.9 is fetched from Debian 11 with apt.
if(WIN32)
    include("${CMAKE_SOURCE_DIR}/tools/updater/windows/WindowsBundle.cmake")
    return()
endif()
set(bundle_dir "${CMAKE_CURRENT_BINARY_DIR}/bundle")
set(expected_first_line "dfu-util 0.9")

if(UPDATER_DFU_UTIL)
    set(dfu_util "${UPDATER_DFU_UTIL}")
    set(libusb "${UPDATER_LIBUSB}")
else()
    if(NOT EXISTS "${bundle_dir}/dfu-util" OR NOT EXISTS "${bundle_dir}/libusb-1.0.so.0")
        message(STATUS "Fetching dfu-util 0.9 for the tool bundle")
        execute_process(
            COMMAND sh "${CMAKE_SOURCE_DIR}/tools/updater/build_tools/fetch-dfu-util-0.9.sh"
                    "${bundle_dir}"
            RESULT_VARIABLE fetch_result OUTPUT_VARIABLE fetch_out ERROR_VARIABLE fetch_err)
        if(NOT fetch_result EQUAL 0)
            file(REMOVE "${bundle_dir}/dfu-util" "${bundle_dir}/libusb-1.0.so.0")
            message(STATUS "fetching dfu-util 0.9 failed: ${fetch_err}")
        endif()
    endif()
    if(EXISTS "${bundle_dir}/dfu-util" AND EXISTS "${bundle_dir}/libusb-1.0.so.0")
        set(dfu_util "${bundle_dir}/dfu-util")
        set(libusb "${bundle_dir}/libusb-1.0.so.0")
    else()
        find_program(system_dfu_util dfu-util REQUIRED)
        set(dfu_util "${system_dfu_util}")
    endif()
    if(NOT libusb)
        set(libusb "${UPDATER_LIBUSB}")
    endif()
endif()
if(NOT libusb)
    find_library(system_libusb NAMES libusb-1.0.so.0 usb-1.0 REQUIRED)
    get_filename_component(libusb "${system_libusb}" REALPATH)
endif()

execute_process(COMMAND "${dfu_util}" -V OUTPUT_VARIABLE banner ERROR_QUIET)
string(REGEX MATCH "^[^\n]*" banner_first_line "${banner}")
if(NOT banner_first_line STREQUAL expected_first_line)
    message(WARNING
        "\n*** The tool bundle holds '${dfu_util}', which reports '${banner_first_line}'.\n"
        "*** The program expects '${expected_first_line}': its self-test will log a mismatch.\n")
endif()

set(UPDATER_BUNDLED_DFU_UTIL "${dfu_util}" CACHE INTERNAL "dfu-util in the tool bundle")
set(UPDATER_BUNDLED_LIBUSB "${libusb}" CACHE INTERNAL "libusb in the tool bundle")
set(UPDATER_BUNDLED_DFU_UTIL_RELEASE "${banner_first_line}" CACHE INTERNAL "its version")
message(STATUS "Tool bundle: ${banner_first_line} (${dfu_util}) with ${libusb}")
