#include "dfu/read_failure.h"

#include <QLatin1String>

namespace {

bool says_any(const QString& output, std::initializer_list<QLatin1String> phrases) {
    for (const QLatin1String phrase : phrases) {
        if (output.contains(phrase, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

namespace DFU {

ReadFailure classify_read_failure(const QString& tool_output) {
    // libusb refused to open the device: the user lacks the udev rule's access (on Windows,
    // the WinUSB driver), or on Windows another program has it open.
    if (says_any(tool_output,
                 {QLatin1String("Cannot open DFU device"), QLatin1String("LIBUSB_ERROR_ACCESS")}))
        return ReadFailure::no_access;
    // Opened, but another program (a desktop daemon probing DFU devices, a second upgrader)
    // holds the interface.
    if (says_any(tool_output,
                 {QLatin1String("Cannot claim interface"), QLatin1String("LIBUSB_ERROR_BUSY")}))
        return ReadFailure::claimed;
    // An STM32 with read-out protection stalls every upload request (LIBUSB_ERROR_PIPE, -9)
    // or reports errVENDOR.
    if (says_any(tool_output,
                 {QLatin1String("dfuse_upload: libusb_control_msg returned -9"),
                  QLatin1String("LIBUSB_ERROR_PIPE"), QLatin1String("errVENDOR"),
                  QLatin1String("status(11)"), QLatin1String("vendor specific error")}))
        return ReadFailure::read_protected;
    return ReadFailure::unknown;
}

} // namespace DFU

QString read_failure_status_id(const QString& tool_output) {
    switch (DFU::classify_read_failure(tool_output)) {
    case DFU::ReadFailure::no_access:
        return QStringLiteral("status_devNoAccess");
    case DFU::ReadFailure::read_protected:
        return QStringLiteral("status_devReadProtected");
    case DFU::ReadFailure::claimed:
        return QStringLiteral("status_devClaimed");
    case DFU::ReadFailure::unknown:
        break;
    }
    return QStringLiteral("status_devUnreadable");
}
