#pragma once

#include "device/fw_info.h"
#include "device/otp_info.h"
#include "device/products.h"
#include "dfu/command.h"
#include "dfu/scan.h"

#include <QDebug>
#include <QString>

namespace DFU {

// What was read from the connected unit.
struct DeviceInfo {
    bool valid = false;
    QString FW_revision;
    Device::OTP_Info OTP_info;
    Device::FW_Info FW_info;
    Device::Type device_type = Device::Type::invalid;

    operator QString() const;
};

QDebug operator<<(QDebug dbg, const DeviceInfo& info);

// Reads the OTP record and the flash information block into *info. A non-zero
// status means the OTP read failed and *info is untouched.
// A stop check that turns true ends the read in progress.
CommandResult read_device_info(const DeviceItem* device, DeviceInfo* info,
                               const StopCheck& stop = {});

Device::FW_Info read_FW_Info(const DeviceItem* device, const StopCheck& stop = {});
Device::FW_Info read_FW_Info_from_desired_FW();

// The embedded firmware's block, parsed on the first call only.
const Device::FW_Info& desired_FW_Info();

} // namespace DFU
