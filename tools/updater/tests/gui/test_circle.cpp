/*
 * Tests the ring widget and add_circles, which makes one such widget for each entry of a settings
 * list. A circle is given by centre and radius, and the widget's geometry is the square around it,
 * so the tests check that conversion, then the pixels drawn, then the order and place of several
 * circles in one parent.
 */
#include "gui/circle.h"

#include <QImage>
#include <QTest>

class TestCircle : public QObject {
    Q_OBJECT
private slots:
    void geometry_data();
    void geometry();
    void draws_translucent_ring();
    void add_circles_in_order();
};

void TestCircle::geometry_data() {
    QTest::addColumn<int>("radius");
    QTest::addColumn<QRect>("rect");
    // The square starts at centre minus radius and is two radii wide: 490 - 15 = 475, 258 - 15 =
    // 243, size 30.
    QTest::newRow("radius 15") << 15 << QRect(475, 243, 30, 30);
    QTest::newRow("radius 0") << 0 << QRect(490, 258, 0, 0);
}

void TestCircle::geometry() {
    QFETCH(int, radius);
    QWidget parent;
    Circle circle({{490, 258}, radius, 3, Qt::red}, &parent);
    QTEST(circle.geometry(), "rect");
    QCOMPARE(circle.sizePolicy(), QSizePolicy());
    QCOMPARE(circle.backgroundRole(), QPalette::Base);
    QVERIFY(!circle.autoFillBackground());

    circle.setCenter({100, 50});
    QCOMPARE(circle.pos(), QPoint(100 - radius, 50 - radius));
    QCOMPARE(circle.data.center, QPoint(100, 50));
}

void TestCircle::draws_translucent_ring() {
    QWidget parent;
    parent.resize(100, 100);
    Circle circle({{50, 50}, 20, 8, QColor(255, 64, 64, 0x60)}, &parent);
    QImage image(circle.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // No window or child background is drawn, so the transparent fill stays wherever the ring does
    // not paint.
    circle.render(&image, {}, {}, QWidget::DrawChildren);

    // Inside the stroke: the colour with its alpha; centre and corner stay transparent.
    const QColor on_ring = image.pixelColor(20, 4);
    QCOMPARE(on_ring.red(), 255);
    QVERIFY(qAbs(on_ring.alpha() - 0x60) <= 2);
    QCOMPARE(image.pixelColor(20, 20).alpha(), 0);
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(20, 0).alpha() > 0, true); // the stroke reaches the border
}

void TestCircle::add_circles_in_order() {
    QWidget parent;
    std::vector<Settings::CircleData> data(2);
    data[0].name = "a";
    data[0].center = {10, 10};
    data[0].radius = 5;
    data[1].center = {40, 40};
    data[1].radius = 2;
    data[1].color = Qt::blue;
    add_circles(data, &parent);
    // Children are listed in the order they were added, which lets the results be matched with the
    // data by index.
    const QList<Circle*> circles = parent.findChildren<Circle*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(circles.size(), 2);
    QCOMPARE(circles[0]->geometry(), QRect(5, 5, 10, 10));
    QCOMPARE(circles[1]->geometry(), QRect(38, 38, 4, 4));
    QCOMPARE(circles[1]->data.color, QColor(Qt::blue));
    // The parent is never shown, so isVisible() would be false for any child; isHidden() tells
    // whether the circle itself would stay hidden.
    QVERIFY(!circles[0]->isHidden());
}

QTEST_MAIN(TestCircle)
#include "test_circle.moc"
