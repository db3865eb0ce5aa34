#pragma once

#include "files/unit_lock.h"

#include <QString>

namespace Files {

// "window-<user>.lock": one window per user, in the lock folder of every program.
QString instance_lock_name();

// The lock that keeps a second window of this user from talking to units; not inherited by
// the tool, so that it ends with the window.
FileLock take_instance_lock(const QString& folder = lock_folder());

} // namespace Files
