// The verification at its limits: a read-back target on a full disk, and an image as large
// as the unit's flash, read back by the simulator and by dfu-util 0.9 on the virtual unit.
#include "dfu/command.h"
#include "dfu/firmware_transfer.h"
#include "simulator/simulator.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using DFU::CmdID;

namespace {

// Has to stay equal to the decimal 1048576 written into the log pattern of
// image_as_large_as_the_flash.
constexpr int flash_size = 1024 * 1024;
const QString serial = "3276368A3036";

// Fills the buffer from a linear congruential generator with a fixed seed, so a given size yields
// the same bytes on each call and a shorter image is a prefix of a longer one. The unsigned 32-bit
// state wraps by definition. Bits 16 to 23 are taken because the low bits of such a generator
// repeat after short periods; varied bytes make a shifted or repeated block show up in the
// comparison.
QByteArray image(int size) {
    QByteArray bytes(size, '\0');
    quint32 x = 0x2545f491u;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 16);
    }
    return bytes;
}

bool have_virtual_unit() {
    return QFileInfo(DFU_UTIL_BUNDLED).isExecutable() && QFileInfo(VU_HELPER).isExecutable();
}

} // namespace

// The helpers change state of the whole process: the command table, Command::path and environment
// variables. A row therefore starts in a new folder from init() and ends with cleanup() putting
// that state back, so rows may run singly or in any order.
class TestFaultsTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readback_target_on_a_full_disk_data();
    void readback_target_on_a_full_disk();
    void image_as_large_as_the_flash_data();
    void image_as_large_as_the_flash();

private:
    QString write(const QString& name, const QByteArray& bytes) const;
    void use_virtual_unit(const QByteArray& flash);
    void use_simulator(const QString& config, const QString& image_path);

    // The command table as it stood before the first test; cleanup() copies it back after a test
    // has swapped in another program.
    QMap<CmdID, DFU::Command> table;
    // Replaced before each row, which deletes the previous row's folder with its images, links and
    // simulator state.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFaultsTransfer::initTestCase() {
    table = DFU::commands;
}

void TestFaultsTransfer::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Qt Test runs this after a failed row too, so a swapped program or variable does not reach the
// next one.
void TestFaultsTransfer::cleanup() {
    DFU::commands = table;
    DFU::Command::path.clear();
    for (const char* name : {"VIRTUAL_UNIT_DIR", "LD_LIBRARY_PATH", "DFU_SIMULATOR_STATE_DIR",
                             "DFU_SIMULATOR_FIRMWARE"}) {
        qunsetenv(name);
    }
}

// Ends the run with qFatal, since QVERIFY expands to a bare return and cannot be used in a
// function that returns a value. The file is closed on return, so its bytes are flushed before
// another process opens it.
QString TestFaultsTransfer::write(const QString& name, const QByteArray& bytes) const {
    QFile file(dir->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    return file.fileName();
}

// dfu-util 0.9, as the program bundles it, on a unit whose flash holds the given bytes.
void TestFaultsTransfer::use_virtual_unit(const QByteArray& flash) {
    if (!have_virtual_unit()) {
        QSKIP("dfu-util 0.9 or the virtual unit is not built");
    }
    // Set before the helper starts, because a child process takes its copy of the environment at
    // that moment.
    qputenv("VIRTUAL_UNIT_DIR", dir->filePath("units").toUtf8());
    qputenv("LD_LIBRARY_PATH", VU_LIB_DIR);
    QProcess helper;
    helper.start(VU_HELPER, {"create", serial, "--type", "36", "--flash", write("flash", flash)});
    // A helper that cannot start, or runs longer than 30 seconds, fails here. One that ends with
    // an error still counts as finished, hence the separate check of its exit code.
    QVERIFY(helper.waitForFinished(30000));
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());
    // Replaces the program alone; the arguments of the table entry stay in force, so the real
    // command line is tested.
    DFU::commands[CmdID::upload_FW].program = DFU_UTIL_BUNDLED;
}

void TestFaultsTransfer::use_simulator(const QString& config, const QString& image_path) {
    qputenv("DFU_SIMULATOR_STATE_DIR", dir->filePath("simulator").toUtf8());
    qputenv("DFU_SIMULATOR_FIRMWARE", image_path.toUtf8());
    simulator::setup_for_simulated_dfu_util(simulator::Setup{1});
    // An ignored message that never comes fails the test, so this also demands that preparing the
    // configuration logs a line beginning with "Start ".
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start "));
    QCOMPARE(simulator::sim_setup_prepared_config(config), 0);
}

void TestFaultsTransfer::readback_target_on_a_full_disk_data() {
    QTest::addColumn<bool>("virtual_unit");
    // 0 also means that no "Exit with" line is expected; 74 makes the test demand "Exit with 74
    // from ".
    QTest::addColumn<int>("exit_code");
    // Writes through the link and reports success all the same.
    QTest::newRow("tool ignores the failed write") << false << 0;
    // Refuses a target that exists, as it opens it for exclusive creation.
    QTest::newRow("dfu-util 0.9") << true << 74;
}

void TestFaultsTransfer::readback_target_on_a_full_disk() {
    QFETCH(bool, virtual_unit);
    QFETCH(int, exit_code);
    const QByteArray reference = image(4096);
    if (virtual_unit) {
        use_virtual_unit(reference);
    } else {
        // The loop leaves the last argument in target: for "-U", "/tmp/x/uploaded_FW.bin" that is
        // the path. The script then copies itself there, which gives it bytes to write, hides the
        // error text of cat and exits with 0 whatever happened.
        const QString tool = write("upload", "#!/bin/sh\n"
                                             "for target; do :; done\n"
                                             "cat \"$0\" > \"$target\" 2>/dev/null\n"
                                             "exit 0\n");
        // A newly written file has no execute bit, and the system would refuse to start the
        // script.
        QVERIFY(QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner));
        DFU::commands[CmdID::upload_FW].program = tool;
    }
    // The stale-file delete leaves a link to a device alone.
    const QString readback = dir->filePath("uploaded_FW.bin");
    // On Linux a write to /dev/full fails with "no space left", while a read from it gives endless
    // zero bytes.
    QVERIFY(QFile::link("/dev/full", readback));

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start "));
    // Expected only for a failing exit code, as a demanded message that is not logged would fail
    // the row with code 0.
    if (exit_code != 0) {
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(QString("^Exit with %1 from ").arg(exit_code)));
    }
    // Must be false in both rows: an exit code of 0 alone does not count as a verified image.
    QVERIFY(!DFU::upload_and_compare_FW_bin(write("firmware.bin", reference), readback));
    // The link is still in place, so the write did go to the full device and not to a regular file
    // that replaced the link.
    QCOMPARE(QFileInfo(readback).symLinkTarget(), QString("/dev/full"));
}

void TestFaultsTransfer::image_as_large_as_the_flash_data() {
    QTest::addColumn<bool>("virtual_unit");
    QTest::addColumn<bool>("last_byte_differs");
    for (const bool virtual_unit : {false, true}) {
        const char* tool = virtual_unit ? "dfu-util 0.9" : "simulator";
        QTest::addRow("%s, flash holds the image", tool) << virtual_unit << false;
        QTest::addRow("%s, last byte differs", tool) << virtual_unit << true;
    }
}

void TestFaultsTransfer::image_as_large_as_the_flash() {
    QFETCH(bool, virtual_unit);
    QFETCH(bool, last_byte_differs);
    const QByteArray reference = image(flash_size);
    const QString firmware = write("firmware.bin", reference);
    if (virtual_unit) {
        QByteArray flash = reference;
        if (last_byte_differs) {
            // Flipping one bit is sure to change the byte, for example 0x12 to 0x92. With the
            // difference at offset 1048575 only, a read or comparison that stops one byte early
            // would wrongly report a match.
            flash[flash_size - 1] = char(flash[flash_size - 1] ^ 0x80);
        }
        use_virtual_unit(flash);
    } else {
        // The simulator gets the same firmware file in both rows; the name of the configuration
        // decides whether its flash differs.
        use_simulator(last_byte_differs ? "same_revision_differing" : "same_revision_matching",
                      firmware);
    }
    const QString readback = dir->filePath("uploaded_FW.bin");

    // Pins the length in decimal and the target as the last argument. The path is escaped because
    // characters such as the dot in "uploaded_FW.bin" have a meaning in a pattern.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression("^Start .*\"0x08000000:1048576\", \"-U\", \"" +
                                            QRegularExpression::escape(readback) + "\"\\)$"));
    QCOMPARE(DFU::upload_and_compare_FW_bin(firmware, readback), !last_byte_differs);

    // Checks the file itself, so that a right verdict cannot hide a short read. The size comes
    // first, as back() needs a byte to be there; then all bytes but the last must agree, and the
    // last one must differ exactly when the row says so.
    QFile file(readback);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray read_back = file.readAll();
    QCOMPARE(read_back.size(), flash_size);
    QCOMPARE(read_back.left(flash_size - 1), reference.left(flash_size - 1));
    QCOMPARE(read_back.back() != reference.back(), last_byte_differs);
}

QTEST_GUILESS_MAIN(TestFaultsTransfer)
#include "test_faults_transfer.moc"
