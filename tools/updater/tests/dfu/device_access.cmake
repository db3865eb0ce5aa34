set(dfu_test_libs updater_core)

updater_add_test(test_dfu_parser
    SOURCES test_dfu_util_parser.cpp ${UPDATER_TOOL_DOUBLE}
    LIBS ${dfu_test_libs})

updater_add_test(test_dfu_device_info
    SOURCES test_device_info.cpp ${UPDATER_TOOL_DOUBLE}
    LIBS ${dfu_test_libs}
    DEFINITIONS EXPECT_SERVICE_BUILD=$<BOOL:${UPDATER_SERVICE_BUILD}>)

updater_add_test(test_dfu_firmware_transfer
    SOURCES test_firmware_transfer.cpp ${UPDATER_TOOL_DOUBLE}
    LIBS ${dfu_test_libs})

# The same reads in a service build: the core as it is, with only its service switch
# compiled the other way (an object file is linked before the archive's own).
if(UPDATER_BUILD_TESTS AND NOT UPDATER_SERVICE_BUILD)
    add_library(test_dfu_service_switch OBJECT
        "${PROJECT_SOURCE_DIR}/tools/updater/software/files/service_build.cpp")
    target_include_directories(test_dfu_service_switch PRIVATE
        "${PROJECT_SOURCE_DIR}/tools/updater/software")
    target_compile_definitions(test_dfu_service_switch PRIVATE UPDATER_SERVICE_BUILD=1)
    updater_add_test(test_dfu_device_info_service
        SOURCES test_device_info.cpp ${UPDATER_TOOL_DOUBLE}
                $<TARGET_OBJECTS:test_dfu_service_switch>
        LIBS ${dfu_test_libs}
        DEFINITIONS EXPECT_SERVICE_BUILD=1)
endif()
