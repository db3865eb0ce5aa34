#pragma once

#include <QDateTime>
#include <QString>

// What a saved log begins with, so that support can tell which program wrote it and where.
struct LogHeader {
    QString program_version;
    QString firmware_product;
    QString firmware_revision;
    QString tool_banner; // first line of the bundled tool's banner
    QString qt_version;
    QString operating_system;
    QDateTime saved_at;

    // The facts of this process, saved now.
    static LogHeader of_this_program(const QString& firmware_product,
                                     const QString& firmware_revision);
    // Lines ending in a line feed, then one empty line.
    QString text() const;
};
