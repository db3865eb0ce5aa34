#include "files/work_dir.h"

#include <QDir>
#include <QProcess>
#include <QTest>

// The work directory's place: the temporary path, or a later base when it is mounted noexec;
// never a later base when no directory can be made in the temporary path.
class TestWorkDir : public QObject {
    Q_OBJECT

private slots:
    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        QVERIFY(QDir(root->path()).mkdir("exec"));
        QVERIFY(QDir(root->path()).mkdir("exec2"));
        QFile file(root->filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void cleanup() {
        if (mounted) {
            QProcess::execute("umount", {root->filePath("noexec")});
            mounted = false;
        }
    }

    void choice_data() {
        QTest::addColumn<QStringList>("bases");
        QTest::addColumn<QString>("chosen"); // empty: no directory
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("needs_noexec");
        QTest::newRow("temporary path") << QStringList{"exec", "exec2"} << "exec"
                                        << "" << false;
        QTest::newRow("temporary path is a file, no fallback") << QStringList{"file", "exec"} << ""
                                                               << "no work directory in" << false;
        QTest::newRow("temporary path noexec: next base") << QStringList{"noexec", "exec"} << "exec"
                                                          << "" << true;
        QTest::newRow("noexec, unusable, then a new cache folder")
            << QStringList{"noexec", "file/x", "cache/korvane-upgrade"} << "cache/korvane-upgrade"
            << "" << true;
        QTest::newRow("every base noexec") << QStringList{"noexec", "noexec"} << ""
                                           << "no work directory allows running programs" << true;
    }
    void choice() {
        QFETCH(QStringList, bases);
        QFETCH(QString, chosen);
        QFETCH(QString, reason);
        QFETCH(bool, needs_noexec);
        if (needs_noexec) {
            mount_noexec();
        }
        QStringList paths;
        for (const QString& base : bases) {
            paths << root->filePath(base);
        }

        Files::WorkDirChoice record;
        QTemporaryDir dir = Files::make_work_dir(paths, &record);
        if (chosen.isEmpty()) {
            QVERIFY(!dir.isValid());
            QVERIFY2(record.unusable_reason.startsWith(reason), qPrintable(record.unusable_reason));
        } else {
            QVERIFY(dir.isValid());
            QVERIFY(record.unusable_reason.isEmpty());
            QCOMPARE(QFileInfo(dir.path()).absolutePath(), root->filePath(chosen));
            QVERIFY(QFileInfo(dir.path()).fileName().startsWith("upgrade_"));
            QCOMPARE(QFileInfo(dir.path()).permissions() & 0x0777,
                     QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
            QVERIFY(Files::allows_running_programs(dir.path()));
        }
        if (needs_noexec) {
            QVERIFY(record.notes.join(' ').contains("does not allow running programs"));
            QCOMPARE(
                QDir(root->filePath("noexec")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                QStringList());
        }
        // Nothing is made in a later base that was not chosen.
        for (const QString& base : bases.mid(1)) {
            if (base != chosen && QFileInfo(root->filePath(base)).isDir() && base != "noexec") {
                QCOMPARE(
                    QDir(root->filePath(base)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                    QStringList());
            }
        }
    }

private:
    void mount_noexec() {
        QVERIFY(QDir(root->path()).mkdir("noexec"));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "noexec,size=1m", "tmpfs",
                                        root->filePath("noexec")}) != 0) {
            QSKIP("a noexec file system cannot be mounted here");
        }
        mounted = true;
        QVERIFY(!Files::allows_running_programs(root->filePath("noexec")));
    }

    std::unique_ptr<QTemporaryDir> root;
    bool mounted = false;
};

QTEST_GUILESS_MAIN(TestWorkDir)
#include "test_work_dir.moc"
