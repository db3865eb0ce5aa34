#include "dfu/command.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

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

namespace {

constexpr int poll_ms = 50;
constexpr int grace_ms = 1000;

// Worst cases of the STM32F405/407 datasheet (flash programming characteristics, x8
// parallelism): sector erase 800 ms per 16 KiB, 2.4 s per 64 KiB, 4 s per 128 KiB, so at most
// 50 us per byte; programming 100 us per byte. USB full speed through the DfuSe boot loader's
// 2 KiB blocks, at one 64-byte packet per 1 ms frame, 16 us per byte: 20 us taken.
constexpr qint64 erase_us_per_byte = 50;
constexpr qint64 program_us_per_byte = 100;
constexpr qint64 usb_us_per_byte = 20;
constexpr qint64 margin = 3;
// The tool's start, the unit's enumeration and, after a download, the leave request.
constexpr qint64 fixed_ms = 30000;
// The largest internal flash of the family.
constexpr qint64 largest_flash = qint64(2) * 1024 * 1024;

// The worker polls twice a second: each reason is logged once.
void log_once(const QString& text) {
    static QMutex mutex;
    static QSet<QString> logged;
    QMutexLocker lock(&mutex);
    if (!logged.contains(text)) {
        logged.insert(text);
        qInfo().noquote() << text;
    }
}

void end_child(QProcess& process) {
#ifdef Q_OS_WIN
    // terminate() posts WM_CLOSE, which a console program such as dfu-util never reads.
    process.kill();
    process.waitForFinished(grace_ms);
#else
    process.terminate();
    if (!process.waitForFinished(grace_ms)) {
        process.kill();
        process.waitForFinished(grace_ms);
    }
#endif
}

} // namespace

int transfer_limit_ms(qint64 bytes, bool writes) {
    const qint64 us_per_byte =
        margin * ((writes ? erase_us_per_byte + program_us_per_byte : 0) + usb_us_per_byte);
    const qint64 ms = fixed_ms + std::max<qint64>(bytes, 0) * us_per_byte / 1000;
    return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

int default_limit_ms(CmdID id) {
    switch (id) {
    case CmdID::download_FW:
        return transfer_limit_ms(largest_flash, true);
    case CmdID::upload_FW:
        return transfer_limit_ms(largest_flash, false);
    default:
        return short_limit_ms;
    }
}

namespace {

QMutex listing_check_mutex;
std::function<void(const CommandResult&)> listing_check;

CommandResult run_child(CmdID id, const QList<QString>& extra, const RunOptions& options);

} // namespace

void check_next_listing(std::function<void(const CommandResult&)> check) {
    const QMutexLocker lock(&listing_check_mutex);
    listing_check = std::move(check);
}

CommandResult run_command(CmdID id, const QList<QString>& extra, const RunOptions& options) {
    CommandResult result = run_child(id, extra, options);
    if (id == CmdID::list) {
        std::function<void(const CommandResult&)> check;
        {
            const QMutexLocker lock(&listing_check_mutex);
            check.swap(listing_check);
        }
        if (check) {
            check(result);
        }
    }
    return result;
}

CommandResult run_command(CmdID id, const QList<QString>& extra, int limit_ms) {
    RunOptions options;
    options.limit_ms = limit_ms;
    return run_command(id, extra, options);
}

namespace {

CommandResult run_child(CmdID id, const QList<QString>& extra, const RunOptions& options) {
    const Command command = std::as_const(storage::commands()).value(id);
    const QString program = Command::path.isEmpty()
                                ? command.program
                                : Command::path + QLatin1Char('/') + command.program;
    QList<QString> arguments = command.arguments + extra;
    if (!options.serial.isEmpty()) {
        arguments << QStringLiteral("-S") << options.serial;
    }

    CommandResult result;
    // Without a work directory a bare name would run whatever the search path finds.
    if (Command::path.isEmpty() && !QDir::isAbsolutePath(command.program)) {
        result.status = -1;
        result.error_output =
            QStringLiteral("Not starting %1: there is no work directory with the tool")
                .arg(program);
        log_once(result.error_output);
        return result;
    }

    if (id != CmdID::list) {
        qInfo() << "Start " << program << arguments;
    }

    QProcess process;
#ifdef Q_OS_UNIX
    // A group of its own: a Ctrl+C, Ctrl+Z or hang-up of the terminal reaches the whole
    // foreground group and would end or stop the tool mid-write. The program alone ends it.
    // Should the program die during a write, the tool's next line of progress must not end
    // it either (SIGPIPE): it writes on to the end.
    const bool writes = id == CmdID::download_FW;
    process.setChildProcessModifier([writes] {
        ::setpgid(0, 0);
        // The command-line program blocks its interrupts between steps; the tool must not
        // inherit that, or a stop could only kill it. Its own group keeps the terminal's away.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (writes) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
#endif
#ifdef Q_OS_WIN
    // A console of its own, never shown: Ctrl+C, Ctrl+Break and closing the console reach
    // every program attached to it, and would end the tool mid-write.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    process.start(program, arguments, QIODevice::ReadWrite);

    const int limit_ms = options.limit_ms >= 0 ? options.limit_ms : default_limit_ms(id);
    const QDeadlineTimer deadline(limit_ms);
    QByteArray output;
    QByteArray error_output;
    const auto collect = [&] {
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        output += out;
        error_output += err;
        if (options.on_output && !out.isEmpty()) {
            options.on_output(Stream::output, out);
        }
        if (options.on_output && !err.isEmpty()) {
            options.on_output(Stream::error, err);
        }
    };

    bool ended_by_us = false;
    for (;;) {
        const qint64 slice = std::min<qint64>(poll_ms, deadline.remainingTime());
        const bool finished = process.waitForFinished(static_cast<int>(slice));
        collect();
        if (finished || process.state() == QProcess::NotRunning) {
            break;
        }
        if (options.stop && options.stop()) {
            qInfo() << "Ending" << program << "on a stop request";
            ended_by_us = true;
            break;
        }
        if (deadline.hasExpired()) {
            qInfo() << "waitForFinished(): Process did not finish in time, exit status:"
                    << process.exitStatus() << "and output:" << QString::fromUtf8(output);
            qInfo() << "Ending" << program << "after its limit of" << limit_ms << "ms";
            ended_by_us = true;
            break;
        }
    }
    if (ended_by_us) {
        end_child(process);
        collect();
    }

    result.output = QString::fromUtf8(output);
    result.error_output = QString::fromUtf8(error_output);

    // A child that never ran would otherwise look like a normal exit with code 0.
    const bool not_started = process.error() == QProcess::FailedToStart;
    if (not_started || ended_by_us) {
        result.status = -1;
    } else {
        result.status = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    }
    if (result.status != 0) {
        QDebug line = qInfo();
        line << "Exit with" << result.status << "from" << program << arguments
             << "returned:" << result.output;
        if (!result.error_output.isEmpty()) {
            line << "error output:" << result.error_output;
        }
        if (not_started) {
            line << "process error:" << process.errorString();
        }
    }
    return result;
}

} // namespace

} // namespace DFU
