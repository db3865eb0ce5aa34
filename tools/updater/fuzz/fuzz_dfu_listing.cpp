/*
 * Feeds arbitrary bytes, decoded as UTF-8, to DfuUtilParser and traps when its status, device
 * count, serials and units contradict each other. Each run builds its own parser, so no state
 * passes between inputs.
 */
#include "dfu/dfu_util_parser.h"
#include "fuzz_common.h"

#include <QRegularExpression>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_qt_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const QString listing =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const DfuUtilParser parser(listing);
    if (parser.status == DfuUtilParser::one_dfu_device && parser.serials.size() != 1)
        __builtin_trap();
    // A count of zero is exempt: serials may then still be listed.
    if (parser.number_of_devices != 0 &&
        parser.number_of_devices != static_cast<int>(parser.serials.size()))
        __builtin_trap();
    if (parser.status_as_string().isEmpty())
        __builtin_trap();
    // Units are the listed serials without repeats, and a serial is only ever hex digits.
    for (const DfuUtilParser::Unit& unit : parser.units) {
        // The pattern finds any one character that is not a hex digit; it finds nothing in an
        // empty serial, hence the separate test.
        if (unit.lines < 1 || unit.serial.isEmpty() ||
            unit.serial.contains(QRegularExpression(QStringLiteral("[^0-9a-fA-F]"))))
            __builtin_trap();
    }
    if (parser.status == DfuUtilParser::one_dfu_device &&
        (parser.units.size() != 1 || !parser.units.front().acceptable()))
        __builtin_trap();
    return 0;
}
