/*
 * Judges a unit by a chain of early returns in which the first rule that applies decides, and
 * gives each decision a fixed name.
 */
#include "control/decision.h"

namespace Control {

Decision decide(const DFU::DeviceInfo& info, Device::Type desired_type,
                const QString& desired_revision, bool service_build) {
    if (info.OTP_info.blank)
        return service_build ? Decision::upgrade_offered : Decision::blank_otp;
    // Must precede the comparisons below, so that type and revision count only in a valid record.
    if (!info.valid)
        return Decision::invalid;
    if (info.device_type != desired_type)
        return Decision::other_product;
    // Compares for equality only, so an image older than the unit's firmware is offered too.
    return info.FW_revision == desired_revision ? Decision::already_current
                                                : Decision::upgrade_offered;
}

QString to_QString(Decision decision) {
    switch (decision) {
    case Decision::upgrade_offered:
        return QStringLiteral("upgrade_offered");
    case Decision::already_current:
        return QStringLiteral("already_current");
    case Decision::other_product:
        return QStringLiteral("other_product");
    case Decision::blank_otp:
        return QStringLiteral("blank_otp");
    case Decision::invalid:
        break;
    }
    return QStringLiteral("invalid");
}

} // namespace Control
