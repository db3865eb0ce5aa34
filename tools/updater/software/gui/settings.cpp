/*
 * Loads a settings text by name, from a file or a resource, and builds a GUI from it.
 */
#include "gui/settings.h"

#include "files/support_misc.h"

namespace Settings {

QString load_settings_file(const QString& name) {
    return support_misc::load_text_file(support_misc::maybe_use_file_instead_of_resource(name));
}

GUI make_GUI(const QString& name) {
    return GUI(load_settings_file(name));
}

} // namespace Settings
