#include "app/termination.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <csignal>
#include <windows.h>

namespace {

QCoreApplication* application = nullptr;

// Runs on a thread of its own that Windows starts; the event loop does the rest.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    QMetaObject::invokeMethod(
        application,
        [] {
            qInfo() << "Ending on signal" << SIGINT;
            QCoreApplication::exit(128 + SIGINT);
        },
        Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void install_termination_handlers(QCoreApplication* app) {
    application = app;
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        qWarning() << "No handler for termination signals";
}
