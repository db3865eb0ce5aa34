/*
 * Turns one JSON object into a label description, and a description into text for the log.
 */
#include "gui/label_data.h"

namespace Settings {

// Each key is tested first so that an absent one keeps the default of the struct, such as size -1
// or create true. A key that is present with the wrong type does not: "size": "12" gives 0 and
// "create": "yes" gives false.
LabelData LabelData_factory(const QJsonObject& object) {
    LabelData label;
    if (object.contains("id"))
        label.id = object["id"].toString();
    if (object.contains("position")) {
        const QJsonObject position = object["position"].toObject();
        if (position.contains("x"))
            label.position.setX(position["x"].toInt(0));
        if (position.contains("y"))
            label.position.setY(position["y"].toInt(0));
    }
    if (object.contains("size"))
        label.size = object["size"].toInt(0);
    if (object.contains("font"))
        label.font = object["font"].toString();
    if (object.contains("create"))
        label.create = object["create"].toBool(false);
    if (object.contains("white"))
        label.white = object["white"].toBool(false);
    if (object.contains("text"))
        label.text = object["text"].toString();
    return label;
}

// Only departures from the defaults appear in the braces: a white, created label prints {}, the
// opposite {not-white no-create}.
LabelData::operator QString() const {
    // One pass of arg(), so that placeholders inside the values stay as they are.
    return QStringLiteral("Label '%1': (%2,%3) {%4%5%6} font='%7':%8: '%9'")
        .arg(id, QString::number(position.x()), QString::number(position.y()),
             white ? QString() : QStringLiteral("not-white"),
             !white && !create ? QStringLiteral(" ") : QString(),
             create ? QString() : QStringLiteral("no-create"), font, QString::number(size), text);
}

QDebug operator<<(QDebug dbg, const LabelData& label) {
    QDebugStateSaver saver(dbg);
    dbg.quote() << QString(label);
    return dbg;
}

} // namespace Settings
