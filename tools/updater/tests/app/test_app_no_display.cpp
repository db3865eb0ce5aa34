// Both built programs answer --help and --version where no display can be opened: over ssh,
// in a package build, on a text console.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestNoDisplay : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
};

void TestNoDisplay::answers_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("printed");

    const QString window = WINDOW_PROGRAM;
    const QString cli = CLI_PROGRAM;
    const QString version = UPDATER_VERSION;
    QTest::newRow("window --help")
        << window << QStringList{"--help"}
        << QStringList{"Usage:", "--use-simulator", "--use-log-window", "--version"};
    // Help must be answered wherever it stands among the options, not just as the first argument.
    QTest::newRow("window -h after another option")
        << window << QStringList{"-s", "-h"} << QStringList{"Usage:", "--use-simulator"};
    // "-platform xcb" is an option that Qt's GUI application takes out of the arguments itself.
    // Help has to work with it present although no such application can start here.
    QTest::newRow("window --help beside a Qt window option")
        << window << QStringList{"-platform", "xcb", "--help"} << QStringList{"Usage:"};
    // The full form is the executable's file name, a space and the version; the rows below look
    // for the version alone.
    QTest::newRow("window --version") << window << QStringList{"--version"}
                                      << QStringList{QFileInfo(window).fileName() + " " + version};
    QTest::newRow("window -v") << window << QStringList{"-v"} << QStringList{version};
    QTest::newRow("cli --help") << cli << QStringList{"--help"} << QStringList{"Usage:"};
    QTest::newRow("cli --version") << cli << QStringList{"--version"} << QStringList{version};
}

void TestNoDisplay::answers() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printed);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // With both display variables gone, the xcb plugin has nothing to connect to, and a GUI
    // application would abort at its construction. A normal exit therefore shows that the answer
    // came without one.
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Temporary files of the child land in this fresh directory, which lets the last check find
    // leftovers.
    env.insert("TMPDIR", tmp.path());
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    QVERIFY(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(err));
    for (const QString& text : printed)
        QVERIFY2(out.contains(text), qPrintable(out));
    // A complaint about the display fails the case even when the status is 0 and the text was
    // printed.
    QVERIFY2(!err.contains("display"), qPrintable(err));
    // Nothing of the program's start-up is left behind.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// The test itself must also run without a display.
QTEST_GUILESS_MAIN(TestNoDisplay)
#include "test_app_no_display.moc"
