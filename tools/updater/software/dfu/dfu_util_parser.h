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

    static const QString prefix_RE;
    static const QString extract_serial_RE;

    explicit DfuUtilParser(const QString& listing);

    QString status_as_string() const;

    Status status = no_dfu_device;
    std::vector<QString> serials;
    int number_of_devices = 0;
};
