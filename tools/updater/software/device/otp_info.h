/*
 * Describes a unit's product record as decoded from its OTP bytes; blank and valid are never both
 * set by make_OTP_Info.
 */
#pragma once

#include "device/product_info.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace Device {

struct OTP_Info {
    ProductInfo product_info;
    // Bytes 8 to 15 of the record, uninterpreted.
    std::array<std::uint8_t, 8> tail{};
    bool valid = false;
    bool blank = false;

    operator QString() const;
    QString product_name() const;
};

OTP_Info make_OTP_Info(const QByteArray& data);
OTP_Info make_OTP_Info(const QString& path);

QDebug operator<<(QDebug dbg, const OTP_Info& info);

} // namespace Device
