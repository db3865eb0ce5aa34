// The yardstick for start-up time and memory: an empty Qt Widgets window of the
// upgrade tool's size, shown the same way, with timestamped lines once the
// application object exists and once the event loop runs. With --label it shows
// one line of text, which is what brings in the font machinery. Q or Escape quits.
#include <QApplication>
#include <QDebug>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qInfo() << "bare window: application object ready";
    QWidget window;
    window.setFixedSize(665, 517);
    window.setWindowTitle("Bare window");
    if (app.arguments().contains("--label")) {
        auto* label = new QLabel("Connect the USB cable.", &window);
        label->move(20, 20);
    }
    for (const auto key : {Qt::Key_Q, Qt::Key_Escape}) {
        auto* shortcut = new QShortcut(QKeySequence(key), &window);
        QObject::connect(shortcut, &QShortcut::activated, &app, &QCoreApplication::quit);
    }
    window.show();
    QTimer::singleShot(0, &window, [] { qInfo() << "bare window: event loop running"; });
    return app.exec();
}
