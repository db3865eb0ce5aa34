/*
 * Declares the ring widget and the function that adds a set of rings to a parent.
 */
#pragma once

#include "gui/circle_data.h"

#include <QColor>
#include <QPoint>
#include <QWidget>

#include <vector>

// A transparent widget that draws one translucent ring.
class Circle : public QWidget {
    Q_OBJECT
public:
    struct Data {
        QPoint center;
        int radius = 0;
        int pen_width = 0;
        QColor color;
    };

    Circle(Data data, QWidget* parent = nullptr);

    void setup();
    void setCenter(QPoint p);

    // Writing to this directly moves nothing: setCenter() applies a new centre, setup() a new size
    // as well.
    Data data;

protected:
    void paintEvent(QPaintEvent* event) override;
};

void add_circles(const std::vector<Settings::CircleData>& circles, QWidget* parent);
