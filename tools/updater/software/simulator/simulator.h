#pragma once

#include <QString>

namespace simulator {

// Set from the command line; when true a script answers in place of dfu-util.
extern bool use;

// Settings for the rewrite of the command table, passed by copy.
struct Setup {
    unsigned fast_progress : 1; // the script simulates transfers quickly

    constexpr Setup(unsigned bits = 0) : fast_progress(bits & 1u) {}
};

// The simulator directory, "/" and name.
QString dfu_util_path(QString name);

// Points every entry of DFU::commands at the simulator script. Run once, before any command runs.
void setup_for_simulated_dfu_util(Setup setup);

// Asks the script to prepare the named simulated unit; 0 on success, else the run's status.
int sim_setup_prepared_config(QString config);

} // namespace simulator
