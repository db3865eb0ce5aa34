/*
 * Takes lock files without waiting and keeps a short record in each, a process id and a count of
 * takes. FileLock::take checks the folder, opens and locks the file, and rewrites the record only
 * once it has the lock; when the file is already locked, it reads the holder's process id from the
 * same record. The system's lock on the open file decides who holds it, so an unreadable record
 * counts as zeros and never stops a take. The open file moves to the caller inside the FileLock,
 * whose release() closes it. POSIX and Windows each have their own version of these steps, while
 * the naming at the end is shared.
 */
#include "files/unit_lock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Files {

namespace {

// Zero means not known, for a new file as for a malformed one; the next take that can write then
// counts from 1.
struct Record {
    qint64 pid = 0;
    quint64 takes = 0;
};

// "pid takes", one line; anything else counts as unknown.
Record parse_record(const QByteArray& data) {
    // "4321 7\n" gives process 4321 and 7 takes. Whatever follows the first newline is ignored, so
    // the tail of a longer, older record does no harm.
    const QList<QByteArray> fields = data.left(data.indexOf('\n')).split(' ');
    Record record;
    if (fields.size() != 2) {
        return record;
    }
    bool pid_ok = false;
    bool takes_ok = false;
    const qint64 pid = fields[0].toLongLong(&pid_ok);
    const quint64 takes = fields[1].toULongLong(&takes_ok);
    // Both fields count or neither does: a bad process id discards a good count as well.
    if (pid_ok && takes_ok && pid > 0) {
        record = {pid, takes};
    }
    return record;
}

QByteArray record_text(qint64 pid, quint64 takes) {
    return QByteArray::number(pid) + ' ' + QByteArray::number(takes) + '\n';
}

#ifndef Q_OS_WIN
QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

Record read_record(int fd) {
    char buffer[64];
    // The longest record has 19 + 1 + 20 + 1 = 41 bytes, so one read of 64 is enough. Reading at
    // offset 0 does not depend on the file position.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? parse_record(QByteArray(buffer, int(n))) : Record{};
}
#else
Record read_record(HANDLE handle) {
    char buffer[64];
    DWORD n = 0;
    // The zeroed offset reads from the start of the file, wherever its position stands.
    OVERLAPPED at{};
    if (!ReadFile(handle, buffer, sizeof buffer, &n, &at)) {
        return {};
    }
    return parse_record(QByteArray(buffer, int(n)));
}

// The locked byte lies beyond any record, so that others can still read the holder's.
constexpr DWORD locked_byte_high = 1;
#endif

} // namespace

// The members already have their defaults here, so the release() inside the assignment finds
// nothing to close.
FileLock::FileLock(FileLock&& other) noexcept {
    *this = std::move(other);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // Lets go of this object's own lock first; overwriting the handle would leave that file
        // open and locked with nobody to close it.
        release();
        // The source is left free and without a handle, so that its destructor cannot close the
        // file that now belongs here.
        state_ = std::exchange(other.state_, State::free);
        holder_pid_ = other.holder_pid_;
        takes_ = other.takes_;
        error_ = std::move(other.error_);
        path_ = std::move(other.path_);
#ifdef Q_OS_WIN
        handle_ = std::exchange(other.handle_, nullptr);
#else
        fd_ = std::exchange(other.fd_, -1);
#endif
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() {
#ifdef Q_OS_WIN
    if (handle_) {
        CloseHandle(HANDLE(handle_));
        handle_ = nullptr;
    }
#else
    // Only closed, never unlocked: a dfu-util run that inherited the lock keeps it to its end.
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second release() harmless; the number may belong to another file by then.
        fd_ = -1;
    }
#endif
    // Busy and refused stay as they are, so a caller can still ask why the take failed.
    if (state_ == State::held) {
        state_ = State::free;
    }
}

#ifndef Q_OS_WIN

QString check_lock_folder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT) {
        // Made open to every user, as /run/lock is; the sticky bit keeps each lock file its
        // owner's.
        if (::mkdir(path.constData(), 0700) == 0) {
            ::chmod(path.constData(), 01777);
        }
    }
    // Looks again whether or not the folder was just made. If another process made it first, mkdir
    // fails, but the folder is then judged like any other.
    if (::lstat(path.constData(), &st) != 0) {
        return QStringLiteral("cannot use the lock folder %1: %2").arg(folder, system_error(errno));
    }
    // lstat describes the link itself, so a link is caught here even when it leads to a good
    // folder.
    if (S_ISLNK(st.st_mode)) {
        return QStringLiteral("the lock folder %1 is a symbolic link").arg(folder);
    }
    if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("the lock folder %1 is not a folder").arg(folder);
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return QStringLiteral("the lock folder %1 belongs to another user (%2)")
            .arg(folder)
            .arg(st.st_uid);
    }
    // Mode 0777 or 0775 is turned down, 01777 passes by its sticky bit, and 0755 passes because
    // only the owner may write.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
        return QStringLiteral("the lock folder %1 may be changed by other users").arg(folder);
    }
    return QString();
}

// Ends as held, busy or refused, never as free. Each attempt opens the file, locks it and then
// checks that the name still leads to it; a lost race starts over, with three attempts at most.
FileLock FileLock::take(const QString& folder, const QString& name, bool inherited) {
    FileLock lock;
    lock.path_ = folder + QLatin1Char('/') + name;
    // Moves `lock` out, so each use has to return at once.
    const auto refuse = [&lock](const QString& why) {
        lock.state_ = State::refused;
        lock.error_ = why;
        return std::move(lock);
    };
    const QString unsafe = check_lock_folder(folder);
    if (!unsafe.isEmpty()) {
        return refuse(unsafe);
    }
    const QByteArray path = QFile::encodeName(lock.path_);
    // Never through a link; a FIFO planted there must not block the open.
    const int base = O_NOFOLLOW | O_NONBLOCK | (inherited ? 0 : O_CLOEXEC);
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool writable = true;
        // O_CREAT only for a new file: the kernel may refuse it on another user's file in a
        // sticky folder.
        int fd = ::open(path.constData(), O_RDWR | base);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | base, 0666);
            // Another process made the file between the two opens; the next attempt opens it as an
            // existing one.
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            // The umask may have cut down the 0666 given to open, so the mode is set once more on
            // the open file.
            if (fd >= 0) {
                // Other users' runs write their process id into it too.
                ::fchmod(fd, 0666);
            }
        }
        if (fd < 0 && errno == EACCES) {
            // Made by another user without write permission for others: a lock all the same.
            fd = ::open(path.constData(), O_RDONLY | base);
            // flock needs no write access, so the lock works as usual; only the record stays
            // untouched and takes() stays 0.
            writable = false;
        }
        if (fd < 0) {
            // Kept at once, because later calls may change errno.
            const int error = errno;
            if (error == ELOOP) {
                return refuse(QStringLiteral("%1 is a symbolic link").arg(lock.path_));
            }
            if (error == EISDIR) {
                return refuse(QStringLiteral("%1 is a folder").arg(lock.path_));
            }
            return refuse(
                QStringLiteral("cannot open %1: %2").arg(lock.path_, system_error(error)));
        }
        struct stat opened {};
        // A FIFO or a device that opened without blocking is turned away here, before anything is
        // written to it.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return refuse(QStringLiteral("%1 is not a regular file").arg(lock.path_));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                lock.state_ = State::busy;
                // The holder locks first and writes afterwards, so for a moment this can be 0 or
                // the process id of an earlier holder.
                lock.holder_pid_ = read_record(fd).pid;
                ::close(fd);
                return lock;
            }
            ::close(fd);
            return refuse(
                QStringLiteral("cannot lock %1: %2").arg(lock.path_, system_error(error)));
        }
        // A file removed or replaced meanwhile locks nothing that others open.
        struct stat named {};
        // Suppose the file is removed after the open and another program makes and locks a new
        // one: both locks would succeed, on different files. Inode and device together tell
        // whether the name still means the file locked here.
        if (::lstat(path.constData(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            ::close(fd);
            continue;
        }
        if (writable) {
            // Reading and adding one needs no other guard, since only the holder of the lock gets
            // here: a record of 7 takes becomes 8 under this process id.
            const quint64 takes = read_record(fd).takes + 1;
            const QByteArray text = record_text(QCoreApplication::applicationPid(), takes);
            // A failed write costs only the count: the lock is held all the same, with takes() at
            // 0.
            if (::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size()) {
                [[maybe_unused]] const int ignored = ::ftruncate(fd, text.size());
                lock.takes_ = takes;
            }
        }
        lock.state_ = State::held;
        // From here on release() closes the descriptor; the earlier exits have to close it
        // themselves.
        lock.fd_ = fd;
        return lock;
    }
    return refuse(QStringLiteral("%1 keeps being replaced").arg(lock.path_));
}

// Reads without taking the lock, so the count can be asked for while another process holds it.
quint64 lock_takes(const QString& folder, const QString& name) {
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    const quint64 takes = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read_record(fd).takes : 0;
    ::close(fd);
    return takes;
}

#else

QString check_lock_folder(const QString& folder) {
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && CreateDirectoryW(path.c_str(), nullptr)) {
        attributes = GetFileAttributesW(path.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return QStringLiteral("cannot use the lock folder %1").arg(folder);
    }
    // The reparse attribute covers junctions as well as symbolic links.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return QStringLiteral("the lock folder %1 is a link").arg(folder);
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return QStringLiteral("the lock folder %1 is not a folder").arg(folder);
    }
    return QString();
}

FileLock FileLock::take(const QString& folder, const QString& name, bool /*inherited*/) {
    FileLock lock;
    lock.path_ = folder + QLatin1Char('/') + name;
    const auto refuse = [&lock](const QString& why) {
        lock.state_ = State::refused;
        lock.error_ = why;
        return std::move(lock);
    };
    const QString unsafe = check_lock_folder(folder);
    if (!unsafe.isEmpty()) {
        return refuse(unsafe);
    }
    const std::wstring path = QDir::toNativeSeparators(lock.path_).toStdWString();
    // Sharing is wide open so that a second program can open the file and read the record; the
    // byte lock alone decides who holds it.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Opens a link itself instead of its target, so that the attribute check below can see it.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    bool writable = true;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_ALWAYS, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // A folder of this name also fails with access denied, so it is ruled out before the
        // read-only try.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return refuse(QStringLiteral("%1 is a folder").arg(lock.path_));
        }
        // Made by another user: a lock all the same.
        handle =
            CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
        writable = false;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return refuse(
            QStringLiteral("cannot open %1 (error %2)").arg(lock.path_).arg(GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return refuse(QStringLiteral("%1 is not a regular file").arg(lock.path_));
    }
    OVERLAPPED at{};
    // High part 1 and low part 0 put the locked byte at offset 4294967296; Windows allows a lock
    // past the end of a file.
    at.OffsetHigh = locked_byte_high;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            lock.state_ = State::busy;
            lock.holder_pid_ = read_record(handle).pid;
            CloseHandle(handle);
            return lock;
        }
        CloseHandle(handle);
        return refuse(QStringLiteral("cannot lock %1 (error %2)").arg(lock.path_).arg(error));
    }
    if (writable) {
        const quint64 takes = read_record(handle).takes + 1;
        const QByteArray text = record_text(QCoreApplication::applicationPid(), takes);
        DWORD written = 0;
        OVERLAPPED start{};
        if (WriteFile(handle, text.constData(), DWORD(text.size()), &written, &start)) {
            LARGE_INTEGER end{};
            end.QuadPart = text.size();
            // SetEndOfFile cuts at the file position, so that is first moved right behind the new
            // record.
            SetFilePointerEx(handle, end, nullptr, FILE_BEGIN);
            SetEndOfFile(handle);
            lock.takes_ = takes;
        }
    }
    lock.state_ = State::held;
    lock.handle_ = handle;
    return lock;
}

quint64 lock_takes(const QString& folder, const QString& name) {
    const std::wstring path =
        QDir::toNativeSeparators(folder + QLatin1Char('/') + name).toStdWString();
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const quint64 takes = read_record(handle).takes;
    CloseHandle(handle);
    return takes;
}

#endif

QString lock_folder() {
    const QString chosen = qEnvironmentVariable("KORVANE_UPGRADE_LOCK_DIR");
    // A variable that is set but empty counts as not set.
    if (!chosen.isEmpty()) {
        return QDir::cleanPath(chosen);
    }
#ifdef Q_OS_WIN
    QString base = qEnvironmentVariable("ProgramData");
    if (base.isEmpty()) {
        base = QStringLiteral("C:/ProgramData");
    }
    // The variable usually holds backslashes; paths keep forward slashes here, and the functions
    // above convert them for the system calls.
    return QDir::fromNativeSeparators(base) + QStringLiteral("/korvane-upgrade");
#else
    return QStringLiteral("/run/lock/korvane-upgrade");
#endif
}

QString unit_lock_name(const QString& serial) {
    // "AB-12" gives "unit-AB-12.lock", while "A/1" gives "unit-x412f31.lock", so a slash in a
    // serial cannot lead out of the lock folder. An empty serial does not match either and gives
    // "unit-x.lock".
    static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z_-]{1,64}$"));
    // Any other serial becomes a file name by its bytes.
    const QString part = plain.match(serial).hasMatch()
                             ? serial
                             : QStringLiteral("x") + QString::fromLatin1(serial.toUtf8().toHex());
    return QStringLiteral("unit-%1.lock").arg(part);
}

// Folder and name are built as in unit_lock_takes, so the count read there is the one that this
// take raises.
FileLock take_unit_lock(const QString& serial) {
    return FileLock::take(lock_folder(), unit_lock_name(serial), true);
}

quint64 unit_lock_takes(const QString& serial) {
    return lock_takes(lock_folder(), unit_lock_name(serial));
}

} // namespace Files
