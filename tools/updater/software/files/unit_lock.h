#pragma once

#include <QString>
#include <QtGlobal>

namespace Files {

// An open-file lock (flock on Linux, LockFileEx on Windows): the system lets it go when its
// holder ends, however it ends, so a lock is never judged by a process id. The holder writes
// its process id into the file, for others to show, and counts how often the lock was taken.
class FileLock {
public:
    enum class State { free, held, busy, refused };

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock file `name` in `folder` without waiting. With inherited, child processes
    // started while it is held hold it too, so that a dfu-util write that outlives this
    // program keeps its unit locked.
    static FileLock take(const QString& folder, const QString& name, bool inherited = false);

    State state() const { return state_; }
    bool held() const { return state_ == State::held; }
    // busy: the process id the holder wrote, 0 when it is not known.
    qint64 holder_pid() const { return holder_pid_; }
    // How often the lock had been taken, this take included; 0 when it is not known (a lock
    // file that this user may not write).
    quint64 takes() const { return takes_; }
    // refused: why the lock could not be tried at all.
    const QString& error() const { return error_; }
    QString path() const { return path_; }

    void release();

private:
    State state_ = State::free;
    qint64 holder_pid_ = 0;
    quint64 takes_ = 0;
    QString error_;
    QString path_;
#ifdef Q_OS_WIN
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The one folder of this machine for the locks of every program and user:
// $KORVANE_UPGRADE_LOCK_DIR when set (tests), else /run/lock/korvane-upgrade on Linux and
// %ProgramData%\korvane-upgrade on Windows. Never under the temporary folder.
QString lock_folder();

// Makes the folder when it is missing. Returns why it cannot be trusted, or an empty text: a
// symbolic link, not a folder, owned by another user than this one or root, or writable by
// others without the sticky bit (they could remove a lock file that is held).
QString check_lock_folder(const QString& folder);

QString unit_lock_name(const QString& serial);

// The lock of one unit, shared by every program that reads or writes units.
FileLock take_unit_lock(const QString& serial);

// How often the lock file `name` in `folder` has been taken; 0 when it has no count yet.
quint64 lock_takes(const QString& folder, const QString& name);
quint64 unit_lock_takes(const QString& serial);

} // namespace Files
