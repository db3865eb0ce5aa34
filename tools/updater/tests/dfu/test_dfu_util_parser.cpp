/*
 * Builds dfu-util listings from small text helpers and checks what DfuUtilParser and the scan
 * functions make of them. line() writes one alternate setting, unit() joins the lines of a device
 * and listing() puts the leading text in front. classify() sends the same text to the parser and
 * to DFU::scan_for_devices(), so the two must agree on the serials. The last two tests go through
 * DFU::make_scan(), with a ToolDouble set up beforehand to supply the listing.
 */
#include "support/log_capture.h"
#include "support/tool_double.h"

#include "dfu/dfu_util.h"
#include "dfu/dfu_util_parser.h"
#include "dfu/scan.h"

#include <QTest>

namespace {

// One name for each alternate setting; line() picks by alt % 4, so alt 4 would start again at the
// first.
const char* const alternate_names[] = {
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
    "@Option Bytes  /0x1FFFC000/01*016 e",
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
    "@Device Feature/0xFFFF0000/01*004 e",
};

// An empty serial_field gives a line without a serial. The path follows from devnum: 5 gives "1-1"
// and 6 gives "1-2", so units with different numbers also sit on different paths.
QString line(int alt, const QString& serial_field, int devnum = 5,
             const QString& version = QStringLiteral("2200")) {
    // Each single arg() fills the lowest marker left. The last call fills the name and the serial
    // field in one pass, so text inserted for one is not searched for markers of the other.
    return QStringLiteral("Found DFU: [0483:df11] ver=%1, devnum=%2, cfg=1, intf=0, "
                          "path=\"1-%3\", alt=%4, name=\"%5\"%6\n")
        .arg(version)
        .arg(devnum)
        .arg(devnum - 4)
        .arg(alt)
        .arg(QLatin1String(alternate_names[alt % 4]), serial_field);
}

QString serial_field(const QString& serial) {
    return QStringLiteral(", serial=\"%1\"").arg(serial);
}

// The lines dfu-util prints for one unit: one per alternate setting.
QString unit(const QString& serial, int devnum = 5, int alternates = 4) {
    QString text;
    for (int alt = 0; alt < alternates; ++alt)
        text += line(alt, serial_field(serial), devnum);
    return text;
}

// With an empty body this is the "banner only" row, in which no device may be found.
QString listing(const QString& body) {
    return DFU::dfu_util::expected_output_of_execution_test + body;
}

// Both serials hold a letter digit, so a lower-case copy of A is a different string, as the row on
// the case of the digits needs.
const QString A = QStringLiteral("305A37713233");
const QString B = QStringLiteral("3259376B3430");

} // namespace

class TestDfuUtilParser : public QObject {
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void line_without_serial_is_logged();
    void units_data();
    void units();
    void status_names_data();
    void status_names();
    void scan_runs_the_listing();
    void failed_listing_finds_nothing();
};

void TestDfuUtilParser::classify_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<int>("number_of_devices");

    // The columns hold the status as int, so the enumerators are cast in each row and the parser's
    // status again in classify().
    const auto NONE = DfuUtilParser::no_dfu_device;
    const auto ONE = DfuUtilParser::one_dfu_device;
    const auto INVALID = DfuUtilParser::invalid_dfu_device;
    const auto MULTIPLE = DfuUtilParser::multiple_dfu_devices;

    QString crlf = listing(unit(A));
    crlf.replace("\n", "\r\n");
    QString leading_space = unit(A);
    leading_space.replace("Found", " Found");
    QString lower_case_second = unit(A) + unit(A.toLower(), 6);
    QString bad_serial = unit(A) + line(0, serial_field("30xyz"), 6);
    QString eight_lines = unit(A) + unit(A);

    QTest::newRow("empty") << QString() << int(NONE) << QStringList() << 0;
    QTest::newRow("banner only") << listing("") << int(NONE) << QStringList() << 0;
    QTest::newRow("one unit") << listing(unit(A)) << int(ONE) << QStringList{A} << 1;
    QTest::newRow("CR-LF line ends") << crlf << int(ONE) << QStringList{A} << 1;
    // One serial with other than four lines is invalid, yet the serial is still listed and
    // counted: 3, 5 and 8 lines each give {A} and 1.
    QTest::newRow("three lines") << listing(unit(A, 5, 3)) << int(INVALID) << QStringList{A} << 1;
    QTest::newRow("five lines") << listing(unit(A) + line(0, serial_field(A))) << int(INVALID)
                                << QStringList{A} << 1;
    QTest::newRow("eight lines, one serial")
        << listing(eight_lines) << int(INVALID) << QStringList{A} << 1;
    QTest::newRow("two units") << listing(unit(A) + unit(B, 6)) << int(MULTIPLE)
                               << QStringList{A, B} << 2;
    // Only neighbouring lines with the same serial are merged in this list, so A, B, A counts as
    // 3. The units list groups differently, see units_data().
    QTest::newRow("serials A, B, A")
        << listing(line(0, serial_field(A)) + line(0, serial_field(B), 6) +
                   line(1, serial_field(A)))
        << int(MULTIPLE) << QStringList{A, B, A} << 3;
    QTest::newRow("case of the digits counts")
        << listing(lower_case_second) << int(MULTIPLE) << QStringList{A, A.toLower()} << 2;
    // The second serial has the digits of A with a 5 and a 3 swapped, so a comparison that ignored
    // their order would merge the two.
    QTest::newRow("order of the digits counts")
        << listing(unit(A) + unit("303A57713233", 6)) << int(MULTIPLE)
        << QStringList{A, "303A57713233"} << 2;
    QTest::newRow("leading space") << listing(leading_space) << int(NONE) << QStringList() << 0;
    // Lines of another release or product are passed over without harm to the result: the good
    // unit beside them is still the one device.
    QTest::newRow("release other than 2200")
        << listing(line(0, serial_field(B), 6, "2100") + unit(A)) << int(ONE) << QStringList{A}
        << 1;
    QTest::newRow("other product")
        << listing(QStringLiteral("Found DFU: [0483:df12] ver=2200, devnum=7, cfg=1, intf=0, "
                                  "path=\"1-3\", alt=0, name=\"x\", serial=\"AB\"\n") +
                   unit(A))
        << int(ONE) << QStringList{A} << 1;
    // One matching line without a usable serial spoils the whole listing: status none and count 0,
    // while the serials read from the good lines stay in the list.
    QTest::newRow("missing serial after a good unit")
        << listing(unit(A) + line(0, QString(), 6)) << int(NONE) << QStringList{A} << 0;
    QTest::newRow("non-hexadecimal serial")
        << listing(bad_serial) << int(NONE) << QStringList{A} << 0;
    QTest::newRow("empty serial") << listing(line(0, serial_field(""))) << int(NONE)
                                  << QStringList() << 0;
    // The device chooses its serial and names: neither can put another serial in the line.
    QTest::newRow("quote inside the serial")
        << listing(line(0, serial_field(A + "\", serial=\"" + B))) << int(NONE) << QStringList()
        << 0;
    QTest::newRow("serial field inside the name")
        << listing(QStringLiteral("Found DFU: [0483:df11] ver=2200, devnum=5, cfg=1, intf=0, "
                                  "path=\"1-1\", alt=0, name=\"x\", serial=\"%1\"\", "
                                  "serial=\"%2\"\n")
                       .arg(B, A))
        << int(NONE) << QStringList() << 0;
}

void TestDfuUtilParser::classify() {
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QStringList, serials);
    QFETCH(int, number_of_devices);

    const LogCapture log; // a line without a serial writes a debug line
    const DfuUtilParser parser(text);
    QCOMPARE(int(parser.status), status);
    QCOMPARE(QStringList(parser.serials.begin(), parser.serials.end()), serials);
    QCOMPARE(parser.number_of_devices, number_of_devices);

    const DFU::ScanResult scan = DFU::scan_for_devices(text);
    // The scan reports 0 for exactly one valid device and 1 for the other outcomes, but its device
    // list is filled in both cases, for example with A and B for two units.
    QCOMPARE(scan.status, status == DfuUtilParser::one_dfu_device ? 0 : 1);
    QStringList found;
    for (const DFU::DeviceItem& item : scan.devices)
        found << item.serial;
    QCOMPARE(found, serials);
}

void TestDfuUtilParser::line_without_serial_is_logged() {
    const QString without_serial = line(2, QString(), 6);
    const LogCapture log;
    const DfuUtilParser parser(listing(unit(A) + without_serial + unit(B, 7)));
    QCOMPARE(parser.status, DfuUtilParser::no_dfu_device);
    QString quoted_line;
    // QDebug puts quotes around the string and escapes the ones inside, just as the expected log
    // entry has them; chopped(1) drops the line end first.
    QDebug(&quoted_line).nospace() << without_serial.chopped(1);
    QVERIFY(quoted_line.startsWith("\"Found DFU: [0483:df11]"));
    // Good units stand before and after the bad line, and neither of them may add a message.
    QCOMPARE(log.texts(QtDebugMsg), QStringList{quoted_line});
    QCOMPARE(log.texts().size(), 1);
}

void TestDfuUtilParser::units_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("units"); // serial, path and lines of each

    QTest::newRow("one unit") << listing(unit(A)) << QStringList{A + " 1-1 4"};
    QTest::newRow("two units, one short")
        << listing(unit(A) + unit(B, 6, 3)) << QStringList{A + " 1-1 4", B + " 1-2 3"};
    // Here lines are collected by serial wherever they stand: A gets 2 lines and B gets 1, in
    // order of first appearance.
    QTest::newRow("lines of one serial apart")
        << listing(line(0, serial_field(A)) + line(0, serial_field(B), 6) +
                   line(1, serial_field(A)))
        << QStringList{A + " 1-1 2", B + " 1-2 1"};
    // A single bad line empties this list, unlike the serials, which keep A for the same text.
    QTest::newRow("a line without a serial leaves none")
        << listing(unit(A) + line(0, QString(), 6)) << QStringList();
}

void TestDfuUtilParser::units() {
    QFETCH(QString, text);
    QFETCH(QStringList, units);
    const LogCapture log;
    QStringList found;
    // The temporary parser lives through the loop because units is a data member of it. A function
    // returning a reference would not keep it alive.
    for (const DfuUtilParser::Unit& unit : DfuUtilParser(text).units)
        found << QStringLiteral("%1 %2 %3").arg(unit.serial, unit.path).arg(unit.lines);
    QCOMPARE(found, units);
}

void TestDfuUtilParser::status_names_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    // The values are written as numbers, so reordering the enumerators fails here.
    QTest::newRow("0") << 0 << "no_dfu_device";
    QTest::newRow("1") << 1 << "one_dfu_device";
    QTest::newRow("2") << 2 << "invalid_dfu_device";
    QTest::newRow("3") << 3 << "multiple_dfu_devices";
    QTest::newRow("outside") << 7 << "";
}

void TestDfuUtilParser::status_names() {
    QFETCH(int, status);
    QFETCH(QString, name);
    DfuUtilParser parser{QString()};
    parser.status = static_cast<DfuUtilParser::Status>(status);
    QCOMPARE(parser.status_as_string(), name);
}

void TestDfuUtilParser::scan_runs_the_listing() {
    // The double has to know its output before make_scan() starts the tool.
    ToolDouble tool;
    tool.prints(DFU::CmdID::list, listing(unit(B)).toUtf8());

    const LogCapture log;
    const DFU::ScanResult scan = DFU::make_scan();
    QCOMPARE(scan.status, 0);
    // QCOMPARE wants the same type on both sides, hence the cast of the 1.
    QCOMPARE(scan.devices.size(), std::size_t(1));
    QCOMPARE(scan.devices.front().serial, B);
    QCOMPARE(tool.command_lines(), QStringList{"-d 0483 -l"});
    QCOMPARE(log.texts(), QStringList()); // a successful scan is silent
}

void TestDfuUtilParser::failed_listing_finds_nothing() {
    ToolDouble tool;
    tool.prints(DFU::CmdID::list, listing(unit(B)).toUtf8());
    // The listing still shows a good unit, so the empty result can come only from the exit code.
    tool.exits_with(DFU::CmdID::list, 74);

    // Must be set before the call; a message announced this way that never arrives fails the test
    // as well.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Exit with 74 from"));
    const DFU::ScanResult scan = DFU::make_scan();
    QCOMPARE(scan.status, 1);
    QVERIFY(scan.devices.empty());
}

QTEST_APPLESS_MAIN(TestDfuUtilParser)
#include "test_dfu_util_parser.moc"
