#pragma once

#include <QString>

namespace support {

// Family of the regular house face; empty until it has been loaded.
extern QString korvane_font_name;

void setup_fonts();
// Registers both faces on the first call only.
QString load_korvane_fonts();
// First family of the font file, or empty.
QString load_font(const QString& path);
void set_default_font(const QString& family);

} // namespace support
