#pragma once

#include <QString>

namespace DFU {

// Extracts the tool, the libraries and the image into the work directory and runs the tool's
// self-test; with `point_at_work_dir` the command table runs the work directory's dfu-util (a
// simulator points it elsewhere first). True when all of that succeeded. When the tool cannot
// work at all (no usable work directory, files not unpacked, tool not executable) the runner is
// left without a path, so nothing from the search path is ever run, and `unusable_reason` says
// why.
bool prepare_dfu_util(bool point_at_work_dir, QString* unusable_reason = nullptr);

} // namespace DFU
