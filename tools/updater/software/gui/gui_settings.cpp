#include "gui/gui_settings.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Settings {

GUI::GUI(QString const& settings_text) {
    QJsonObject const root = QJsonDocument::fromJson(settings_text.toUtf8()).object();
    for (QJsonValue const element : root["circles"].toArray())
        circles.push_back(CircleData_factory(element.toObject()));
    for (QJsonValue const element : root["labels"].toArray())
        labels.push_back(LabelData_factory(element.toObject()));
    valid = true;
}

LabelData const* GUI::label(QString const& id) const {
    for (LabelData const& label : labels) {
        if (label.id == id)
            return &label;
    }
    qWarning() << "No matching label with id" << id << "found";
    return nullptr;
}

QString GUI::text(QString const& id) const {
    LabelData const* found = label(id);
    return found ? found->text : QString();
}

GUI::operator QString() const {
    QString result = QStringLiteral("GUI settings:\n");
    if (!valid)
        return result + QStringLiteral("\tInvalid\n");
    for (CircleData const& circle : circles)
        result += QLatin1Char('\t') + QString(circle) + QLatin1Char('\n');
    for (LabelData const& label : labels)
        result += QLatin1Char('\t') + QString(label) + QLatin1Char('\n');
    return result;
}

QDebug operator<<(QDebug dbg, GUI const& gui) {
    QDebugStateSaver saver(dbg);
    dbg.noquote() << QString(gui);
    return dbg;
}

} // namespace Settings
