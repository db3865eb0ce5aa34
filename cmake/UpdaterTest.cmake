# updater_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [ENVIRONMENT <VAR=value...>] [DEFINITIONS <defs...>] [TIMEOUT <s>])
# Builds one Qt Test executable and registers it with CTest, headless. A test without
# LABELS is the suite of a single subsystem and gets the label "unit". A test that lists
# ${UPDATER_TOOL_DOUBLE} among its SOURCES links the tool double's one library instead.
# updater_tests_<label> builds the tests of one label, so that a build for some labels only
# (the ThreadSanitizer run) compiles no others.
function(updater_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;DEFINITIONS" ${ARGN})
    if(NOT UPDATER_BUILD_TESTS)
        return()
    endif()
    if(UPDATER_TOOL_DOUBLE IN_LIST T_SOURCES)
        list(REMOVE_ITEM T_SOURCES "${UPDATER_TOOL_DOUBLE}")
        list(APPEND T_LIBS updater_tool_double)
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
    foreach(label IN LISTS T_LABELS)
        if(NOT TARGET updater_tests_${label})
            add_custom_target(updater_tests_${label})
        endif()
        add_dependencies(updater_tests_${label} ${name})
    endforeach()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env};${T_ENVIRONMENT}"
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT})
endfunction()
