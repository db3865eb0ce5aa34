/*
 * Pins the device catalogue, Device::products, and the conversions built on it between type
 * numbers, code texts and product names. Table rows carry types as plain int and cast them, which
 * also allows numbers that have no catalogue row; 7 serves as that case throughout. The tests move
 * from catalogue rows and lookups to single types and then to ProductInfo, which adds the raw
 * bytes read from a device. Two fallbacks are kept apart: a lookup that fails gives type 254,
 * "unknown", whereas a type value outside the catalogue prints as "impossible type".
 */
#include "device/product_info.h"
#include "device/products.h"

#include <QTest>

#include <sstream>

using Device::Type;

class TestProducts : public QObject {
    Q_OBJECT

private slots:
    void catalogue_rows_data();
    void catalogue_rows();
    void catalogue_has_eleven_rows_with_unique_codes();
    void type_from_id_data();
    void type_from_id();
    void type_from_text_data();
    void type_from_text();
    void text_of_type_data();
    void text_of_type();
    void validity_data();
    void validity();
    void type_streams();
    void product_info_text_data();
    void product_info_text();
    void make_product_info_keeps_raw_bytes();
    void equality_compares_type_only();
    void product_names_data();
    void product_names();
    void product_info_debug_stream_restores_quoting();
};

// Row numbers are part of the expectation, so inserting or reordering catalogue entries means
// renumbering here. The order is not by type value: 255 sits at row 1 and 254 at row 10.
void TestProducts::catalogue_rows_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("full_name");

    QTest::newRow("invalid") << 0 << 0 << "invalid"
                             << "Invalid"
                             << "N/A"
                             << "N/A";
    QTest::newRow("undefined") << 1 << 255 << "undefined"
                               << "Undefined"
                               << "?"
                               << "?";
    QTest::newRow("MERL") << 2 << 3 << "MERL"
                          << "Merlowe"
                          << "Tarvo-7"
                          << "Tarvo-7 Linkbeam";
    QTest::newRow("DORN") << 3 << 4 << "DORN"
                          << "Dorna"
                          << "Tarvo-8"
                          << "Korvane Tarvo-8";
    QTest::newRow("HASK") << 4 << 43 << "HASK"
                          << "Haske"
                          << "K4"
                          << "K4 Linkbeam";
    QTest::newRow("K4W") << 5 << 11 << "K4W"
                         << "K4w"
                         << "K4 Workshop"
                         << "K4 Workshop";
    QTest::newRow("NOLV") << 6 << 132 << "NOLV"
                          << "Nolvi"
                          << "C5X"
                          << "Korvane C5 & C5X";
    QTest::newRow("RUSK") << 7 << 30 << "RUSK"
                          << "Rusk"
                          << "C50"
                          << "Korvane C50";
    QTest::newRow("TWEL") << 8 << 36 << "TWEL"
                          << "Twel"
                          << "C6"
                          << "Korvane C6";
    QTest::newRow("WOLM") << 9 << 140 << "WOLM"
                          << "Wolmira"
                          << "M3 or M3X"
                          << "Korvane M3X & M3 series";
    QTest::newRow("unknown") << 10 << 254 << "unknown"
                             << "Unknown"
                             << "unknown"
                             << "unknown";
}

void TestProducts::catalogue_rows() {
    QFETCH(int, row);
    QFETCH(int, type);
    QFETCH(QString, code);
    QFETCH(QString, codename);
    QFETCH(QString, name);
    QFETCH(QString, full_name);

    // A failed QVERIFY leaves the function, so a row beyond the catalogue is reported here and
    // at() is not reached.
    QVERIFY(static_cast<std::size_t>(row) < Device::products.size());
    const Device::ProductEntry& entry = Device::products.at(row);
    QCOMPARE(static_cast<int>(entry.type), type);
    QCOMPARE(entry.code, code);
    QCOMPARE(entry.codename, codename);
    QCOMPARE(entry.product_name, name);
    QCOMPARE(entry.product_name_full, full_name);

    // Turns the iterator from find() into a row number. A failed lookup gives size(), 11, which
    // matches no row and so shows up as a failed comparison.
    const auto row_of = [](Device::Products::const_iterator it) {
        return static_cast<int>(it - Device::products.begin());
    };
    // The three find() overloads, by type, by raw byte and by code, have to lead to the same row.
    // That also shows that neither a type nor a code occurs twice, as an earlier duplicate would
    // be found first.
    QCOMPARE(row_of(Device::products.find(static_cast<Type>(type))), row);
    QCOMPARE(row_of(Device::products.find(static_cast<unsigned char>(type))), row);
    QCOMPARE(row_of(Device::products.find(code)), row);
}

void TestProducts::catalogue_has_eleven_rows_with_unique_codes() {
    // The row table cannot notice an extra entry at the end, so the size is checked separately.
    QCOMPARE(Device::products.size(), std::size_t(11));
    // Lookup by text takes the exact code only: "Twel" is the codename in the TWEL row, and "TWE"
    // is just a prefix of the code.
    QVERIFY(Device::products.find(QStringLiteral("Twel")) == Device::products.end());
    QVERIFY(Device::products.find(QStringLiteral("TWE")) == Device::products.end());
    QVERIFY(Device::products.find(static_cast<unsigned char>(7)) == Device::products.end());
}

void TestProducts::type_from_id_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("type");
    QTest::newRow("0 is its own row") << 0 << 0;
    QTest::newRow("36") << 36 << 36;
    QTest::newRow("140") << 140 << 140;
    // Parsing an OTP area turns 35 into 43, but to_Type() does not, so the caller has to remap the
    // byte first.
    QTest::newRow("35 is not remapped here") << 35 << 254;
    QTest::newRow("200 not in catalogue") << 200 << 254;
    // 254 is found as a row and 200 is not found, yet both give 254. The type alone cannot tell
    // these cases apart; raw_type can.
    QTest::newRow("254 is its own row") << 254 << 254;
    QTest::newRow("255 erased byte") << 255 << 255;
}

void TestProducts::type_from_id() {
    QFETCH(int, id);
    QFETCH(int, type);
    QCOMPARE(static_cast<int>(Device::to_Type(static_cast<unsigned char>(id))), type);
}

void TestProducts::type_from_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    // Empty text means invalid (0), not unknown (254) like other text that is not a code.
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("invalid") << "invalid" << 0;
    QTest::newRow("TWEL") << "TWEL" << 36;
    QTest::newRow("K4W") << "K4W" << 11;
    QTest::newRow("undefined") << "undefined" << 255;
    QTest::newRow("unknown") << "unknown" << 254;
    // Codenames, product names, other letter case and surrounding spaces are not accepted; the
    // text is neither trimmed nor folded.
    QTest::newRow("codename") << "Twel" << 254;
    QTest::newRow("lower case code") << "twel" << 254;
    QTest::newRow("product name") << "C6" << 254;
    QTest::newRow("code with trailing space") << "TWEL " << 254;
}

void TestProducts::type_from_text() {
    QFETCH(QString, text);
    QFETCH(int, type);
    QCOMPARE(static_cast<int>(Device::to_Type(text)), type);
}

void TestProducts::text_of_type_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "invalid";
    QTest::newRow("43") << 43 << "HASK";
    QTest::newRow("7 not in catalogue") << 7 << "impossible type";
    QTest::newRow("254") << 254 << "unknown";
    QTest::newRow("255") << 255 << "undefined";
}

void TestProducts::text_of_type() {
    QFETCH(int, type);
    QFETCH(QString, text);
    // The cast keeps the number even where no enumerator exists, which is how 7 reaches the
    // "impossible type" text.
    const Type t = static_cast<Type>(type);
    QCOMPARE(Device::to_QString(t), text);
    QCOMPARE(QString::fromStdString(Device::to_string(t)), text);
}

// The two checks differ at 254 alone: an unknown type is valid but not known. 0 and 255 fail both.
void TestProducts::validity_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("known");
    QTest::newRow("0") << 0 << false << false;
    // Neither 1 nor 253 has a catalogue row, yet both count as valid and known. The checks go by
    // value, so passing them does not mean that products.find() succeeds.
    QTest::newRow("1") << 1 << true << true;
    QTest::newRow("36") << 36 << true << true;
    QTest::newRow("253") << 253 << true << true;
    QTest::newRow("254") << 254 << true << false;
    QTest::newRow("255") << 255 << false << false;
}

void TestProducts::validity() {
    QFETCH(int, type);
    QFETCH(bool, valid);
    QFETCH(bool, known);
    QCOMPARE(Device::is_valid(static_cast<Type>(type)), valid);
    QCOMPARE(Device::is_known(static_cast<Type>(type)), known);
}

void TestProducts::type_streams() {
    std::ostringstream os;
    os << Type::TWEL << '|' << static_cast<Type>(7);
    QCOMPARE(QString::fromStdString(os.str()), QStringLiteral("TWEL|impossible type"));

    QString text;
    // The type prints without quotes, and the string after it still gets them, so the operator
    // must not leave its own formatting on the caller's stream.
    QDebug(&text) << Type::HASK << QStringLiteral("quoted");
    QCOMPARE(text, QStringLiteral("HASK \"quoted\" "));
}

// The bracketed bytes are raw_type followed by the three extra bytes, in hex. They appear when an
// extra byte differs from 0xFF or when the type is unknown.
void TestProducts::product_info_text_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("raw_type");
    QTest::addColumn<QString>("text");
    QTest::newRow("erased extra") << 36 << QByteArray::fromHex("ffffff") << 36
                                  << "ProductInfo: TWEL (36)";
    QTest::newRow("set extra byte")
        << 36 << QByteArray::fromHex("01ffff") << 36 << "ProductInfo: TWEL (36) [24 01 ff ff]";
    // Here raw_type differs from the type: brackets start with 50 (80), the byte read, while the
    // parentheses show 254.
    QTest::newRow("unknown always shows bytes")
        << 254 << QByteArray::fromHex("ffffff") << 80 << "ProductInfo: unknown (254) [50 ff ff ff]";
    QTest::newRow("invalid") << 0 << QByteArray::fromHex("ffffff") << 0
                             << "ProductInfo: invalid (0)";
    // Type 7 is outside the catalogue but is not type 254, so erased extra bytes stay hidden.
    QTest::newRow("outside catalogue")
        << 7 << QByteArray::fromHex("ffffff") << 7 << "ProductInfo: impossible type (7)";
    // Each byte takes two lower-case digits, so 3 prints as 03.
    QTest::newRow("small values padded")
        << 3 << QByteArray::fromHex("000a0b") << 3 << "ProductInfo: MERL (3) [03 00 0a 0b]";
}

void TestProducts::product_info_text() {
    QFETCH(int, type);
    QFETCH(QByteArray, extra);
    QFETCH(int, raw_type);
    QFETCH(QString, text);

    // The fields are set one by one instead of through make_ProductInfo(), which allows
    // combinations such as type 7 or type 254 with raw_type 80.
    Device::ProductInfo info;
    info.type = static_cast<Type>(type);
    for (int i = 0; i < 3; ++i)
        info.extra[i] = static_cast<std::uint8_t>(extra.at(i));
    info.raw_type = raw_type;
    QCOMPARE(QString(info), text);
}

void TestProducts::make_product_info_keeps_raw_bytes() {
    // 0x23 is 35, which has no row: the type becomes unknown, and raw_type is then the one place
    // where the number survives.
    const Device::ProductInfo info = Device::make_ProductInfo({0x23, {0xFF, 0xFF, 0xFF}});
    QCOMPARE(info.type, Type::unknown);
    QCOMPARE(info.raw_type, 35);
    QCOMPARE(QString(info), QStringLiteral("ProductInfo: unknown (254) [23 ff ff ff]"));

    const Device::ProductInfo known = Device::make_ProductInfo({36, {0x01, 0x02, 0x03}});
    QCOMPARE(known.type, Type::TWEL);
    QCOMPARE(known.raw_type, 36);
    // The extra parentheses are required, because the preprocessor would split the macro argument
    // at the commas inside the braces.
    QVERIFY(known.extra == (std::array<std::uint8_t, 3>{0x01, 0x02, 0x03}));

    // The default matches an erased record apart from raw_type, which is 0, so its text is
    // "invalid (0)" without bytes.
    const Device::ProductInfo fresh;
    QCOMPARE(fresh.type, Type::invalid);
    QVERIFY(fresh.extra == (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}));
    QCOMPARE(fresh.raw_type, 0);
}

// Code that must tell two unknown devices apart has to compare raw_type and extra as well, since
// operator== ignores them.
void TestProducts::equality_compares_type_only() {
    const auto a = Device::make_ProductInfo({36, {0x01, 0xFF, 0xFF}});
    const auto b = Device::make_ProductInfo({36, {0xFF, 0xFF, 0xFF}});
    const auto c = Device::make_ProductInfo({43, {0x01, 0xFF, 0xFF}});
    QVERIFY(a == b);
    QVERIFY(!(a == c));
    // Different raw bytes that both map to "unknown" are the same product.
    QVERIFY(Device::make_ProductInfo({200, {}}) == Device::make_ProductInfo({201, {}}));
}

void TestProducts::product_names_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("full_name");
    QTest::newRow("C6") << 36 << "C6"
                        << "Korvane C6";
    QTest::newRow("K4 Workshop") << 11 << "K4 Workshop"
                                 << "K4 Workshop";
    QTest::newRow("unknown") << 254 << "unknown"
                             << "unknown";
    // A type without a row gives an empty name, not the "N/A" of the invalid row.
    QTest::newRow("outside catalogue") << 7 << QString() << QString();
}

void TestProducts::product_names() {
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QString, full_name);
    Device::ProductInfo info;
    info.type = static_cast<Type>(type);
    QCOMPARE(info.product_name(), name);
    QCOMPARE(info.product_name_full(), full_name);
}

void TestProducts::product_info_debug_stream_restores_quoting() {
    QString text;
    // The stream quotes strings by default. The ProductInfo text comes out bare, and "q" after it
    // is quoted again.
    QDebug(&text) << Device::make_ProductInfo({36, {0xFF, 0xFF, 0xFF}}) << QStringLiteral("q");
    QCOMPARE(text, QStringLiteral("ProductInfo: TWEL (36) \"q\" "));

    text.clear();
    // With noquote() set by the caller the string stays bare, so the operator restores the earlier
    // setting instead of switching quotes on.
    QDebug(&text).noquote() << Device::ProductInfo() << QStringLiteral("q");
    QCOMPARE(text, QStringLiteral("ProductInfo: invalid (0) q "));
}

QTEST_APPLESS_MAIN(TestProducts)
#include "test_products.moc"
