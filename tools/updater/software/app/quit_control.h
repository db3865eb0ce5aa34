#pragma once

class QApplication;

// Seconds that "quit when done" waits, after a download, for the unit to come back and its
// read-back to begin: re-enumeration, a listing pause and the two reads take a few seconds.
inline constexpr int check_start_bound_s = 10;

// Tracks the worker's writes and read-backs and guards quitting while one runs. Called by
// add_connections once the window and the worker exist.
void install_quit_control(QApplication* app);

// Q and Escape: asks first while writing, else stops the control layer and quits.
void request_finish();

// A termination signal: quits with `code`, after a running write and its check.
void request_exit(int code);

bool write_in_progress();

// Asks the worker to stop and waits for its thread to end. Its runs are bounded and only a
// write or its read-back is let finish, so this wait ends.
void stop_worker_and_wait();
