#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

// Routes every message to the process-wide log window; drops it when there is none.
void logWindowMessageHandler(QtMsgType type, QMessageLogContext const& context, QString const& msg);
