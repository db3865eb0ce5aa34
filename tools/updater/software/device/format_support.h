#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace Device {

// Line break of the multi-line text forms.
const QString& nl();

// What parse makes of the whole file at path; an invalid (default) value when the file
// cannot be opened.
template <typename Info> Info parse_file(const QString& path, Info (*parse)(const QByteArray&)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Info();
    return parse(file.readAll());
}

} // namespace Device
