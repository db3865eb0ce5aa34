#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

class LogWindow;

// The log window that logWindowMessageHandler routes to; it is dropped from the route when
// it is deleted.
void set_message_log_window(LogWindow* window);

// Routes every message to the log window set above; drops it when there is none.
void logWindowMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
