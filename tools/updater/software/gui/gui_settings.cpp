/*
 * Reads the JSON settings text into lists of rings and labels, finds labels by id and prints the
 * whole for the log. The constructor leaves each entry to the factory of its type.
 */
#include "gui/gui_settings.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Settings {

GUI::GUI(const QString& settings_text) {
    const QJsonObject root = QJsonDocument::fromJson(settings_text.toUtf8()).object();
    for (const QJsonValue element : root["circles"].toArray())
        circles.push_back(CircleData_factory(element.toObject()));
    for (const QJsonValue element : root["labels"].toArray())
        labels.push_back(LabelData_factory(element.toObject()));
    valid = true;
}

// The pointer leads into the labels vector, so it is good only while that vector is unchanged and
// this object lives.
const LabelData* GUI::label(const QString& id) const {
    for (const LabelData& label : labels) {
        if (label.id == id)
            return &label;
    }
    qWarning() << "No matching label with id" << id << "found";
    return nullptr;
}

// A missing label and a label with empty text look the same to the caller.
QString GUI::text(const QString& id) const {
    const LabelData* found = label(id);
    return found ? found->text : QString();
}

GUI::operator QString() const {
    QString result = QStringLiteral("GUI settings:\n");
    if (!valid)
        return result + QStringLiteral("\tInvalid\n");
    for (const CircleData& circle : circles)
        result += QLatin1Char('\t') + QString(circle) + QLatin1Char('\n');
    for (const LabelData& label : labels)
        result += QLatin1Char('\t') + QString(label) + QLatin1Char('\n');
    return result;
}

QDebug operator<<(QDebug dbg, GUI const& gui) {
    QDebugStateSaver saver(dbg);
    // With quoting on, the tabs and line breaks would be printed as escapes.
    dbg.noquote() << QString(gui);
    return dbg;
}

} // namespace Settings
