/*
 * Builds a lock file name for the current user and takes that file through FileLock::take.
 */
#include "files/instance_lock.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace Files {

QString instance_lock_name() {
#ifdef Q_OS_WIN
    // Hex makes any user name fit for a file name: "Al" becomes "416c".
    const QString user = QString::fromLatin1(qEnvironmentVariable("USERNAME").toUtf8().toHex());
#else
    const QString user = QString::number(::geteuid());
#endif
    return QStringLiteral("window-%1.lock").arg(user);
}

FileLock take_instance_lock(const QString& folder) {
    return FileLock::take(folder, instance_lock_name(), false);
}

} // namespace Files
