# Build step of the Linux tool bundle, run with cmake -P: dfu-util 0.9 built
# from TARBALL against the system's libusb-1.0 in WORK, then OUT_DIR/dfu-util
# (finding the library in its own folder) and OUT_DIR/libusb-1.0.so.0, the
# system's library it was built against. The step fails unless the built
# program reports EXPECTED as its first line.
#   -DTARBALL= -DWORK= -DOUT_DIR= -DLIBUSB= -DEXPECTED= -DSCRIPT= -DPATCHELF=
#   -DCC= -DCFLAGS= -DLDFLAGS=
foreach(var TARBALL WORK OUT_DIR LIBUSB EXPECTED SCRIPT PATCHELF CC)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "BuildDfuUtil.cmake needs -D${var}=")
    endif()
endforeach()
file(REMOVE "${OUT_DIR}/dfu-util" "${OUT_DIR}/libusb-1.0.so.0")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "CC=${CC}" "CFLAGS=${CFLAGS}" "LDFLAGS=${LDFLAGS}"
            sh "${SCRIPT}" "${TARBALL}" "${WORK}" --disable-dependency-tracking
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dfu-util 0.9 could not be built from ${TARBALL}")
endif()
file(MAKE_DIRECTORY "${OUT_DIR}")
file(COPY_FILE "${WORK}/src/dfu-util" "${OUT_DIR}/dfu-util.new")
# RUNPATH, not RPATH, so LD_LIBRARY_PATH still wins (tests rely on it).
execute_process(COMMAND "${PATCHELF}" --set-rpath "$ORIGIN" "${OUT_DIR}/dfu-util.new"
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OUT_DIR}/dfu-util.new" -V OUTPUT_VARIABLE banner ERROR_QUIET)
string(REGEX MATCH "^[^\n]*" first_line "${banner}")
if(NOT first_line STREQUAL EXPECTED)
    message(FATAL_ERROR "The dfu-util built from ${TARBALL} reports '${first_line}', "
        "but the program expects '${EXPECTED}'.")
endif()
file(COPY_FILE "${LIBUSB}" "${OUT_DIR}/libusb-1.0.so.0")
file(RENAME "${OUT_DIR}/dfu-util.new" "${OUT_DIR}/dfu-util")
file(REMOVE_RECURSE "${WORK}")
message(STATUS "Bundled ${first_line}, built from ${TARBALL}, with ${LIBUSB}")
