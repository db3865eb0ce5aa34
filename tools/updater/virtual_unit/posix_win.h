#pragma once

// The few POSIX file calls of the virtual unit, for its Windows build; files are binary.
#include <windows.h>

#include <cerrno>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC O_BINARY
#endif
#define LOCK_EX 2
#define LOCK_NB 4

inline int flock(int fd, int operation) {
    OVERLAPPED whole{};
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
    if (operation & LOCK_NB)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(HANDLE(_get_osfhandle(fd)), flags, 0, MAXDWORD, MAXDWORD, &whole))
        return 0;
    errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EIO;
    return -1;
}

inline ssize_t pread(int fd, void* data, size_t length, off_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ::read(fd, data, unsigned(length));
}

inline ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ::write(fd, data, unsigned(length));
}

inline int mkdir(const char* path, int) {
    return ::_mkdir(path);
}

// rename() on Windows does not replace an existing file.
inline int replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}
