#include "log/message_handler.h"

#include "app/globals.h"
#include "log/log_window.h"

void logWindowMessageHandler(QtMsgType type, QMessageLogContext const& context,
                             QString const& msg) {
    if (LogWindow* window = logWindow.data())
        emit window->sendMessage(type, context, msg);
}
