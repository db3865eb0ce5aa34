#pragma once

#include <QList>
#include <QString>

namespace Cli {

// One reading of dfu-util's own progress bar: its step ("Erase", "Download", "Upload") and
// the percentage it shows.
struct ProgressReading {
    QString step;
    int percent = 0;
    bool operator==(const ProgressReading& other) const {
        return step == other.step && percent == other.percent;
    }
};

// Reads dfu-util's progress bars ("Download\t[====     ]  40%   104448 bytes", redrawn after
// each carriage return) from its output, in chunks of any size as they arrive. Each call
// returns the readings that are new since the last one.
class ProgressParser {
public:
    QList<ProgressReading> feed(const QString& chunk);

private:
    QString pending_;
    ProgressReading last_{QString(), -1};
};

} // namespace Cli
