#pragma once

#include <QtGlobal>

// The parsers log on malformed input; millions of runs must not flood the terminal.
inline void silence_qt_messages() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}
