// The options are parsed once per process from the application's own
// arguments, so each case runs this executable again as a child.
#include "app/globals.h"
#include "app/options.h"
#include "log/program_info.h"
#include "simulator/simulator.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstring>

namespace {

// The child's half of each case: it parses its real arguments and prints the resulting flags as
// one line for the parent to compare. The line appears only if parse_arguments returns.
int run_as_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    parse_arguments(&app);
    std::printf("simulator=%d log_window=%d\n", simulator::use ? 1 : 0, use_log_window ? 1 : 0);
    return 0;
}

} // namespace

class TestOptions : public QObject {
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void help_and_version_data();
    void help_and_version();
};

void TestOptions::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("debug_line");

    // The debug line expected when neither simulator option is given. Adjacent literals join into
    // a single line, and -l does not change it.
    const QString none = "Initial value of 'simulator::use'=false, isSet('-s')=false, "
                         "isSet('-S')=false";
    QTest::newRow("no options") << QStringList{} << 0 << "simulator=0 log_window=0" << none;
    QTest::newRow("-s") << QStringList{"-s"} << 0 << "simulator=1 log_window=0"
                        << "Initial value of 'simulator::use'=false, isSet('-s')=true, "
                           "isSet('-S')=false";
    // The long name is reported under its short one, so the debug line equals that of "-s".
    QTest::newRow("--use-simulator")
        << QStringList{"--use-simulator"} << 0 << "simulator=1 log_window=0"
        << "Initial value of 'simulator::use'=false, "
           "isSet('-s')=true, isSet('-S')=false";
    QTest::newRow("-S") << QStringList{"-S"} << 0 << "simulator=0 log_window=0"
                        << "Initial value of 'simulator::use'=false, isSet('-s')=false, "
                           "isSet('-S')=true";
    // When both are given, -S wins: each is reported as set, yet the simulator stays off.
    QTest::newRow("-s -S") << QStringList{"-s", "-S"} << 0 << "simulator=0 log_window=0"
                           << "Initial value of 'simulator::use'=false, isSet('-s')=true, "
                              "isSet('-S')=true";
    // The opposite order gives the same result, so it is not the last option that decides.
    QTest::newRow("--no-use-simulator -s")
        << QStringList{"--no-use-simulator", "-s"} << 0 << "simulator=0 log_window=0"
        << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=true";
    QTest::newRow("-l") << QStringList{"-l"} << 0 << "simulator=0 log_window=1" << none;
    // Joined short options count separately: "-sl" sets both flags, as "-s -l" would.
    QTest::newRow("-sl joined") << QStringList{"-sl"} << 0 << "simulator=1 log_window=1"
                                << "Initial value of 'simulator::use'=false, isSet('-s')=true, "
                                   "isSet('-S')=false";
    QTest::newRow("positional ignored")
        << QStringList{"extra"} << 0 << "simulator=0 log_window=0" << none;
    // The two empty columns are placeholders: options() compares flags and debug line only for
    // exit code 0.
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 1 << ""
                                    << "";
    QTest::newRow("unknown short option") << QStringList{"-x"} << 1 << ""
                                          << "";
}

void TestOptions::options() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, flags);
    QFETCH(QString, debug_line);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UPDATER_OPTIONS_CHILD", "1");
    // Reduces Qt's output to the bare message, whatever pattern the caller's environment sets,
    // because stderr is compared as a whole below.
    env.insert("QT_MESSAGE_PATTERN", "%{message}");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exit_code);
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(child.readAllStandardError());
    if (exit_code == 0) {
        QCOMPARE(out, flags);
        // An exact match, so one more message on stderr during parsing fails the case.
        QCOMPARE(err.trimmed(), debug_line);
    } else {
        QVERIFY2(err.contains("Unknown option"), qPrintable(err));
    }
}

void TestOptions::help_and_version_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("printed");

    // Each entry is searched for on its own, so order and column layout of the help text may
    // change, but the spacing inside an entry such as "-h, --help" may not.
    const QStringList usage{"Usage:",
                            "-s, --use-simulator",
                            "Use simulated device interaction.",
                            "-S, --no-use-simulator",
                            "-l, --use-log-window",
                            "-h, --help",
                            "-v, --version"};
    // The child is this same executable, so its application name, by default the file name, is
    // expected to equal the one read here.
    const QString version = QCoreApplication::applicationName() + " " + program_version();
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-h with other options") << QStringList{"-s", "-h"} << usage;
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{version};
    QTest::newRow("-v") << QStringList{"-v"} << QStringList{version};
}

// Both are answered before start-up would go on: status 0, nothing but the text on stdout.
void TestOptions::help_and_version() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printed);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UPDATER_OPTIONS_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    for (const QString& text : printed)
        QVERIFY2(out.contains(text), qPrintable(out));
    // run_as_child prints "simulator=" once parsing has returned; its absence shows that the
    // process ended inside parse_arguments.
    QVERIFY2(!out.contains("simulator="), qPrintable(out));
}

// Written by hand in place of a QTest main macro, because a child must branch off before QTest
// reads the arguments: options such as -s or -v are meant for the program's parser there.
int main(int argc, char** argv) {
    // Only the variable's presence counts, not its value. The branch comes before the application
    // object below, since run_as_child creates its own and a process may have just one.
    if (qEnvironmentVariableIsSet("UPDATER_OPTIONS_CHILD")) {
        return run_as_child(argc, argv);
    }
    // Must exist before the tests run: they use applicationFilePath() to start the child and
    // applicationName() for the expected version text.
    QCoreApplication app(argc, argv);
    TestOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_options.moc"
