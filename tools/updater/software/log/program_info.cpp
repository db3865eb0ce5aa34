/*
 * Returns the version macro, which must be a string literal, as QString.
 */
#include "log/program_info.h"

QString program_version() {
    return QStringLiteral(UPDATER_PROGRAM_VERSION);
}
