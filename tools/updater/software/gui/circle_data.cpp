/*
 * Turns one JSON object into a ring description, and a description into text for the log. Missing
 * keys give empty text or 0.
 */
#include "gui/circle_data.h"

namespace Settings {

CircleData CircleData_factory(const QJsonObject& object) {
    CircleData circle;
    circle.name = object["name"].toString();
    const QJsonObject center = object["center"].toObject();
    circle.center = QPoint(center["x"].toInt(0), center["y"].toInt(0));
    circle.radius = object["radius"].toInt(0);
    circle.pen_width = object["pen_width"].toInt(0);
    // A name of the form #AARRGGBB carries the opacity too, and the log text prints the colour in
    // that same form.
    circle.color.setNamedColor(object["color"].toString());
    return circle;
}

CircleData::operator QString() const {
    return QStringLiteral("Circle '%1': (%2,%3), r=%4, w=%5, color=%6")
        .arg(name, QString::number(center.x()), QString::number(center.y()),
             QString::number(radius), QString::number(pen_width), color.name(QColor::HexArgb));
}

QDebug operator<<(QDebug dbg, const CircleData& circle) {
    QDebugStateSaver saver(dbg);
    dbg.quote() << QString(circle);
    return dbg;
}

} // namespace Settings
