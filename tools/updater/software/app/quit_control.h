#pragma once

#include <QtGlobal>

class QApplication;

// Guards quitting while the outcome model says a write or its read-back runs. Called by
// add_connections once the window, the worker and the model exist.
void install_quit_control(QApplication* app);

// Q and Escape: asks first while writing, else stops the control layer and quits.
void request_finish();

// A termination signal: quits with `code`, after a running write and its check.
void request_exit(int code);

// The outcome model's word: a write or its read-back runs, or was given and may start.
bool write_in_progress();

// Asks the worker to stop and waits for its thread to end. Its runs are bounded and only a
// write or its read-back is let finish, so this wait ends.
void stop_worker_and_wait();
