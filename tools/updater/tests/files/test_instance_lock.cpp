/*
 * Takes the window's lock in a fresh folder and checks the three answers a start can get: held,
 * busy with the holder's process id, or refused with a reason. The lock file's text is written by
 * hand in one test to show that its contents alone do not make a lock. The folder is new for each
 * test, since lock files stay behind and their count of takes would carry over.
 */
#include "files/instance_lock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestInstanceLock : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        folder = dir->path();
    }

    void second_window_of_a_user_is_told_the_first() {
        // Not const, as release() is called below while the object still exists; the last take
        // shows that release() frees the lock and not only the destructor.
        Files::FileLock first = Files::take_instance_lock(folder);
        QVERIFY(first.held());
        const Files::FileLock second = Files::take_instance_lock(folder);
        QCOMPARE(second.state(), Files::FileLock::State::busy);
        // Both takes come from this process, so the holder named is the test itself.
        QCOMPARE(second.holder_pid(), QCoreApplication::applicationPid());
        first.release();
        QVERIFY(Files::take_instance_lock(folder).held());
    }

    // The process id in a file that nobody holds is never taken for a running window, even
    // when a process of that id runs (an earlier, killed start; Wine gives out ids again).
    void file_naming_a_running_process_is_not_a_lock() {
        QProcess other;
        other.start("sleep", {"60"});
        QVERIFY(other.waitForStarted());
        QFile file(folder + "/" + Files::instance_lock_name());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file holds a process id and the number of takes. The id belongs to a live process,
        // yet the lock is free; the count is still used, so 7 becomes 8 below.
        file.write(QByteArray::number(other.processId()) + " 7\n");
        file.close();

        const Files::FileLock lock = Files::take_instance_lock(folder);
        QVERIFY(lock.held());
        QCOMPARE(lock.takes(), quint64(8));
        other.kill();
        other.waitForFinished();
    }

    void lock_path_that_is_a_folder_is_not_a_running_window() {
        QVERIFY(QDir(folder).mkdir(Files::instance_lock_name()));
        const Files::FileLock lock = Files::take_instance_lock(folder);
        // Refused and not busy: busy would tell the user of a running window that does not exist.
        QCOMPARE(lock.state(), Files::FileLock::State::refused);
        QVERIFY2(lock.error().endsWith(Files::instance_lock_name() + " is a folder"),
                 qPrintable(lock.error()));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instance_lock.moc"
