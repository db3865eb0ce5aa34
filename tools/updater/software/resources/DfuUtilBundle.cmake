# Chooses the dfu-util executable and the libusb library that the program
# carries. The program expects release 0.9; Debian 12 ships 0.11, so unless a
# packager names files, release 0.9 is fetched from Debian 11 with apt. A build
# never swaps in another release by itself: that takes
# UPDATER_ALLOW_SYSTEM_DFU_UTIL.
set(UPDATER_DFU_UTIL_CACHE "" CACHE PATH
    "Folder that keeps the downloaded dfu-util 0.9 package; one already there is used offline")
option(UPDATER_ALLOW_SYSTEM_DFU_UTIL
    "Bundle the system's dfu-util when release 0.9 cannot be obtained (its self-test then fails)"
    OFF)
if(WIN32)
    include("${CMAKE_SOURCE_DIR}/tools/updater/windows/WindowsBundle.cmake")
    return()
endif()
set(bundle_dir "${CMAKE_CURRENT_BINARY_DIR}/bundle")
set(expected_first_line "dfu-util 0.9")
set(fallback OFF)

if(UPDATER_DFU_UTIL)
    set(dfu_util "${UPDATER_DFU_UTIL}")
    set(libusb "${UPDATER_LIBUSB}")
else()
    if(NOT EXISTS "${bundle_dir}/dfu-util" OR NOT EXISTS "${bundle_dir}/libusb-1.0.so.0")
        message(STATUS "Fetching dfu-util 0.9 for the tool bundle")
        execute_process(
            COMMAND sh "${CMAKE_SOURCE_DIR}/tools/updater/build_tools/fetch-dfu-util-0.9.sh"
                    "${bundle_dir}" "${UPDATER_DFU_UTIL_CACHE}"
            RESULT_VARIABLE fetch_result OUTPUT_VARIABLE fetch_out ERROR_VARIABLE fetch_err)
        if(NOT fetch_result EQUAL 0)
            file(REMOVE "${bundle_dir}/dfu-util" "${bundle_dir}/libusb-1.0.so.0")
            string(STRIP "${fetch_err}" fetch_err)
            set(fetch_failure "fetching dfu-util 0.9 (Debian 11's dfu-util_0.9-1+b1_amd64.deb) failed:\n${fetch_err}")
        endif()
    endif()
    if(EXISTS "${bundle_dir}/dfu-util" AND EXISTS "${bundle_dir}/libusb-1.0.so.0")
        # The carried libusb is the system's, whose version the copyright file names: an
        # upgraded libusb-1.0-0 is copied in again.
        find_library(system_libusb NAMES libusb-1.0.so.0 usb-1.0 REQUIRED)
        get_filename_component(system_libusb_file "${system_libusb}" REALPATH)
        file(SHA256 "${system_libusb_file}" system_libusb_sum)
        file(SHA256 "${bundle_dir}/libusb-1.0.so.0" bundled_libusb_sum)
        if(NOT system_libusb_sum STREQUAL bundled_libusb_sum)
            message(STATUS "Tool bundle: copying the system's ${system_libusb_file} again")
            file(COPY_FILE "${system_libusb_file}" "${bundle_dir}/libusb-1.0.so.0")
        endif()
        set(dfu_util "${bundle_dir}/dfu-util")
        set(libusb "${bundle_dir}/libusb-1.0.so.0")
    elseif(UPDATER_ALLOW_SYSTEM_DFU_UTIL)
        find_program(system_dfu_util dfu-util REQUIRED)
        set(dfu_util "${system_dfu_util}")
        set(fallback ON)
        message(WARNING "${fetch_failure}\n"
            "UPDATER_ALLOW_SYSTEM_DFU_UTIL is ON: bundling the system's ${dfu_util} instead.")
    else()
        if(UPDATER_DFU_UTIL_CACHE)
            set(cache_hint "The cache folder ${UPDATER_DFU_UTIL_CACHE} does not hold it.")
        else()
            set(cache_hint "No cache folder is set.")
        endif()
        message(FATAL_ERROR "${fetch_failure}\n"
            "The program must carry dfu-util 0.9 and nothing else. ${cache_hint} Either:\n"
            "  - configure once with network access and -DUPDATER_DFU_UTIL_CACHE=DIR, then "
            "offline builds with the same DIR use the package kept there (or copy "
            "dfu-util_0.9-1+b1_amd64.deb into DIR yourself);\n"
            "  - name the files: -DUPDATER_DFU_UTIL=/path/to/dfu-util-0.9 "
            "-DUPDATER_LIBUSB=/path/to/libusb-1.0.so.0;\n"
            "  - or accept the system's dfu-util, whose start-up self-test then fails: "
            "-DUPDATER_ALLOW_SYSTEM_DFU_UTIL=ON.")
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
    set(mismatch "The tool bundle holds '${dfu_util}', which reports '${banner_first_line}', but "
        "the program expects '${expected_first_line}'.")
    string(CONCAT mismatch ${mismatch})
    if(NOT UPDATER_ALLOW_SYSTEM_DFU_UTIL)
        message(FATAL_ERROR "${mismatch}\nName dfu-util 0.9 with -DUPDATER_DFU_UTIL, or accept "
            "a program whose self-test fails with -DUPDATER_ALLOW_SYSTEM_DFU_UTIL=ON.")
    endif()
    message(WARNING "${mismatch} UPDATER_ALLOW_SYSTEM_DFU_UTIL is ON: its self-test will log "
        "a mismatch.")
    set(fallback ON)
endif()

set(UPDATER_BUNDLED_DFU_UTIL "${dfu_util}" CACHE INTERNAL "dfu-util in the tool bundle")
set(UPDATER_BUNDLED_LIBUSB "${libusb}" CACHE INTERNAL "libusb in the tool bundle")
set(UPDATER_BUNDLED_DFU_UTIL_RELEASE "${banner_first_line}" CACHE INTERNAL "its version")
set(UPDATER_BUNDLED_DFU_UTIL_FALLBACK ${fallback} CACHE INTERNAL
    "another dfu-util than release 0.9 is bundled, by UPDATER_ALLOW_SYSTEM_DFU_UTIL")
message(STATUS "Tool bundle: ${banner_first_line} (${dfu_util}) with ${libusb}")
