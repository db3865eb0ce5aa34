#pragma once

#include "device/products.h"
#include "gui/gui_settings.h"

#include <QString>

namespace Settings {

// The settings file joined with what the embedded firmware is for.
struct Settings {
    GUI gui;
    QString desired_FW_name;
    Device::Type desired_FW_type = Device::Type::invalid;
    QString desired_FW_revision;
};

// Throws the QString of support_misc::load_text_file when the file cannot be opened.
QString load_settings_file(const QString& name);
GUI make_GUI(const QString& name);

} // namespace Settings
