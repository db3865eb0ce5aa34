updater_add_test(test_dfu_runner
    SOURCES test_runner.cpp
    LIBS updater_core)

updater_add_test(test_dfu_runner_self_test
    SOURCES test_self_test.cpp
    LIBS updater_core)
