/*
 * Two Qt message handlers share one guarded window pointer: one emits each message as a signal of
 * the window, the other keeps a copy there and then passes it to the handler it replaced.
 */
#include "log/message_handler.h"

#include "log/log_window.h"

#include <QPointer>

#include <atomic>

namespace {
QPointer<LogWindow> routed_window;
std::atomic<QtMessageHandler> kept_previous{nullptr};
} // namespace

void set_message_log_window(LogWindow* window) {
    routed_window = window;
}

void logWindowMessageHandler(QtMsgType type, const QMessageLogContext& context,
                             const QString& msg) {
    if (LogWindow* window = routed_window.data())
        emit window->sendMessage(type, context, msg);
}

void install_log_keeping_handler() {
    const QtMessageHandler previous = qInstallMessageHandler(logKeepingMessageHandler);
    // A second install gets this handler back as the previous one; storing it would make it call
    // itself without end.
    if (previous != logKeepingMessageHandler)
        kept_previous = previous;
}

void logKeepingMessageHandler(QtMsgType type, const QMessageLogContext& context,
                              const QString& msg) {
    if (LogWindow* window = routed_window.data())
        window->keep(type, msg);
    if (const QtMessageHandler previous = kept_previous.load())
        previous(type, context, msg);
}
