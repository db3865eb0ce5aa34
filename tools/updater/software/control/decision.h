#pragma once

#include "device/products.h"
#include "dfu/device_info.h"

#include <QString>

namespace Control {

// What the upgrade control makes of a unit whose information was read.
enum class Decision : int {
    upgrade_offered = 0,
    already_current = 1, // the flash is read back and compared at once
    other_product = 2,
    blank_otp = 3,
    invalid = 4, // no guard passes: nothing is decided
};

// The upgrade machine's guards, in their order, without their trace output. A blank OTP
// record wins over every other rule; a service build offers the upgrade for it.
Decision decide(const DFU::DeviceInfo& info, Device::Type desired_type,
                const QString& desired_revision, bool service_build);

// "upgrade_offered", "already_current", "other_product", "blank_otp", "invalid".
QString to_QString(Decision decision);

} // namespace Control
