#include "files/work_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace Files {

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

const QString& basename_of(ID id) {
    static const QString none;
    const auto& table = basename_table();
    const auto it = table.constFind(id);
    // The table is never changed, so a reference into it stays valid.
    return it == table.cend() ? none : *it;
}

QTemporaryDir& external_dir() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/upgrade_XXXXXX"));
    return dir;
}

} // namespace storage

namespace {
// The directory exists from program load on, whether or not anything has used it yet.
[[maybe_unused]] const bool work_dir_created_at_load = (storage::external_dir(), true);
} // namespace

namespace {
// Like QFile::copy, never overwrites; one write, as the entries are small and
// stored uncompressed, saves the temporary file and rename at every start.
bool copy_new_file(const QString& source, const QString& destination) {
    QFile in(source);
    QFile out(destination);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    const QByteArray data = in.readAll();
    if (out.write(data) != data.size() || !out.flush()) {
        out.remove();
        return false;
    }
    return out.setPermissions(in.permissions());
}
} // namespace

QString work_file(const QString& basename) {
    return storage::external_dir().path() + QLatin1Char('/') + basename;
}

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
