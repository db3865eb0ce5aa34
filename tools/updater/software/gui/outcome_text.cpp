/*
 * Builds the rich text for an outcome, picking the status_text() call by the number of values and
 * then adding the notes.
 */
#include "gui/outcome_text.h"

#include "gui/status_text.h"

namespace Settings {

QString status_line(const GUI& gui, const Control::Outcome& outcome) {
    const QStringList& values = outcome.status_arguments;
    QString line;
    switch (values.size()) {
    case 0:
        line = status_text(gui, outcome.status_id);
        break;
    case 1:
        line = status_text(gui, outcome.status_id, values[0]);
        break;
    // Two or more values: the first two fill the placeholders and further ones are not used.
    default:
        line = status_text(gui, outcome.status_id, values[0], values[1]);
        break;
    }
    for (const QString& note : outcome.note_ids)
        line += QStringLiteral("<br>") + gui.text(note);
    return line;
}

} // namespace Settings
