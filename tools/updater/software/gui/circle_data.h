#pragma once

#include <QColor>
#include <QDebug>
#include <QJsonObject>
#include <QPoint>
#include <QString>

namespace Settings {

// A translucent ring drawn over the background picture.
struct CircleData {
    QString name;
    QPoint center;
    int radius = 0;
    int pen_width = 0;
    QColor color;

    operator QString() const;
};

CircleData CircleData_factory(const QJsonObject& object);

QDebug operator<<(QDebug dbg, const CircleData& circle);

} // namespace Settings
