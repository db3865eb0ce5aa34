/*
 * Classifies a device listing by counting the lines that match one vendor, product and version
 * prefix and grouping them by serial. All work happens in the constructor; afterwards the public
 * fields hold the result. The overall status checks the line count only when a single serial was
 * found, so with several units each one has to be asked through acceptable().
 */
#include "dfu/dfu_util_parser.h"

#include <QDebug>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

const QString DfuUtilParser::prefix_RE = QStringLiteral(R"(^Found DFU: \[0483:df11\] ver=2200)");
// The optional carriage return is needed because the listing is split at line feeds only, which
// leaves it at the end of Windows lines.
const QString DfuUtilParser::extract_serial_RE =
    QStringLiteral(R"re(, name="[^"]*", serial="([0-9a-fA-F]+)"\r?$)re");
const QString DfuUtilParser::extract_path_RE =
    QStringLiteral(R"re(, intf=\d+, path="([^"]*)", alt=)re");

namespace {

// The listing is polled continuously: compile each expression once. Compiling in
// the initialiser leaves the shared objects read-only for every later match.
QRegularExpression compiled(const QString& pattern) {
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

const QRegularExpression& prefix_regex() {
    static const QRegularExpression re = compiled(DfuUtilParser::prefix_RE);
    return re;
}

const QRegularExpression& serial_regex() {
    static const QRegularExpression re = compiled(DfuUtilParser::extract_serial_RE);
    return re;
}

const QRegularExpression& path_regex() {
    static const QRegularExpression re = compiled(DfuUtilParser::extract_path_RE);
    return re;
}

constexpr int lines_per_device = 4; // one per alternate setting

} // namespace

DfuUtilParser::DfuUtilParser(const QString& listing) {
    const QStringList lines = listing.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    int matching_lines = 0;
    for (const QString& line : lines) {
        if (!prefix_regex().match(line).hasMatch())
            continue;
        ++matching_lines;
        const QRegularExpressionMatch m = serial_regex().match(line);
        // One matching line without a readable serial discards the whole listing, including units
        // already collected, since its line could not be assigned to any of them.
        if (!m.hasMatch()) {
            qDebug() << line;
            status = no_dfu_device;
            units.clear();
            return;
        }
        const QString serial = m.captured(1);
        if (serials.empty() || serials.back() != serial)
            serials.push_back(serial);
        auto unit = std::find_if(units.begin(), units.end(),
                                 [&](const Unit& u) { return u.serial == serial; });
        // The path comes from the first line of a serial and is empty if that line shows none. The
        // iterator is taken from insert() because growing the vector invalidates the old one.
        if (unit == units.end())
            unit = units.insert(units.end(), {serial, path_regex().match(line).captured(1), 0});
        ++unit->lines;
    }

    number_of_devices = static_cast<int>(serials.size());
    if (serials.empty())
        status = no_dfu_device;
    else if (serials.size() == 1)
        status = matching_lines == lines_per_device ? one_dfu_device : invalid_dfu_device;
    else
        status = multiple_dfu_devices;
}

bool DfuUtilParser::Unit::acceptable() const {
    return lines == lines_per_device;
}

QString DfuUtilParser::status_as_string() const {
    static const QMap<Status, QString> names{
        {no_dfu_device, QStringLiteral("no_dfu_device")},
        {one_dfu_device, QStringLiteral("one_dfu_device")},
        {invalid_dfu_device, QStringLiteral("invalid_dfu_device")},
        {multiple_dfu_devices, QStringLiteral("multiple_dfu_devices")},
    };
    // A value outside the table yields an empty string.
    return names.value(status);
}
