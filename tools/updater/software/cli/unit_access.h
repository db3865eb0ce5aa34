#pragma once

#include "dfu/device_info.h"
#include "dfu/dfu_progress.h"
#include "dfu/dfu_util_parser.h"
#include "dfu/read_failure.h"

#include <QList>
#include <QString>

#include <functional>

namespace Cli {

using ListedUnit = DfuUtilParser::Unit;

struct Listing {
    bool ok = false; // the tool ran and succeeded
    QList<ListedUnit> units;
    QString error_output; // names a unit the tool may not open
};

// What the CLI read from one unit.
struct UnitRead {
    DFU::CommandResult otp_read; // status not 0: the unit could not be read
    DFU::DeviceInfo info;
    DFU::ReadFailure failure() const;
};

struct Download {
    int status = 0;
    // dfu-util reported the whole image written ("File downloaded successfully"), whatever
    // came after: the boot loader often drops the leave request and the tool then exits 74.
    bool complete = false;
};

enum class ReadBack { matches, differs, failed };

// The CLI's dfu-util runs. Each run on a unit carries "-S", serial, so that with several units
// attached only the chosen one is touched. A listing or a read ends early once an interrupt
// has arrived, so the caller must look at interrupted() before trusting it; the write and the
// read-back never do.
Listing list_units();
UnitRead read_unit(const QString& serial);
// on_output receives what dfu-util prints on standard output while it writes, on_progress its
// own progress readings in it; on_poll is called about every 50 ms while it runs. limit_ms -1
// takes the limit derived from the image's size.
Download download_image(const QString& serial, const QString& image_path, int limit_ms,
                        const std::function<void(const QByteArray&)>& on_output,
                        const std::function<void(const DFU::Progress&)>& on_progress,
                        const std::function<void()>& on_poll);
ReadBack read_back(const QString& serial, const QString& image_path);
// The first line of the tool's version banner, empty when it did not run.
QString tool_release();

} // namespace Cli
