#pragma once

// Before the application object exists: when no display can be opened, Qt's fatal message
// is replaced by a plain one on standard error and the program ends with status 1, leaving
// no work directory.
void install_no_display_guard();
void remove_no_display_guard();

// Takes the one-instance lock; false (after telling the user) when another instance runs.
bool take_instance_lock();

// How long an exit() from inside Qt waits for a running write's tool run; the runner's own
// limit for a download ends it well before.
inline constexpr int exit_write_bound_s = 600;

// An exit() from inside Qt (the X connection broke) still lets a running write finish, asks
// the worker to stop, and removes the work directory and the lock. Called again whenever a
// write starts, so that it runs before the static objects made meanwhile are destroyed.
void install_exit_cleanup();
