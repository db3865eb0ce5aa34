#pragma once

#include <QString>

// The status text id for a unit that is listed but whose read failed, by what the tool
// printed: no USB access, another program's claim, read-out protection, or a cause it does not
// name.
QString read_failure_status_id(const QString& tool_output);
