/*
 * Checks the lock that keeps two programs from working on one unit, across processes, users and
 * child processes. For a second process the program starts itself again with a switch that main()
 * looks for; that copy takes the lock, reports it on its output and keeps it until its input
 * closes or it is killed. The test then takes the same lock and looks at the state, the holder's
 * id and the count of takes. Other tests plant links, folders or foreign owners at the lock's
 * place and expect a refusal with nothing written. Rows that need a second user are skipped unless
 * run as root.
 */
#include "files/unit_lock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const hold_switch = "--hold";

// This program started again as a second process that holds a lock until its input closes.
int hold_lock(const QString& folder, const QString& name) {
    Files::FileLock lock = Files::FileLock::take(folder, name, true);
    std::printf("%s\n", lock.held() ? "held" : "not held");
    // Output to a pipe is buffered in full, so without the flush the line would stay here while
    // the parent waits for it.
    std::fflush(stdout);
    char c = 0;
    // Blocks until the parent closes the pipe, when read() returns 0; an error ends the loop as
    // well. Bytes that arrive are thrown away.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// Owns the second process. start() returns true only once that process has reported the lock as
// held, so a test can try its own take without a race.
struct Holder {
    QProcess process;

    // other_user: as the user nobody, which needs root.
    bool start(const QString& folder, const QString& name, bool other_user = false) {
        // Path, switch, folder and name make the four arguments that main() checks for.
        const QStringList hold = {QCoreApplication::applicationFilePath(), hold_switch, folder,
                                  name};
        // Clearing the extra groups keeps the started process from using group rights inherited
        // from root.
        if (other_user)
            process.start("setpriv",
                          QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + hold);
        else
            process.start(hold.first(), hold.mid(1));
        if (!process.waitForStarted())
            return false;
        // Lines already buffered are read first, as no further signal may come for them. A holder
        // that prints "not held" stays silent afterwards, so the result is false after 10 seconds
        // without output.
        while (process.canReadLine() || process.waitForReadyRead(10000)) {
            if (process.readLine().trimmed() == "held")
                return true;
        }
        return false;
    }
    // Ends the holder also when a check fails halfway, so that it does not outlive the test.
    ~Holder() {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

class TestUnitLock : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Only named here and not created, so the first take has to make the folder itself.
        folder = dir->filePath("locks");
    }

    // A holder that ends, however it ends, lets the lock go; one that runs keeps it and is named.
    // Other users' programs share the folder and the lock files.
    void held_by_another_process_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("taken");
        QTest::newRow("holder runs") << "none"
                                     << "self" << false;
        QTest::newRow("holder ends") << "input closed"
                                     << "self" << true;
        QTest::newRow("holder killed") << "SIGKILL"
                                       << "self" << true;
        QTest::newRow("holder of another user runs") << "none"
                                                     << "other" << false;
        QTest::newRow("holder of another user killed") << "SIGKILL"
                                                       << "other" << true;
        QTest::newRow("other user's holder may not write the file")
            << "none"
            << "other, read-only file" << false;
    }
    void held_by_another_process() {
        QFETCH(QString, end);
        QFETCH(QString, user);
        QFETCH(bool, taken);
        // The row with the read-only file counts as another user too, as its text is not "self".
        const bool other_user = user != "self";
        if (other_user) {
            if (::geteuid() != 0)
                QSKIP("needs root to run a holder as another user");
            // QTemporaryDir makes its folder for the owner alone; without this the other user
            // could not reach the lock folder inside it.
            QCOMPARE(::chmod(QFile::encodeName(dir->path()), 0755), 0);
            // Made by this user, as the package has root make it.
            QCOMPARE(Files::check_lock_folder(folder), QString());
        }
        // Stays 0 except in the read-only row, where the first take has already made it at least
        // 1, and so serves as the mark of that row below.
        quint64 takes_before = 0;
        if (user == "other, read-only file") {
            // The lock object is a temporary and lets go at the end of the statement, but the file
            // stays. Mode 0644 then lets the other user read it without writing.
            takes_before = Files::FileLock::take(folder, "unit-A.lock").takes();
            QCOMPARE(::chmod(QFile::encodeName(folder + "/unit-A.lock"), 0644), 0);
        }
        Holder holder;
        QVERIFY(holder.start(folder, "unit-A.lock", other_user));
        if (end == "input closed") {
            // Ends the read loop of hold_lock, so the holder leaves in the normal way.
            holder.process.closeWriteChannel();
            QVERIFY(holder.process.waitForFinished());
        } else if (end == "SIGKILL") {
            ::kill(pid_t(holder.process.processId()), SIGKILL);
            QVERIFY(holder.process.waitForFinished());
        }

        const Files::FileLock lock = Files::FileLock::take(folder, "unit-A.lock");
        QCOMPARE(lock.held(), taken);
        // The holder's take on the new file was number 1, so this one is number 2, even if the
        // holder was killed and could not tidy up.
        if (taken) {
            // The ended holder's count goes on.
            QCOMPARE(lock.takes(), quint64(2));
            QCOMPARE(Files::lock_takes(folder, "unit-A.lock"), quint64(2));
        } else {
            QCOMPARE(lock.state(), Files::FileLock::State::busy);
            // The id also fits for another user's holder: setpriv replaces itself with the
            // program, which keeps the process id.
            if (takes_before == 0)
                QCOMPARE(lock.holder_pid(), holder.process.processId());
            else // it could not write its own
                QCOMPARE(Files::lock_takes(folder, "unit-A.lock"), takes_before);
        }
    }

    // Two runs in one process (two workers) exclude each other too; another unit is apart.
    void one_holder_per_unit() {
        Files::FileLock first = Files::FileLock::take(folder, Files::unit_lock_name("305A37"));
        QVERIFY(first.held());
        QCOMPARE(Files::FileLock::take(folder, Files::unit_lock_name("305A37")).state(),
                 Files::FileLock::State::busy);
        // Another name gives another lock file, so this succeeds while the first lock is still
        // held.
        QVERIFY(Files::FileLock::take(folder, Files::unit_lock_name("305A38")).held());
        first.release();
        QVERIFY(Files::FileLock::take(folder, Files::unit_lock_name("305A37")).held());
    }

    // A write that outlives the program keeps its unit locked; the window's lock ends with it.
    void tool_started_while_held_keeps_the_unit_lock_data() {
        QTest::addColumn<bool>("inherited");
        QTest::newRow("unit lock") << true;
        QTest::newRow("window lock") << false;
    }
    void tool_started_while_held_keeps_the_unit_lock() {
        QFETCH(bool, inherited);
        // The third argument decides whether child processes receive the lock. It must be taken
        // before the tool starts, as a child gets only what is open at that time.
        Files::FileLock lock = Files::FileLock::take(folder, "lock", inherited);
        QVERIFY(lock.held());
        QProcess tool;
        tool.start("sleep", {"60"});
        QVERIFY(tool.waitForStarted());
        lock.release();
        // After release() the running child alone can keep the lock: with inherited true the take
        // fails, with false it succeeds and its temporary lets go at once.
        QCOMPARE(Files::FileLock::take(folder, "lock").held(), !inherited);
        tool.kill();
        tool.waitForFinished();
        // Free in both rows once the child has ended, so an inherited lock does not stay for good.
        QVERIFY(Files::FileLock::take(folder, "lock").held());
    }

    // What another user or a stale path could have put there is refused with its reason,
    // never taken for a running program, and nothing it points at is written.
    void unsafe_places_are_refused_data() {
        // The first word of planted names the place that is spoiled, the folder or the lock file
        // in it; reason is a part of the expected error text.
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder is a link") << "folder link"
                                          << "is a symbolic link";
        QTest::newRow("folder is a file") << "folder file"
                                          << "is not a folder";
        QTest::newRow("folder open to all, not sticky") << "folder 0777"
                                                        << "changed by other";
        QTest::newRow("folder of another user") << "folder owner"
                                                << "belongs to another user";
        QTest::newRow("lock file is a link") << "file link"
                                             << "is a symbolic link";
        QTest::newRow("lock file is a folder") << "file folder"
                                               << "is a folder";
        QTest::newRow("lock file is a FIFO") << "file fifo"
                                             << "is not a regular file";
    }
    void unsafe_places_are_refused() {
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        const QString target = dir->filePath("target");
        {
            // The block closes the file, so its text is on disk before one row copies it.
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("untouched");
        }
        // Where the planted folder link leads. It has to be empty at the end, which shows that no
        // lock file was made through the link.
        const QString real = dir->filePath("real");
        QVERIFY(QDir().mkdir(real));
        const QByteArray lock_path = QFile::encodeName(folder + "/lock");
        if (planted == "folder link") {
            QVERIFY(QFile::link(real, folder));
        } else if (planted == "folder file") {
            QVERIFY(QFile::copy(target, folder));
        } else {
            // The remaining rows need an ordinary folder first, which the chain below then alters
            // or fills.
            QVERIFY(QDir().mkdir(folder));
        }
        if (planted == "folder 0777") {
            // Set by chmod, since the mode given when a folder is made is cut by the umask.
            // Without the sticky bit any user could replace another's lock file.
            QCOMPARE(::chmod(QFile::encodeName(folder), 0777), 0);
        } else if (planted == "folder owner") {
            if (::geteuid() != 0)
                QSKIP("needs root to give the folder to another user");
            // Root can still write to a folder it gave away, so the refusal has to come from a
            // check of the owner and not from a failed open.
            QCOMPARE(::chown(QFile::encodeName(folder), 4321, 4321), 0);
        } else if (planted == "file link") {
            QVERIFY(QFile::link(target, folder + "/lock"));
        } else if (planted == "file folder") {
            QVERIFY(QDir().mkdir(folder + "/lock"));
        } else if (planted == "file fifo") {
            // Opening a FIFO for reading or writing alone can block until the other end is opened,
            // so a take that did so would hang here.
            QCOMPARE(::mkfifo(lock_path.constData(), 0666), 0);
        }

        const Files::FileLock lock = Files::FileLock::take(folder, "lock");
        // Busy would send the user looking for a program that is not running.
        QCOMPARE(lock.state(), Files::FileLock::State::refused);
        QVERIFY2(lock.error().contains(reason), qPrintable(lock.error()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched"));
        QVERIFY(QDir(real).isEmpty());
    }

    // A missing folder is made for every user, sticky, so that each lock file stays its owner's.
    void missing_folder_is_made_open_and_sticky() {
        QVERIFY(Files::FileLock::take(folder, "lock").held());
        // lstat() does not follow links, so the modes are those of the folder and the file
        // themselves.
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(folder), &st), 0);
        // 01777 is the sticky bit plus full rights for everyone. A common umask of 022 would turn
        // 0777 into 0755 and 0666 into 0644, so the exact modes hold only if they do not depend on
        // the umask.
        QCOMPARE(st.st_mode & 07777, mode_t(01777));
        QCOMPARE(::lstat(QFile::encodeName(folder + "/lock"), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0666));
    }

    // Programs of different users may have different temporary folders; if the lock folder
    // followed TMPDIR, they would lock different files and not see each other.
    void folder_does_not_follow_the_temporary_folder() {
        const QByteArray saved = qgetenv("KORVANE_UPGRADE_LOCK_DIR");
        const QByteArray saved_tmp = qgetenv("TMPDIR");
        qunsetenv("KORVANE_UPGRADE_LOCK_DIR");
        qputenv("TMPDIR", QFile::encodeName(dir->path()));
        // Stored and compared only after the variables are written back, as a failed comparison
        // returns at once and would leave them changed.
        const QString chosen = Files::lock_folder();
        qputenv("KORVANE_UPGRADE_LOCK_DIR", saved);
        qputenv("TMPDIR", saved_tmp);
        QCOMPARE(chosen, QString("/run/lock/korvane-upgrade"));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
};

int main(int argc, char** argv) {
    // Checked before Qt Test sees the arguments, as it would reject the unknown switch. Any other
    // call, with test names or options, falls through to the tests.
    if (argc == 4 && qstrcmp(argv[1], hold_switch) == 0) {
        QCoreApplication app(argc, argv);
        return hold_lock(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestUnitLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_unit_lock.moc"
