#include "files/instance_lock.h"

#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A process id that no running process has: that of a child that has ended.
qint64 ended_pid() {
    QProcess child;
    child.start("true", {});
    child.waitForFinished();
    return child.processId() > 0 ? child.processId() : qint64(999999);
}

bool write_lock(const QString& path, qint64 pid, const QString& application, const QString& host) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    return file.write(QString("%1\n%2\n%3\n").arg(pid).arg(application, host).toUtf8()) > 0;
}

} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        path = dir->filePath("korvane-upgrade.lock");
    }

    void second_lock_refused_while_first_is_held() {
        Files::InstanceLock first = Files::acquire_instance_lock(path);
        QVERIFY(first.file);
        QVERIFY(first.file->isLocked());

        const Files::InstanceLock second = Files::acquire_instance_lock(path);
        QVERIFY(!second.file);
        QCOMPARE(second.owner_pid, QCoreApplication::applicationPid());
        QCOMPARE(second.error, QString("another instance is running"));

        first.file.reset();
        QVERIFY(Files::acquire_instance_lock(path).file);
    }

    void lock_left_by_another_process_data() {
        QTest::addColumn<bool>("owner_alive");
        QTest::addColumn<bool>("other_host_name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("owner ended") << false << false << true;
        QTest::newRow("owner ended, host renamed since") << false << true << true;
        QTest::newRow("owner running") << true << false << false;
    }
    void lock_left_by_another_process() {
        QFETCH(bool, owner_alive);
        QFETCH(bool, other_host_name);
        QFETCH(bool, taken);
        QProcess owner;
        qint64 pid = ended_pid();
        if (owner_alive) {
            owner.start("sleep", {"60"});
            QVERIFY(owner.waitForStarted());
            pid = owner.processId();
        }
        const QString host = other_host_name ? "renamed-host" : QSysInfo::machineHostName();
        QVERIFY(write_lock(path, pid, "sleep", host));

        const Files::InstanceLock lock = Files::acquire_instance_lock(path);
        QCOMPARE(bool(lock.file), taken);
        if (!taken) {
            QCOMPARE(lock.owner_pid, pid);
        }
        if (owner_alive) {
            owner.kill();
            owner.waitForFinished();
        }
    }

    void lock_in_a_missing_folder_is_refused() {
        const Files::InstanceLock lock =
            Files::acquire_instance_lock(dir->filePath("missing/korvane-upgrade.lock"));
        QVERIFY(!lock.file);
        QVERIFY(lock.error.contains("missing/korvane-upgrade.lock"));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instance_lock.moc"
