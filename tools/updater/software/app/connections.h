#pragma once

class QApplication;

// Joins the upgrade state machine's decisions to the window, the install
// button to the state machine, and Ctrl+L to the log window.
void add_connections(QApplication* app);

// How long after a write the status line waits for the unit to come back before it suggests
// replugging it.
extern int written_unit_wait_ms;
