#pragma once

#include "device_formats.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a unit's reads return: its OTP area and the start of its flash, and how dfu-util 0.9
// lists it. The record bytes come from the encoder the sample-firmware generator uses.
namespace unit_records {

inline QByteArray bytes(const std::string& encoded) {
    return QByteArray::fromStdString(encoded);
}

// The type byte and "ff ff ff".
inline QByteArray identity(quint8 type) {
    return bytes(device_formats::identity(type));
}

// A text field of an information block: 32 bytes, filled with zeros.
inline QByteArray field(const QByteArray& text) {
    return bytes(device_formats::text_field(text.toStdString()));
}

// An information block with the given identity, name, revision and key-value details.
inline QByteArray info_block(const QByteArray& identity, const QByteArray& name,
                             const QByteArray& revision,
                             const QList<QPair<QByteArray, QByteArray>>& details = {}) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : details) {
        pairs.emplace_back(key.toStdString(), value.toStdString());
    }
    return bytes(device_formats::info_block(identity.toStdString(), name.toStdString(),
                                            revision.toStdString(), pairs));
}

// 512 bytes of OTP area with one record at the given offset, the rest erased.
inline QByteArray otp_area(const QByteArray& identity, int at = 32,
                           const QByteArray& serial = QByteArray(8, '\0')) {
    QByteArray area(512, '\xFF');
    const QByteArray record =
        bytes(device_formats::otp_record(identity.toStdString(), serial.toStdString()));
    area.replace(at, record.size(), record);
    return area;
}

// The OTP area of a unit of the given product type: its record first, with a serial.
inline QByteArray unit_otp_area(quint8 type) {
    return otp_area(identity(type), 0, QByteArray::fromHex("0102030405060708"));
}

// An OTP area never written.
inline QByteArray blank_otp_area() {
    return QByteArray(512, '\xff');
}

// A 4 KiB firmware image with the information block of the given product type and revision.
inline QByteArray firmware_image(quint8 type, const QByteArray& revision) {
    const QByteArray block = info_block(identity(type), "Twel", revision);
    QByteArray image(4096, '\x5a');
    image.replace(0x200, block.size(), block);
    return image;
}

// 2048 bytes of flash holding an information block at 0x100.
inline QByteArray flash(const QByteArray& identity, const QByteArray& revision) {
    const QByteArray block = info_block(identity, "Name", revision, {{"Built", "today"}});
    QByteArray dump(2048, '\xFF');
    dump.replace(0x100, block.size(), block);
    return dump;
}

// What dfu-util 0.9 prints first on every run.
inline const QString banner_0_9 =
    QStringLiteral("dfu-util 0.9\n\n"
                   "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                   "Copyright 2010-2016 Tormod Volden and Stefan Schmidt\n"
                   "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
                   "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n\n");

// The four "Found DFU" lines of one unit in boot-loader mode.
inline QStringList listing_lines(const QString& serial, int devnum = 7,
                                 const QString& path = QStringLiteral("1-2")) {
    static const char* const names[] = {
        "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
        "@Option Bytes  /0x1FFFC000/01*016 e",
        "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
        "@Device Feature/0xFFFF0000/01*004 e",
    };
    QStringList lines;
    for (int alt = 0; alt < 4; ++alt) {
        lines << QStringLiteral("Found DFU: [0483:df11] ver=2200, devnum=%1, cfg=1, intf=0, "
                                "path=\"%2\", alt=%3, name=\"%4\", serial=\"%5\"")
                     .arg(devnum)
                     .arg(path)
                     .arg(alt)
                     .arg(QString::fromLatin1(names[alt]), serial);
    }
    return lines;
}

} // namespace unit_records
