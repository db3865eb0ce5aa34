/*
 * Checks how the updater decides that its dfu-util works. The tests put a fake tool in a temporary
 * directory, point the static DFU::Command::path there, and compare both the returned verdict and
 * the log lines. The tool stays in that directory between test functions and is rewritten by those
 * that need another behaviour; the last test removes it, so the order of the functions matters.
 * The saved path comes back at the end.
 */
#include "dfu/command.h"
#include "dfu/dfu_util.h"
#include "files/support_misc.h"
#include "files/work_files.h"

#include "support/fake_tool.h"

#include "support/unit_records.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// QDebug puts a string in quotes and escapes its control characters, so a line end becomes a
// backslash and an n, and an empty string becomes two quotes. Expected log messages need this same
// form to match.
QString rendered(const QString& text) {
    QString line;
    QDebug(&line).nospace() << text;
    return line;
}

} // namespace

class TestSelfTest : public QObject {
    Q_OBJECT

    QTemporaryDir tools;
    QString original_path;

    QString tool_path() const { return tools.path() + "/dfu-util"; }

private slots:
    void initTestCase() {
        QVERIFY(tools.isValid());
        original_path = DFU::Command::path;
        DFU::Command::path = tools.path();
    }
    void cleanupTestCase() { DFU::Command::path = original_path; }

    void expected_banner() {
        const QString& expected = DFU::dfu_util::expected_output_of_execution_test;
        QCOMPARE(expected.size(), 261);
        QCOMPARE(expected.count('\n'), 7);
        QCOMPARE(expected, unit_records::banner_0_9);
    }

    void tool_paths() {
#ifdef Q_OS_WIN
        const QString name = "dfu-util.exe";
#else
        const QString name = "dfu-util";
#endif
        QCOMPARE(DFU::dfu_util::basename(), name);
        // The full path follows the work directory, not Command::path, which points to the
        // temporary directory while this test runs.
        QCOMPARE(DFU::dfu_util::full_path(), Files::external_dir.path() + "/" + name);
    }

    void execution_test_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<bool>("passes");

        QString other_release = unit_records::banner_0_9;
        other_release.replace("0.9", "0.8");
        QString crlf = unit_records::banner_0_9;
        // Each of the 7 line ends gains one character, so 261 characters become 268. That row
        // passes on Windows alone.
        crlf.replace("\n", "\r\n");
        const bool windows = support_misc::compiled_for_platform(support_misc::Platform::windows);

        QTest::newRow("exact banner") << unit_records::banner_0_9 << 0 << true;
        QTest::newRow("one character differs") << other_release << 0 << false;
        QTest::newRow("final empty line missing")
            << unit_records::banner_0_9.chopped(1) << 0 << false;
        QTest::newRow("extra trailing line") << unit_records::banner_0_9 + "\n" << 0 << false;
        QTest::newRow("CR-LF line ends") << crlf << 0 << windows;
        QTest::newRow("right banner, failed run") << unit_records::banner_0_9 << 1 << false;
        QTest::newRow("no output") << QString() << 0 << false;
    }
    void execution_test() {
        QFETCH(QString, output);
        QFETCH(int, exit_code);
        QFETCH(bool, passes);

        const QString printed = tools.path() + "/printed.txt";
        // The output goes through a file that the script prints with cat, so quotes and line ends
        // in it need no shell escaping.
        QFile file(printed);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(output.toUtf8());
        file.close();
        QVERIFY(write_fake_tool(tool_path(), "cat " + sh_quoted(printed) + "\nexit " +
                                                 QByteArray::number(exit_code) + "\n"));

        // An expected message that never comes fails the test, so each ignoreMessage() is also a
        // check of the log.
        QTest::ignoreMessage(QtInfoMsg, qPrintable("Start  \"" + tool_path() + "\" QList(\"-V\")"));
        if (exit_code != 0) {
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Exit with "));
        }
        // The log judges the output apart from the exit code. With the right banner and exit code
        // 1, passes is false but the message still reads "status was bad and output: as expected".
        const bool output_matches =
            passes || (exit_code != 0 && output == unit_records::banner_0_9);
        const QString status_text = exit_code == 0 ? "ok" : "bad";
        QTest::ignoreMessage(
            QtInfoMsg,
            qPrintable("Result of execution test: status was " + status_text + " and output: " +
                       (output_matches ? QString("as expected") : rendered(output))));
        QCOMPARE(DFU::dfu_util::execution_test(), passes);
    }

    // A run whose output begins with the expected banner passes without a run of "-V"; any
    // other is tested by the tool's own "-V", here a tool that prints "version-run".
    void execution_test_from_data() {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<bool>("runs_version");

        QString other_release = unit_records::banner_0_9;
        other_release.replace("0.9", "0.8");
        QString crlf = unit_records::banner_0_9 + "Found DFU: [0483:df11]\n";
        crlf.replace("\n", "\r\n");
        const bool windows = support_misc::compiled_for_platform(support_misc::Platform::windows);

        QTest::newRow("banner and a unit")
            << unit_records::banner_0_9 + "Found DFU: [0483:df11] ver=2200\n"
            << false;
        QTest::newRow("banner alone") << unit_records::banner_0_9 << false;
        QTest::newRow("another release") << other_release + "Found DFU: [0483:df11]\n" << true;
        QTest::newRow("final empty line missing") << unit_records::banner_0_9.chopped(1) << true;
        QTest::newRow("CR-LF line ends") << crlf << !windows;
        QTest::newRow("no output (not started)") << QString() << true;
    }
    void execution_test_from() {
        QFETCH(QString, listing);
        QFETCH(bool, runs_version);

        const QString ran = tools.path() + "/ran";
        // A marker left by an earlier row would look like a run of the tool in this one.
        QFile::remove(ran);
        // The printed text is not the banner, so a version run ends in a false verdict; hence the
        // expected result is the opposite of runs_version.
        QVERIFY(write_fake_tool(tool_path(), "touch " + sh_quoted(ran) + "\necho version-run\n"));
        if (runs_version) {
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start .*\"-V\""));
            QTest::ignoreMessage(QtInfoMsg,
                                 qPrintable("Result of execution test: status was ok and output: " +
                                            rendered("version-run\n")));
        } else {
            QTest::ignoreMessage(QtInfoMsg,
                                 "Result of execution test: status was ok and output: as expected");
        }
        DFU::CommandResult run;
        run.output = listing;
        QCOMPARE(DFU::dfu_util::execution_test_from(run), !runs_version);
        QCOMPARE(QFile::exists(ran), runs_version);
    }

    // The check sees the next listing only, once, and no other command.
    void check_next_listing() {
        // The script prints its first argument, which tells the commands apart: "-d" for a
        // listing, "-V" for a version run.
        QVERIFY(write_fake_tool(tool_path(), "echo \"$1\"\n"));
        QStringList seen;
        // The callback holds a reference to the local list, so a listing has to use it up before
        // this function returns.
        DFU::check_next_listing(
            [&seen](const DFU::CommandResult& result) { seen << result.output.trimmed(); });
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start .*\"-V\""));
        DFU::run_command(DFU::CmdID::version, {});
        QCOMPARE(seen, QStringList());
        DFU::run_command(DFU::CmdID::list, {});
        DFU::run_command(DFU::CmdID::list, {});
        QCOMPARE(seen, QStringList{"-d"});
    }

    void execution_test_without_tool() {
        // The removal must succeed, so an earlier test has to have written the tool; Qt Test runs
        // the slots in the order of their declaration.
        QVERIFY(QFile::remove(tool_path()));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Start "));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Exit with -1 "));
        QTest::ignoreMessage(QtInfoMsg,
                             "Result of execution test: status was bad and output: \"\"");
        QVERIFY(!DFU::dfu_util::execution_test());
    }
};

QTEST_GUILESS_MAIN(TestSelfTest)
#include "test_self_test.moc"
