/*
 * Writes a firmware image to a unit, reads flash back into a file and compares the two byte by
 * byte. Verification takes its length from the reference file, so the read-back is exactly as long
 * as the image. Transfers go through run_command and block until the tool has ended, with a time
 * limit that grows out of the byte count unless the caller of a download names one.
 */
#include "dfu/firmware_transfer.h"

#include "dfu/command.h"
#include "files/support_misc.h"

#include <QFile>
#include <QFileInfo>

namespace DFU {

CommandResult download_FW(const QString& image_path, const OutputCallback& on_output, int limit_ms,
                          const QString& serial) {
    RunOptions options;
    options.serial = serial;
    // Any non-negative value is taken literally, 0 included; only a negative one selects the limit
    // derived from the size.
    options.limit_ms =
        limit_ms >= 0 ? limit_ms : transfer_limit_ms(QFileInfo(image_path).size(), true);
    options.on_output = on_output;
    return run_command(CmdID::download_FW, {image_path}, options);
}

// The message also counts when the run was ended at its limit after printing it, so a status of -1
// alone does not mean an incomplete write.
bool download_complete(const CommandResult& result) {
    return result.status == 0 ||
           result.output.contains(QLatin1String("File downloaded successfully"));
}

int download_FW_to_device(const QString& image_path, const OutputCallback& on_output) {
    return download_FW(image_path, on_output).status;
}

int upload_FW_from_device(const QString& target_path, int byte_count, const QString& serial) {
    // An old copy must never be taken for the new one.
    support_misc::ensure_file_is_deleted(target_path);
    // The number after the colon bounds the read: a byte_count of 52224 gives "0x08000000:52224".
    const QList<QString> arguments{QStringLiteral("-s"),
                                   QStringLiteral("0x08000000:%1").arg(byte_count),
                                   QStringLiteral("-U"), target_path};
    RunOptions options;
    options.limit_ms = transfer_limit_ms(byte_count, false);
    options.serial = serial;
    return run_command(CmdID::upload_FW, arguments, options).status;
}

int size_of_binary_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(file.size());
}

bool compare_FW_bin_files(const QString& first_path, const QString& second_path) {
    const int first_size = size_of_binary_file(first_path);
    // Rejects an unreadable file (-1) and an empty one (0), so two empty files never count as
    // equal.
    if (first_size < 1)
        return false;
    if (size_of_binary_file(second_path) != first_size)
        return false;
    QFile first(first_path);
    QFile second(second_path);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    // In chunks, so that memory does not grow with the image.
    constexpr qint64 chunk_size = qint64(64) * 1024;
    for (;;) {
        const QByteArray a = first.read(chunk_size);
        const QByteArray b = second.read(chunk_size);
        if (a != b)
            return false;
        // Both chunks are empty here. A 100000-byte pair compares 65536 bytes, then 34464, then
        // arrives here; atEnd() tells a real end from a read error, which also returns nothing.
        if (a.isEmpty())
            return first.atEnd() && second.atEnd();
    }
}

// False covers every failure alike: unusable reference, failed read-back or differing bytes. The
// read-back file stays on disk afterwards.
bool upload_and_compare_FW_bin(const QString& reference_path, const QString& readback_path,
                               const QString& serial) {
    const int size = size_of_binary_file(reference_path);
    if (size < 1)
        return false;
    if (upload_FW_from_device(readback_path, size, serial) != 0)
        return false;
    return compare_FW_bin_files(reference_path, readback_path);
}

} // namespace DFU
