/*
 * Checks that extract_resources fails cleanly when no work directory exists. The program must be
 * started with its temporary path set to a regular file, which the first check confirms before
 * external_dir is expected to be invalid.
 */
#include "files/work_files.h"

#include "support/log_capture.h"

#include <QDir>
#include <QTest>

// Run with a system temporary path, runtime folder and cache folder that are regular files.
class TestWorkDirMissing : public QObject {
    Q_OBJECT

private slots:
    void extraction_fails_without_copying_data() {
        QTest::addColumn<bool>("must_succeed");
        QTest::newRow("must succeed") << true;
        QTest::newRow("need not succeed") << false;
    }
    void extraction_fails_without_copying() {
        QFETCH(bool, must_succeed);
        QVERIFY(QFileInfo(QDir::tempPath()).isFile());
        QVERIFY(!Files::external_dir.isValid());
        QVERIFY(!Files::external_dir.errorString().isEmpty());

        LogCapture capture;
        QVERIFY(!Files::extract_resources(
            {Files::ID::desired_FW_bin, Files::ID::dfu_util_executable}, must_succeed));
        // Two files are asked for but one message is expected, and the result is false even when
        // success is not required.
        const QString expected =
            "Failed to create temporary directory: \"" + Files::external_dir.errorString() + "\"";
        QCOMPARE(capture.texts(), QStringList{expected});
        QCOMPARE(capture.lines().first().type, QtInfoMsg);
    }
};

QTEST_GUILESS_MAIN(TestWorkDirMissing)
#include "test_work_dir_missing.moc"
