/*
 * Exercises the file and platform helpers on real files in one scratch folder and on the resources
 * built into the test. Expected log lines are either announced beforehand with ignoreMessage,
 * which fails the test if they do not come, or gathered by a LogCapture. The scratch folder lives
 * as long as the test object, so tests use names of their own or remove what they made.
 */
#include "files/support_misc.h"

#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using support_misc::Platform;

namespace {

// Leaves ExeOwner out: Qt reports the owner's rights and the current user's rights as separate
// flags, and the tests demand only these three.
constexpr QFile::Permissions exe_bits =
    QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// Reports a short write as failure as well, and truncates, so a longer earlier file leaves no
// tail.
bool write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(content) == content.size();
}

} // namespace

class TestSupportMisc : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;

private slots:
    void built_for_one_platform() {
#ifdef Q_OS_LINUX
        QCOMPARE(support_misc::compiled_for_platform(), Platform::Linux);
#endif
        // Counting over all four values catches a predicate that is true for none or for two of
        // them, which a check of the current platform would miss.
        int matches = 0;
        for (const Platform p :
             {Platform::Linux, Platform::macOS, Platform::windows, Platform::unknown}) {
            matches += support_misc::compiled_for_platform(p) ? 1 : 0;
        }
        QCOMPARE(matches, 1);
        // The form without an argument and the predicate must agree with each other.
        QVERIFY(support_misc::compiled_for_platform(support_misc::compiled_for_platform()));
    }

    void platform_debug_text_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("Linux") << 0 << "Linux";
        QTest::newRow("macOS") << 1 << "macOS";
        QTest::newRow("windows") << 2 << "windows";
        QTest::newRow("unknown") << 3 << "unknown";
        // 4 and 200 name no enumerator. They must print as nothing, without a crash or a number.
        QTest::newRow("out of range") << 4 << "";
        QTest::newRow("far out of range") << 200 << "";
    }
    void platform_debug_text() {
        QFETCH(int, value);
        QFETCH(QString, text);
        const auto p = static_cast<Platform>(value);

        // The platform's name is printed without quotes even on a quoting stream, and the stream's
        // own setting must survive it: value 0 gives "a" Linux "b" with the strings still quoted.
        // For value 4 the two separating spaces remain, with nothing between them.
        QString quoting;
        QDebug(&quoting) << QString("a") << p << QString("b");
        QCOMPARE(quoting, "\"a\" " + text + " \"b\" ");

        // The same the other way round: printing a platform must not switch quoting back on for
        // "b".
        QString not_quoting;
        QDebug(&not_quoting).noquote() << QString("a") << p << QString("b");
        QCOMPARE(not_quoting, "a " + text + " b ");
    }

    void mark_file_executable_data() {
        QTest::addColumn<QFile::Permissions>("before");
        const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                        QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QTest::newRow("not executable") << QFile::Permissions(rw);
        // The message is expected for this row too, so it is logged even when there is nothing to
        // change.
        QTest::newRow("already executable")
            << QFile::Permissions(rw | exe_bits | QFileDevice::ExeOwner);
    }
    void mark_file_executable() {
        QFETCH(QFile::Permissions, before);
        const QString path = scratch.filePath("tool");
        QVERIFY(write_file(path, QByteArray::fromHex("23210a")));
        QVERIFY(QFile::setPermissions(path, before));
        // Read back from the file, since the system may report other flags than those set, such as
        // the user flags that follow from the owner's. Comparing with the requested value could
        // fail for that reason alone.
        before = QFile::permissions(path);

        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable("Changing file permissions to make it executable: \"" + path + "\""));
        QVERIFY(support_misc::mark_file_executable(path));
        const QFile::Permissions after = QFile::permissions(path);
        // All flags but the execute ones. ExeOwner is masked on both sides because it may change
        // along with ExeUser; read and write rights have to stay as they were.
        const QFile::Permissions others = ~QFile::Permissions(exe_bits | QFileDevice::ExeOwner);
        QCOMPARE(after & others, before & others);
        QCOMPARE(after & exe_bits, exe_bits);
        // The rows share this path, so the file is removed to let the next row start with a new
        // one.
        QVERIFY(QFile::remove(path));
    }

    void mark_missing_file_executable() {
        const QString path = scratch.filePath("missing");
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable("Failed to mark file (doesn't exist) as executable: \"" + path + "\""));
        QVERIFY(!support_misc::mark_file_executable(path));
        // The failed call must not have created the file either.
        QVERIFY(!QFileInfo::exists(path));
    }

    void ensure_file_is_deleted() {
        const QString file = scratch.filePath("stale.bin");
        QVERIFY(write_file(file, QByteArray::fromHex("0102")));
        const QString dir = scratch.filePath("folder");
        QVERIFY(QDir().mkdir(dir));
        const QString missing = scratch.filePath("missing");

        // Starts after the preparation, so only lines from the three calls are caught. Deleting a
        // file, meeting a folder and finding nothing are all silent, and the folder must survive.
        LogCapture capture;
        support_misc::ensure_file_is_deleted(file);
        support_misc::ensure_file_is_deleted(dir);
        support_misc::ensure_file_is_deleted(missing);

        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(capture.lines().isEmpty());
    }

    void load_text_file() {
        // UTF-8 with a carriage return that must survive: "ü\r\nend"
        const QString path = scratch.filePath("text.txt");
        // Seven bytes become six characters, as the first two encode one letter. Opening the file
        // in text mode would drop the carriage return and leave five.
        QVERIFY(write_file(path, QByteArray::fromHex("c3bc0d0a656e64")));
        QCOMPARE(support_misc::load_text_file(path), QString::fromUtf8("\xc3\xbc\r\nend"));

        QCOMPARE(support_misc::load_text_file(":resources/firmware.bin"),
                 "test resource firmware.bin\n");

        const QString resource = ":resources/settings_GUI.json";
        QCOMPARE(support_misc::maybe_use_file_instead_of_resource(resource), resource);
    }

    void load_missing_text_file_throws() {
        const QString path = scratch.filePath("missing.txt");
        // The exception is a plain QString, so a handler for std::exception would not catch it.
        // QFAIL returns from the test and does not throw, so it cannot end up in the handler
        // below.
        try {
            support_misc::load_text_file(path);
            QFAIL("no exception");
        } catch (const QString& message) {
            QCOMPARE(message, "Couldn't open file: " + path);
        }
    }

    void remove_carriage_returns_data() {
        QTest::addColumn<QString>("text");
        // The character to remove is a parameter, so despite its name the function can drop any
        // character; the row with 'a' turns "AaBa" into "AB" and keeps the capital.
        QTest::addColumn<QChar>("c");
        QTest::addColumn<QString>("result");
        QTest::newRow("no carriage return") << "one\ntwo\n" << QChar(13) << "one\ntwo\n";
        QTest::newRow("CR-LF line ends") << "one\r\ntwo\r\n\r\n" << QChar(13) << "one\ntwo\n\n";
        QTest::newRow("lone carriage returns") << "a\rb\r" << QChar(13) << "ab";
        QTest::newRow("case-sensitive") << "AaBa" << QChar('a') << "AB";
        QTest::newRow("empty") << "" << QChar(13) << "";
    }
    void remove_carriage_returns() {
        QFETCH(QString, text);
        QFETCH(QChar, c);
        QFETCH(QString, result);
        QCOMPARE(support_misc::remove_carriage_returns(text, c), result);
    }

    void show_resources_lists_every_entry() {
        LogCapture capture;
        support_misc::show_resources();

        QSet<QString> shown;
        for (const LogCapture::Line& line : capture.lines()) {
            QCOMPARE(line.type, QtDebugMsg);
            shown.insert(line.text);
        }
        // The set drops duplicates, so equal sizes mean that no entry was listed twice.
        QCOMPARE(shown.size(), capture.lines().size());
        // Folders are listed as entries and also entered, hence both "sub" and the file in it. The
        // inner quotes are part of the logged text. The match is exact, so a resource added to the
        // test has to be added here too.
        const QSet<QString> expected{
            "\":resources/dfu-util\"",           "\":resources/libusb-1.0.so.0\"",
            "\":resources/libusb-1.0.0.dylib\"", "\":resources/firmware.dfu\"",
            "\":resources/firmware.bin\"",       "\":resources/sub\"",
            "\":resources/sub/nested.txt\""};
        QCOMPARE(shown, expected);
    }
};

QTEST_GUILESS_MAIN(TestSupportMisc)
#include "test_support_misc.moc"
