/*
 * Fits the log window's size to the screen first, then picks its left edge from the range that
 * keeps it on the screen.
 */
#include "log/log_placement.h"

#include <algorithm>

QRect log_window_placement(const QRect& main_window, QSize dialog, const QMargins& frame,
                           const QRect& screen) {
    const QRect room = screen.marginsRemoved(frame);
    const QSize size = dialog.boundedTo(room.size()).expandedTo(QSize(1, 1));
    const int lowest_x = room.left();
    // Kept from falling below lowest_x, because std::clamp needs ordered limits.
    const int highest_x = std::max(room.right() - size.width() + 1, lowest_x);

    const int right_side = main_window.right();
    // With the main window's left at 800 and a width of 600 this is 201, so the two share column
    // 800.
    const int left_side = main_window.left() - size.width() + 1;
    int x = 0;
    if (right_side >= lowest_x && right_side <= highest_x)
        x = right_side;
    else if (left_side >= lowest_x && left_side <= highest_x)
        x = left_side;
    else
        x = std::clamp(right_side, lowest_x, highest_x);
    const int y = std::clamp(main_window.top(), room.top(),
                             std::max(room.bottom() - size.height() + 1, room.top()));
    return QRect(QPoint(x, y), size);
}
