# The sources of the GPL and LGPL parts the program carries, shipped beside
# the .deb: libusb-1.0's Debian source package, fetched with apt and checked,
# and dfu-util 0.9's release tarball, taken by path and checked (Debian no
# longer serves that source). Included by cmake/Packaging.cmake.
option(UPDATER_LIBUSB_SOURCE
    "Download the Debian source package of the bundled libusb-1.0 and ship it beside the .deb"
    OFF)
set(UPDATER_DFU_UTIL_SOURCE "" CACHE FILEPATH
    "dfu-util-0.9.tar.xz to ship beside the .deb (checked by its SHA-256)")
set(UPDATER_SOURCES_DIR "${CMAKE_BINARY_DIR}/sources")
set(dfu_util_source_sha256 4ee6e010a7e60497309d9e1de9d20c214848c612abdd06b6cdf5efb790cadbc3)
set(UPDATER_SHIPPED_SOURCES "")

if(UPDATER_LIBUSB_SOURCE)
    set(libusb_dir "${UPDATER_SOURCES_DIR}/libusb")
    string(REGEX REPLACE "^[0-9]+:" "" dsc_version "${UPDATER_LIBUSB_SOURCE_DEBIAN_VERSION}")
    set(dsc "${libusb_dir}/${UPDATER_LIBUSB_SOURCE_PACKAGE}_${dsc_version}.dsc")
    set(list_file "${libusb_dir}/files")
    # The .dsc's name holds the version: a libusb-1.0-0 upgraded since is fetched again.
    if(NOT EXISTS "${list_file}" OR NOT EXISTS "${dsc}")
        message(STATUS "Fetching the source package ${UPDATER_LIBUSB_SOURCE_PACKAGE} "
            "${UPDATER_LIBUSB_SOURCE_DEBIAN_VERSION}")
        file(REMOVE_RECURSE "${libusb_dir}")
        file(MAKE_DIRECTORY "${libusb_dir}")
        execute_process(
            COMMAND sh "${UPDATER_PACKAGE_DIR}/fetch-debian-source.sh"
                    "${UPDATER_LIBUSB_SOURCE_PACKAGE}" "${UPDATER_LIBUSB_SOURCE_DEBIAN_VERSION}"
                    "${libusb_dir}"
            RESULT_VARIABLE rc OUTPUT_VARIABLE fetched ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            file(REMOVE_RECURSE "${libusb_dir}")
            message(FATAL_ERROR "UPDATER_LIBUSB_SOURCE is ON, but the source package "
                "${UPDATER_LIBUSB_SOURCE_PACKAGE} ${UPDATER_LIBUSB_SOURCE_DEBIAN_VERSION} "
                "could not be fetched:\n${err}\nConfigure with network access to the Debian "
                "mirror of this machine's apt configuration, or without the option.")
        endif()
        file(WRITE "${list_file}" "${fetched}")
    endif()
    file(STRINGS "${list_file}" fetched)
    foreach(f IN LISTS fetched)
        list(APPEND UPDATER_SHIPPED_SOURCES "${libusb_dir}/${f}")
    endforeach()
endif()

if(UPDATER_DFU_UTIL_SOURCE)
    get_filename_component(tarball "${UPDATER_DFU_UTIL_SOURCE}" ABSOLUTE)
    if(NOT EXISTS "${tarball}")
        message(FATAL_ERROR "UPDATER_DFU_UTIL_SOURCE names ${tarball}, which does not exist.")
    endif()
    file(SHA256 "${tarball}" sum)
    if(NOT sum STREQUAL dfu_util_source_sha256)
        message(FATAL_ERROR "${tarball} is not the dfu-util 0.9 release tarball: its SHA-256 is "
            "${sum}, not ${dfu_util_source_sha256}.")
    endif()
    list(APPEND UPDATER_SHIPPED_SOURCES "${tarball}")
endif()

# CPack copies them into the folder that receives the .deb once it is made.
set(ship_script "${CMAKE_BINARY_DIR}/UpdaterShipSources.cmake")
file(WRITE "${ship_script}"
    "set(sources \"${UPDATER_SHIPPED_SOURCES}\")\n"
    "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
    "    foreach(source IN LISTS sources)\n"
    "        file(COPY \"\${source}\" DESTINATION \"\${CPACK_PACKAGE_DIRECTORY}\")\n"
    "        get_filename_component(name \"\${source}\" NAME)\n"
    "        message(STATUS \"Source shipped beside the package: \${CPACK_PACKAGE_DIRECTORY}/\${name}\")\n"
    "    endforeach()\n"
    "endif()\n")
set(CPACK_POST_BUILD_SCRIPTS "${ship_script}")
