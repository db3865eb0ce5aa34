/*
 * Runs the firmware-information parser and its two string helpers on arbitrary bytes, trapping on
 * leftover text in an invalid result or a length out of range.
 */
#include "device/fw_info.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_qt_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const QByteArray data(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));

    const Device::FW_Info info = Device::make_FW_Info(data);
    const QString text = info;
    if (!info.valid && info.name.size() + info.revision.size() + info.details.size() != 0)
        __builtin_trap();
    (void)text;

    // Field reads at any index, the data's own first bytes choosing it.
    if (size >= 4) {
        // Copied bytewise because the input may be unaligned; the index can be negative.
        std::int32_t index = 0;
        std::memcpy(&index, bytes, sizeof index);
        (void)Device::get_string(data, index);
        (void)Device::get_string(data, index % (static_cast<int>(size) + 64));
    }
    char field[32];
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes, size < sizeof field ? size : sizeof field);
    const int len = Device::local_strlen(field);
    // Besides 0 to 31, -1 is accepted.
    if (len < -1 || len > 31)
        __builtin_trap();
    return 0;
}
