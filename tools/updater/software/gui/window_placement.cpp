/*
 * Centres and shifts the client rectangle, then limits each coordinate to the area left inside the
 * frame margins.
 */
#include "gui/window_placement.h"

#include <QStyle>

#include <algorithm>

QRect main_window_placement(QSize size, int shift_down, const QMargins& frame,
                            const QRect& available) {
    const QRect centred = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available)
                              .translated(0, shift_down);
    const QRect room = available.marginsRemoved(frame);
    // QRect::right() is the last column inside, hence the + 1. The outer max comes last, so the
    // left edge wins when both cannot fit.
    const int x = std::max(std::min(centred.left(), room.right() - size.width() + 1), room.left());
    const int y = std::max(std::min(centred.top(), room.bottom() - size.height() + 1), room.top());
    return QRect(QPoint(x, y), size);
}
