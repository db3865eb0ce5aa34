# The sources of the GPL and LGPL parts the program carries, shipped beside
# the .deb: libusb-1.0's Debian source package, fetched with apt and checked,
# and dfu-util 0.9's release tarball, the one the bundled dfu-util is built
# from (Debian no longer serves that source). Included by cmake/Packaging.cmake.
option(UPDATER_LIBUSB_SOURCE
    "Download the Debian source package of the bundled libusb-1.0 and ship it beside the .deb"
    OFF)
set(UPDATER_SOURCES_DIR "${CMAKE_BINARY_DIR}/sources")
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

# CPack copies them into the folder that receives the .deb once it is made.
# Written at the end of the configure run, once the tool bundle has checked
# the dfu-util tarball it builds from.
set(ship_script "${CMAKE_BINARY_DIR}/UpdaterShipSources.cmake")
function(updater_write_ship_script)
    set(sources ${UPDATER_SHIPPED_SOURCES} ${UPDATER_DFU_UTIL_TARBALL})
    file(WRITE "${ship_script}"
        "set(sources \"${sources}\")\n"
        "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
        "    foreach(source IN LISTS sources)\n"
        "        file(COPY \"\${source}\" DESTINATION \"\${CPACK_PACKAGE_DIRECTORY}\")\n"
        "        get_filename_component(name \"\${source}\" NAME)\n"
        "        message(STATUS \"Source shipped beside the package: \${CPACK_PACKAGE_DIRECTORY}/\${name}\")\n"
        "    endforeach()\n"
        "endif()\n")
endfunction()
cmake_language(DEFER CALL updater_write_ship_script)
set(CPACK_POST_BUILD_SCRIPTS "${ship_script}")
