#include "app/read_failure.h"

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

QString read_failure_status_id(const QString& tool_output) {
    // Another program holds the interface: a desktop daemon probing DFU devices at plug-in.
    if (says_any(tool_output, {QLatin1String("Cannot claim interface")}))
        return QStringLiteral("status_devClaimed");
    // libusb refused to open the device: the user lacks the udev rule's access (on Windows,
    // the WinUSB driver), or on Windows another program has it open.
    if (says_any(tool_output,
                 {QLatin1String("Cannot open DFU device"), QLatin1String("LIBUSB_ERROR_ACCESS")}))
        return QStringLiteral("status_devNoAccess");
    // An STM32 with read-out protection stalls every upload request (LIBUSB_ERROR_PIPE, -9)
    // or reports errVENDOR.
    if (says_any(tool_output,
                 {QLatin1String("dfuse_upload: libusb_control_msg returned -9"),
                  QLatin1String("LIBUSB_ERROR_PIPE"), QLatin1String("errVENDOR"),
                  QLatin1String("status(11)"), QLatin1String("vendor specific error")}))
        return QStringLiteral("status_devReadProtected");
    return QStringLiteral("status_devUnreadable");
}
