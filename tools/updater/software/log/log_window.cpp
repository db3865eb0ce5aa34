#include "log/log_window.h"

#include "log/log_placement.h"
#include "log/log_window_dialog.h"

#include <QMainWindow>
#include <QScreen>
#include <QThread>

LogWindow::LogWindow(QObject* parent) : QObject(parent), dialog(new LogWindowDialog(nullptr)) {
    // Direct, so that the context is read while the caller still holds it.
    connect(this, &LogWindow::sendMessage, this, &LogWindow::deliver, Qt::DirectConnection);
}

LogWindow::~LogWindow() {
    delete dialog;
}

void LogWindow::outputMessage(QtMsgType type, const QMessageLogContext& context,
                              const QString& msg) {
    emit sendMessage(type, context, msg);
}

// Same thread: at once. Other thread: the standard-error line at once, the dialog line queued, in
// the order the thread logged.
void LogWindow::deliver(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (QThread::currentThread() == dialog->thread()) {
        dialog->outputMessage(type, context, msg);
        return;
    }
    // Standard error at once: the main thread may never get to the queued line (the event loop
    // has ended, the program is stopping).
    LogWindowDialog::write_standard_error(type, context, msg);
    keep(type, msg);
}

void LogWindow::keep(QtMsgType type, const QString& msg) {
    if (QThread::currentThread() == dialog->thread()) {
        dialog->appendMessage(type, msg);
        return;
    }
    LogWindowDialog* target = dialog;
    QMetaObject::invokeMethod(
        target, [target, type, msg] { target->appendMessage(type, msg); }, Qt::QueuedConnection);
}

void LogWindow::toggle_visibility(QMainWindow* mainWindow) {
    if (dialog->isVisible()) {
        dialog->hide();
        return;
    }
    dialog->show();
    if (mainWindow) {
        const QRect frame = dialog->frameGeometry();
        const QRect client = dialog->geometry();
        const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                               frame.right() - client.right(), frame.bottom() - client.bottom());
        dialog->setGeometry(log_window_placement(mainWindow->geometry(), dialog->size(), margins,
                                                 mainWindow->screen()->availableGeometry()));
    }
}
