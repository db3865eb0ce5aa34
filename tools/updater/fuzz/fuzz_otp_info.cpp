/*
 * Parses arbitrary bytes as an OTP record and traps if the result is both valid and blank, or
 * valid with an unknown product type.
 */
#include "device/otp_info.h"
#include "fuzz_common.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_qt_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const QByteArray data(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const Device::OTP_Info info = Device::make_OTP_Info(data);
    if (info.valid && info.blank)
        __builtin_trap();
    if (info.valid && !Device::is_known(info.product_info.type))
        __builtin_trap();
    // The texts are made for invalid results too, so their formatting is also exercised.
    const QString text = info;
    (void)text;
    (void)info.product_name();
    (void)info.product_info.product_name_full();
    return 0;
}
