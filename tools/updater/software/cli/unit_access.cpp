#include "cli/unit_access.h"

#include "cli/interrupts.h"
#include "dfu/dfu_util_parser.h"
#include "dfu/firmware_transfer.h"
#include "dfu/scan.h"
#include "files/work_files.h"

#include <QRegularExpression>

namespace Cli {

QList<ListedUnit> units_in_listing(const QString& listing) {
    static const QRegularExpression prefix(DfuUtilParser::prefix_RE);
    static const QRegularExpression serial_field(DfuUtilParser::extract_serial_RE);
    QList<ListedUnit> units;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        if (!prefix.match(line).hasMatch())
            continue;
        const QRegularExpressionMatch match = serial_field.match(line);
        // A unit without a serial cannot be addressed on its own.
        if (!match.hasMatch())
            continue;
        const QString serial = match.captured(1);
        auto it = std::find_if(units.begin(), units.end(),
                               [&](const ListedUnit& u) { return u.serial == serial; });
        if (it == units.end())
            units.append({serial, 1});
        else
            ++it->interfaces;
    }
    return units;
}

Listing list_units() {
    DFU::RunOptions options;
    options.stop = &interrupted;
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::list, {}, options);
    Listing listing;
    listing.ok = result.status == 0;
    if (listing.ok)
        listing.units = units_in_listing(result.output);
    return listing;
}

// The window's read and product check, bound to one unit.
UnitRead read_unit(const QString& serial) {
    UnitRead read;
    const DFU::DeviceItem item{serial};
    read.otp_read = DFU::read_device_info(&item, &read.info, &interrupted, serial);
    return read;
}

int download_image(const QString& serial, const QString& image_path, int limit_ms,
                   const std::function<void(const DFU::Progress&)>& on_progress) {
    DFU::ProgressParser parser;
    const DFU::OutputCallback feed = [&](DFU::Stream stream, const QByteArray& chunk) {
        // dfu-util draws its bars on standard output.
        if (stream != DFU::Stream::output)
            return;
        for (const DFU::Progress& progress : parser.feed(chunk))
            on_progress(progress);
    };
    return DFU::download_FW(image_path, feed, limit_ms, serial).status;
}

bool read_back_matches(const QString& serial, const QString& image_path) {
    return DFU::upload_and_compare_FW_bin(
        image_path, Files::work_file(Files::uploaded_FW_fileName_bin), serial);
}

QString tool_release() {
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::version, {});
    if (result.status != 0)
        return QString();
    return result.output.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace Cli
