/*
 * Readies the tool in a fixed order: choose simulator or work directory, extract the files, mark
 * the tool executable, run its self-test. The choice comes from simulator::use, which must be set
 * beforehand.
 */
#include "simulator/tool_setup.h"

#include "dfu/command.h"
#include "dfu/dfu_util.h"
#include "files/support_misc.h"
#include "files/work_files.h"
#include "simulator/simulator.h"

#include <QDebug>

bool prepare_dfu_util() {
    if (simulator::use) {
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
    } else {
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";
    }
    if (simulator::use) {
        simulator::setup_for_simulated_dfu_util(simulator::Setup{0});
    } else {
        DFU::Command::path = Files::external_dir.path();
    }
    qInfo() << "Compiled for platform (OS):" << support_misc::compiled_for_platform()
            << "with 'DEBUG'" << (support_misc::compiled_w_DEBUG ? "defined" : "not defined");

    const bool extracted =
        Files::extract_resources({Files::ID::desired_FW_dfu, Files::ID::desired_FW_bin,
                                  Files::ID::dfu_util_executable, Files::ID::libusb_dylib},
                                 true);
    // Must follow the extraction, which puts the file there, and precede the self-test, which runs
    // it.
    support_misc::mark_file_executable(DFU::dfu_util::full_path());
    const bool tool_ok = DFU::dfu_util::execution_test();
    // The self-test has run even when extraction failed; either failure gives false.
    return extracted && tool_ok;
}
