# What a Debian package documents: the changelog, the copyright file with the
# licences of everything the program carries, the man pages and the AppStream
# metainfo. Included by cmake/Packaging.cmake.
set(UPDATER_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/${UPDATER_PACKAGE_NAME}")
set(doc_gen "${CMAKE_BINARY_DIR}/packaging")
find_program(UPDATER_GZIP gzip REQUIRED)
find_program(UPDATER_DATE date REQUIRED)

# --- CHANGELOG.md: the Debian changelog and the AppStream releases ----------------
set(changelog_md "${CMAKE_SOURCE_DIR}/CHANGELOG.md")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog_md}")
file(STRINGS "${changelog_md}" changelog_lines ENCODING UTF-8)

function(updater_xml_escape text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "`" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(debian_changelog "")
set(appstream_releases "")
set(release "")
set(item "")
set(top_release "")
# A trailing heading closes the last release.
foreach(line IN LISTS changelog_lines ITEMS "## end")
    if(line MATCHES "^## " OR line MATCHES "^- ")
        if(NOT item STREQUAL "")
            updater_xml_escape("${item}" xml_item)
            string(APPEND appstream_releases "          <li>${xml_item}</li>\n")
            set(item "")
        endif()
    endif()
    if(line MATCHES "^## ")
        if(release)
            execute_process(COMMAND "${UPDATER_DATE}" -u -R -d "${release_date} 00:00:00 UTC"
                OUTPUT_VARIABLE rfc_date OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
            string(APPEND debian_changelog
                "\n -- ${UPDATER_PACKAGE_CONTACT}  ${rfc_date}\n")
            string(APPEND appstream_releases "        </ul>\n      </description>\n    </release>\n")
            set(release "")
        endif()
        if(line STREQUAL "## end")
            break()
        endif()
        if(NOT line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
            message(FATAL_ERROR "${changelog_md}: a release heading reads '## VERSION - YYYY-MM-DD', "
                "not '${line}'")
        endif()
        set(release "${CMAKE_MATCH_1}")
        set(release_date "${CMAKE_MATCH_2}")
        if(NOT top_release)
            set(top_release "${release}")
            set(top_release_date "${release_date}")
        endif()
        if(NOT debian_changelog STREQUAL "")
            string(APPEND debian_changelog "\n")
        endif()
        string(APPEND debian_changelog
            "${UPDATER_PACKAGE_NAME} (${release}) unstable; urgency=medium\n\n")
        string(APPEND appstream_releases
            "    <release version=\"${release}\" date=\"${release_date}\">\n"
            "      <description>\n        <ul>\n")
    elseif(release AND line MATCHES "^- (.*)$")
        string(APPEND debian_changelog "  * ${CMAKE_MATCH_1}\n")
        set(item "${CMAKE_MATCH_1}")
    elseif(release AND line MATCHES "^  +(.*)$")
        string(APPEND debian_changelog "    ${CMAKE_MATCH_1}\n")
        string(APPEND item " ${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT top_release STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog_md} begins with release '${top_release}', the project is "
        "${PROJECT_VERSION}: add a heading '## ${PROJECT_VERSION} - YYYY-MM-DD' with its changes.")
endif()
# Man pages carry the release's date, not the build's.
execute_process(COMMAND "${UPDATER_DATE}" -u -d "${top_release_date} 00:00:00 UTC" +%s
    OUTPUT_VARIABLE UPDATER_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" UPDATER_APPSTREAM_RELEASES "${appstream_releases}")
file(CONFIGURE OUTPUT "${doc_gen}/changelog" CONTENT "${debian_changelog}" @ONLY)

# gzip -n: no name or time stamp, so the same text gives the same file.
add_custom_command(OUTPUT "${doc_gen}/changelog.gz"
    COMMAND "${UPDATER_GZIP}" -9nf -k "${doc_gen}/changelog"
    DEPENDS "${doc_gen}/changelog"
    COMMENT "Compressing the changelog" VERBATIM)
set(doc_outputs "${doc_gen}/changelog.gz")
install(FILES "${doc_gen}/changelog.gz" DESTINATION "${UPDATER_DOC_DIR}")

# --- copyright --------------------------------------------------------------------
function(updater_read_licence path out)
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${path} is missing: the copyright file takes licence texts from the "
            "machine's Debian packages (base-files, fonts-inter, libusb-1.0-0).")
    endif()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(READ "${path}" text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The bundled libusb is the system's: its Debian package names the source and
# its copyright holders.
execute_process(COMMAND dpkg-query -W -f "\${source:Package}\n\${source:Version}\n\${source:Upstream-Version}\n"
    libusb-1.0-0 OUTPUT_VARIABLE libusb_source RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-query knows no libusb-1.0-0: install it (the program carries its library).")
endif()
string(REPLACE "\n" ";" libusb_source "${libusb_source}")
list(GET libusb_source 0 UPDATER_LIBUSB_SOURCE_PACKAGE)
list(GET libusb_source 1 UPDATER_LIBUSB_SOURCE_DEBIAN_VERSION)
list(GET libusb_source 2 UPDATER_LIBUSB_SOURCE_VERSION)
updater_read_licence(/usr/share/doc/libusb-1.0-0/copyright libusb_copyright)
if(NOT libusb_copyright MATCHES "\nCopyright:\n(( +[^\n]+\n)+)")
    message(FATAL_ERROR "/usr/share/doc/libusb-1.0-0/copyright names no copyright holders")
endif()
string(REGEX REPLACE " *Copyright \\([Cc]\\) *" " " UPDATER_LIBUSB_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n$" "" UPDATER_LIBUSB_COPYRIGHT "${UPDATER_LIBUSB_COPYRIGHT}")
execute_process(COMMAND dpkg-query -W -f "\${Version}" fonts-inter
    OUTPUT_VARIABLE UPDATER_INTER_VERSION ERROR_QUIET)

# Debian keeps the GPL and LGPL texts in base-files and wants them referred
# to, not copied; the OFL text comes from fonts-inter's copyright file.
foreach(text GPL-2 LGPL-2.1)
    if(NOT EXISTS "/usr/share/common-licenses/${text}")
        message(FATAL_ERROR "/usr/share/common-licenses/${text} is missing (base-files).")
    endif()
endforeach()
updater_read_licence(/usr/share/doc/fonts-inter/copyright inter_copyright)
if(NOT inter_copyright MATCHES "\nLicense: OFL-1.1\n(( [^\n]*\n)+)")
    message(FATAL_ERROR "/usr/share/doc/fonts-inter/copyright holds no OFL-1.1 text")
endif()
string(REGEX REPLACE "\n$" "" ofl "${CMAKE_MATCH_1}")

file(READ "${UPDATER_PACKAGE_DIR}/copyright.in" copyright_in)
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${UPDATER_PACKAGE_DIR}/copyright.in")
string(CONFIGURE "${copyright_in}" copyright @ONLY)
string(APPEND copyright
    "License: GPL-2+\n"
    " This program is free software; you can redistribute it and/or modify it\n"
    " under the terms of the GNU General Public License as published by the Free\n"
    " Software Foundation; either version 2 of the License, or (at your option)\n"
    " any later version.\n"
    " .\n"
    " On Debian systems, the complete text of the GNU General Public License\n"
    " version 2 can be found in /usr/share/common-licenses/GPL-2.\n\n"
    "License: LGPL-2.1+\n"
    " This library is free software; you can redistribute it and/or modify it\n"
    " under the terms of the GNU Lesser General Public License as published by\n"
    " the Free Software Foundation; either version 2.1 of the License, or (at\n"
    " your option) any later version.\n"
    " .\n"
    " On Debian systems, the complete text of the GNU Lesser General Public\n"
    " License version 2.1 can be found in /usr/share/common-licenses/LGPL-2.1.\n\n"
    "License: OFL-1.1\n${ofl}\n")
file(WRITE "${doc_gen}/copyright" "${copyright}")
install(FILES "${doc_gen}/copyright" DESTINATION "${UPDATER_DOC_DIR}")

# --- man pages ----------------------------------------------------------------------
find_program(UPDATER_SCDOC scdoc DOC "Builds the man pages from their scdoc sources")
if(NOT UPDATER_SCDOC AND UPDATER_INSTALLED_LAYOUT)
    message(FATAL_ERROR "scdoc is missing: the installed layout ships man pages built from "
        "docs/*.scd. Install Debian's scdoc package.")
endif()
set(UPDATER_MAN_PAGES "")

# docs/NAME.SECTION.scd becomes NAME.SECTION.gz in the man folder of SECTION.
function(updater_add_man_page source)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    get_filename_component(page "${source}" NAME_WLE)
    if(NOT page MATCHES "\\.([1-9])$")
        message(FATAL_ERROR "${source}: a man page source is named NAME.SECTION.scd")
    endif()
    set(section "${CMAKE_MATCH_1}")
    if(NOT UPDATER_SCDOC)
        return()
    endif()
    set(out "${CMAKE_BINARY_DIR}/man/${page}.gz")
    add_custom_command(OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${UPDATER_RELEASE_EPOCH}
                sh -c "\"$1\" < \"$2\" | \"$3\" -9n > \"$4\"" sh
                "${UPDATER_SCDOC}" "${source}" "${UPDATER_GZIP}" "${out}"
        DEPENDS "${source}"
        COMMENT "Building the man page ${page}" VERBATIM)
    install(FILES "${out}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
    set_property(GLOBAL APPEND PROPERTY UPDATER_MAN_PAGE_OUTPUTS "${out}")
    set_property(GLOBAL APPEND PROPERTY UPDATER_MAN_PAGES "${page}")
endfunction()

updater_add_man_page(docs/korvane-upgrade.1.scd)

install(FILES "${UPDATER_PACKAGE_DIR}/${UPDATER_PACKAGE_NAME}.lintian-overrides"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME "${UPDATER_PACKAGE_NAME}")

# --- AppStream metainfo ---------------------------------------------------------------
configure_file("${UPDATER_PACKAGE_DIR}/${UPDATER_APPSTREAM_ID}.metainfo.xml.in"
    "${doc_gen}/${UPDATER_APPSTREAM_ID}.metainfo.xml" @ONLY)
install(FILES "${doc_gen}/${UPDATER_APPSTREAM_ID}.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Built at the end of the configure run, so that a man page added later counts.
function(updater_documentation_target)
    get_property(man GLOBAL PROPERTY UPDATER_MAN_PAGE_OUTPUTS)
    add_custom_target(updater_documentation ALL DEPENDS ${doc_outputs} ${man})
endfunction()
cmake_language(DEFER CALL updater_documentation_target)
