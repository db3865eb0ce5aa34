#pragma once

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Files {

// Lets the kernel drop the whole pages inside [begin, begin + size) of a read-only entry
// embedded in the program file; they are read again from the file when next touched.
// Anything that is not part of a loaded file, such as a resource registered from the heap,
// is left alone.
inline void release_embedded_pages(const uchar* begin, qint64 size) {
#ifdef Q_OS_LINUX
    Dl_info info;
    if (begin == nullptr || size <= 0 || dladdr(begin, &info) == 0)
        return;
    const auto page = static_cast<quintptr>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<quintptr>(begin);
    const quintptr first = (start + page - 1) & ~(page - 1);
    const quintptr end = (start + static_cast<quintptr>(size)) & ~(page - 1);
    if (end > first)
        madvise(const_cast<uchar*>(begin) + (first - start), end - first, MADV_DONTNEED);
#else
    Q_UNUSED(begin);
    Q_UNUSED(size);
#endif
}

} // namespace Files
