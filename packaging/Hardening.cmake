# Compiling and linking the way Debian builds its packages: dpkg-buildflags'
# flags with every hardening feature (fortify, stack protector, relro and
# bindnow, PIE), and installed programs without a .comment section. Included
# by cmake/Packaging.cmake before any target exists.
option(UPDATER_DEBIAN_BUILDFLAGS
    "Compile and link with dpkg-buildflags' flags, all hardening on (the package test sets it)"
    OFF)
set(UPDATER_HARDENING "")
if(UPDATER_DEBIAN_BUILDFLAGS)
    find_program(UPDATER_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED DOC "dpkg-dev's dpkg-buildflags")
    foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    "${UPDATER_DPKG_BUILDFLAGS}" --get ${kind}
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags_${kind} UNIX_COMMAND "${flags}")
    endforeach()
    # The build type's own -O follows on the command line and wins.
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flags_CPPFLAGS};${flags_CFLAGS}>"
                        "$<$<COMPILE_LANGUAGE:CXX>:${flags_CPPFLAGS};${flags_CXXFLAGS}>")
    add_link_options(${flags_LDFLAGS})
    string(JOIN " " UPDATER_HARDENING ${flags_CPPFLAGS} ${flags_CXXFLAGS} ${flags_LDFLAGS})
endif()

# dh_strip's section removal, for the programs installed into bin. Deferred to
# the end of the top-level directory, so it runs after the programs' own
# install rules.
find_program(UPDATER_OBJCOPY NAMES objcopy DOC "Removes the .comment section of installed programs")
function(updater_strip_comment_rule)
    if(NOT UPDATER_OBJCOPY)
        return()
    endif()
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            file(GLOB programs \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/*\")
            foreach(program IN LISTS programs)
                file(READ \"\${program}\" magic LIMIT 4 HEX)
                if(magic STREQUAL \"7f454c46\")
                    execute_process(COMMAND \"${UPDATER_OBJCOPY}\" --remove-section=.comment
                        --remove-section=.note \"\${program}\" COMMAND_ERROR_IS_FATAL ANY)
                endif()
            endforeach()
        endif()")
endfunction()
cmake_language(DEFER CALL updater_strip_comment_rule)
