/*
 * Tests the process-wide work directory, the table of file names and the extraction of built-in
 * resources into that directory. All tests share Files::external_dir, so init empties it first and
 * each extraction starts without files from the row before. The extraction rows compare the return
 * value, the captured log and the files on disk, because a failed file shows up in the log even
 * where the call as a whole reports success.
 */
#include "files/work_files.h"

#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Lets the lists of ids pass through the QTest data tables, which store values by meta type. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<Files::ID>)

namespace {

// Gives an empty array for a file that cannot be opened as well as for an empty one, so a caller
// who cares about the difference must check separately that the file exists.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString in_work_dir(const QString& name) {
    return Files::external_dir.path() + "/" + name;
}

} // namespace

class TestWorkFiles : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QDir dir(Files::external_dir.path());
        // Only files are removed, hidden ones included; the directory itself must stay, as
        // external_dir is not made again between tests.
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY(dir.remove(name));
        }
    }

    void work_dir_follows_template() {
        QVERIFY(Files::external_dir.isValid());
        const QFileInfo info(Files::external_dir.path());
        QVERIFY(info.isDir());
        QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(info.fileName().startsWith("upgrade_"));
        // The template has 14 characters, 8 for "upgrade_" and 6 placeholders. The name must keep
        // that length, and the next check shows that the placeholders were replaced.
        QCOMPARE(info.fileName().size(), qsizetype(strlen("upgrade_XXXXXX")));
        QVERIFY(!info.fileName().endsWith("XXXXXX"));
    }

    void base_names_data() {
        QTest::addColumn<Files::ID>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("constant");
#if defined(Q_OS_WIN)
        // The row names are the numeric values of the ids, which base_names compares with the
        // enum. Reordering the enum therefore fails here.
        QTest::newRow("0") << Files::ID::dfu_util_executable << "dfu-util.exe"
                           << Files::dfu_util_executable_fileName;
        QTest::newRow("1") << Files::ID::libusb_dylib << "libusb-1.0.dll"
                           << "libusb-1.0.dll";
#elif defined(Q_OS_MACOS)
        QTest::newRow("0") << Files::ID::dfu_util_executable << "dfu-util"
                           << Files::dfu_util_executable_fileName;
        QTest::newRow("1") << Files::ID::libusb_dylib << "libusb-1.0.0.dylib"
                           << "libusb-1.0.0.dylib";
#else
        QTest::newRow("0") << Files::ID::dfu_util_executable << "dfu-util"
                           << Files::dfu_util_executable_fileName;
        QTest::newRow("1") << Files::ID::libusb_dylib << "libusb-1.0.so.0"
                           << "libusb-1.0.so.0";
#endif
        QTest::newRow("2") << Files::ID::desired_FW_dfu << "firmware.dfu"
                           << Files::desired_FW_fileName_dfu;
        QTest::newRow("3") << Files::ID::desired_FW_bin << "firmware.bin"
                           << Files::desired_FW_fileName_bin;
        QTest::newRow("4") << Files::ID::uploaded_FW_bin << "uploaded_FW.bin"
                           << Files::uploaded_FW_fileName_bin;
        QTest::newRow("5") << Files::ID::uploaded_FW_info_bin << "uploaded_FW_info.bin"
                           << Files::uploaded_FW_info_fileName_bin;
        QTest::newRow("6") << Files::ID::uploaded_OTP_bin << "uploaded_OTP.bin"
                           << Files::uploaded_OTP_fileName_bin;
    }
    void base_names() {
        QFETCH(Files::ID, id);
        QFETCH(QString, name);
        QFETCH(QString, constant);
        // Ties the table to the seven rows above: a new id changes the size and needs a row of its
        // own.
        QCOMPARE(Files::basename.size(), 7);
        QCOMPARE(Files::basename.value(id), name);
        QCOMPARE(constant, name);
        QCOMPARE(QByteArray::number(int(id)), QByteArray(QTest::currentDataTag()));
    }

    void extract_data() {
        using Files::ID;
        QTest::addColumn<std::vector<ID>>("ids");
        QTest::addColumn<bool>("must_succeed");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("extracted");

        const QString libusb = Files::basename.value(ID::libusb_dylib);
        const QString tool = Files::basename.value(ID::dfu_util_executable);
        // Files are handled in the order given, and the log must show the same order. The texts
        // are compared exactly, including the two spaces before the name.
        QTest::newRow("start-up order")
            << std::vector<ID>{ID::desired_FW_dfu, ID::desired_FW_bin, ID::dfu_util_executable,
                               ID::libusb_dylib}
            << true << true
            << QStringList{"Extracted  \"firmware.dfu\"", "Extracted  \"firmware.bin\"",
                           "Extracted  \"" + tool + "\"", "Extracted  \"" + libusb + "\""}
            << QStringList{"firmware.dfu", "firmware.bin", tool, libusb};
        QTest::newRow("empty list")
            << std::vector<ID>{} << true << true << QStringList{} << QStringList{};
        // These three names have no entry among the resources, so extracting them fails on every
        // run and needs no preparation.
        const QStringList not_in_archive{"Failed to extract  \"uploaded_FW.bin\"",
                                         "Failed to extract  \"uploaded_FW_info.bin\"",
                                         "Failed to extract  \"uploaded_OTP.bin\""};
        const std::vector<ID> written_by_tool{ID::uploaded_FW_bin, ID::uploaded_FW_info_bin,
                                              ID::uploaded_OTP_bin};
        QTest::newRow("all fail, must succeed")
            << written_by_tool << true << false << not_in_archive << QStringList{};
        // The same failures are logged as in the row above, but without must_succeed they do not
        // make the result false.
        QTest::newRow("all fail, need not succeed")
            << written_by_tool << false << true << not_in_archive << QStringList{};
        // A failure does not stop the loop: firmware.dfu comes after the failed file and is still
        // extracted, although the result is false.
        QTest::newRow("failure in the middle")
            << std::vector<ID>{ID::desired_FW_bin, ID::uploaded_OTP_bin, ID::desired_FW_dfu} << true
            << false
            << QStringList{"Extracted  \"firmware.bin\"", "Failed to extract  \"uploaded_OTP.bin\"",
                           "Extracted  \"firmware.dfu\""}
            << QStringList{"firmware.bin", "firmware.dfu"};
    }
    void extract() {
        QFETCH(std::vector<Files::ID>, ids);
        QFETCH(bool, must_succeed);
        QFETCH(bool, result);
        QFETCH(QStringList, log);
        QFETCH(QStringList, extracted);

        LogCapture capture;
        QCOMPARE(Files::extract_resources(ids, must_succeed), result);

        QCOMPARE(capture.texts(), log);
        for (const LogCapture::Line& line : capture.lines()) {
            const bool failure = line.text.startsWith("Failed");
            // Failures are logged at info level and successes at debug level, so failures still
            // show where debug output is switched off.
            QCOMPARE(line.type, failure ? QtInfoMsg : QtDebugMsg);
        }
        QStringList present = QDir(Files::external_dir.path()).entryList(QDir::Files);
        present.sort();
        extracted.sort();
        // Both lists are sorted because only the set of files matters here. The comparison also
        // proves that each file exists before read_all is used on it below.
        QCOMPARE(present, extracted);
        for (const QString& name : extracted) {
            QCOMPARE(read_all(in_work_dir(name)), read_all(":resources/" + name));
            // Extraction alone makes nothing executable, not even the tool.
            QVERIFY(!QFileInfo(in_work_dir(name)).isExecutable());
        }
    }

    void extract_never_overwrites_data() {
        QTest::addColumn<bool>("must_succeed");
        QTest::newRow("must succeed") << true;
        QTest::newRow("need not succeed") << false;
    }
    void extract_never_overwrites() {
        QFETCH(bool, must_succeed);
        // Four bytes that differ from the real firmware, so that any overwriting or truncation
        // would show.
        const QByteArray old_content = QByteArray::fromHex("00ff10ef");
        QFile old(in_work_dir("firmware.bin"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(old_content);
        // Closing flushes the bytes to disk before the extraction meets the file.
        old.close();

        QTest::ignoreMessage(QtInfoMsg, "Failed to extract  \"firmware.bin\"");
        // An expected message that never arrives fails the test, so this also proves that the
        // second file is extracted after the first was refused.
        QTest::ignoreMessage(QtDebugMsg, "Extracted  \"firmware.dfu\"");
        // The refused file counts as a failure: the result is false when success is required and
        // true when it is not.
        QCOMPARE(Files::extract_resources({Files::ID::desired_FW_bin, Files::ID::desired_FW_dfu},
                                          must_succeed),
                 !must_succeed);
        QCOMPARE(read_all(in_work_dir("firmware.bin")), old_content);
    }
};

QTEST_GUILESS_MAIN(TestWorkFiles)
#include "test_work_files.moc"
