#pragma once

#include "gui/gui_settings.h"

#include <QString>

namespace Settings {

// A text of the settings file with its placeholders filled by text from the unit, which is
// escaped: the settings texts are rich text, the unit's are not.
template <typename... Values>
QString status_text(GUI const& gui, const QString& id, const Values&... values) {
    if constexpr (sizeof...(values) == 0)
        return gui.text(id);
    else
        return gui.text(id).arg(QString(values).toHtmlEscaped()...);
}

} // namespace Settings
