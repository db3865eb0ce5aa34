/*
 * Small helpers for the build platform, files and embedded resources, which share no changing
 * state. They report failure in different ways: mark_file_executable returns false, load_text_file
 * throws a QString, and ensure_file_is_deleted says nothing.
 */
#include "files/support_misc.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace support_misc {

#ifdef DEBUG
const bool compiled_w_DEBUG = true;
#else
const bool compiled_w_DEBUG = false;
#endif

Platform compiled_for_platform() {
#if defined(Q_OS_MACOS)
    return Platform::macOS;
#elif defined(Q_OS_WIN)
    return Platform::windows;
#elif defined(Q_OS_LINUX)
    return Platform::Linux;
#else
    return Platform::unknown;
#endif
}

bool compiled_for_platform(Platform p) {
    return p == compiled_for_platform();
}

QDebug operator<<(QDebug debug, Platform p) {
    QString text;
    // Without a default case the compiler can warn when a new platform is not handled here.
    switch (p) {
    case Platform::Linux:
        text = QStringLiteral("Linux");
        break;
    case Platform::macOS:
        text = QStringLiteral("macOS");
        break;
    case Platform::windows:
        text = QStringLiteral("windows");
        break;
    case Platform::unknown:
        text = QStringLiteral("unknown");
        break;
    }
    // Restores the caller's quoting and spacing at the end of this function, so that noquote()
    // touches this text alone.
    const QDebugStateSaver saver(debug);
    debug.noquote() << text;
    return debug;
}

bool mark_file_executable(QString path) {
    if (!QFile::exists(path)) {
        qWarning() << "Failed to mark file (doesn't exist) as executable:" << path;
        return false;
    }
    qDebug() << "Changing file permissions to make it executable:" << path;
    // The execute bits are added to the present ones: 0644 becomes 0755.
    const QFile::Permissions permissions = QFile::permissions(path) | QFileDevice::ExeUser |
                                           QFileDevice::ExeGroup | QFileDevice::ExeOther;
    return QFile::setPermissions(path, permissions);
}

void ensure_file_is_deleted(QString path) {
    const QFileInfo info(path);
    // A missing file is fine, and a folder at this path is left alone.
    if (info.exists() && info.isFile()) {
        QFile::remove(path);
    }
}

QString load_text_file(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw QStringLiteral("Couldn't open file: %1").arg(path);
    }
    return QString::fromUtf8(file.readAll());
}

QString maybe_use_file_instead_of_resource(QString path) {
    return path;
}

QString remove_carriage_returns(QString text, QChar c) {
    // Drops every `c`, whichever character is passed: with '\r', "a\r\nb" becomes "a\nb".
    return text.remove(c, Qt::CaseSensitive);
}

void show_resources() {
    QDirIterator it(QStringLiteral(":resources"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        qDebug() << it.next();
    }
}

} // namespace support_misc
