#pragma once

#include "cli/output.h"
#include "device/fw_info.h"

#include <QSet>
#include <QString>

namespace Cli {

struct Options {
    QString serial; // empty: the one attached unit
    QString port;   // dfu-util's USB path of the unit; empty: any
    bool yes = false;
    // Wait for a unit attached after the start (one listed at the start counts once it has
    // been removed and attached again); after writing, wait for the unit however long it takes.
    bool wait = false;
    bool dry_run = false;
    // How long the unit may take to come back after the write before the user is asked to
    // put it into boot-loader mode again.
    int come_back_ms = 20000;
    int poll_ms = 500;
    // Limit of the write; -1 derives it from the image's size.
    int download_limit_ms = -1;
};

// Serials that do not count as a new unit until a listing no longer shows them.
using PassedOver = QSet<QString>;

// The commands; each returns the exit status. The image is the embedded one in the work
// directory, desired its information block.
int list_command(Output& out, const Device::FW_Info& desired);
int info_command(Output& out, const Device::FW_Info& desired, const QString& image_path);
// passed_over: with options.wait, the units not to take; null takes every unit listed at the
// start as passed over.
int upgrade_command(Output& out, const Options& options, const Device::FW_Info& desired,
                    const QString& image_path, PassedOver* passed_over = nullptr);
int verify_command(Output& out, const Options& options, const Device::FW_Info& desired,
                   const QString& image_path);
// Unit after unit, each waited for, until interrupted: one record each. The status is 0 when
// every unit ended done, else that of the first unit that did not.
int each_command(Output& out, const Options& options, const Device::FW_Info& desired,
                 const QString& image_path);

} // namespace Cli
