# updater_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [ENVIRONMENT <VAR=value...>] [DEFINITIONS <defs...>] [TIMEOUT <s>])
# Builds one Qt Test executable and registers it with CTest, headless. A test without
# LABELS is the suite of a single subsystem and gets the label "unit".
function(updater_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;DEFINITIONS" ${ARGN})
    if(NOT UPDATER_BUILD_TESTS)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test updater_test_support ${T_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
        "${PROJECT_SOURCE_DIR}/tools/updater/tests")
    if(T_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    # Unit locks of its own: tests that run at once use the same simulated serials.
    set(env "QT_QPA_PLATFORM=offscreen"
        "KORVANE_UPGRADE_LOCK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.locks")
    if(UPDATER_SANITIZE STREQUAL "thread")
        # QProcess starts children with vfork; TSan must not stop at the fork.
        list(APPEND env "TSAN_OPTIONS=die_after_fork=0 suppressions=${PROJECT_SOURCE_DIR}/tools/updater/tests/sanitizers/tsan.supp")
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env};${T_ENVIRONMENT}"
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT})
endfunction()
