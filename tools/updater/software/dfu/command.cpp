#include "dfu/command.h"

#include <QDebug>
#include <QProcess>

#include <utility>

namespace DFU {

namespace storage {

QMap<CmdID, Command>& commands() {
    static QMap<CmdID, Command> table{
        {CmdID::version, {QStringLiteral("dfu-util"), {"-V"}}},
        {CmdID::list, {QStringLiteral("dfu-util"), {"-d", "0483", "-l"}}},
        {CmdID::upload_OTP,
         {QStringLiteral("dfu-util"), {"-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U"}}},
        {CmdID::upload_FW_info,
         {QStringLiteral("dfu-util"), {"-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U"}}},
        {CmdID::upload_FW, {QStringLiteral("dfu-util"), {"-d", "0483", "-a", "0"}}},
        {CmdID::download_FW,
         {QStringLiteral("dfu-util"), {"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D"}}},
        {CmdID::setup_prepared_config, {QStringLiteral("dfu-util"), {}}},
    };
    return table;
}

} // namespace storage

Command::operator QString() const {
    return program + QLatin1Char('(') + arguments.join(QLatin1Char(',')) + QLatin1Char(')');
}

CommandResult run_command(CmdID id, QList<QString> const& extra, int timeout_ms) {
    const Command command = std::as_const(storage::commands()).value(id);
    const QString program = Command::path.isEmpty()
                                ? command.program
                                : Command::path + QLatin1Char('/') + command.program;
    const QList<QString> arguments = command.arguments + extra;

    if (id != CmdID::list) {
        qInfo() << "Start " << program << arguments;
    }

    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);

    QByteArray output;
    if (!process.waitForFinished(timeout_ms) && process.error() != QProcess::FailedToStart) {
        output = process.readAllStandardOutput();
        qInfo() << "waitForFinished(): Process did not finish in time, exit status:"
                << process.exitStatus() << "and output:" << QString::fromUtf8(output);
        qInfo() << "will wait again, forever";
        process.waitForFinished(-1);
    }
    output += process.readAllStandardOutput();

    CommandResult result;
    result.output = QString::fromUtf8(output);

    // A child that never ran would otherwise look like a normal exit with code 0.
    if (process.error() == QProcess::FailedToStart) {
        result.status = -1;
        qInfo() << "Exit with" << result.status << "from" << program << arguments
                << "returned:" << result.output << "process error:" << process.errorString();
        return result;
    }

    result.status = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    if (result.status != 0) {
        qInfo() << "Exit with" << result.status << "from" << program << arguments
                << "returned:" << result.output;
    }
    return result;
}

} // namespace DFU
