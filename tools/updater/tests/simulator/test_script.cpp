// The simulator script answering the program's dfu-util commands, one prepared unit at a time.

#include "device/fw_info.h"
#include "device/otp_info.h"
#include "dfu/command.h"
#include "dfu/dfu_util.h"
#include "dfu/dfu_util_parser.h"
#include "dfu/firmware_transfer.h"
#include "dfu/scan.h"
#include "simulator/simulator.h"

#include "support/unit_records.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Drives the program's own dfu-util layer (run_command, make_scan and the transfer functions)
// against the simulator and checks exit status, error text, transferred bytes and what the
// program's parsers make of them. A test picks a simulated unit by configuration name, and the
// commands after that act on this unit, whose state carries over from one command to the next. One
// firmware image, written at the start, serves both as the simulator's source and as the yardstick
// for the bytes read back. Most tests are tables: a data slot names configurations with the
// expected results, and the slot of the same name runs once per row.
Q_DECLARE_METATYPE(DFU::CmdID)
Q_DECLARE_METATYPE(DfuUtilParser::Status)

namespace {

// These have to equal the serials the simulated units report, because the tests compare them
// exactly. The two must differ: after a download, a returning unit is told from a swapped one by
// its serial.
const QString serial_A = QStringLiteral("305A37713233");
const QString serial_B = QStringLiteral("3276386B3034");

// Stands in for the program's image: type 36, "Twel", "1.4.0", longer than the 2048-byte block
// read.
QByteArray firmware_image() {
    // 8 bytes plus 120 of filler put the information block at offset 128, near the start of the
    // 2048 bytes that the upload_FW_info command fetches.
    QByteArray image = QByteArray::fromHex("00000220c5010008") + QByteArray(120, '\x5a');
    image += unit_records::info_block(unit_records::identity(36), "Twel", "1.4.0",
                                      {{"build_time", "2024-05-02 14:10:00"}});
    // The pattern repeats every 251 bytes, which does not divide 2048. Data shifted by one
    // 2048-byte block is off by 2048 % 251 = 40 steps, so a misplaced block cannot compare equal
    // here.
    for (int i = 0; i < 3000; ++i)
        image += char(i % 251);
    return image;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers that need
// to notice it check the size, as device_areas does with 512 and 2048.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets the enumerator be compared with the int columns of the tables, so that a mismatch is
// reported as two numbers.
int type_code(Device::Type type) {
    return static_cast<int>(type);
}

} // namespace

// Qt Test calls initTestCase once, then init before each row of each test. Folder and unit state
// are therefore fresh per row, while the process environment and the firmware file are shared: a
// test that changes a variable which init does not set again has to put it back.
class TestScript : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void version_banner();
    void listing_data();
    void listing();
    void device_areas_data();
    void device_areas();
    void full_readback_data();
    void full_readback();
    void download_then_readback_data();
    void download_then_readback();
    void failing_runs_data();
    void failing_runs();
    void unknown_configuration_keeps_unit();
    void default_unit_has_older_revision();
    void stand_in_image_without_firmware();
    void default_state_folder_data();
    void default_state_folder();

private:
    // A file in the current test's own folder.
    QString path(const QString& name) const { return QDir(work).filePath(name); }
    // Runs after init, which decides where the unit's state goes. A failing QCOMPARE marks the
    // test as failed but returns from this helper only, so the calling test goes on to its next
    // line.
    void prepare(const QString& config) {
        QCOMPARE(simulator::sim_setup_prepared_config(config), 0);
    }

    // Holds the image and all the per-test folders, and removes them when the test object is
    // destroyed.
    QTemporaryDir dir;
    // Replaced by init for each row; path() resolves names against it, so path() is of use only
    // once init has run.
    QString work;
    // Set once in initTestCase. The same file is the source of downloads and the value of
    // DFU_SIMULATOR_FIRMWARE, so no test may overwrite it.
    QString firmware;
    // Goes up before each row and is never reset, giving test-1, test-2 and so on, so that no row
    // meets files left by an earlier one.
    int tests = 0;
};

// When a check fails here, Qt Test runs none of the test functions, so they can rely on the image
// and the simulator setup.
void TestScript::initTestCase() {
    QVERIFY(dir.isValid());
    firmware = QDir(dir.path()).filePath("firmware.bin");
    QFile file(firmware);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An image above 2048 bytes makes a full readback cover more than the information block read
    // does. A write error returns -1 and fails the same check.
    QVERIFY(file.write(firmware_image()) > 2048);
    // Flushes the buffered bytes to disk before the simulator opens the file by its path.
    file.close();
    qputenv("DFU_SIMULATOR_FIRMWARE", firmware.toLocal8Bit());
    simulator::setup_for_simulated_dfu_util(simulator::Setup(1)); // fast progress
}

// Every test starts in a folder of its own, without a simulated unit state.
void TestScript::init() {
    work = QDir(dir.path()).filePath(QString("test-%1").arg(++tests));
    QVERIFY(QDir().mkpath(work));
    // Only the parent folder exists at this point. Until prepare is called the simulator finds no
    // state here and falls back to its default unit, which default_unit_has_older_revision relies
    // on.
    qputenv("DFU_SIMULATOR_STATE_DIR", path("unit").toLocal8Bit());
}

// The length is pinned first, so a lost or added character, such as a line end, shows up as a
// plain number. The last comparison ties the output to the exact text that the program itself
// expects from the tool.
void TestScript::version_banner() {
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::version, {});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.output.size(), 261);
    QCOMPARE(result.output, unit_records::banner_0_9);
    QCOMPARE(result.output, DFU::dfu_util::expected_output_of_execution_test);
}

void TestScript::listing_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QStringList>("serials"); // one per matching line
    QTest::addColumn<DfuUtilParser::Status>("status");
    QTest::addColumn<QString>("error_output");

    // One unit appears as four matching lines with the same serial. Two units thus give eight
    // lines, and a unit with only three is classed as invalid.
    const QStringList one(4, serial_A);
    QTest::newRow("no unit") << "no_device" << QStringList() << DfuUtilParser::no_dfu_device << "";
    QTest::newRow("two units") << "two_devices" << one + QStringList(4, serial_B)
                               << DfuUtilParser::multiple_dfu_devices << "";
    QTest::newRow("three interfaces")
        << "invalid_device" << QStringList(3, serial_A) << DfuUtilParser::invalid_dfu_device << "";
    // dfu-util 0.9 lists no unit it may not open, and says so only on its error output: the
    // program tells "no USB access" from this line, not "no unit".
    QTest::newRow("no access") << "no_access" << QStringList() << DfuUtilParser::no_dfu_device
                               << "dfu-util: Cannot open DFU device 0483:df11\n";
    // What sets these units apart does not show in a list: each looks like one ordinary unit, and
    // the differences come out when it is read or written.
    for (const char* config :
         {"old_revision", "same_revision_matching", "same_revision_differing", "blank_otp",
          "other_product", "unknown_type", "otp_read_fails", "download_fails",
          "replug_after_download", "stay_after_download", "torn_firmware", "read_protected",
          "claimed", "download_cut_short", "swap_after_download"})
        QTest::newRow(config) << config << one << DfuUtilParser::one_dfu_device << "";
}

void TestScript::listing() {
    QFETCH(QString, config);
    QFETCH(QStringList, serials);
    QFETCH(DfuUtilParser::Status, status);
    QFETCH(QString, error_output);

    prepare(config);
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::list, {});
    // A list run ends with 0 even when there is no unit or no access to it, so the number of units
    // has to be judged from the output.
    QCOMPARE(result.status, 0);
    QVERIFY(result.output.startsWith(unit_records::banner_0_9));

    const QRegularExpression prefix(QStringLiteral("^Found DFU: \\[0483:df11\\] ver=2200"));
    const QRegularExpression serial(QStringLiteral("serial=\"([0-9a-fA-F]+)\""));
    QStringList found;
    for (const QString& line : result.output.split('\n')) {
        if (!prefix.match(line).hasMatch())
            continue;
        const QRegularExpressionMatch match = serial.match(line);
        // A matching line without a serial fails the test at once instead of being skipped, and
        // the line itself is shown as the message.
        QVERIFY2(match.hasMatch(), qPrintable(line));
        found << match.captured(1);
    }
    QCOMPARE(found, serials);

    QCOMPARE(DfuUtilParser(result.output).status, status);
    const DFU::ScanResult scan = DFU::make_scan();
    // Unlike the raw list run, a scan gives 0 only for exactly one valid unit. For two_devices the
    // run above returns 0 while the scan returns 1.
    QCOMPARE(scan.status, status == DfuUtilParser::one_dfu_device ? 0 : 1);
    QCOMPARE(scan.error_output, error_output);
}

void TestScript::device_areas_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("otp_blank");
    QTest::addColumn<int>("otp_type_byte");
    QTest::addColumn<bool>("otp_valid");
    QTest::addColumn<int>("fw_type");
    QTest::addColumn<QString>("fw_revision");

    QTest::newRow("older revision") << "old_revision" << false << 36 << true << 36 << "1.3.2";
    QTest::newRow("matching") << "same_revision_matching" << false << 36 << true << 36 << "1.4.0";
    QTest::newRow("differing") << "same_revision_differing" << false << 36 << true << 36 << "1.4.0";
    // The type byte of a blank area is not looked at, since both checks of it are left out when
    // otp_blank is true.
    QTest::newRow("blank OTP") << "blank_otp" << true << 0xff << false << 36 << "1.3.2";
    QTest::newRow("other product") << "other_product" << false << 30 << true << 30 << "2.0.1";
    // An unknown type spoils the OTP area but not the firmware block: the raw byte 0x50 is still
    // reported while the OTP is invalid, and the block counts as valid with type 254.
    QTest::newRow("unknown type") << "unknown_type" << false << 0x50 << false << 254 << "0.1.0";
    QTest::newRow("download fails") << "download_fails" << false << 36 << true << 36 << "1.3.2";
    QTest::newRow("replug") << "replug_after_download" << false << 36 << true << 36 << "1.3.2";
    QTest::newRow("stays") << "stay_after_download" << false << 36 << true << 36 << "1.3.2";
    // No information block at all: the program offers the upgrade for an unknown version.
    QTest::newRow("torn firmware") << "torn_firmware" << false << 36 << true << 36 << "";
    QTest::newRow("swapped after download")
        << "swap_after_download" << false << 36 << true << 36 << "1.3.2";
}

// Each area is read to a file by the real command and checked twice: first the raw bytes, then the
// result of the program's own parser on the same file. A parser error can so be told from a wrong
// simulated area.
void TestScript::device_areas() {
    QFETCH(QString, config);
    QFETCH(bool, otp_blank);
    QFETCH(int, otp_type_byte);
    QFETCH(bool, otp_valid);
    QFETCH(int, fw_type);
    QFETCH(QString, fw_revision);

    prepare(config);

    const QString otp_path = path(config + "_otp.bin");
    QCOMPARE(DFU::run_command(DFU::CmdID::upload_OTP, {otp_path}).status, 0);
    const QByteArray otp = read_file(otp_path);
    QCOMPARE(otp.size(), 512);
    if (otp_blank) {
        QCOMPARE(otp, QByteArray(512, '\xff'));
    } else {
        // Bytes 0 to 3 are a fixed mark, byte 4 is the type, and 5 to 7 as well as 16 to 511 must
        // be 0xff. Bytes 8 to 15 are not compared.
        QCOMPARE(otp.left(4), QByteArray::fromHex("11472301"));
        QCOMPARE(int(quint8(otp.at(4))), otp_type_byte);
        QCOMPARE(otp.mid(5, 3), QByteArray::fromHex("ffffff"));
        QCOMPARE(otp.mid(16), QByteArray(512 - 16, '\xff'));
    }
    const Device::OTP_Info otp_info = Device::make_OTP_Info(otp_path);
    QCOMPARE(otp_info.blank, otp_blank);
    QCOMPARE(otp_info.valid, otp_valid);
    if (!otp_blank)
        QCOMPARE(otp_info.product_info.raw_type, otp_type_byte);

    const QString block_path = path(config + "_fw_info.bin");
    QCOMPARE(DFU::run_command(DFU::CmdID::upload_FW_info, {block_path}).status, 0);
    const QByteArray block = read_file(block_path);
    QCOMPARE(block.size(), 2048);
    if (fw_revision.isEmpty()) {
        // The read itself succeeds and delivers all 2048 bytes; it is the parser that must turn
        // down a block without marks. Nothing below applies to such a block, hence the early
        // return.
        QCOMPARE(block, QByteArray(2048, '\xff'));
        QVERIFY(!Device::make_FW_Info(block_path).valid);
        return;
    }
    const qsizetype begin = block.indexOf(QByteArray::fromHex("12472301"));
    QVERIFY(begin >= 0);
    // The end mark has to follow the begin mark within the block. A missing one makes indexOf
    // return -1, which fails here too because begin is at least 0.
    QVERIFY(block.indexOf(QByteArray::fromHex("13472301")) > begin);
    const Device::FW_Info fw_info = Device::make_FW_Info(block_path);
    QVERIFY(fw_info.valid);
    QCOMPARE(type_code(fw_info.product_info.type), fw_type);
    QCOMPARE(fw_info.revision, fw_revision);
}

void TestScript::full_readback_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("matches");

    QTest::newRow("matching") << "same_revision_matching" << true;
    QTest::newRow("differing") << "same_revision_differing" << false;
    QTest::newRow("older revision") << "old_revision" << false;
}

void TestScript::full_readback() {
    QFETCH(QString, config);
    QFETCH(bool, matches);

    prepare(config);
    const QByteArray image = read_file(firmware);
    const QString readback = path(config + "_readback.bin");
    // The length asked for is that of the image, so both files have the same size even when the
    // unit holds other firmware, and the comparison below is about content alone.
    QCOMPARE(DFU::upload_FW_from_device(readback, int(image.size())), 0);
    const QByteArray flash = read_file(readback);
    QCOMPARE(flash.size(), image.size());
    QCOMPARE(flash == image, matches);

    // The readback file already exists from the step above, and dfu-util refuses to write to an
    // existing file, so the matching row passes only if this function copes with the old file
    // itself.
    QCOMPARE(DFU::upload_and_compare_FW_bin(firmware, readback), matches);
}

void TestScript::download_then_readback_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("succeeds");
    // Whether the first scan after the download finds no unit. This is separate from success: a
    // unit can take the image and stay listed, or vanish during a failed write.
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<QString>("back_serial"); // the unit listed again; empty: none comes back

    QTest::newRow("leaves and comes back") << "replug_after_download" << true << true << serial_A;
    QTest::newRow("default unit leaves too") << "old_revision" << true << true << serial_A;
    QTest::newRow("stays listed") << "stay_after_download" << true << false << serial_A;
    QTest::newRow("download fails") << "download_fails" << false << false << serial_A;
    // Another unit in the written one's place, holding the image: a check of it proves
    // nothing about the unit written.
    QTest::newRow("another unit comes back") << "swap_after_download" << true << true << serial_B;
    QTest::newRow("cut short, the unit gone") << "download_cut_short" << false << true << "";
}

void TestScript::download_then_readback() {
    QFETCH(QString, config);
    QFETCH(bool, succeeds);
    QFETCH(bool, leaves);
    QFETCH(QString, back_serial);

    prepare(config);
    // Only zero or non-zero is compared, so the test does not depend on which code a failed
    // download returns.
    QCOMPARE(DFU::download_FW_to_device(firmware) == 0, succeeds);

    DFU::ScanResult scan = DFU::make_scan();
    if (leaves) {
        QCOMPARE(scan.status, 1);
        QVERIFY(scan.devices.empty());
        // The scan above counts as the first, so up to nine more follow, ten in all. A returning
        // unit must show up within them; one that is gone for good uses them up and still has
        // status 1.
        for (int scans = 1; scan.status != 0 && scans < 10; ++scans)
            scan = DFU::make_scan();
    }
    if (back_serial.isEmpty()) {
        QCOMPARE(scan.status, 1);
        QVERIFY(scan.devices.empty());
        return;
    }
    QCOMPARE(scan.status, 0);
    QCOMPARE(scan.devices.size(), std::size_t(1));
    QCOMPARE(scan.devices.front().serial, back_serial);

    // A failed download must leave a unit that does not match the image and still reports 1.3.2;
    // after a successful one the bytes match and the revision is 1.4.0.
    QCOMPARE(DFU::upload_and_compare_FW_bin(firmware, path(config + "_readback.bin")), succeeds);
    const QString block_path = path(config + "_fw_info.bin");
    QCOMPARE(DFU::run_command(DFU::CmdID::upload_FW_info, {block_path}).status, 0);
    QCOMPARE(Device::make_FW_Info(block_path).revision, QString(succeeds ? "1.4.0" : "1.3.2"));
}

void TestScript::failing_runs_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<DFU::CmdID>("command");
    // When true, a file with the content "old" lies at the place the read would write to.
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<QString>("says"); // the error line the program judges the failure by

    const QString none = QStringLiteral("No DFU capable USB device available");
    const QString stall = QStringLiteral("dfuse_upload: libusb_control_msg returned -9");
    const QString claim = QStringLiteral("Cannot claim interface");
    QTest::newRow("no unit, OTP read") << "no_device" << DFU::CmdID::upload_OTP << false << none;
    QTest::newRow("no unit, download") << "no_device" << DFU::CmdID::download_FW << false << none;
    QTest::newRow("two units, OTP read")
        << "two_devices" << DFU::CmdID::upload_OTP << false << "More than one DFU";
    QTest::newRow("two units, flash read")
        << "two_devices" << DFU::CmdID::upload_FW_info << false << "More than one DFU";
    QTest::newRow("two units, download")
        << "two_devices" << DFU::CmdID::download_FW << false << "More than one DFU";
    QTest::newRow("OTP read fails")
        << "otp_read_fails" << DFU::CmdID::upload_OTP << false << "Error during upload";
    QTest::newRow("download fails")
        << "download_fails" << DFU::CmdID::download_FW << false << "Error during download";
    QTest::newRow("cut short") << "download_cut_short" << DFU::CmdID::download_FW << false
                               << "Error during download";
    QTest::newRow("no access, OTP read")
        << "no_access" << DFU::CmdID::upload_OTP << false << "Cannot open DFU device 0483:df11";
    QTest::newRow("no access, download")
        << "no_access" << DFU::CmdID::download_FW << false << "Cannot open DFU device 0483:df11";
    QTest::newRow("read-protected, OTP read")
        << "read_protected" << DFU::CmdID::upload_OTP << false << stall;
    QTest::newRow("read-protected, flash read")
        << "read_protected" << DFU::CmdID::upload_FW_info << false << stall;
    QTest::newRow("claimed, OTP read") << "claimed" << DFU::CmdID::upload_OTP << false << claim;
    QTest::newRow("claimed, download") << "claimed" << DFU::CmdID::download_FW << false << claim;
    QTest::newRow("read into an existing file")
        << "old_revision" << DFU::CmdID::upload_FW_info << true << "File exists";
}

// Beyond the exit status, this checks the error text and what is left on disk, because a failed
// read must neither leave a partial file nor touch one that was there.
void TestScript::failing_runs() {
    QFETCH(QString, config);
    QFETCH(DFU::CmdID, command);
    QFETCH(bool, target_exists);
    QFETCH(QString, says);

    prepare(config);
    const bool download = command == DFU::CmdID::download_FW;
    // A download reads its file argument, so it gets the shared image. A read gets a new file
    // named after the row, spaces and commas included, which also shows that the path travels as
    // one argument.
    const QString target = download ? firmware : path(QTest::currentDataTag());
    // A row must not combine this with a download: the target would then be the shared image, and
    // "old" would replace it for all later tests.
    if (target_exists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }

    const DFU::CommandResult result = DFU::run_command(command, {target});
    // The failures in the table end with 74, except the refusal to write over an existing file,
    // which ends with 74 - 1 = 73.
    QCOMPARE(result.status, 74 - (target_exists ? 1 : 0));
    QVERIFY2(result.error_output.contains(says), qPrintable(result.error_output));
    // A leftover partial file would make the next read to the same path fail with "File exists".
    if (target_exists)
        QCOMPARE(read_file(target), QByteArray("old"));
    else if (!download)
        QVERIFY(!QFile::exists(target));
}

// Starts from no_device because the default unit would scan with status 0: if a refused
// configuration reset or replaced the state, the scan below would find a unit.
void TestScript::unknown_configuration_keeps_unit() {
    prepare("no_device");
    QVERIFY(simulator::sim_setup_prepared_config("no_such_config") != 0);
    QVERIFY(DFU::run_command(DFU::CmdID::setup_prepared_config, {}).status != 0);

    const DFU::ScanResult scan = DFU::make_scan();
    QCOMPARE(scan.status, 1);
    QVERIFY(scan.devices.empty());
}

// Leaves out prepare on purpose of the check: with an empty state folder the unit has to look like
// old_revision, with type 36 and revision 1.3.2.
void TestScript::default_unit_has_older_revision() {
    QCOMPARE(DFU::make_scan().status, 0);
    const QString otp_path = path("default_otp.bin");
    QCOMPARE(DFU::run_command(DFU::CmdID::upload_OTP, {otp_path}).status, 0);
    QCOMPARE(type_code(Device::make_OTP_Info(otp_path).product_info.type), 36);
    const QString block_path = path("default_fw_info.bin");
    QCOMPARE(DFU::run_command(DFU::CmdID::upload_FW_info, {block_path}).status, 0);
    QCOMPARE(Device::make_FW_Info(block_path).revision, QString("1.3.2"));
}

void TestScript::stand_in_image_without_firmware() {
    qputenv("DFU_SIMULATOR_FIRMWARE", path("missing.bin").toLocal8Bit());
    prepare("same_revision_matching");
    // Put back before the checks, since a failing check returns from the test at once and later
    // tests would inherit the missing path.
    qputenv("DFU_SIMULATOR_FIRMWARE", firmware.toLocal8Bit());

    const QString block_path = path("stand_in_fw_info.bin");
    QCOMPARE(DFU::run_command(DFU::CmdID::upload_FW_info, {block_path}).status, 0);
    const Device::FW_Info info = Device::make_FW_Info(block_path);
    // The image used in place of the missing file must carry the same type, name and revision as
    // firmware_image(), so that configurations built on it mean the same with or without a real
    // file.
    QVERIFY(info.valid);
    QCOMPARE(type_code(info.product_info.type), 36);
    QCOMPARE(info.name, QString("Twel"));
    QCOMPARE(info.revision, QString("1.4.0"));
}

// Without DFU_SIMULATOR_STATE_DIR the unit lives in a folder of this user's only.
void TestScript::default_state_folder_data() {
    // Chooses between the two defaults: true sets XDG_RUNTIME_DIR, false removes it so that the
    // cache folder under HOME is used.
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<QString>("planted"); // what lies at the folder's place beforehand
    QTest::addColumn<int>("status");
    QTest::newRow("made in the runtime folder") << true << "" << 0;
    QTest::newRow("made in the cache folder") << false << "" << 0;
    QTest::newRow("own folder, mode 0700") << true << "private" << 0;
    QTest::newRow("folder open to others") << true << "open" << 73;
    QTest::newRow("symbolic link") << true << "link" << 73;
    QTest::newRow("another user's folder") << true << "foreign" << 73;
}

// Plants something at the place of the default folder, runs a plain list and looks at what the
// simulator did: either it ends with 0 and keeps its config in a folder of mode 0700, or it ends
// with 73 and has written no config.
void TestScript::default_state_folder() {
    QFETCH(bool, runtime);
    QFETCH(QString, planted);
    QFETCH(int, status);
    // Stands before any change to the environment, as QSKIP returns from the test.
    if (planted == "foreign" && ::geteuid() != 0) {
        QSKIP("only root can give a folder to another user");
    }
    const QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray saved_home = qgetenv("HOME");
    const QByteArray saved_cache = qgetenv("XDG_CACHE_HOME");
    // The checks below return early on failure, so the variables are restored by a guard and not
    // at the end. DFU_SIMULATOR_STATE_DIR is not among them because init sets it again for each
    // row.
    auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", saved_runtime);
        qputenv("HOME", saved_home);
        qputenv("XDG_CACHE_HOME", saved_cache);
    });
    qunsetenv("DFU_SIMULATOR_STATE_DIR");
    qunsetenv("XDG_CACHE_HOME");
    // Points the home folder into the test's own folder, so the cache case does not touch the real
    // cache of whoever runs the test.
    qputenv("HOME", path("home").toLocal8Bit());
    QVERIFY(QDir().mkpath(path("home")));
    QString state = path("home/.cache/korvane-dfu-simulator");
    if (runtime) {
        QVERIFY(QDir().mkpath(path("runtime")));
        QVERIFY(QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner | QFile::ReadUser |
                                                           QFile::WriteUser | QFile::ExeUser));
        qputenv("XDG_RUNTIME_DIR", path("runtime").toLocal8Bit());
        state = path("runtime/korvane-dfu-simulator");
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }
    // Qt keeps the owner's bits and the current user's bits apart and reports both, so the exact
    // comparison of permissions below needs both sets.
    const QFile::Permissions mode_700 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    if (planted == "link") {
        QVERIFY(QDir().mkpath(path("elsewhere")));
        // The link leads to an existing folder, so following it would work and leave a config in
        // "elsewhere". Its parent folder exists because the link row also has runtime set.
        QVERIFY(QFile::link(path("elsewhere"), state));
    } else if (!planted.isEmpty()) {
        QVERIFY(QDir().mkpath(state));
        const QFile::Permissions open = mode_700 | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup |
                                        QFile::ExeGroup;
        // The foreign folder gets mode 0700 as well, which leaves its owner as the one reason to
        // refuse it.
        QVERIFY(QFile::setPermissions(state, planted == "open" ? open : mode_700));
        if (planted == "foreign") {
            // The test runs as root here, so a non-zero user id is enough to make the folder
            // someone else's.
            QVERIFY(::chown(QFile::encodeName(state).constData(), 65534, 65534) == 0);
        }
    }

    // No prepare comes first, so this list run has to find or make the state folder by itself.
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::list, {});
    QCOMPARE(result.status, status);
    if (status == 0) {
        QVERIFY(QFileInfo(state).isDir());
        QCOMPARE(QFileInfo(state).permissions(), mode_700);
        QVERIFY(QFile::exists(state + "/config"));
    } else {
        QVERIFY(!QFile::exists(state + "/config"));
        // Looks behind the link as well. In the other refused rows there is no "elsewhere" folder,
        // and the check holds trivially.
        QVERIFY(!QFile::exists(path("elsewhere/config")));
    }
}

// Supplies a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestScript)

#include "test_script.moc"
