#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Classification of the device listing that dfu-util prints for "-l".
class DfuUtilParser {
public:
    enum Status : std::int32_t {
        no_dfu_device = 0,
        one_dfu_device = 1,
        invalid_dfu_device = 2,
        multiple_dfu_devices = 3,
    };

    // One attached device: its serial, its USB path (bus-port.port..., what dfu-util's -p
    // takes) and how many interface lines it showed.
    struct Unit {
        QString serial;
        QString path;
        int lines = 0;
        bool acceptable() const;
    };

    static const QString prefix_RE;
    // Anchored at the end of the line, behind a name without quotes: a quote inside the serial,
    // or a serial="..." inside the name, makes the line carry no serial rather than another one.
    static const QString extract_serial_RE;
    static const QString extract_path_RE;

    explicit DfuUtilParser(const QString& listing);

    QString status_as_string() const;

    Status status = no_dfu_device;
    std::vector<QString> serials;
    int number_of_devices = 0;
    // Every distinct serial in listing order; empty when a matching line carries no serial.
    std::vector<Unit> units;
};
