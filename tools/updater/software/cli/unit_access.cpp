#include "cli/unit_access.h"

#include "dfu/dfu_util_parser.h"
#include "dfu/firmware_transfer.h"
#include "files/support_misc.h"
#include "files/work_files.h"

#include <QFile>
#include <QRegularExpression>

namespace Cli {

namespace {

QList<QString> for_unit(QList<QString> arguments, const QString& serial) {
    return arguments << QStringLiteral("-S") << serial;
}

QByteArray read_whole_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Device::FW_Info read_info_block(const QString& serial) {
    const QString path = Files::work_file(Files::uploaded_FW_info_fileName_bin);
    support_misc::ensure_file_is_deleted(path);
    if (DFU::run_command(DFU::CmdID::upload_FW_info, for_unit({path}, serial)).status != 0)
        return Device::FW_Info();
    return Device::make_FW_Info(path);
}

} // namespace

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
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::list, {});
    Listing listing;
    listing.ok = result.status == 0;
    if (listing.ok)
        listing.units = units_in_listing(result.output);
    return listing;
}

// The same reads and the same product check as the window's, bound to one unit.
UnitRead read_unit(const QString& serial) {
    UnitRead read;
    const QString otp_path = Files::work_file(Files::uploaded_OTP_fileName_bin);
    support_misc::ensure_file_is_deleted(otp_path);
    read.otp_read = DFU::run_command(DFU::CmdID::upload_OTP, for_unit({otp_path}, serial));
    if (read.otp_read.status != 0)
        return read;

    read.otp_bytes = read_whole_file(otp_path);
    DFU::DeviceInfo& info = read.info;
    info.OTP_info = Device::make_OTP_Info(read.otp_bytes);
    info.device_type = info.OTP_info.product_info.type;
    info.valid = true;
    info.FW_info = read_info_block(serial);

    const bool same_product = info.FW_info.product_info == info.OTP_info.product_info;
    if (!same_product && !(info.OTP_info.blank && have_service_build())) {
        info.FW_info.valid = false;
        return read;
    }
    info.FW_revision = info.FW_info.revision;
    return read;
}

int download_image(const QString& serial, const QString& image_path,
                   const std::function<void(const ProgressReading&)>& on_progress) {
    const DFU::CommandResult result =
        DFU::run_command(DFU::CmdID::download_FW, for_unit({image_path}, serial));
    // The runner hands over the output once the tool has ended; fed as it arrives, the same
    // parser gives the live reading.
    ProgressParser parser;
    for (const ProgressReading& reading : parser.feed(result.output))
        on_progress(reading);
    return result.status;
}

bool read_back_matches(const QString& serial, const QString& image_path) {
    const int size = DFU::size_of_binary_file(image_path);
    if (size < 1)
        return false;
    const QString readback = Files::work_file(Files::uploaded_FW_fileName_bin);
    support_misc::ensure_file_is_deleted(readback);
    const QList<QString> arguments{QStringLiteral("-s"), QStringLiteral("0x08000000:%1").arg(size),
                                   QStringLiteral("-U"), readback};
    if (DFU::run_command(DFU::CmdID::upload_FW, for_unit(arguments, serial)).status != 0)
        return false;
    return DFU::compare_FW_bin_files(image_path, readback);
}

QString tool_release() {
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::version, {});
    if (result.status != 0)
        return QString();
    return result.output.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace Cli
