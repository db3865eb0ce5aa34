#pragma once

#include "cli/output.h"
#include "device/fw_info.h"

#include <QString>

namespace Cli {

struct Options {
    QString serial; // empty: the one attached unit
    bool yes = false;
    bool wait = false;
    // How long the unit may take to come back after the write before the user is asked to
    // put it into boot-loader mode again.
    int come_back_ms = 20000;
    int poll_ms = 500;
};

// The commands; each returns the exit status. The image is the embedded one in the work
// directory, desired its information block.
int list_command(Output& out, const Device::FW_Info& desired);
int info_command(Output& out, const Device::FW_Info& desired, const QString& image_path);
int upgrade_command(Output& out, const Options& options, const Device::FW_Info& desired,
                    const QString& image_path);
int verify_command(Output& out, const Options& options, const Device::FW_Info& desired,
                   const QString& image_path);

} // namespace Cli
