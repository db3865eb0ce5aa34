#pragma once

#include "cli/verdicts.h"
#include "files/unit_lock.h"

#include <QString>

namespace Cli {

// What the unit_locked verdict names of a unit whose lock is not ours: its holder, or why the
// lock cannot be used.
Facts locked_facts(const QString& serial, const Files::FileLock& lock);

} // namespace Cli
