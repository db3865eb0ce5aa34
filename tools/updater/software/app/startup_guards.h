#pragma once

#include <QtGlobal>

// Before the application object exists: when no display can be opened, Qt's fatal message
// is replaced by a plain one on standard error and the program ends with status 1, leaving
// no work directory.
void install_no_display_guard();
void remove_no_display_guard();

// Takes the one-instance lock; false (after telling the user) when another instance runs.
bool take_instance_lock();

// An exit() from inside Qt (the X connection broke) still lets a running write finish, asks
// the worker to stop, and removes the work directory and the lock. Called again whenever a
// write starts, so that it runs before the static objects made meanwhile are destroyed.
void install_exit_cleanup();

#ifdef Q_OS_WIN
// Ends the process with `status` once the program's own cleanup has run, without the DLLs'
// teardown: libstdc++'s can wait for ever on a lock of a thread that ExitProcess has ended.
// Registered first in main, so the atexit handler runs after all the others.
void end_without_dll_teardown_at_exit();
void set_exit_status(int status);
#endif
