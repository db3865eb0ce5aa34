#include "files/work_dir.h"
#include "files/work_dir_owner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Files {

namespace {

// This user's, and not a link; a directory only readable by its owner when `directory`.
bool owned_plainly(const QString& path, bool directory) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return !info.isSymLink() && !info.isJunction() && (directory ? info.isDir() : info.isFile());
#else
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::geteuid()) {
        return false;
    }
    if (directory) {
        return S_ISDIR(info.st_mode) && (info.st_mode & 077) == 0;
    }
    return S_ISREG(info.st_mode) && info.st_size < 4096;
#endif
}

bool is_stale(const QString& path) {
    const QString record_path = path + QLatin1Char('/') + QLatin1String(work_dir_owner_fileName);
    if (!owned_plainly(path, true) || !owned_plainly(record_path, false)) {
        return false;
    }
    QFile record(record_path);
    if (!record.open(QIODevice::ReadOnly)) {
        return false;
    }
    const std::optional<WorkDirOwner> owner = WorkDirOwner::parse(record.read(4096));
    return owner && owner_state(*owner) == OwnerState::ended;
}

// The files first and the owner record last, so that a directory left half removed is never
// taken for this program's again; a directory inside means it is not one of ours.
bool remove_work_dir(const QString& path) {
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                           QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            return false;
        }
    }
    bool removed = true;
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() != QLatin1String(work_dir_owner_fileName)) {
            // A link goes itself; what it points to stays.
            removed = QFile::remove(entry.filePath()) && removed;
        }
    }
    return removed &&
           QFile::remove(path + QLatin1Char('/') + QLatin1String(work_dir_owner_fileName)) &&
           QDir().rmdir(path);
}

} // namespace

QStringList remove_stale_work_dirs(const QStringList& bases) {
    static const QRegularExpression name(QStringLiteral("^upgrade_[A-Za-z0-9]{6}$"));
    QStringList removed;
    for (const QString& base : bases) {
        if (base.isEmpty()) {
            continue;
        }
        const QStringList entries = QDir(base).entryList(
            {QStringLiteral("upgrade_*")},
            QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            const QString path = base + QLatin1Char('/') + entry;
            if (name.match(entry).hasMatch() && is_stale(path) && remove_work_dir(path)) {
                removed << path;
            }
        }
    }
    return removed;
}

} // namespace Files
