#include "log/message_handler.h"

#include "log/log_window.h"

#include <QPointer>

namespace {
QPointer<LogWindow> routed_window;
} // namespace

void set_message_log_window(LogWindow* window) {
    routed_window = window;
}

void logWindowMessageHandler(QtMsgType type, const QMessageLogContext& context,
                             const QString& msg) {
    if (LogWindow* window = routed_window.data())
        emit window->sendMessage(type, context, msg);
}
