# Install rules and the Debian package.
#
# Included by the top-level CMakeLists.txt before UPDATER_SIMULATOR_DIR is
# defined: the program gets that directory as a compile definition, so an
# installed build has to know its default before tools/updater is added.
include(GNUInstallDirs)

option(UPDATER_INSTALLED_LAYOUT
    "Build for installation (packages): the program uses its installed data, not the source tree"
    OFF)

# One name for the desktop entry, the icon and the data folder, whatever the
# program file is called.
set(UPDATER_PACKAGE_NAME "korvane-upgrade")
set(UPDATER_PACKAGE_DATADIR "${CMAKE_INSTALL_DATADIR}/${UPDATER_PACKAGE_NAME}")
set(UPDATER_APPSTREAM_ID "example.korvane.upgrade")
set(UPDATER_PACKAGE_CONTACT "Korvane <support@korvane.example>")
set(UPDATER_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}/../packaging")
get_filename_component(UPDATER_PACKAGE_DIR "${UPDATER_PACKAGE_DIR}" ABSOLUTE)

include("${UPDATER_PACKAGE_DIR}/Hardening.cmake")

# --- where the program looks for the simulator --------------------------------
if(UPDATER_INSTALLED_LAYOUT)
    set(UPDATER_SIMULATOR_DIR_DEFAULT
        "${CMAKE_INSTALL_FULL_DATADIR}/${UPDATER_PACKAGE_NAME}/simulator")
else()
    set(UPDATER_SIMULATOR_DIR_DEFAULT "${CMAKE_SOURCE_DIR}/tools/updater/simulator")
endif()
# A directory still at the previous default follows a change of the layout or
# of the prefix; one given by hand is kept.
if(DEFINED CACHE{UPDATER_SIMULATOR_DIR} AND DEFINED CACHE{UPDATER_SIMULATOR_DIR_AUTO}
   AND "$CACHE{UPDATER_SIMULATOR_DIR}" STREQUAL "$CACHE{UPDATER_SIMULATOR_DIR_AUTO}")
    set_property(CACHE UPDATER_SIMULATOR_DIR PROPERTY VALUE "${UPDATER_SIMULATOR_DIR_DEFAULT}")
endif()
set(UPDATER_SIMULATOR_DIR_AUTO "${UPDATER_SIMULATOR_DIR_DEFAULT}" CACHE INTERNAL
    "The default UPDATER_SIMULATOR_DIR had at the last configure")

# --- icons ----------------------------------------------------------------------
set(UPDATER_ICON_SIZES 16 32 48 64 128 256)
set(icon_svg "${UPDATER_PACKAGE_DIR}/${UPDATER_PACKAGE_NAME}.svg")
find_program(UPDATER_RSVG_CONVERT rsvg-convert DOC "Renders the SVG icon (librsvg2-bin)")
find_program(UPDATER_IMAGEMAGICK_CONVERT convert DOC "Renders the SVG icon (ImageMagick)")
set(icon_pngs "")
if(UPDATER_RSVG_CONVERT OR UPDATER_IMAGEMAGICK_CONVERT)
    foreach(size IN LISTS UPDATER_ICON_SIZES)
        set(icon_dir "${CMAKE_BINARY_DIR}/icons/${size}x${size}")
        set(png "${icon_dir}/${UPDATER_PACKAGE_NAME}.png")
        if(UPDATER_RSVG_CONVERT)
            set(render "${UPDATER_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${icon_svg}")
        else()
            # Rasterised large, then scaled: a small density gives blurry edges.
            set(render "${UPDATER_IMAGEMAGICK_CONVERT}" -background none -density 384
                "${icon_svg}" -resize ${size}x${size} "PNG32:${png}")
        endif()
        add_custom_command(OUTPUT "${png}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${icon_dir}"
            COMMAND ${render}
            DEPENDS "${icon_svg}"
            COMMENT "Rendering the ${size}x${size} icon"
            VERBATIM)
        list(APPEND icon_pngs "${png}")
        install(FILES "${png}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
    endforeach()
    add_custom_target(updater_icons ALL DEPENDS ${icon_pngs})
    if(UPDATER_RSVG_CONVERT)
        set(UPDATER_ICON_RENDERER "${UPDATER_RSVG_CONVERT}")
    else()
        set(UPDATER_ICON_RENDERER "${UPDATER_IMAGEMAGICK_CONVERT}")
    endif()
else()
    set(UPDATER_ICON_RENDERER "")
    message(WARNING "Neither rsvg-convert (librsvg2-bin) nor ImageMagick's convert was found: "
        "only the scalable icon is installed.")
endif()
install(FILES "${icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# --- desktop entry, simulator, udev rule, documentation -------------------------
# The desktop entry is named after the AppStream id, so that software centres
# match the two.
configure_file("${UPDATER_PACKAGE_DIR}/${UPDATER_APPSTREAM_ID}.desktop.in"
    "${CMAKE_BINARY_DIR}/packaging/${UPDATER_APPSTREAM_ID}.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/${UPDATER_APPSTREAM_ID}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(PROGRAMS "${CMAKE_SOURCE_DIR}/tools/updater/simulator/dfu-util_simulator.sh"
    DESTINATION "${UPDATER_PACKAGE_DATADIR}/simulator")
# udev reads rules only from lib/udev/rules.d, not from the multiarch libdir.
install(FILES "${UPDATER_PACKAGE_DIR}/70-${UPDATER_PACKAGE_NAME}.rules"
    DESTINATION "lib/udev/rules.d")
# The users' short README; the engineers' README.md stays in the source tree.
install(FILES "${UPDATER_PACKAGE_DIR}/user-readme.txt"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${UPDATER_PACKAGE_NAME}" RENAME README)
install(FILES "${UPDATER_PACKAGE_DIR}/${UPDATER_PACKAGE_NAME}.tmpfiles"
    DESTINATION "lib/tmpfiles.d" RENAME "${UPDATER_PACKAGE_NAME}.conf")
include("${UPDATER_PACKAGE_DIR}/Documentation.cmake")
include("${UPDATER_PACKAGE_DIR}/Sources.cmake")

# --- Debian package ---------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${UPDATER_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "${UPDATER_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvane Firmware Upgrade Tool")
set(CPACK_PACKAGE_DESCRIPTION
    "Installs the firmware image it carries on a Korvane unit that is attached\n"
    "by USB in its boot-loader mode, then reads the unit's flash back and\n"
    "compares it with the image. A simulator mode (-s) runs without a unit.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The package installs where the program was told its data lies.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/out/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UPDATER_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# libusb-1.0-0: the program carries a copy of it for dfu-util, and that copy needs
# what the package needs (libudev1). The Qt platform and image-format plugins
# (xcb, offscreen, jpeg) come with libqt6gui6.
set(UPDATER_EXTRA_DEPENDS "libusb-1.0-0")
find_program(UPDATER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(UPDATER_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${UPDATER_EXTRA_DEPENDS}")
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(qt ">= ${Qt6_VERSION_MAJOR}.${Qt6_VERSION_MINOR}")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libc6, libstdc++6, libgcc-s1, libqt6core6 (${qt}), libqt6gui6 (${qt}), "
        "libqt6widgets6 (${qt}), libqt6statemachine6 (${qt}), ${UPDATER_EXTRA_DEPENDS}")
    string(JOIN "" CPACK_DEBIAN_PACKAGE_DEPENDS ${CPACK_DEBIAN_PACKAGE_DEPENDS})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${UPDATER_PACKAGE_DIR}/postinst" "${UPDATER_PACKAGE_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# cpack refuses a build whose program would look for the simulator elsewhere
# than the package puts it. Written at the end of the configure run, when the
# directory's final value is known.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/UpdaterPackageCheck.cmake")
function(updater_write_package_check)
    set(packaged "${CPACK_PACKAGING_INSTALL_PREFIX}/${UPDATER_PACKAGE_DATADIR}/simulator")
    file(WRITE "${CPACK_PROJECT_CONFIG_FILE}"
        "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
        "    if(NOT \"${CPACK_PACKAGING_INSTALL_PREFIX}\" STREQUAL \"/usr\")\n"
        "        message(FATAL_ERROR \"A Debian package installs into /usr; this build's prefix is \"\n"
        "            \"${CPACK_PACKAGING_INSTALL_PREFIX}. Configure with -DCMAKE_INSTALL_PREFIX=/usr.\")\n"
        "    endif()\n"
        "    if(NOT \"${UPDATER_SIMULATOR_DIR}\" STREQUAL \"${packaged}\")\n"
        "        message(FATAL_ERROR \"This build's program looks for the simulator in \"\n"
        "            \"${UPDATER_SIMULATOR_DIR}, the package puts it in ${packaged}. \"\n"
        "            \"Configure with -DUPDATER_INSTALLED_LAYOUT=ON.\")\n"
        "    endif()\n"
        "endif()\n")
endfunction()
cmake_language(DEFER CALL updater_write_package_check)

include(CPack)
