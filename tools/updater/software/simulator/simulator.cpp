#include "simulator/simulator.h"

#include "dfu/command.h"

#include <QDebug>
#include <QStringList>
#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#endif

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
#ifdef Q_OS_WIN
    // An installed Windows program keeps the script in a folder beside itself.
    static const QString directory = QDir(QCoreApplication::applicationDirPath())
                                         .filePath(QStringLiteral(UPDATER_SIMULATOR_DIR));
#else
    static const QString directory = QStringLiteral(UPDATER_SIMULATOR_DIR);
#endif
    return directory + QLatin1Char('/') + name;
}

void setup_for_simulated_dfu_util(Setup setup) {
    const QString script = dfu_util_path(QString::fromLatin1(script_name));
#ifdef Q_OS_WIN
    // Windows cannot start a shell script: a bash on PATH runs it (Git's or
    // MSYS2's; the one in System32 starts a Linux that cannot read Windows paths).
    QStringList path =
        qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    path.removeIf([](const QString& dir) {
        return dir.contains(QStringLiteral("system32"), Qt::CaseInsensitive);
    });
    QString program = QStandardPaths::findExecutable(QStringLiteral("bash"), path);
    if (program.isEmpty()) {
        qWarning() << "Simulator not available: no bash found on PATH to run" << script;
        program = QStringLiteral("bash");
    }
    const QStringList leading{script};
#else
    const QString& program = script;
    const QStringList leading;
#endif
    for (const auto& [id, name] : script_commands) {
        DFU::Command& command = DFU::commands[id];
        QStringList arguments = leading;
        arguments << QStringLiteral("--dfu-util-command") << QString::fromLatin1(name);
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
