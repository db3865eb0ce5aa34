#include "log/log_placement.h"

#include <algorithm>

QRect log_window_placement(QRect const& main_window, QSize dialog, QMargins const& frame,
                           QRect const& screen) {
    QRect const room = screen.marginsRemoved(frame);
    QSize const size = dialog.boundedTo(room.size()).expandedTo(QSize(1, 1));
    int const lowest_x = room.left();
    int const highest_x = std::max(room.right() - size.width() + 1, lowest_x);

    int const right_side = main_window.right();
    int const left_side = main_window.left() - size.width() + 1;
    int x = 0;
    if (right_side >= lowest_x && right_side <= highest_x)
        x = right_side;
    else if (left_side >= lowest_x && left_side <= highest_x)
        x = left_side;
    else
        x = std::clamp(right_side, lowest_x, highest_x);
    int const y = std::clamp(main_window.top(), room.top(),
                             std::max(room.bottom() - size.height() + 1, room.top()));
    return QRect(QPoint(x, y), size);
}
