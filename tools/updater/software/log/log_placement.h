#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// Where the log window goes, as a client rectangle: beside the main window's right edge when it
// fits on the screen, else beside its left edge, else over the main window's edge; always wholly
// on the screen, frame included, and no larger than the screen.
QRect log_window_placement(const QRect& main_window, QSize dialog, const QMargins& frame,
                           const QRect& screen);
