#include "files/instance_lock.h"

#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace Files {

namespace {

// True only when no process `pid` exists any more; one that cannot be asked counts as running.
bool process_has_ended(qint64 pid) {
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#endif
}

} // namespace

InstanceLock acquire_instance_lock(const QString& path) {
    InstanceLock result;
    auto file = std::make_unique<QLockFile>(path);
    // A run may last any time: only an owner that has ended makes the lock stale.
    file->setStaleLockTime(0);
    if (!file->tryLock(0) && file->error() == QLockFile::LockFailedError) {
        // tryLock already passes over a lock whose owner has ended; this also covers one
        // left by this host under another host name.
        qint64 pid = 0;
        QString host;
        QString application;
        if (file->getLockInfo(&pid, &host, &application) && pid > 0 && process_has_ended(pid)) {
            file->removeStaleLockFile();
            file->tryLock(0);
        }
    }
    if (file->isLocked()) {
        result.file = std::move(file);
        return result;
    }
    switch (file->error()) {
    case QLockFile::LockFailedError: {
        QString host;
        QString application;
        file->getLockInfo(&result.owner_pid, &host, &application);
        result.error = QStringLiteral("another instance is running");
        break;
    }
    case QLockFile::PermissionError:
        result.error = QStringLiteral("no permission to create %1").arg(path);
        break;
    default:
        result.error = QStringLiteral("cannot create %1").arg(path);
        break;
    }
    return result;
}

QString default_instance_lock_path() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/korvane-upgrade.lock");
}

} // namespace Files
