#pragma once

#include "dfu/tool_setup.h"

#include <QString>

namespace simulator {

// Sets up the simulator script when simulator::use is set, else the real tool, then the work
// directory's files and the self-test: see DFU::prepare_dfu_util.
bool prepare_tool(QString* unusable_reason = nullptr,
                  DFU::SelfTest self_test = DFU::SelfTest::own_run,
                  const std::function<void(bool passed)>& on_self_test = {});

} // namespace simulator
