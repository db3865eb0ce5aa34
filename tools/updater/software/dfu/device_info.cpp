/*
 * Reads a connected unit's identity by running the tool twice, first for the OTP record and then
 * for the firmware information block, each into a work file that is then parsed. The two product
 * records are cross-checked, and the outcome is spread over two valid flags: the one in DeviceInfo
 * follows the OTP read, the one in its FW_info also depends on the match. The block of the desired
 * firmware goes through the same parser, but from a local file and without running the tool.
 */
#include "dfu/device_info.h"

#include "files/support_misc.h"
#include "files/work_files.h"

namespace DFU {

DeviceInfo::operator QString() const {
    QString text = QStringLiteral("DeviceInfo:\n");
    if (!valid)
        return text + QStringLiteral("Invalid");
    text += QStringLiteral("\tDevice type:\t") + QString::number(static_cast<int>(device_type)) +
            QLatin1Char('\n');
    text += QStringLiteral("\tFW_revision:\t") + FW_revision + QLatin1Char('\n');
    return text;
}

QDebug operator<<(QDebug dbg, const DeviceInfo& info) {
    // The saver restores the stream's quoting on return, so noquote() does not leak into what the
    // caller prints next.
    QDebugStateSaver saver(dbg);
    dbg.noquote() << QString(info);
    return dbg;
}

CommandResult read_device_info(const DeviceItem* device, DeviceInfo* info, const StopCheck& stop) {
    const QString otp_path = Files::work_file(Files::uploaded_OTP_fileName_bin);
    // Clearing the old file first keeps a record from an earlier unit from being parsed as this
    // one's.
    support_misc::ensure_file_is_deleted(otp_path);
    RunOptions options;
    options.stop = stop;
    CommandResult result = run_command(CmdID::upload_OTP, {otp_path}, options);
    if (result.status != 0)
        return result;

    info->OTP_info = Device::make_OTP_Info(otp_path);
    if (info->OTP_info.blank)
        qInfo().noquote() << result.output << "OTP is blank.\n";
    info->device_type = info->OTP_info.product_info.type;
    info->valid = true;
    qInfo() << QString(info->OTP_info);

    // A failed or stopped firmware read does not reach the returned status, which stays that of
    // the OTP read; it shows only in the contents of FW_info.
    info->FW_info = read_FW_Info(device, stop);

    const bool same_product = info->FW_info.product_info == info->OTP_info.product_info;
    // A blank OTP has no product to match, so a mismatch is tolerated there, but only when a
    // service build is present.
    const bool service_accepts_blank = info->OTP_info.blank && have_service_build();
    if (!same_product && !service_accepts_blank) {
        result.output += QStringLiteral("FW assumed invalid because of product type mismatch.") +
                         QStringLiteral("\nOTP contains") + QString(info->OTP_info.product_info) +
                         QStringLiteral("\nwhereas FW contains\n") + QString(info->FW_info);
        qInfo().noquote() << result.output;
        // Only the firmware half is rejected: the status is still 0, info->valid stays true and
        // FW_revision is not assigned on this path.
        info->FW_info.valid = false;
        return result;
    }

    info->FW_revision = info->FW_info.revision;
    qInfo() << *info;
    qInfo() << info->FW_info;
    return result;
}

// The tool addresses the single attached unit by vendor id; the item is not passed on.
Device::FW_Info read_FW_Info(const DeviceItem* /*device*/, const StopCheck& stop) {
    const QString path = Files::work_file(Files::uploaded_FW_info_fileName_bin);
    support_misc::ensure_file_is_deleted(path);
    RunOptions options;
    options.stop = stop;
    const CommandResult result = run_command(CmdID::upload_FW_info, {path}, options);
    if (result.status != 0)
        return Device::FW_Info();
    return Device::make_FW_Info(path);
}

Device::FW_Info read_FW_Info_from_desired_FW() {
    const QString path = Files::work_file(Files::desired_FW_fileName_bin);
    qDebug() << "Reading desired FW_Info from " << path;
    return Device::make_FW_Info(path);
}

const Device::FW_Info& desired_FW_Info() {
    static Device::FW_Info cache;
    static bool loaded = false;
    if (!loaded) {
        // Set whatever the parse yields, so an unusable block is kept as well and the file is not
        // read again.
        loaded = true;
        cache = read_FW_Info_from_desired_FW();
    }
    return cache;
}

} // namespace DFU
