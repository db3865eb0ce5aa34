#pragma once

#include <QString>

namespace DFU {

// Why a listed unit could not be read, by what the tool printed.
enum class ReadFailure {
    unknown,        // the tool names no cause
    no_access,      // this user may not open the device
    claimed,        // another program has claimed its interface
    read_protected, // the boot loader refuses every read (read-out protection)
};

ReadFailure classify_read_failure(const QString& tool_output);

} // namespace DFU

// The window's status text id for a unit that is listed but whose read failed.
QString read_failure_status_id(const QString& tool_output);
