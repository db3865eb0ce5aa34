/*
 * Picks the simulator or the real tool by simulator::use, so that flag must be set before the
 * call. The command table is rewritten first, then DFU::prepare_dfu_util gives the result.
 */
#include "simulator/tool_choice.h"

#include "dfu/tool_setup.h"
#include "simulator/simulator.h"

#include <QDebug>

namespace simulator {

bool prepare_tool(QString* unusable_reason, DFU::SelfTest self_test,
                  const std::function<void(bool passed)>& on_self_test) {
    if (use) {
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
        setup_for_simulated_dfu_util(Setup{0});
    } else {
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";
    }
    return DFU::prepare_dfu_util(!use, unusable_reason, self_test, on_self_test);
}

} // namespace simulator
