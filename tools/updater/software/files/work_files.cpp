/*
 * Makes the program's temporary work directory, copies embedded resources into it and gives the
 * paths of files inside it. storage::external_dir() builds the directory once, during program
 * load: it hands the candidate folders to make_work_dir(), which takes the first one that passes
 * its checks and notes why earlier ones were turned down. Those notes land in the shared object
 * behind work_dir_choice(). work_file() and extract_resources() both reach the directory through
 * external_dir(), and extraction gives up at once when it is invalid.
 */
#include "files/work_files.h"

#include "files/resident_pages.h"
#include "files/work_dir.h"
#include "files/work_dir_owner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/statvfs.h>
#endif

namespace Files {

bool allows_running_programs(const QString& path) {
#ifdef Q_OS_WIN
    // Windows has no mount option against running programs: any folder that exists will do.
    return QFileInfo(path).isDir();
#else
    struct statvfs info {};
    // A path that cannot be queried counts as unsuitable, so the caller moves on to its next
    // folder.
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return (info.f_flag & ST_NOEXEC) == 0;
#endif
}

// Tries the folders in order and returns the first usable directory, already holding its owner
// record. A rejected candidate is a local QTemporaryDir, so each `continue` after its creation
// also deletes it from disk. If no folder passes, the result is an invalid directory and
// choice->unusable_reason is set.
QTemporaryDir make_work_dir(const QStringList& bases, WorkDirChoice* choice) {
    const QByteArray owner = WorkDirOwner::of_this_process().text();
    for (qsizetype i = 0; i < bases.size(); ++i) {
        const QString& base = bases.at(i);
        if (base.isEmpty()) {
            continue;
        }
        // The first folder must exist already; only the later, fallback folders are created when
        // missing.
        if (i > 0 && !QDir().mkpath(base)) {
            choice->notes << QStringLiteral("cannot make %1").arg(base);
            continue;
        }
        QTemporaryDir dir(base + QStringLiteral("/upgrade_XXXXXX"));
        if (!dir.isValid()) {
            choice->notes << QStringLiteral("cannot use %1 (%2)").arg(base, dir.errorString());
            continue;
        }
        if (!allows_running_programs(dir.path())) {
            choice->notes << QStringLiteral("%1 does not allow running programs").arg(base);
            continue;
        }
        const qint64 room = QStorageInfo(dir.path()).bytesAvailable();
        // A negative figure means that the free space is unknown; the folder is then accepted and
        // not turned down.
        if (room >= 0 && room < work_dir_room_needed) {
            choice->notes << QStringLiteral("%1 has only %2 KiB free").arg(base).arg(room / 1024);
            continue;
        }
        QFile record(dir.filePath(QString::fromLatin1(work_dir_owner_fileName)));
        // The flush pushes the buffered bytes out now, so that a full disk shows up here, while
        // another folder can still be tried.
        if (!record.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            record.write(owner) != owner.size() || !record.flush()) {
            choice->notes
                << QStringLiteral("cannot write in %1 (%2)").arg(base, record.errorString());
            continue;
        }
        record.close();
        return dir;
    }
    // The notes are empty only when the list held no folder at all or nothing but empty paths.
    choice->unusable_reason =
        choice->notes.isEmpty()
            ? QStringLiteral("no place for a work directory")
            : QStringLiteral("no work directory could be made: %1").arg(choice->notes.join("; "));
    // A directory that cannot be made under a device file: invalid, and nothing is written.
    return QTemporaryDir(QStringLiteral("/dev/null/upgrade_XXXXXX"));
}

// The order is the order of preference, since make_work_dir() stops at the first folder that
// passes. The system's temporary folder leads and the user's runtime and cache folders follow when
// they are known.
QStringList default_work_dir_bases() {
    QStringList bases{QDir::tempPath()};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        bases << runtime;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        bases << cache + QStringLiteral("/korvane-upgrade");
    }
    return bases;
}

const WorkDirChoice& work_dir_choice() {
    return storage::work_dir_choice();
}

namespace storage {

// The tool and its library as the platform names them.
#if defined(Q_OS_WIN)
const char dfu_util_name[] = "dfu-util.exe";
const char libusb_name[] = "libusb-1.0.dll";
#elif defined(Q_OS_MACOS)
const char dfu_util_name[] = "dfu-util";
const char libusb_name[] = "libusb-1.0.0.dylib";
#else
const char dfu_util_name[] = "dfu-util";
const char libusb_name[] = "libusb-1.0.so.0";
#endif

// The static sits inside the function so that it is built by the first call, even one made while
// another file's static objects are being set up.
const QMap<ID, QString>& basename_table() {
    static const QMap<ID, QString> table{
        {ID::dfu_util_executable, QString::fromLatin1(dfu_util_name)},
        {ID::libusb_dylib, QString::fromLatin1(libusb_name)},
        {ID::desired_FW_dfu, QStringLiteral("firmware.dfu")},
        {ID::desired_FW_bin, QStringLiteral("firmware.bin")},
        {ID::uploaded_FW_bin, QStringLiteral("uploaded_FW.bin")},
        {ID::uploaded_FW_info_bin, QStringLiteral("uploaded_FW_info.bin")},
        {ID::uploaded_OTP_bin, QStringLiteral("uploaded_OTP.bin")},
    };
    return table;
}

// An id without an entry gives a reference to a lasting empty string, so callers can keep the
// reference in either case.
const QString& basename_of(ID id) {
    static const QString none;
    const auto& table = basename_table();
    const auto it = table.constFind(id);
    // The table is never changed, so a reference into it stays valid.
    return it == table.cend() ? none : *it;
}

WorkDirChoice& work_dir_choice() {
    static WorkDirChoice choice;
    return choice;
}

// The first call does all the work and later calls return the same object. It fills
// work_dir_choice() on the way, so that object is complete before the directory and is destroyed
// after it.
QTemporaryDir& external_dir() {
    static QTemporaryDir dir = [] {
        const QStringList bases = default_work_dir_bases();
        // Runs before make_work_dir(), so the new directory does not exist yet while old ones are
        // being looked for.
        work_dir_choice().removed = remove_stale_work_dirs(bases);
        return make_work_dir(bases, &work_dir_choice());
    }();
    return dir;
}

} // namespace storage

namespace {
// The directory exists from program load on, whether or not anything has used it yet.
[[maybe_unused]] const bool work_dir_created_at_load = (storage::external_dir(), true);
} // namespace

namespace {

constexpr qint64 chunk_size = qint64(64) * 1024;

// A short write counts as a failure, not as progress to carry on from.
bool write_all(QFile& out, const char* data, qint64 size) {
    return out.write(data, size) == size;
}

// Like QFile::copy, never overwrites, but without a temporary file and rename, and in
// chunks straight from the archive, so that no second copy of an image is kept.
bool copy_new_file(const QString& source, const QString& destination) {
    QFile out(destination);
    const QResource resource(source);
    // Only an uncompressed entry can be written straight from its bytes in memory; a compressed
    // one goes through QFile, which unpacks it.
    const bool in_place = resource.isValid() &&
                          resource.compressionAlgorithm() == QResource::NoCompression &&
                          resource.data() != nullptr;
    QFile in(source);
    // The source is checked first, so a missing one leaves no empty destination behind. A
    // destination that exists already makes the second open fail and is left untouched.
    if ((!in_place && !in.open(QIODevice::ReadOnly)) ||
        !out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        return false;
    }
    bool written = true;
    if (in_place) {
        const auto* data = resource.data();
        const qint64 size = resource.size();
        // 150000 bytes go out as 65536, 65536 and 18928; the pages are released up to 65536,
        // 131072 and then 150000.
        for (qint64 done = 0; written && done < size; done += chunk_size) {
            const qint64 n = std::min(chunk_size, size - done);
            written = write_all(out, reinterpret_cast<const char*>(data + done), n);
            // Once written, the entry need not stay resident. From the start, so that no
            // page across two chunks is left behind.
            release_embedded_pages(data, done + n);
        }
    } else {
        while (written && !in.atEnd()) {
            // An empty chunk before the end means a read error; without this test the loop would
            // never finish.
            const QByteArray chunk = in.read(chunk_size);
            written = !chunk.isEmpty() && write_all(out, chunk.constData(), chunk.size());
        }
    }
    if (!written) {
        // Removes the partial file, which would otherwise look like a complete one and block a
        // second try through NewOnly.
        out.remove();
        return false;
    }
    return out.setPermissions(QFile::permissions(source));
}

} // namespace

QString work_file(const QString& basename) {
    return storage::external_dir().path() + QLatin1Char('/') + basename;
}

// Goes on after a failed file, so that the log names each one that is missing. With must_succeed
// false such failures are only logged, but an invalid work directory still returns false.
bool extract_resources(const std::vector<ID>& ids, bool must_succeed) {
    const QTemporaryDir& dir = storage::external_dir();
    if (!dir.isValid()) {
        qInfo() << "Failed to create temporary directory:" << dir.errorString();
        return false;
    }
    bool all_copied = true;
    for (const ID id : ids) {
        const QString& name = storage::basename_of(id);
        const QString source = QStringLiteral(":resources/") + name;
        const QString destination = dir.path() + QLatin1Char('/') + name;
        if (copy_new_file(source, destination)) {
            qDebug() << "Extracted " << name;
        } else {
            qInfo() << "Failed to extract " << name;
            all_copied = false;
        }
    }
    return all_copied || !must_succeed;
}

} // namespace Files
