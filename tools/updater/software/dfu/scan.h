#pragma once

#include "dfu/command.h"

#include <QString>

#include <vector>

namespace DFU {

struct DeviceItem {
    QString serial;
};

struct ScanResult {
    int status = 1; // 0: exactly one acceptable device
    std::vector<DeviceItem> devices;
    QString error_output; // what the listing printed on its error output
};

ScanResult scan_for_devices(const QString& listing);

// Runs the tool's listing and classifies it; a stopped listing finds nothing.
ScanResult make_scan(const StopCheck& stop = {});

} // namespace DFU
