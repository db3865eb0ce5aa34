#include "app/termination.h"

#include "app/quit_control.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <windows.h>

namespace {

std::atomic<QCoreApplication*> application{nullptr};
std::atomic_bool pending{false};

// In the event loop; does nothing when no Ctrl+C has come.
void take_pending() {
    if (pending.exchange(false)) {
        qInfo() << "Ending on signal" << SIGINT;
        request_exit(128 + SIGINT);
    }
}

// Runs on a thread of its own that Windows starts; the event loop does the rest.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    pending = true;
    if (QCoreApplication* app = application.load()) {
        QMetaObject::invokeMethod(app, take_pending, Qt::QueuedConnection);
    }
    return TRUE;
}

} // namespace

void install_termination_handlers() {
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
        qWarning() << "No handler for termination signals";
    }
}

void watch_termination_signals(QCoreApplication* app) {
    application = app;
    // A Ctrl+C during start-up takes effect once the event loop runs.
    QMetaObject::invokeMethod(app, take_pending, Qt::QueuedConnection);
}
