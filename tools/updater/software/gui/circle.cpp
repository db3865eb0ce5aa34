/*
 * Draws rings as child widgets, each just large enough for its circle. add_circles() makes one
 * Circle per settings entry, and paintEvent() strokes it inside the square that setup() has fixed.
 */
#include "gui/circle.h"

#include <QPainter>
#include <QPen>

Circle::Circle(Data data, QWidget* parent) : QWidget(parent), data(data) {
    setup();
}

void Circle::setup() {
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy());
    setFixedSize(2 * data.radius, 2 * data.radius);
    // move() takes the top left corner: centre (100, 80) with radius 20 puts a 40 x 40 widget at
    // (80, 60).
    move(data.center - QPoint(data.radius, data.radius));
}

void Circle::setCenter(QPoint p) {
    data.center = p;
    move(data.center - QPoint(data.radius, data.radius));
}

void Circle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QBrush(data.color), qreal(data.pen_width), Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    // The stroke is centred on the ellipse: inset by half its width to stay inside the widget.
    const int inset = data.pen_width / 2;
    const int inner_radius = data.radius - inset;
    painter.drawEllipse(QRect(inset, inset, 2 * inner_radius, 2 * inner_radius));
}

void add_circles(const std::vector<Settings::CircleData>& circles, QWidget* parent) {
    for (const Settings::CircleData& c : circles) {
        auto* circle = new Circle({c.center, c.radius, c.pen_width, c.color}, parent);
        circle->setAccessibleName(c.name);
        circle->setAccessibleDescription(
            QStringLiteral("Marks the %1 on the picture of the unit").arg(c.name));
        // A child added to a window already on screen stays hidden until shown.
        circle->show();
    }
}
