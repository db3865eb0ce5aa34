#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QPoint>
#include <QString>

namespace Settings {

// One text of the window, or a message fetched by its id.
struct LabelData {
    QString id;
    QPoint position{-1, -1};
    int size = -1;
    QString font;
    QString text;
    bool create = true;
    bool white = true;

    operator QString() const;
};

LabelData LabelData_factory(const QJsonObject& object);

QDebug operator<<(QDebug dbg, const LabelData& label);

} // namespace Settings
