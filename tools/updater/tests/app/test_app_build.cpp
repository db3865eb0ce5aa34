// What the build and the scripts around the programs leave behind: run paths
// the loader reads, and pictures that never replace tracked files unasked.
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An empty result means the file could not be opened: even a file without content has a 32-byte
// hash.
QByteArray sha256_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestAppBuild : public QObject {
    Q_OBJECT

private slots:
    void run_path_has_no_empty_entry_data();
    void run_path_has_no_empty_entry();
    void screenshot_refuses_data();
    void screenshot_refuses();
};

void TestAppBuild::run_path_has_no_empty_entry_data() {
    QTest::addColumn<QString>("binary");
    QTest::newRow("window") << QStringLiteral(WINDOW_PROGRAM);
    QTest::newRow("cli") << QStringLiteral(CLI_PROGRAM);
    // The test's own binary is checked as well, so its run path must follow the same rule.
    QTest::newRow("this test") << QCoreApplication::applicationFilePath();
}

// An empty entry makes the loader search the current folder.
void TestAppBuild::run_path_has_no_empty_entry() {
    QFETCH(QString, binary);
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
    // Also false when readelf cannot be started, so the test needs it on PATH.
    QVERIFY(readelf.waitForFinished(10000));
    QCOMPARE(readelf.exitCode(), 0);
    const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    // Captures what stands between the square brackets of a run path entry: "(RUNPATH) Library
    // runpath: [/a:/b]" gives "/a:/b". A binary without such an entry has no match and passes.
    const QRegularExpression path(QStringLiteral(R"(\((?:RUNPATH|RPATH)\)[^\[]*\[([^\]]*)\])"));
    auto it = path.globalMatch(dynamic);
    while (it.hasNext()) {
        const QString entries = it.next().captured(1);
        // Splitting keeps empty parts, so "/a::/b", "/a:" and a wholly empty path each yield an
        // empty string and fail.
        QVERIFY2(!entries.split(QLatin1Char(':')).contains(QString()),
                 qPrintable(binary + QStringLiteral(": ") + entries));
    }
}

void TestAppBuild::screenshot_refuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no picture named") << QStringList{} << 2 << QStringLiteral("usage:");
    QTest::newRow("tracked picture") << QStringList{QStringLiteral("docs/window.png")} << 1
                                     << QStringLiteral("is tracked by git");
    // The same picture under its full path, so that a refusal which compares only relative names
    // is not enough.
    QTest::newRow("tracked picture, absolute")
        << QStringList{QStringLiteral(SOURCE_DIR "/docs/window.png")} << 1
        << QStringLiteral("is tracked by git");
}

// Run from the source tree, where a relative name means the tracked picture.
void TestAppBuild::screenshot_refuses() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    const QString picture = QStringLiteral(SOURCE_DIR "/docs/window.png");
    const QByteArray before = sha256_of(picture);
    // Without this, a missing picture would hash to empty both before and after, and the last
    // comparison would pass without proving anything.
    QVERIFY(!before.isEmpty());
    QProcess script;
    script.setWorkingDirectory(QStringLiteral(SOURCE_DIR));
    script.start(QStringLiteral(SOURCE_DIR "/scripts/screenshot.sh"), arguments);
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitCode(), exit_code);
    QVERIFY2(QString::fromLocal8Bit(script.readAllStandardError()).contains(message),
             qPrintable(message));
    // The right status and message are not enough: the picture's content must be unchanged too.
    QCOMPARE(sha256_of(picture), before);
}

// No display is needed, but a core application is: applicationFilePath() depends on it.
QTEST_GUILESS_MAIN(TestAppBuild)
#include "test_app_build.moc"
