#pragma once

#include "app/globals.h"
#include "app/startup.h"
#include "gui/main_window.h"
#include "simulator/simulator.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

// The main of a whole-program test: the program started as "korvane-upgrade -s" against a
// simulator of its own whose transfers take no time, then the test object's slots run in its event
// loop. prepare() runs before the loop starts the worker, while the worker's pauses and the command
// table may still change.
template <typename Test, typename Prepare>
int whole_program_main(int argc, char** argv, Prepare prepare) {
    QTemporaryDir state;
    qputenv("DFU_SIMULATOR_STATE_DIR", state.path().toLocal8Bit());
    qputenv("DFU_SIMULATOR_FIRMWARE", EMBEDDED_FIRMWARE);
    // Simulated transfers that take no time, with the program's command lines as they are.
    qputenv("DFU_SIMULATOR_FAST_PROGRESS", "1");

    // The program's own options; the test runner's stay for QTest.
    int app_argc = 2;
    char app_name[] = "korvane-upgrade";
    char sim_option[] = "-s";
    char* app_argv[] = {app_name, sim_option, nullptr};
    QApplication app(app_argc, app_argv);
    GUI_init();
    if (!simulator::use) {
        return 1;
    }
    prepare();
    simulator::sim_setup_prepared_config("no_device");

    Test test;
    const int result = QTest::qExec(&test, argc, argv);
    mainWindow->close();
    return GUI_cleanup(result);
}
