/*
 * Feeds byte images of an OTP area to Device::make_OTP_Info() and compares the parsed fields, the
 * text forms and the logged lines with fixed expectations. record() and area() build the images,
 * so a table row states just the offset and the four identity bytes that matter. parse() covers
 * the in-memory overload row by row, text_forms() the conversion to QString and QDebug, and
 * from_file() the overload that takes a path. The log is part of the contract: a capture has to
 * exist before the parse, and rows without an expected line require silence.
 */
#include "device/otp_info.h"
#include "support/log_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray marker = QByteArray::fromHex("11472301");
const QByteArray tail_bytes = QByteArray::fromHex("0102030405060708");

// A record is 16 bytes: 4 of marker, 4 of identity (the type byte, then three extra bytes) and 8
// of tail. The offsets in the tables below rely on this size.
QByteArray record(const QByteArray& identity) {
    return marker + identity + tail_bytes;
}

// A 512-byte OTP area, erased except for the given records.
QByteArray area(std::initializer_list<std::pair<int, QByteArray>> records, int size = 512) {
    // Erased bytes read as 0xFF, so whatever no record covers looks unprogrammed.
    QByteArray data(size, '\xFF');
    // Entries are written in list order and overwrite in place, so a later one may deliberately
    // damage an earlier one. The size stays as given while each entry fits.
    for (const auto& [offset, bytes] : records)
        data.replace(offset, bytes.size(), bytes);
    return data;
}

// The log line is compared whole, so the double space and the quotes count.
const QString unknown_line = QStringLiteral(
    "Unknown device type according to OTP info,  \"ProductInfo: unknown (254) [50 ff ff ff]\"");
const QString not_used_line = QStringLiteral("Device not used, has invalid info in its OTP info.");

} // namespace

class TestOtpInfo : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls parse_data() once to fill the table, then parse() once per row. QFETCH finds
    // columns by name and type, so both functions must change together.
    void parse_data();
    void parse();
    void text_forms_data();
    void text_forms();
    void from_file();
};

void TestOtpInfo::parse_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("blank");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("raw_type");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("product_name");
    QTest::addColumn<QString>("log_line");

    // The expected values when no record is accepted: extra bytes stay at 0xFF, while the tail is
    // all zeros.
    const QByteArray erased = QByteArray::fromHex("ffffff");
    const QByteArray no_tail(8, '\0');

    QTest::newRow("erased area") << QByteArray(512, '\xFF') << false << true << 0 << 0 << erased
                                 << no_tail << "N/A"
                                 << "";
    // No bytes at all counts as blank, the same as 512 erased bytes.
    QTest::newRow("empty area") << QByteArray() << false << true << 0 << 0 << erased << no_tail
                                << "N/A"
                                << "";
    // Blank means erased, not merely without a marker: zeros are neither valid nor blank.
    QTest::newRow("zeros, no marker")
        << QByteArray(512, '\0') << false << false << 0 << 0 << erased << no_tail << "N/A"
        << "";
    QTest::newRow("record at 0") << area({{0, record(QByteArray::fromHex("24ffffff"))}}) << true
                                 << false << 36 << 36 << erased << tail_bytes << "C6"
                                 << "";
    QTest::newRow("record at 16 with extra bytes")
        << area({{16, record(QByteArray::fromHex("84010203"))}}) << true << false << 132 << 132
        << QByteArray::fromHex("010203") << tail_bytes << "C5X"
        << "";
    // The last place where a record fits: 496 + 16 = 512.
    QTest::newRow("record at 496") << area({{496, record(QByteArray::fromHex("03ffffff"))}}) << true
                                   << false << 3 << 3 << erased << tail_bytes << "Tarvo-7"
                                   << "";
    // Both records are complete, and the one at the higher offset decides: 0x8c is 140, not 0x24
    // (36).
    QTest::newRow("later record wins")
        << area({{0, record(QByteArray::fromHex("24ffffff"))},
                 {16, record(QByteArray::fromHex("8cffffff"))}})
        << true << false << 140 << 140 << erased << tail_bytes << "M3 or M3X"
        << "";
    // The second entry replaces bytes 8 to 11, the first half of the tail of the record at 0. The
    // search settles on this last marker and does not fall back to the intact identity at 0.
    QTest::newRow("last marker at 8 hides a record at 0")
        << area({{0, record(QByteArray::fromHex("24ffffff"))}, {8, marker}}) << false << false << 0
        << 0 << erased << no_tail << "N/A"
        << "";
    // A record starting at 512 lies outside the area and is ignored, yet the dump does not count
    // as blank.
    QTest::newRow("record at 512 of a longer dump")
        << area({{512, record(QByteArray::fromHex("24ffffff"))}}, 1024) << false << false << 0 << 0
        << erased << no_tail << "N/A"
        << "";
    // 0x23 is 35, but both the type and raw_type come out as 43, so the original byte is not
    // visible in the result.
    QTest::newRow("type 0x23 read as 43")
        << area({{32, record(QByteArray::fromHex("23ffffff"))}}) << true << false << 43 << 43
        << erased << tail_bytes << "K4"
        << "";
    // The type falls back to 0 while raw_type keeps 80 (0x50) and the tail is kept, so the unit
    // can still be identified. The log line is written with type 254, before that fallback.
    QTest::newRow("type not in catalogue")
        << area({{0, record(QByteArray::fromHex("50ffffff"))}}) << false << false << 0 << 80
        << erased << tail_bytes << "N/A" << unknown_line;
    QTest::newRow("type 0") << area({{0, record(QByteArray::fromHex("00ffffff"))}}) << false
                            << false << 0 << 0 << erased << tail_bytes << "N/A" << not_used_line;
    // An erased type byte behind a good marker keeps type 255 instead of falling back to 0, hence
    // the name "?" and not "N/A".
    QTest::newRow("type 255") << area({{0, record(QByteArray::fromHex("ffffffff"))}}) << false
                              << false << 255 << 255 << erased << tail_bytes << "?"
                              << not_used_line;
    QTest::newRow("truncated upload, marker at 0") << QByteArray::fromHex("1147230124ffff") << false
                                                   << false << 0 << 0 << erased << no_tail << "N/A"
                                                   << "";
    // Cutting at 511 removes just the last tail byte, which is enough to reject the record.
    QTest::newRow("truncated upload, record at 496 cut")
        << area({{496, record(QByteArray::fromHex("24ffffff"))}}).left(511) << false << false << 0
        << 0 << erased << no_tail << "N/A"
        << "";
    QTest::newRow("marker alone") << marker << false << false << 0 << 0 << erased << no_tail
                                  << "N/A"
                                  << "";
}

void TestOtpInfo::parse() {
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(bool, blank);
    QFETCH(int, type);
    QFETCH(int, raw_type);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, tail);
    QFETCH(QString, product_name);
    QFETCH(QString, log_line);

    // Must be constructed before the parse, or its messages would be missed.
    const LogCapture log;
    const Device::OTP_Info info = Device::make_OTP_Info(data);
    QCOMPARE(info.valid, valid);
    QCOMPARE(info.blank, blank);
    QCOMPARE(static_cast<int>(info.product_info.type), type);
    QCOMPARE(info.product_info.raw_type, raw_type);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info.product_info.extra.data()), 3), extra);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info.tail.data()), 8), tail);
    QCOMPARE(info.product_name(), product_name);
    QCOMPARE(log.texts(), log_line.isEmpty() ? QStringList() : QStringList{log_line});
    // texts() above took messages of whatever level, so this pins the level to info.
    if (!log_line.isEmpty())
        QCOMPARE(log.texts(QtInfoMsg).size(), 1);
}

void TestOtpInfo::text_forms_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("unknown_type");
    QTest::addColumn<QString>("text");

    QTest::newRow("blank") << QByteArray(512, '\xFF') << false
                           << "OTP info:\nMarker invalid\nProduct: ProductInfo: invalid (0)\n";
    QTest::newRow("TWEL") << area({{0, record(QByteArray::fromHex("24ffffff"))}}) << false
                          << "OTP info:\nMarker valid\nProduct: ProductInfo: TWEL (36)\n";
    // With the type reset to 0 and erased extra bytes the text equals that of a blank area. The
    // next row sets one extra byte, and that brings out the raw bytes, beginning with 0x50.
    QTest::newRow("unknown type")
        << area({{0, record(QByteArray::fromHex("50ffffff"))}}) << true
        << "OTP info:\nMarker invalid\nProduct: ProductInfo: invalid (0)\n";
    QTest::newRow("unknown type with extra bytes")
        << area({{0, record(QByteArray::fromHex("50ff01ff"))}}) << true
        << "OTP info:\nMarker invalid\nProduct: ProductInfo: invalid (0) [50 ff 01 ff]\n";
}

void TestOtpInfo::text_forms() {
    QFETCH(QByteArray, data);
    QFETCH(bool, unknown_type);
    QFETCH(QString, text);
    if (unknown_type)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Unknown device type"));
    const Device::OTP_Info info = Device::make_OTP_Info(data);
    QCOMPARE(QString(info), text);
    QString streamed;
    QDebug(&streamed) << info;
    // QDebug puts a space after each streamed item, so the text ends with one more character than
    // the QString form.
    QCOMPARE(streamed, text + ' ');
}

void TestOtpInfo::from_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The QFile is closed when the lambda returns, so the bytes are on disk before the parser
    // opens the path.
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return file.fileName();
    };

    // 0x2b is 43 itself, the value that 0x23 is mapped to in the table above.
    const Device::OTP_Info recorded = Device::make_OTP_Info(
        write("otp.bin", area({{0, record(QByteArray::fromHex("2bffffff"))}})));
    QVERIFY(recorded.valid);
    QCOMPARE(recorded.product_name(), QStringLiteral("K4"));

    const Device::OTP_Info empty = Device::make_OTP_Info(write("empty.bin", QByteArray()));
    QVERIFY(empty.blank);
    QVERIFY(!empty.valid);

    // A missing upload looks like an area without a record, not like a blank one.
    const LogCapture log;
    const Device::OTP_Info missing = Device::make_OTP_Info(dir.filePath("missing.bin"));
    QVERIFY(!missing.valid);
    QVERIFY(!missing.blank);
    QCOMPARE(missing.product_info.type, Device::Type::invalid);
    QCOMPARE(log.texts(), QStringList());
}

// No application object is created, and the moc include below is needed because the Q_OBJECT class
// is defined in a source file.
QTEST_APPLESS_MAIN(TestOtpInfo)
#include "test_otp_info.moc"
