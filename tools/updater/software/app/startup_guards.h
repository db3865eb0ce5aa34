#pragma once

// Before the application object exists: when no display can be opened, Qt's fatal message
// is replaced by a plain one on standard error and the program ends with status 1, leaving
// no work directory.
void install_no_display_guard();
void remove_no_display_guard();

// Takes the one-instance lock; false (after telling the user) when another instance runs.
bool take_instance_lock();

// An exit() from inside Qt (the X connection broke) still lets a running write finish, stops
// the worker, and removes the work directory and the lock.
void install_exit_cleanup();
