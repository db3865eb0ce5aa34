/*
 * Carries termination signals from the signal handler into the event loop. The handler writes the
 * signal's number as one byte to a socket pair; a notifier on the other end reads it and calls
 * request_exit, so SIGTERM (15) gives status 143.
 */
#include "app/termination.h"

#include "app/quit_control.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};

// Only async-signal-safe work here; the event loop does the rest.
void on_signal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
}

} // namespace

void install_termination_handlers(QCoreApplication* app) {
    // Created before the handlers are installed, so on_signal never writes to descriptor -1; on
    // failure the signals keep their former handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) {
        qWarning() << "No handler for termination signals";
        return;
    }
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char number = 0;
        if (::read(signal_pipe[0], &number, 1) == 1) {
            qInfo() << "Ending on signal" << int(number);
            request_exit(128 + number);
        }
    });

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
}
