#pragma once

#include "cli/progress.h"
#include "dfu/command.h"
#include "dfu/device_info.h"

#include <QByteArray>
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
    QByteArray otp_bytes; // the record as read, for the identity check before a write
};

// Every dfu-util run of the CLI goes through these functions; each run on a unit carries
// "-S", serial, so that with several units attached only the chosen one is touched.
Listing list_units();
UnitRead read_unit(const QString& serial);
// on_progress receives dfu-util's own progress readings of the write.
int download_image(const QString& serial, const QString& image_path,
                   const std::function<void(const ProgressReading&)>& on_progress);
bool read_back_matches(const QString& serial, const QString& image_path);
// The first line of the tool's version banner, empty when it did not run.
QString tool_release();

} // namespace Cli
