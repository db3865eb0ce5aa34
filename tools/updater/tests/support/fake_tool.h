#pragma once

#include "dfu/command.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Writes an executable sh script that stands in for the tool.
inline bool write_fake_tool(const QString& path, const QByteArray& body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner | QFileDevice::ReadUser |
                               QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Single-quoted for sh.
inline QByteArray sh_quoted(const QString& text) {
    QByteArray quoted = text.toUtf8();
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

// How the log renders a program and its argument list.
inline QString rendered_list(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items) {
        quoted << '"' + item + '"';
    }
    return "QList(" + quoted.join(", ") + ")";
}

// Puts the command table and the tool directory back as they were.
class CommandTableGuard {
public:
    CommandTableGuard() : table(DFU::commands), path(DFU::Command::path) {}
    ~CommandTableGuard() {
        DFU::commands = table;
        DFU::Command::path = path;
    }
    CommandTableGuard(const CommandTableGuard&) = delete;
    CommandTableGuard& operator=(const CommandTableGuard&) = delete;

private:
    QMap<DFU::CmdID, DFU::Command> table;
    QString path;
};
