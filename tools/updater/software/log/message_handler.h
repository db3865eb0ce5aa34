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

// Without the log window's option: every message still goes where it went before (the handler
// installed until now, Qt's default output at start-up), and a copy is kept in the log window,
// so that it can be shown and saved.
void install_log_keeping_handler();
void logKeepingMessageHandler(QtMsgType type, const QMessageLogContext& context,
                              const QString& msg);
