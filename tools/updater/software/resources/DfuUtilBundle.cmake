# Chooses the dfu-util executable and the libusb library that the program
# carries. The program expects release 0.9, which the build compiles from its
# release tarball against the system's libusb-1.0 (Debian 12 ships dfu-util
# 0.11). The same tarball is the source shipped beside the package and the one
# the Windows build compiles. A build never swaps in another release by itself:
# that takes UPDATER_ALLOW_SYSTEM_DFU_UTIL.
set(UPDATER_DFU_UTIL_SOURCE "" CACHE FILEPATH
    "dfu-util 0.9's release tarball (empty: ../shared/third_party/dfu-util-0.9.tar.xz beside the source tree)")
option(UPDATER_ALLOW_SYSTEM_DFU_UTIL
    "Bundle the system's dfu-util when release 0.9 cannot be built (its self-test then fails)"
    OFF)
if(WIN32)
    include("${CMAKE_SOURCE_DIR}/tools/updater/windows/WindowsBundle.cmake")
    return()
endif()
set(expected_first_line "dfu-util 0.9")
set(dfu_util_sha256_file "${CMAKE_SOURCE_DIR}/tools/updater/build_tools/dfu-util-0.9.tar.xz.sha256")
file(STRINGS "${dfu_util_sha256_file}" dfu_util_source_sha256 LIMIT_COUNT 1 REGEX "^[0-9a-f]+ ")
string(REGEX REPLACE " .*" "" dfu_util_source_sha256 "${dfu_util_source_sha256}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${dfu_util_sha256_file}")
set(fallback OFF)
set(built_from "")

if(UPDATER_DFU_UTIL_SOURCE)
    get_filename_component(tarball "${UPDATER_DFU_UTIL_SOURCE}" ABSOLUTE)
else()
    get_filename_component(tarball
        "${CMAKE_SOURCE_DIR}/../shared/third_party/dfu-util-0.9.tar.xz" ABSOLUTE)
endif()
set(UPDATER_DFU_UTIL_TARBALL "" CACHE INTERNAL "dfu-util 0.9's checked release tarball")

find_library(system_libusb NAMES libusb-1.0.so.0 usb-1.0 REQUIRED)
get_filename_component(system_libusb_file "${system_libusb}" REALPATH)

if(UPDATER_DFU_UTIL)
    set(dfu_util "${UPDATER_DFU_UTIL}")
    set(libusb "${UPDATER_LIBUSB}")
elseif(EXISTS "${tarball}")
    file(SHA256 "${tarball}" sum)
    if(NOT sum STREQUAL dfu_util_source_sha256)
        message(FATAL_ERROR "${tarball} is not dfu-util 0.9's release tarball: its SHA-256 is "
            "${sum}, not ${dfu_util_source_sha256}.")
    endif()
    set(UPDATER_DFU_UTIL_TARBALL "${tarball}" CACHE INTERNAL "dfu-util 0.9's checked release tarball")
    find_program(UPDATER_PATCHELF patchelf REQUIRED)
    find_program(UPDATER_AUTORECONF autoreconf DOC "autoconf, to build dfu-util 0.9 from its tag's tree")
    find_program(UPDATER_AUTOMAKE automake DOC "automake, to build dfu-util 0.9 from its tag's tree")
    if(NOT UPDATER_AUTORECONF OR NOT UPDATER_AUTOMAKE)
        message(FATAL_ERROR "Building dfu-util 0.9 from ${tarball} needs autoconf and automake "
            "(Debian: apt-get install autoconf automake).")
    endif()
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/dfu-util-0.9")
    set(dfu_util "${out_dir}/dfu-util")
    set(libusb "${out_dir}/libusb-1.0.so.0")
    # The program's own sanitizers stay out of the tool; Debian's hardening goes in.
    set(tool_cflags "-O2")
    set(tool_ldflags "")
    if(UPDATER_DEBIAN_BUILDFLAGS)
        string(JOIN " " tool_cflags ${flags_CPPFLAGS} ${flags_CFLAGS})
        string(JOIN " " tool_ldflags ${flags_LDFLAGS})
    endif()
    set(build_script "${CMAKE_SOURCE_DIR}/tools/updater/build_tools/build-dfu-util-0.9.sh")
    add_custom_command(OUTPUT "${dfu_util}" "${libusb}"
        COMMAND ${CMAKE_COMMAND} "-DTARBALL=${tarball}" "-DWORK=${out_dir}/build"
                "-DOUT_DIR=${out_dir}" "-DLIBUSB=${system_libusb_file}"
                "-DEXPECTED=${expected_first_line}" "-DSCRIPT=${build_script}"
                "-DPATCHELF=${UPDATER_PATCHELF}" "-DCC=${CMAKE_C_COMPILER}"
                "-DCFLAGS=${tool_cflags}" "-DLDFLAGS=${tool_ldflags}"
                -P "${CMAKE_CURRENT_LIST_DIR}/BuildDfuUtil.cmake"
        DEPENDS "${tarball}" "${build_script}" "${dfu_util_sha256_file}"
                "${CMAKE_CURRENT_LIST_DIR}/BuildDfuUtil.cmake"
                "${system_libusb_file}"
        COMMENT "Building dfu-util 0.9 from ${tarball}"
        VERBATIM)
    add_custom_target(updater_dfu_util DEPENDS "${dfu_util}" "${libusb}")
    set(built_from "${tarball}")
elseif(UPDATER_ALLOW_SYSTEM_DFU_UTIL)
    find_program(system_dfu_util dfu-util REQUIRED)
    set(dfu_util "${system_dfu_util}")
    set(fallback ON)
    message(WARNING "dfu-util 0.9's release tarball ${tarball} does not exist.\n"
        "UPDATER_ALLOW_SYSTEM_DFU_UTIL is ON: bundling the system's ${dfu_util} instead.")
else()
    message(FATAL_ERROR "dfu-util 0.9's release tarball ${tarball} does not exist.\n"
        "The program must carry dfu-util 0.9 and nothing else, built from that tarball "
        "(SHA-256 ${dfu_util_source_sha256}). Either:\n"
        "  - put it there, or name it: -DUPDATER_DFU_UTIL_SOURCE=/path/to/dfu-util-0.9.tar.xz;\n"
        "  - name built files: -DUPDATER_DFU_UTIL=/path/to/dfu-util-0.9 "
        "-DUPDATER_LIBUSB=/path/to/libusb-1.0.so.0;\n"
        "  - or accept the system's dfu-util, whose start-up self-test then fails: "
        "-DUPDATER_ALLOW_SYSTEM_DFU_UTIL=ON.")
endif()
if(NOT libusb)
    set(libusb "${system_libusb_file}")
endif()

if(built_from)
    # Checked by the build step, which fails on any other banner.
    set(banner_first_line "${expected_first_line}")
else()
    execute_process(COMMAND "${dfu_util}" -V OUTPUT_VARIABLE banner ERROR_QUIET)
    string(REGEX MATCH "^[^\n]*" banner_first_line "${banner}")
    if(NOT banner_first_line STREQUAL expected_first_line)
        set(mismatch "The tool bundle holds '${dfu_util}', which reports '${banner_first_line}', "
            "but the program expects '${expected_first_line}'.")
        string(CONCAT mismatch ${mismatch})
        if(NOT UPDATER_ALLOW_SYSTEM_DFU_UTIL)
            message(FATAL_ERROR "${mismatch}\nName dfu-util 0.9 with -DUPDATER_DFU_UTIL, or accept "
                "a program whose self-test fails with -DUPDATER_ALLOW_SYSTEM_DFU_UTIL=ON.")
        endif()
        message(WARNING "${mismatch} UPDATER_ALLOW_SYSTEM_DFU_UTIL is ON: its self-test will log "
            "a mismatch.")
        set(fallback ON)
    endif()
endif()

set(UPDATER_BUNDLED_DFU_UTIL "${dfu_util}" CACHE INTERNAL "dfu-util in the tool bundle")
set(UPDATER_BUNDLED_LIBUSB "${libusb}" CACHE INTERNAL "libusb in the tool bundle")
set(UPDATER_BUNDLED_DFU_UTIL_RELEASE "${banner_first_line}" CACHE INTERNAL "its version")
set(UPDATER_BUNDLED_DFU_UTIL_SOURCE "${built_from}" CACHE INTERNAL "the tarball it is built from")
set(UPDATER_BUNDLED_DFU_UTIL_FALLBACK ${fallback} CACHE INTERNAL
    "another dfu-util than release 0.9 is bundled, by UPDATER_ALLOW_SYSTEM_DFU_UTIL")
if(built_from)
    message(STATUS "Tool bundle: ${banner_first_line} built from ${built_from}, with ${system_libusb_file}")
else()
    message(STATUS "Tool bundle: ${banner_first_line} (${dfu_util}) with ${libusb}")
endif()
