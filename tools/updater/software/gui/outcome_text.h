#pragma once

#include "control/outcome.h"
#include "gui/gui_settings.h"

#include <QString>

namespace Settings {

// The status line for an outcome: its status text with the unit's values filled in, then each
// line of ours under it.
QString status_line(const GUI& gui, const Control::Outcome& outcome);

} // namespace Settings
