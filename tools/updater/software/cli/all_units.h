#pragma once

#include "cli/output.h"

#include <QStringList>

namespace Cli {

// upgrade --all: every attached unit at once, one child run of this program per serial
// ("upgrade --yes --serial S"), each with its own work directory and its own record. extra
// is passed on to every child (-s, --log, --dry-run). The status is 0 when every unit ended
// done, else that of the first unit in listing order that did not.
int all_command(Output& out, const QStringList& extra);

} // namespace Cli
