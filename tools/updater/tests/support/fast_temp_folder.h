#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtDebug>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

// Where the virtual units' files go: every dfu-util call rewrites a unit's state file a dozen
// times, which costs on a disk and nothing in memory. $XDG_RUNTIME_DIR or /dev/shm when one is
// a writable tmpfs, else the usual temporary folder. Says once which it took.
inline QString fast_temp_folder() {
    static const QString folder = [] {
        QStringList candidates;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty())
            candidates << QString::fromLocal8Bit(runtime);
        candidates << "/dev/shm";
#ifdef __linux__
        for (const QString& dir : candidates) {
            struct statfs fs {};
            if (::statfs(QFile::encodeName(dir).constData(), &fs) == 0 &&
                fs.f_type == TMPFS_MAGIC && QFileInfo(dir).isWritable()) {
                qInfo("virtual units kept in %s (tmpfs)", qPrintable(dir));
                return dir;
            }
        }
#endif
        qInfo("virtual units kept in %s (no tmpfs found)", qPrintable(QDir::tempPath()));
        return QDir::tempPath();
    }();
    return folder;
}
