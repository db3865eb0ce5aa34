/*
 * Reduces each dfu-util run to a small result: what is attached, what a unit holds, how a write or
 * a read-back went. Listings and reads pass interrupted() as their stop hook, so they can be cut
 * short; the write passes a hook that always declines, and the read-back passes none.
 */
#include "cli/unit_access.h"

#include "cli/interrupts.h"
#include "dfu/firmware_transfer.h"
#include "files/work_files.h"

#include <QFileInfo>

namespace Cli {

// Joins both streams, so the cause is found whichever one the tool printed it on.
DFU::ReadFailure UnitRead::failure() const {
    return DFU::classify_read_failure(otp_read.output + otp_read.error_output);
}

Listing list_units() {
    DFU::RunOptions options;
    options.stop = &interrupted;
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::list, {}, options);
    Listing listing;
    listing.ok = result.status == 0;
    listing.error_output = result.error_output;
    // After a failed run units stays empty, so ok must be checked before an empty list is taken to
    // mean that nothing is attached.
    if (listing.ok) {
        for (const ListedUnit& unit : DfuUtilParser(result.output).units)
            listing.units.append(unit);
    }
    return listing;
}

// The window's read and product check, bound to one unit.
UnitRead read_unit(const QString& serial) {
    UnitRead read;
    const DFU::DeviceItem item{serial};
    read.otp_read = DFU::read_device_info(&item, &read.info, &interrupted, serial);
    return read;
}

Download download_image(const QString& serial, const QString& image_path, int limit_ms,
                        const std::function<void(const QByteArray&)>& on_output,
                        const std::function<void(const DFU::Progress&)>& on_progress,
                        const std::function<void()>& on_poll) {
    DFU::ProgressParser parser;
    Download download;
    DFU::RunOptions options;
    options.serial = serial;
    // A limit of 0 is used as given; only a negative one is derived from the file size.
    options.limit_ms =
        limit_ms >= 0 ? limit_ms : DFU::transfer_limit_ms(QFileInfo(image_path).size(), true);
    options.on_output = [&](DFU::Stream stream, const QByteArray& chunk) {
        // dfu-util draws its bars on standard output.
        if (stream != DFU::Stream::output)
            return;
        on_output(chunk);
        for (const DFU::Progress& progress : parser.feed(chunk))
            on_progress(progress);
    };
    // Only a hook: a write is never stopped from outside.
    options.stop = [&] {
        on_poll();
        return false;
    };
    const DFU::CommandResult result =
        DFU::run_command(DFU::CmdID::download_FW, {image_path}, options);
    download.status = result.status;
    download.complete = DFU::download_complete(result);
    return download;
}

ReadBack read_back(const QString& serial, const QString& image_path) {
    const QString copy = Files::work_file(Files::uploaded_FW_fileName_bin);
    const int size = DFU::size_of_binary_file(image_path);
    // The size is that of the local image, so only as many bytes are read back as there are to
    // compare. A size below 1 ends as failed before the unit is touched.
    if (size < 1 || DFU::upload_FW_from_device(copy, size, serial) != 0)
        return ReadBack::failed;
    return DFU::compare_FW_bin_files(image_path, copy) ? ReadBack::matches : ReadBack::differs;
}

QString tool_release() {
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::version, {});
    if (result.status != 0)
        return QString();
    // trimmed() also removes a carriage return left in front of the line feed.
    return result.output.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace Cli
