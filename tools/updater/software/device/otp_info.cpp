/*
 * Finds the product record in an OTP dump, checks its place and length, and turns it into an
 * OTP_Info. Data passes from the marker search through the raw bytes to make_ProductInfo, and the
 * resulting type then decides whether the record is valid. A rejected record is reported by valid
 * being false, not by an error.
 */
#include "device/otp_info.h"

#include "device/format_support.h"

#include <algorithm>

namespace Device {

namespace {

constexpr int record_size = 16;
// Accepted offsets are also multiples of 16, so 496 is the last one that passes.
constexpr int first_rejected_offset = 498;

const QByteArray& otp_marker() {
    static const QByteArray m = QByteArray::fromHex("11472301");
    return m;
}

bool is_erased(const QByteArray& data) {
    return std::all_of(data.begin(), data.end(), [](char c) { return c == '\xFF'; });
}

} // namespace

OTP_Info make_OTP_Info(const QByteArray& data) {
    OTP_Info info;
    if (data.isEmpty() || is_erased(data)) {
        info.blank = true;
        return info;
    }

    // The last marker counts, so a later record overrides an earlier one; when that last one is
    // misplaced, no earlier one is tried.
    const qsizetype offset = data.lastIndexOf(otp_marker());
    if (offset < 0 || offset % record_size != 0 || offset >= first_rejected_offset)
        return info;
    // A cut-off upload: the record is incomplete, so nothing of it is trusted.
    if (data.size() - offset < record_size)
        return info;

    QByteArray record = data.mid(offset, record_size);
    // Units whose record says 35 are type 43.
    if (record.at(4) == '\x23')
        record[4] = '\x2B';

    ProductInfoRaw raw;
    raw.type_id = static_cast<std::uint8_t>(record.at(4));
    for (int i = 0; i < 3; ++i)
        raw.extra[i] = static_cast<std::uint8_t>(record.at(5 + i));
    info.product_info = make_ProductInfo(raw);
    for (int i = 0; i < 8; ++i)
        info.tail[i] = static_cast<std::uint8_t>(record.at(8 + i));

    if (is_valid(info.product_info.type)) {
        if (is_known(info.product_info.type)) {
            info.valid = true;
            return info;
        }
        qInfo() << "Unknown device type according to OTP info, " << QString(info.product_info);
        // A type byte of 50, say, is logged as unknown and then set to invalid; raw_type still
        // holds 50.
        info.product_info.type = Type::invalid;
        return info;
    }
    qInfo() << "Device not used, has invalid info in its OTP info.";
    return info;
}

// A file that cannot be opened gives blank false, whereas an empty one gives blank true.
OTP_Info make_OTP_Info(const QString& path) {
    return parse_file(path, make_OTP_Info);
}

OTP_Info::operator QString() const {
    return QStringLiteral("OTP info:") + nl() + QStringLiteral("Marker ") +
           (valid ? QStringLiteral("valid") : QStringLiteral("invalid")) + nl() +
           QStringLiteral("Product: ") + QString(product_info) + nl();
}

QString OTP_Info::product_name() const {
    return product_info.product_name();
}

QDebug operator<<(QDebug dbg, const OTP_Info& info) {
    QDebugStateSaver saver(dbg);
    dbg.noquote() << QString(info);
    return dbg;
}

} // namespace Device
