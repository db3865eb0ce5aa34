#include "simulator/simulator.h"

#include "dfu/command.h"

#include <QDebug>
#include <QStringList>

#include <utility>

namespace simulator {

bool use = false;

namespace {

const char* const script_name = "dfu-util_simulator.sh";

// The command name the script receives; both read-backs are "upload_FW" and differ by "-s".
const std::pair<DFU::CmdID, const char*> script_commands[] = {
    {DFU::CmdID::list, "list"},
    {DFU::CmdID::version, "version"},
    {DFU::CmdID::upload_OTP, "upload_OTP"},
    {DFU::CmdID::upload_FW_info, "upload_FW"},
    {DFU::CmdID::upload_FW, "upload_FW"},
    {DFU::CmdID::download_FW, "download_FW"},
    {DFU::CmdID::setup_prepared_config, "setup_prepared_config"},
};

} // namespace

QString dfu_util_path(QString name) {
    static const QString directory = QStringLiteral(UPDATER_SIMULATOR_DIR);
    return directory + QLatin1Char('/') + name;
}

void setup_for_simulated_dfu_util(Setup setup) {
    const QString program = dfu_util_path(QString::fromLatin1(script_name));
    for (const auto& [id, name] : script_commands) {
        DFU::Command& command = DFU::commands[id];
        QStringList arguments{QStringLiteral("--dfu-util-command"), QString::fromLatin1(name)};
        if (setup.fast_progress)
            arguments << QStringLiteral("--fast-progress");
        arguments << command.arguments;
        command.program = program;
        command.arguments = arguments;
    }
}

int sim_setup_prepared_config(QString config) {
    const DFU::CommandResult result = DFU::run_command(DFU::CmdID::setup_prepared_config, {config});
    if (result.status == 0)
        return 0;
    qInfo() << "Failed to setup simulation config " << config << "with code" << result.status;
    return result.status;
}

} // namespace simulator
