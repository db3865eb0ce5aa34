/*
 * Runs DFU::read_device_info() against a ToolDouble, which plays the external tool: for each
 * command a test sets the bytes it writes, the text it prints and its exit code. The function
 * uploads the OTP area first and the flash block second, each into a file in Files::external_dir,
 * and then checks that both name the same product. The tests compare the returned status and
 * output, the filled DeviceInfo, the log and the command lines. The work directory is shared by
 * the tests, so leftovers matter and are planted on purpose in read(). The last test covers the
 * cached read of the desired firmware file.
 */
#include "support/log_capture.h"
#include "support/tool_double.h"
#include "support/unit_records.h"

#include "dfu/device_info.h"
#include "files/support_misc.h"
#include "files/work_files.h"

#include <QTest>

using DFU::CmdID;

namespace {

using unit_records::flash;
using unit_records::otp_area;

QString work_path(const QString& name) {
    return Files::external_dir.path() + '/' + name;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Keeps the info messages in order but drops those starting with "Start " or "Exit with", so the
// expected lists hold just what the read itself reports.
QStringList info_lines_of_reads(const LogCapture& log) {
    QStringList lines;
    for (const QString& text : log.texts(QtInfoMsg)) {
        if (!text.startsWith("Start ") && !text.startsWith("Exit with"))
            lines << text;
    }
    return lines;
}

// How a string reads in the log when streamed with quotes.
QString quoted(const QString& text) {
    QString out;
    // nospace() prevents the trailing space that QDebug would otherwise add after the text.
    QDebug(&out).nospace() << text;
    return out;
}

const QByteArray otp_output = "Opening DFU capable USB device...\nUpload done.\n";

} // namespace

class TestDeviceInfo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void build_variant();
    void read_data();
    void read();
    void reads_both_areas_into_the_work_directory_data();
    void reads_both_areas_into_the_work_directory();
    void text_form();
    void desired_firmware_is_read_once();
};

void TestDeviceInfo::initTestCase() {
    // Qt Test runs this first and skips the other tests if it fails, as the rest write into this
    // directory.
    QVERIFY(Files::external_dir.isValid());
}

void TestDeviceInfo::build_variant() {
    // read_data() picks its expectations with have_service_build(), so without this check a build
    // of the wrong variant would still pass. The macro has to come from the build setup.
    QCOMPARE(have_service_build(), bool(EXPECT_SERVICE_BUILD));
}

void TestDeviceInfo::read_data() {
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<int>("otp_exit");
    QTest::addColumn<QByteArray>("fw");
    QTest::addColumn<int>("fw_exit");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("device_type");
    QTest::addColumn<bool>("fw_valid");
    QTest::addColumn<QString>("fw_revision");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("log");

    const QByteArray twel = QByteArray::fromHex("24ffffff");
    const QString out = QString::fromUtf8(otp_output);
    const QString twel_otp_text =
        quoted("OTP info:\nMarker valid\nProduct: ProductInfo: TWEL (36)\n");
    const QString blank_otp_text =
        quoted("OTP info:\nMarker invalid\nProduct: ProductInfo: invalid (0)\n");
    const QString fw_text = QStringLiteral("FW info:\n"
                                           "  Type: ProductInfo: TWEL (36)\n"
                                           "  Name: Name\n"
                                           "  Rev.: 2.1.0\n"
                                           "  Details:\n"
                                           "    Built                          : today"
                                           "                          ");
    const QString twel_read_text = "DeviceInfo:\n\tDevice type:\t36\n\tFW_revision:\t2.1.0\n";
    // Start of the mismatch report. It is appended to the tool's output, and the complete text is
    // also logged.
    const QString report = "FW assumed invalid because of product type mismatch.\nOTP contains";

    // On a match the log holds the OTP text, the summary and the firmware text, and the returned
    // output is just what the tool printed.
    QTest::newRow("same product") << otp_area(twel) << 0 << flash(twel, "2.1.0") << 0 << 0 << true
                                  << 36 << true << "2.1.0" << out
                                  << QStringList{twel_otp_text, twel_read_text, fw_text};

    // The detail value is "today" plus 26 spaces, 31 characters in all, so the padding is compared
    // too.
    const QString other_output = out + report + "ProductInfo: MERL (3)\nwhereas FW contains\n" +
                                 "FW info:\n  Type: ProductInfo: unknown (254) [05 ff ff ff]\n"
                                 "  Name: Name\n  Rev.: 3.0\n  Details:\n"
                                 "    Built                          : today" +
                                 QString(26, ' ');
    // A mismatch is not a failed read: status stays 0, info.valid is true and the type 3 comes
    // from the OTP. The firmware is marked invalid and FW_revision is left untouched, still "old".
    QTest::newRow("other product")
        << otp_area(QByteArray::fromHex("03ffffff")) << 0
        << flash(QByteArray::fromHex("05ffffff"), "3.0") << 0 << 0 << true << 3 << false << "old"
        << other_output
        << QStringList{quoted("OTP info:\nMarker valid\nProduct: ProductInfo: MERL (3)\n"),
                       other_output};

    const QString no_flash_output =
        out + report + "ProductInfo: TWEL (36)\nwhereas FW contains\nFW info:\n\tInvalid";
    // A flash command that exits with 1 does not fail the call. The firmware counts as invalid
    // even though the double is given a matching block, and the case ends in the mismatch report.
    QTest::newRow("failed flash read")
        << otp_area(twel) << 0 << flash(twel, "2.1.0") << 1 << 0 << true << 36 << false << "old"
        << no_flash_output << QStringList{twel_otp_text, no_flash_output};

    // A failed OTP upload does fail the call: its exit code becomes the status, and nothing is
    // parsed or logged.
    QTest::newRow("failed OTP read") << otp_area(twel) << 1 << flash(twel, "2.1.0") << 0 << 1
                                     << false << 0 << false << "old" << out << QStringList();

    // This line goes to the log only; the output returned to the caller does not contain it.
    const QString blank_line = out + " OTP is blank.\n";
    // A service build accepts programmed flash on a unit with blank OTP and takes over the
    // revision, while the device type remains 0. Other builds treat the same pair, invalid (0)
    // against TWEL (36), as a mismatch.
    if (have_service_build()) {
        QTest::newRow("blank OTP, programmed flash")
            << QByteArray(512, '\xFF') << 0 << flash(twel, "2.1.0") << 0 << 0 << true << 0 << true
            << "2.1.0" << out
            << QStringList{blank_line, blank_otp_text,
                           "DeviceInfo:\n\tDevice type:\t0\n\tFW_revision:\t2.1.0\n", fw_text};
    } else {
        const QString blank_output =
            out + report + "ProductInfo: invalid (0)\nwhereas FW contains\n" + fw_text;
        QTest::newRow("blank OTP, programmed flash")
            << QByteArray(512, '\xFF') << 0 << flash(twel, "2.1.0") << 0 << 0 << true << 0 << false
            << "old" << blank_output << QStringList{blank_line, blank_otp_text, blank_output};
    }

    // Both sides have type 0, so this is no mismatch in either build. FW_revision is therefore
    // assigned, and "old" gives way to an empty string.
    QTest::newRow("blank OTP, blank flash")
        << QByteArray(512, '\xFF') << 0 << QByteArray(2048, '\xFF') << 0 << 0 << true << 0 << false
        << "" << out
        << QStringList{blank_line, blank_otp_text,
                       "DeviceInfo:\n\tDevice type:\t0\n\tFW_revision:\t\n", "FW info:\n\tInvalid"};

    // The tool claims success but writes nothing: the stale upload must not be parsed.
    QTest::newRow("OTP file not written")
        << QByteArray() << 0 << flash(twel, "2.1.0") << 0 << 0 << true << 0 << false << "old"
        << out + report + "ProductInfo: invalid (0)\nwhereas FW contains\n" + fw_text
        << QStringList{quoted("OTP info:\nMarker invalid\nProduct: ProductInfo: invalid (0)\n"),
                       out + report + "ProductInfo: invalid (0)\nwhereas FW contains\n" + fw_text};
}

void TestDeviceInfo::read() {
    QFETCH(QByteArray, otp);
    QFETCH(int, otp_exit);
    QFETCH(QByteArray, fw);
    QFETCH(int, fw_exit);
    QFETCH(int, status);
    QFETCH(bool, valid);
    QFETCH(int, device_type);
    QFETCH(bool, fw_valid);
    QFETCH(QString, fw_revision);
    QFETCH(QString, output);
    QFETCH(QStringList, log);

    ToolDouble tool;
    // An empty otp column stands for a tool that creates no file, as opposed to one that writes an
    // empty file.
    if (otp.isEmpty())
        tool.writes_nothing(CmdID::upload_OTP);
    else
        tool.writes(CmdID::upload_OTP, otp);
    tool.prints(CmdID::upload_OTP, otp_output);
    tool.exits_with(CmdID::upload_OTP, otp_exit);
    tool.writes(CmdID::upload_FW_info, fw);
    tool.exits_with(CmdID::upload_FW_info, fw_exit);

    // Left over from an earlier unit: a valid record and block of another product.
    write_file(work_path(Files::uploaded_OTP_fileName_bin),
               otp_area(QByteArray::fromHex("8cffffff")));
    write_file(work_path(Files::uploaded_FW_info_fileName_bin),
               flash(QByteArray::fromHex("8cffffff"), "9.9"));

    DFU::DeviceInfo info;
    // A sentinel: finding "old" afterwards proves that the revision was not assigned.
    info.FW_revision = QStringLiteral("old");
    const DFU::DeviceItem item{QStringLiteral("305A37713233")};

    // Created after the setup and just before the call. It is named lines because log is the
    // fetched column.
    const LogCapture lines;
    const DFU::CommandResult result = DFU::read_device_info(&item, &info);

    QCOMPARE(result.status, status);
    QCOMPARE(result.output, output);
    QCOMPARE(info.valid, valid);
    QCOMPARE(static_cast<int>(info.device_type), device_type);
    QCOMPARE(info.FW_info.valid, fw_valid);
    QCOMPARE(info.FW_revision, fw_revision);
    QCOMPARE(info_lines_of_reads(lines), log);
    QCOMPARE(tool.stale_targets(), QStringList());

    // Stopping after the first command must leave both parts in their default state, with nothing
    // taken from the planted files, which would give type 140.
    if (status != 0) {
        QCOMPARE(tool.command_lines().size(), 1); // nothing else is read
        QVERIFY(!info.OTP_info.valid && !info.OTP_info.blank);
        QCOMPARE(info.FW_info.product_info.type, Device::Type::invalid);
    } else {
        QCOMPARE(tool.command_lines().size(), 2);
        // The device type follows the OTP record, even when the flash names another product.
        QCOMPARE(info.device_type, info.OTP_info.product_info.type);
    }
}

void TestDeviceInfo::reads_both_areas_into_the_work_directory_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("addressed"); // what follows each command line
    // The item carries serial 0B02 in both rows, but -S appears only when the serial is passed as
    // an argument. The item alone does not address a unit.
    QTest::newRow("the one unit, by vendor id alone") << QString() << QString();
    QTest::newRow("one unit of several, by serial") << "0B02"
                                                    << " -S 0B02";
}

void TestDeviceInfo::reads_both_areas_into_the_work_directory() {
    QFETCH(QString, serial);
    QFETCH(QString, addressed);
    ToolDouble tool;
    const QByteArray twel = QByteArray::fromHex("24ffffff");
    tool.writes(CmdID::upload_OTP, otp_area(twel));
    tool.writes(CmdID::upload_FW_info, flash(twel, "2.1.0"));

    DFU::DeviceInfo info;
    const DFU::DeviceItem item{QStringLiteral("0B02")};
    QCOMPARE(DFU::read_device_info(&item, &info, {}, serial).status, 0);
    // The order is part of the check: OTP first, 512 bytes, then 2048 bytes of flash. Both
    // commands must carry the serial, or the two areas could come from different units.
    QCOMPARE(tool.command_lines(),
             (QStringList{"-d 0483 -a 2 -s 0x1FFF7800:512 -U " +
                              work_path(Files::uploaded_OTP_fileName_bin) + addressed,
                          "-d 0483 -a 0 -s 0x08000000:2048 -U " +
                              work_path(Files::uploaded_FW_info_fileName_bin) + addressed}));
    QVERIFY(info.OTP_info.valid);
    QCOMPARE(info.FW_info.details.size(), 1);
    // The record's bytes as read, for telling two reads of one unit apart.
    QCOMPARE(info.OTP_bytes, otp_area(twel));
}

void TestDeviceInfo::text_form() {
    DFU::DeviceInfo info;
    // A default DeviceInfo is invalid and prints no fields.
    QCOMPARE(QString(info), QStringLiteral("DeviceInfo:\nInvalid"));
    info.valid = true;
    // The text shows the type as a number, 132, not as the code NOLV. The revision is printed
    // although FW_info was never filled.
    info.device_type = Device::Type::NOLV;
    info.FW_revision = QStringLiteral("1.0-rc2");
    QCOMPARE(QString(info),
             QStringLiteral("DeviceInfo:\n\tDevice type:\t132\n\tFW_revision:\t1.0-rc2\n"));

    QString streamed;
    // The string after the info is still quoted, so the operator leaves the caller's quoting as it
    // was.
    QDebug(&streamed) << info << QStringLiteral("q");
    QCOMPARE(streamed, QString(info) + " \"q\" ");
}

void TestDeviceInfo::desired_firmware_is_read_once() {
    // The file has to exist before the first call of desired_FW_Info(), because that call fixes
    // the result for the rest of the process. No other test here calls it.
    const QString path = work_path(Files::desired_FW_fileName_bin);
    write_file(path, flash(QByteArray::fromHex("2bffffff"), "4.2.0"));

    LogCapture log;
    const Device::FW_Info& first = DFU::desired_FW_Info();
    QVERIFY(first.valid);
    QCOMPARE(first.product_info.type, Device::Type::HASK);
    QCOMPARE(first.revision, QStringLiteral("4.2.0"));
    QCOMPARE(log.texts(), QStringList{"Reading desired FW_Info from  " + quoted(path)});

    log.clear();
    // With the file gone, a second read could not give 4.2.0 again, so the value must come from
    // the cache.
    QVERIFY(QFile::remove(path));
    const Device::FW_Info& second = DFU::desired_FW_Info();
    // Both calls return a reference to one object, so equal addresses rule out a fresh copy. The
    // empty log confirms that no reading was announced.
    QCOMPARE(&second, &first);
    QCOMPARE(second.revision, QStringLiteral("4.2.0"));
    QCOMPARE(log.texts(), QStringList());

    // Uncached, a missing file reads as an invalid block.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Reading desired FW_Info from "));
    QVERIFY(!DFU::read_FW_Info_from_desired_FW().valid);
}

QTEST_APPLESS_MAIN(TestDeviceInfo)
#include "test_device_info.moc"
