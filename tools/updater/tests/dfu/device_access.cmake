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

# The same reads in a service build: the dfu and files sources compiled again with the
# switch on, without the usage requirements that fix it to the configured value.
if(UPDATER_BUILD_TESTS AND NOT UPDATER_SERVICE_BUILD)
    set(sw "${PROJECT_SOURCE_DIR}/tools/updater/software")
    get_property(device_sources GLOBAL PROPERTY UPDATER_device_SOURCES)
    updater_add_test(test_dfu_device_info_service
        SOURCES test_device_info.cpp ${UPDATER_TOOL_DOUBLE}
                ${sw}/dfu/command.cpp ${sw}/dfu/device_info.cpp
                ${sw}/files/support_misc.cpp ${sw}/files/work_files.cpp
                ${sw}/files/work_dir_owner.cpp ${sw}/files/stale_work_dirs.cpp
                ${device_sources}
        LIBS Qt6::Core
        DEFINITIONS EXPECT_SERVICE_BUILD=1 UPDATER_SERVICE_BUILD=1)
    target_include_directories(test_dfu_device_info_service PRIVATE "${sw}")
endif()
