#pragma once

class QApplication;

// Joins the upgrade state machine's decisions to the window, the install
// button to the state machine, and Ctrl+L to the log window.
void add_connections(QApplication* app);
