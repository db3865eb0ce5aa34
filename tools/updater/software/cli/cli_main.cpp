#include "cli/cli_main.h"

#include "cli/commands.h"
#include "cli/interrupts.h"
#include "cli/output.h"
#include "dfu/device_info.h"
#include "files/work_files.h"
#include "simulator/simulator.h"
#include "simulator/tool_setup.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace Cli {

namespace {

bool show_log = false;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!show_log && (type == QtDebugMsg || type == QtInfoMsg))
        return;
    std::fputs(qFormatLogMessage(type, context, text).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

const char description[] =
    "Installs the firmware built into this program on a Korvane unit in boot-loader mode.\n"
    "\n"
    "Commands:\n"
    "  list     the attached units: serial, product, firmware and what would be done\n"
    "  info     the built-in image: product, revision, size, the bundled dfu-util\n"
    "  upgrade  write the image to the unit, wait for it to come back, read back and compare\n"
    "  verify   read back the unit's firmware and compare it with the image\n"
    "\n"
    "Exit status:\n"
    "   0  done, or the unit already holds exactly the image\n"
    "   1  start-up failed (work directory, built-in image)\n"
    "   2  usage error\n"
    "   3  no unit attached (or none with the given serial)\n"
    "   4  several units attached and no --serial\n"
    "   5  the unit is another product; nothing written\n"
    "   6  the unit's product record (OTP) is blank; nothing written\n"
    "   7  the unit could not be read\n"
    "   8  writing failed, or was ended at its time limit\n"
    "   9  the unit's flash differs from the image\n"
    "  10  interrupted (SIGINT, SIGTERM, SIGHUP); a write in progress is finished first\n"
    "  11  not confirmed: the question was answered no, or no terminal and no --yes\n"
    "  12  the unit changed before writing; nothing written\n"
    "  13  the unit did not come back after writing (see --wait)";

int usage_error(const QString& text) {
    std::fprintf(stderr, "%s\nSee --help.\n", text.toLocal8Bit().constData());
    return static_cast<int>(ExitStatus::usage);
}

} // namespace

int cli_main(int argc, char** argv) {
    // Before any thread or child exists, so that all of them inherit the blocked mask.
    block_interrupts();
    // A closed pipe on standard output must not end the program between two steps of a write.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-upgrade-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(UPDATER_VERSION));
    qInstallMessageHandler(message_handler);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption simulate({"s", "use-simulator"},
                                      "Use the simulator script instead of a unit.");
    const QCommandLineOption json("json", "One JSON object per line and event on standard "
                                          "output.");
    const QCommandLineOption log("log", "Write the program's log to standard error.");
    const QCommandLineOption serial("serial", "Work on the unit with this serial number.", "S");
    const QCommandLineOption yes("yes", "Write without asking first (upgrade).");
    const QCommandLineOption wait("wait",
                                  "Wait for a unit to be attached, and after writing for the "
                                  "unit to come back, however long it takes.");
    parser.addOptions({simulate, json, log, serial, yes, wait});
    parser.addPositionalArgument("command", "list, info, upgrade or verify.");

    if (!parser.parse(QCoreApplication::arguments()))
        return usage_error(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("korvane-upgrade-cli %s\n", UPDATER_VERSION);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage_error(QStringLiteral("Give exactly one command."));
    const QString& command = positional.first();
    const bool on_unit = command == QLatin1String("upgrade") || command == QLatin1String("verify");
    if (!on_unit && command != QLatin1String("list") && command != QLatin1String("info"))
        return usage_error(QStringLiteral("Unknown command \"%1\".").arg(command));
    if (!on_unit && (parser.isSet(serial) || parser.isSet(wait)))
        return usage_error(QStringLiteral("--serial and --wait belong to upgrade and verify."));
    if (command != QLatin1String("upgrade") && parser.isSet(yes))
        return usage_error(QStringLiteral("--yes belongs to upgrade."));

    show_log = parser.isSet(log);
    simulator::use = parser.isSet(simulate);
    Output out(parser.isSet(json));

    try {
        if (!prepare_dfu_util())
            qWarning() << "The bundled dfu-util failed its self-test; see --log.";
    } catch (const QString& error) {
        return out.result(ExitStatus::start_failed, QStringLiteral("Start-up failed: ") + error);
    }
    const Device::FW_Info& desired = DFU::desired_FW_Info();
    if (!desired.valid)
        return out.result(ExitStatus::start_failed,
                          QStringLiteral("Start-up failed: the built-in image has no valid "
                                         "information block."));
    const QString image = Files::work_file(Files::desired_FW_fileName_bin);

    Options options;
    options.serial = parser.value(serial);
    options.yes = parser.isSet(yes);
    options.wait = parser.isSet(wait);
    if (command == QLatin1String("list"))
        return list_command(out, desired);
    if (command == QLatin1String("info"))
        return info_command(out, desired, image);
    if (command == QLatin1String("verify"))
        return verify_command(out, options, desired, image);
    return upgrade_command(out, options, desired, image);
}

} // namespace Cli
