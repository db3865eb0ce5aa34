#pragma once

#include "dfu/device_info.h"
#include "dfu/dfu_progress.h"

#include <QList>
#include <QString>

#include <functional>

namespace Cli {

// One unit of a listing: its serial and how many DFU interface lines it showed.
struct ListedUnit {
    QString serial;
    int interfaces = 0;
    bool acceptable() const { return interfaces == 4; }
};

struct Listing {
    bool ok = false; // the tool ran and succeeded
    QList<ListedUnit> units;
};

// The "Found DFU" lines of 0483:df11 release 2200 grouped by serial, in listing order.
QList<ListedUnit> units_in_listing(const QString& listing);

// What the CLI read from one unit.
struct UnitRead {
    DFU::CommandResult otp_read; // status not 0: the unit could not be read
    DFU::DeviceInfo info;
};

// The CLI's dfu-util runs. Each run on a unit carries "-S", serial, so that with several units
// attached only the chosen one is touched. A listing or a read ends early once an interrupt
// has arrived, so the caller must look at interrupted() before trusting it; the write and the
// read-back never do.
Listing list_units();
UnitRead read_unit(const QString& serial);
// on_progress receives dfu-util's own progress readings while it writes. limit_ms -1 takes the
// limit derived from the image's size.
int download_image(const QString& serial, const QString& image_path, int limit_ms,
                   const std::function<void(const DFU::Progress&)>& on_progress);
bool read_back_matches(const QString& serial, const QString& image_path);
// The first line of the tool's version banner, empty when it did not run.
QString tool_release();

} // namespace Cli
