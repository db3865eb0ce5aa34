#pragma once

#include "cli/output.h"
#include "files/unit_lock.h"

#include <QString>

namespace Cli {

// Why a unit is not read when its lock is not ours: never to unplug it, since another program
// may be writing it.
QString unit_locked_text(const QString& serial, const Files::FileLock& lock);

// Takes the unit's lock before it is read; it is held until *lock goes, through a write and
// its check. False, with the result reported and *status set, when it is not ours.
bool lock_unit(Output& out, const QString& serial, Files::FileLock* lock, int* status);

} // namespace Cli
