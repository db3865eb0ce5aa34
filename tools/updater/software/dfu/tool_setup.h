#pragma once

#include <QString>

// Points the command table at the work directory's dfu-util, or at the simulator script when
// simulator::use is set; extracts the tool, the libraries and the image into the work directory
// and runs the tool's self-test. True when all of that succeeded. When the tool cannot work at
// all (no usable work directory, files not unpacked, tool not executable) the runner is left
// without a path, so nothing from the search path is ever run, and `unusable_reason` says why.
bool prepare_dfu_util(QString* unusable_reason = nullptr);
