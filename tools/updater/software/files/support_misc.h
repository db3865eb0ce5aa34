#pragma once

#include "files/service_build.h"

#include <QChar>
#include <QDebug>
#include <QString>

namespace support_misc {

enum class Platform : int {
    Linux = 0,
    macOS = 1,
    windows = 2,
    unknown = 3,
};

Platform compiled_for_platform();
bool compiled_for_platform(Platform p);

// True when built with DEBUG defined.
extern const bool compiled_w_DEBUG;

QDebug operator<<(QDebug debug, Platform p);

bool mark_file_executable(QString path);
void ensure_file_is_deleted(QString path);
// Throws a QString when the file cannot be opened.
QString load_text_file(QString path);
QString maybe_use_file_instead_of_resource(QString path);
QString remove_carriage_returns(QString text, QChar c);
void show_resources();

} // namespace support_misc
