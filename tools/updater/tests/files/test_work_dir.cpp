/*
 * Runs make_work_dir and remove_stale_work_dirs on real directories below a fresh temporary root.
 * init builds that root before every data row, and cleanup takes away a mounted tmpfs while the
 * old root still exists, since the next init replaces the root and deletes its tree. The choice
 * rows hand over bases in order of preference and look at the directory made, its owner record,
 * and the notes or the reason for failure. The stale rows build one directory by hand, with the
 * owner record and contents the row asks for, and expect it to be removed whole or left whole.
 */
#include "files/work_dir.h"
#include "files/work_dir_owner.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

// The work directory's place: the temporary path, or the next base when no directory can be
// made there, it is full or mounted noexec; and the removal of directories of ended runs.
class TestWorkDir : public QObject {
    Q_OBJECT

private slots:
    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        // Both folders are usable bases, while "file" below is a regular file: it exists but can
        // hold no directory, which is the simplest unusable base.
        QVERIFY(QDir(root->path()).mkdir("exec"));
        QVERIFY(QDir(root->path()).mkdir("exec2"));
        QFile file(root->filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void cleanup() {
        // mount() sets the flag only after a successful mount, so rows without a tmpfs run no
        // umount here.
        if (mounted) {
            QProcess::execute("umount", {root->filePath("mnt")});
            mounted = false;
        }
    }

    void choice_data() {
        QTest::addColumn<QStringList>("bases");
        QTest::addColumn<QString>("mount_options"); // a tmpfs at "mnt", when not empty
        QTest::addColumn<QString>("chosen");        // empty: no directory
        QTest::addColumn<QString>("says");          // in the notes, or the reason without one
        QTest::newRow("temporary path") << QStringList{"exec", "exec2"} << ""
                                        << "exec"
                                        << "";
        QTest::newRow("temporary path is a file: next base") << QStringList{"file", "exec"} << ""
                                                             << "exec"
                                                             << "cannot use";
        QTest::newRow("temporary path read-only: next base")
            << QStringList{"mnt", "exec"} << "ro,size=16m"
            << "exec"
            << "cannot use";
        // The tmpfs can be written to, but its 1 MiB is less than make_work_dir asks for, so the
        // note speaks of the free space and not of a failed creation.
        QTest::newRow("temporary path full: next base") << QStringList{"mnt", "exec"} << "size=1m"
                                                        << "exec"
                                                        << "KiB free";
        QTest::newRow("temporary path noexec: next base")
            << QStringList{"mnt", "exec"} << "noexec,size=16m"
            << "exec"
            << "does not allow running programs";
        // Walks through three bases: "mnt" is refused for noexec, "file/x" lies below a regular
        // file and cannot be created, and "cache" does not exist yet, so the last base has to be
        // made together with its parent.
        QTest::newRow("noexec, unusable, then a new cache folder")
            << QStringList{"mnt", "file/x", "cache/korvane-upgrade"} << "noexec,size=16m"
            << "cache/korvane-upgrade"
            << "cannot make";
        // With no base left, the reason is a fixed opening followed by the complaints, and "file"
        // comes first in the list, so the text goes on with "cannot use".
        QTest::newRow("no base usable") << QStringList{"file", "mnt"} << "noexec,size=16m"
                                        << ""
                                        << "no work directory could be made: cannot use";
    }
    void choice() {
        QFETCH(QStringList, bases);
        QFETCH(QString, mount_options);
        QFETCH(QString, chosen);
        QFETCH(QString, says);
        if (!mount_options.isEmpty()) {
            mount(mount_options);
        }
        QStringList paths;
        for (const QString& base : bases) {
            paths << root->filePath(base);
        }

        Files::WorkDirChoice record;
        QTemporaryDir dir = Files::make_work_dir(paths, &record);
        // An invalid directory must come with a reason, and a valid one with an empty reason; what
        // was wrong with the bases passed over is then found in the notes.
        if (chosen.isEmpty()) {
            QVERIFY(!dir.isValid());
            QVERIFY2(record.unusable_reason.startsWith(says), qPrintable(record.unusable_reason));
        } else {
            QVERIFY(dir.isValid());
            QVERIFY(record.unusable_reason.isEmpty());
            // An empty text is contained in every string, so the first row demands nothing of the
            // notes.
            QVERIFY2(record.notes.join(' ').contains(says), qPrintable(record.notes.join(' ')));
            QCOMPARE(QFileInfo(dir.path()).absolutePath(), root->filePath(chosen));
            QVERIFY(QFileInfo(dir.path()).fileName().startsWith("upgrade_"));
            // QFile permissions are hexadecimal digits for owner, user, group and other. The mask
            // 0x0777 drops the owner digit, and the expected value is 0x0700: full access for the
            // user and none for group or others.
            QCOMPARE(QFileInfo(dir.path()).permissions() & 0x0777,
                     QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
            QVERIFY(Files::allows_running_programs(dir.path()));
            // Its owner is this process, as a later start would judge it.
            QFile owner(dir.filePath(Files::work_dir_owner_fileName));
            QVERIFY(owner.open(QIODevice::ReadOnly));
            const auto parsed = Files::WorkDirOwner::parse(owner.readAll());
            QVERIFY(parsed);
            QCOMPARE(parsed->pid, QCoreApplication::applicationPid());
            QCOMPARE(Files::owner_state(*parsed), Files::OwnerState::running);
        }
        // Nothing is left in a base that was not chosen.
        for (const QString& base : bases) {
            // The chosen base is left out because dir is still alive and its directory is in
            // there. The other bases must be empty again, so whatever was tried in them has to be
            // cleaned up; "file" is no directory and is passed over.
            if (base != chosen && QFileInfo(root->filePath(base)).isDir()) {
                QCOMPARE(
                    QDir(root->filePath(base)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                    QStringList());
            }
        }
    }

    void stale_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("owner"); // ended, running, reused pid, other boot, ...
        QTest::addColumn<QString>("extra"); // what else the directory holds or is
        QTest::addColumn<bool>("removed");
        QTest::newRow("owner ended") << "upgrade_Ab12Cd"
                                     << "ended"
                                     << "" << true;
        QTest::newRow("owner running") << "upgrade_Ab12Cd"
                                       << "running"
                                       << "" << false;
        QTest::newRow("pid used again by another process") << "upgrade_Ab12Cd"
                                                           << "reused pid"
                                                           << "" << true;
        QTest::newRow("owner from before the last boot") << "upgrade_Ab12Cd"
                                                         << "other boot"
                                                         << "" << true;
        QTest::newRow("owner in another pid namespace") << "upgrade_Ab12Cd"
                                                        << "other namespace"
                                                        << "" << false;
        QTest::newRow("no owner record") << "upgrade_Ab12Cd"
                                         << "none"
                                         << "" << false;
        QTest::newRow("record of another program") << "upgrade_Ab12Cd"
                                                   << "foreign"
                                                   << "" << false;
        // Seven characters follow "upgrade_" here, where the names that are removed have six. The
        // owner has ended as in the first row, so the name alone decides.
        QTest::newRow("another name") << "upgrade_Ab12Cd7"
                                      << "ended"
                                      << "" << false;
        QTest::newRow("link inside: removed, target kept") << "upgrade_Ab12Cd"
                                                           << "ended"
                                                           << "link" << true;
        QTest::newRow("record is a link") << "upgrade_Ab12Cd"
                                          << "ended"
                                          << "record link" << false;
        QTest::newRow("directory is a link") << "upgrade_Ab12Cd"
                                             << "ended"
                                             << "dir link" << false;
        QTest::newRow("holds a folder") << "upgrade_Ab12Cd"
                                        << "ended"
                                        << "folder" << false;
        QTest::newRow("readable by others") << "upgrade_Ab12Cd"
                                            << "ended"
                                            << "open" << false;
    }
    void stale() {
        QFETCH(QString, name);
        QFETCH(QString, owner);
        QFETCH(QString, extra);
        QFETCH(bool, removed);

        // Starts as the true record of this live process, which is the "running" row as it stands;
        // the other rows change just the fields that matter to them.
        Files::WorkDirOwner record = Files::WorkDirOwner::of_this_process();
        if (owner == "ended" || owner == "reused pid") {
            QProcess ended;
            ended.start("true");
            QVERIFY(ended.waitForStarted());
            // The pid has to be read while QProcess still holds it, as processId() gives 0 once
            // the process has finished. Waiting for the end afterwards also reaps the child, so
            // the pid is no longer in use.
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished());
            if (owner == "ended")
                record.pid = pid;
            else
                record.start_time += 1;
        } else if (owner == "other boot") {
            // Pid and start time still match this live process, so only the boot id can show that
            // the record is out of date.
            record.boot_id = "00000000-0000-0000-0000-000000000000";
        } else if (owner == "other namespace") {
            // A pid that hardly exists here would look ended in our own namespace. The foreign
            // namespace must keep the directory, since its pids cannot be judged from this one.
            record.pid = 999999;
            record.pid_namespace = "pid:[1]";
        }
        const QByteArray text = owner == "foreign" ? QByteArray("pid 1\n") : record.text();

        // "outside" stands for a file elsewhere that no removal may reach.
        QDir base(root->filePath("exec"));
        QFile outside(root->filePath("outside"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        // For "dir link" the real directory lies outside the base and the base holds only a link
        // to it under a matching name. Neither the link nor its target may be touched.
        const QString real =
            extra == "dir link" ? root->filePath("elsewhere") : base.filePath(name);
        QVERIFY(QDir().mkpath(real));
        // Private permissions are the normal case, so that the "open" row differs from the
        // removable one by its mode 0755 alone.
        QVERIFY(
            QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (extra == "dir link")
            QVERIFY(QFile::link(real, base.filePath(name)));
        if (extra == "open")
            QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0755), 0);
        QString record_path = real + "/" + Files::work_dir_owner_fileName;
        if (extra == "record link") {
            QVERIFY(QFile::link(root->filePath("outside"), record_path));
            // The valid record text goes into the link's target, so its content would allow the
            // removal and only the link speaks against it.
            record_path = root->filePath("outside");
        }
        // The file is closed at the end of this block, which flushes the record before the removal
        // reads it.
        if (owner != "none") {
            QFile file(record_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QFile tool(real + "/dfu-util");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.close();
        if (extra == "link")
            QVERIFY(QFile::link(root->filePath("outside"), real + "/uploaded_FW.bin"));
        if (extra == "folder")
            QVERIFY(QDir(real).mkdir("sub"));

        // The second base does not exist; it must add nothing to the result and not disturb the
        // first.
        const QStringList gone = Files::remove_stale_work_dirs({base.path(), root->filePath("no")});
        QCOMPARE(gone, removed ? QStringList{base.filePath(name)} : QStringList());
        QCOMPARE(QFileInfo::exists(real), !removed);
        // Shows that a directory is kept whole: in the "folder" row the tool must still be there,
        // so the decision has to fall before the first deletion.
        QCOMPARE(QFileInfo::exists(real + "/dfu-util"), !removed);
        QVERIFY(QFileInfo(root->filePath("outside")).isFile());
        if (extra == "dir link")
            QVERIFY(QFileInfo(base.filePath(name)).isSymLink());
    }

private:
    void mount(const QString& options) {
        QVERIFY(QDir(root->path()).mkdir("mnt"));
        if (QProcess::execute(
                "mount", {"-t", "tmpfs", "-o", options, "tmpfs", root->filePath("mnt")}) != 0) {
            QSKIP("a small file system cannot be mounted here");
        }
        mounted = true;
    }

    std::unique_ptr<QTemporaryDir> root;
    bool mounted = false;
};

QTEST_GUILESS_MAIN(TestWorkDir)
#include "test_work_dir.moc"
