#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// The main window's client rectangle: centred in the screen's available area (without panels
// and docks), moved down by `shift_down`, and then moved back where needed so that the window,
// frame included, lies wholly in that area. A window larger than the area keeps its top-left
// corner, and with it the title bar, on the area.
QRect main_window_placement(QSize size, int shift_down, const QMargins& frame,
                            const QRect& available);
