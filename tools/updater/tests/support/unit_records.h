#pragma once

#include <QByteArray>

// What a unit's reads return: its OTP area and the start of its flash.
namespace unit_records {

// A text field of an information block: 32 bytes, filled with zeros.
inline QByteArray field(const QByteArray& text) {
    return text + QByteArray(32 - text.size(), '\0');
}

// 512 bytes of OTP area with one record at offset 32; identity is the type byte and "ff ff ff".
inline QByteArray otp_area(const QByteArray& identity) {
    QByteArray area(512, '\xFF');
    area.replace(32, 16, QByteArray::fromHex("11472301") + identity + QByteArray(8, '\0'));
    return area;
}

// 2048 bytes of flash holding an information block at 0x100.
inline QByteArray flash(const QByteArray& identity, const QByteArray& revision) {
    const QByteArray block = QByteArray::fromHex("12472301") + identity + field("Name") +
                             field(revision) + field("Built") + field("today") +
                             QByteArray::fromHex("13472301");
    QByteArray dump(2048, '\xFF');
    dump.replace(0x100, block.size(), block);
    return dump;
}

} // namespace unit_records
