#pragma once

#include "device/product_info.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>

#include <utility>

namespace Device {

struct FW_Info {
    ProductInfo product_info;
    QString name;
    QString revision;
    QList<std::pair<QString, QString>> details;
    bool valid = false;

    operator QString() const;
};

FW_Info make_FW_Info(const QByteArray& data);
FW_Info make_FW_Info(const QString& path);

// Text of the 32-byte field at index; empty when malformed or outside the data.
QString get_string(const QByteArray& data, int index);

// Length of the NUL-terminated text in a 32-byte field, -1 without a NUL.
int local_strlen(const char* s);

QDebug operator<<(QDebug dbg, const FW_Info& info);

} // namespace Device
