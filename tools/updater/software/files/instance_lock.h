#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace Files {

// The lock that keeps a second instance from talking to units.
struct InstanceLock {
    std::unique_ptr<QLockFile> file; // null when another instance holds the lock
    qint64 owner_pid = 0;            // the holder, when known
    QString error;                   // why the lock was not taken
};

// Takes the lock file `path`; a lock left by an ended process is removed first.
InstanceLock acquire_instance_lock(const QString& path);

// "korvane-upgrade.lock" in the user's runtime directory.
QString default_instance_lock_path();

} // namespace Files
