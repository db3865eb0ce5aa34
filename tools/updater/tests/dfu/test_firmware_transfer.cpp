/*
 * Checks the firmware transfer functions against a ToolDouble and real files: the command lines
 * they build, the results they return and how they compare two images. Each test function or row
 * works in a temporary directory of its own, which init() creates and path() and write() rely on.
 * The double is told first what to write and with which code to exit, then the function runs, and
 * afterwards the recorded command lines are compared. verify() covers the whole chain of reading
 * back and comparing.
 */
#include "support/tool_double.h"

#include "dfu/firmware_transfer.h"

#include <QRegularExpression>
#include <QTest>

using DFU::CmdID;

namespace {

QByteArray image(int size) {
    QByteArray bytes(size, '\0');
    // The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, each run of 256 bytes holds every
    // value once, and a shorter image is always the beginning of a longer one.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

QByteArray with_byte_changed(QByteArray bytes, int index) {
    // Flipping the lowest bit always changes the byte, for example 3 to 2. The array is passed by
    // value, so the caller's image stays as it was.
    bytes[index] = static_cast<char>(bytes.at(index) ^ 0x01);
    return bytes;
}

} // namespace

class TestFirmwareTransfer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void download_passes_the_image_last();
    void upload_reads_the_given_size_into_a_fresh_file();
    void size_of_binary_file();
    void compare_files_data();
    void compare_files();
    void verify_data();
    void verify();

private:
    QString path(const QString& name) const { return dir->filePath(name); }
    // The file is closed when the function returns, so the bytes are on disk before the code under
    // test opens the path.
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return file.fileName();
    }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestFirmwareTransfer::init() {
    // Replacing the pointer destroys the previous directory with its files, so nothing carries
    // over from one row to the next.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestFirmwareTransfer::download_passes_the_image_last() {
    ToolDouble tool;
    const QString firmware = write("firmware.bin", image(64));

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start "));
    QCOMPARE(DFU::download_FW_to_device(firmware), 0);
    QCOMPARE(tool.command_lines(), QStringList{"-d 0483 -a 0 -s 0x08000000:leave -D " + firmware});

    // The same double serves a second run, now failing: the exit code 3 must come back to the
    // caller unchanged.
    tool.exits_with(CmdID::download_FW, 3);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start "));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Exit with 3 from"));
    QCOMPARE(DFU::download_FW_to_device(firmware), 3);
}

void TestFirmwareTransfer::upload_reads_the_given_size_into_a_fresh_file() {
    ToolDouble tool;
    tool.writes(CmdID::upload_FW, image(512));
    // An earlier copy of 8 bytes waits at the target. The final size of 512 shows that it was
    // replaced.
    const QString target = write("uploaded_FW.bin", "old copy");

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start "));
    QCOMPARE(DFU::upload_FW_from_device(target, 512), 0);
    QCOMPARE(tool.command_lines(), QStringList{"-d 0483 -a 0 -s 0x08000000:512 -U " + target});
    QCOMPARE(tool.stale_targets(), QStringList());
    QCOMPARE(DFU::size_of_binary_file(target), 512);
}

void TestFirmwareTransfer::size_of_binary_file() {
    // A failure gives -1 and an empty file 0, so callers can tell the two apart.
    QCOMPARE(DFU::size_of_binary_file(path("missing.bin")), -1);
    QCOMPARE(DFU::size_of_binary_file(write("empty.bin", QByteArray())), 0);
    QCOMPARE(DFU::size_of_binary_file(write("image.bin", image(1000))), 1000);
    QCOMPARE(DFU::size_of_binary_file(dir->path() + "/unreadable/"), -1);
}

void TestFirmwareTransfer::compare_files_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("first_exists");
    QTest::addColumn<bool>("second_exists");
    QTest::addColumn<bool>("same");

    QTest::newRow("identical") << image(512) << image(512) << true << true << true;
    QTest::newRow("first byte differs")
        << image(512) << with_byte_changed(image(512), 0) << true << true << false;
    QTest::newRow("last byte differs")
        << image(512) << with_byte_changed(image(512), 511) << true << true << false;
    // Images larger than one read: every chunk counts, the last one partly filled.
    QTest::newRow("identical over several chunks")
        << image(200 * 1024 + 7) << image(200 * 1024 + 7) << true << true << true;
    // The image has 204807 bytes and the changed one is at 204803, inside the 7 bytes that follow
    // the last full KiB.
    QTest::newRow("differs in the last, partial chunk")
        << image(200 * 1024 + 7) << with_byte_changed(image(200 * 1024 + 7), 200 * 1024 + 3) << true
        << true << false;
    // Offset 131072 is 128 KiB, the start of a chunk for any power-of-two read size up to that.
    QTest::newRow("differs at a chunk's first byte")
        << image(200 * 1024) << with_byte_changed(image(200 * 1024), 128 * 1024) << true << true
        << false;
    // The shared bytes are identical here, so only the length can tell the files apart.
    QTest::newRow("second one byte shorter") << image(512) << image(511) << true << true << false;
    QTest::newRow("second longer") << image(512) << image(513) << true << true << false;
    // Two empty files do not count as the same firmware, although there is no byte in which they
    // differ.
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true << true << false;
    QTest::newRow("first missing") << image(16) << image(16) << false << true << false;
    QTest::newRow("second missing") << image(16) << image(16) << true << false << false;
}

void TestFirmwareTransfer::compare_files() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, first_exists);
    QFETCH(bool, second_exists);
    QFETCH(bool, same);

    const QString a = first_exists ? write("a.bin", first) : path("a.bin");
    const QString b = second_exists ? write("b.bin", second) : path("b.bin");
    QCOMPARE(DFU::compare_FW_bin_files(a, b), same);
}

void TestFirmwareTransfer::verify_data() {
    QTest::addColumn<bool>("reference_exists");
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<bool>("device_writes");
    QTest::addColumn<QByteArray>("readback");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("matches");
    // How often the tool may be started; 0 means the reference must be turned down before the
    // device is read.
    QTest::addColumn<int>("runs");

    QTest::newRow("same 512 bytes") << true << image(512) << true << image(512) << 0 << true << 1;
    QTest::newRow("one byte differs")
        << true << image(512) << true << with_byte_changed(image(512), 300) << 0 << false << 1;
    QTest::newRow("read-back one byte short")
        << true << image(512) << true << image(511) << 0 << false << 1;
    // The bytes read back match, but exit code 1 alone must make the verification fail.
    QTest::newRow("read-back fails") << true << image(512) << true << image(512) << 1 << false << 1;
    // With no new file, the matching copy that verify() lays down beforehand must not be taken for
    // a read-back.
    QTest::newRow("tool writes no file")
        << true << image(512) << false << QByteArray() << 0 << false << 1;
    QTest::newRow("reference missing")
        << false << QByteArray() << true << image(512) << 0 << false << 0;
    QTest::newRow("reference empty")
        << true << QByteArray() << true << QByteArray() << 0 << false << 0;
}

void TestFirmwareTransfer::verify() {
    QFETCH(bool, reference_exists);
    QFETCH(QByteArray, reference);
    QFETCH(bool, device_writes);
    QFETCH(QByteArray, readback);
    QFETCH(int, exit_code);
    QFETCH(bool, matches);
    QFETCH(int, runs);

    ToolDouble tool;
    if (device_writes)
        tool.writes(CmdID::upload_FW, readback);
    else
        tool.writes_nothing(CmdID::upload_FW);
    tool.exits_with(CmdID::upload_FW, exit_code);

    const QString firmware =
        reference_exists ? write("firmware.bin", reference) : path("firmware.bin");
    // A copy from an earlier verification that would match.
    const QString uploaded = write("uploaded_FW.bin", reference);

    // Announced only when a run is expected, because an announced message that does not come fails
    // the test.
    if (runs > 0)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start "));
    if (exit_code != 0)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Exit with"));
    QCOMPARE(DFU::upload_and_compare_FW_bin(firmware, uploaded), matches);
    QCOMPARE(tool.command_lines().size(), runs);
    QCOMPARE(tool.stale_targets(), QStringList());
    // The size asked of the device is that of the reference file, 512 in these rows. The guard
    // also keeps constFirst() off an empty list.
    if (runs > 0)
        QCOMPARE(tool.command_lines().constFirst(),
                 "-d 0483 -a 0 -s 0x08000000:" + QString::number(reference.size()) + " -U " +
                     uploaded);
}

QTEST_APPLESS_MAIN(TestFirmwareTransfer)
#include "test_firmware_transfer.moc"
