#pragma once

class QApplication;

// Draws the outcome model's value in the window, joins the install button to the state
// machine, and Ctrl+L to the log window.
void add_connections(QApplication* app);
