#pragma once

#include <QString>

// The release of this program, as the build names it.
QString program_version();
