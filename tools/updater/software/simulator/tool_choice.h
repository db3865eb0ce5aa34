#pragma once

#include <QString>

namespace simulator {

// Sets up the simulator script when simulator::use is set, else the real tool, then the work
// directory's files and the self-test: see DFU::prepare_dfu_util.
bool prepare_tool(QString* unusable_reason = nullptr);

} // namespace simulator
