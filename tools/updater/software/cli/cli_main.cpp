/*
 * Turns the command line into one command run and its exit status. It parses the options, refuses
 * combinations that make no sense, prepares the dfu-util tool, hashes the built-in image and
 * checks its information block, and then hands over to the function for list, info, verify or
 * upgrade. Failures on the way leave through the same Output object as the commands' results, so
 * its format choice applies to them too. The order matters: usage errors are settled before the
 * tool is prepared, and no command starts before the image has been checked.
 */
#include "cli/cli_main.h"

#include "cli/all_units.h"
#include "cli/commands.h"
#include "cli/interrupts.h"
#include "cli/output.h"
#include "dfu/device_info.h"
#include "files/work_files.h"
#include "simulator/simulator.h"
#include "simulator/tool_choice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

namespace Cli {

namespace {

// Stays false until the options have been checked, so debug and info messages before that point
// are dropped even with --log.
bool show_log = false;

// Writes to standard error only, which leaves standard output to results and JSON lines. Warnings
// and worse pass whether or not --log was given.
void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!show_log && (type == QtDebugMsg || type == QtInfoMsg))
        return;
    std::fputs(qFormatLogMessage(type, context, text).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

// Shown by --help. The status table is written by hand, so a change to the exit statuses has to be
// repeated here. The text is converted with fromLatin1, so keep it plain ASCII.
const char description[] =
    "Installs the firmware built into this program on a Korvane unit in boot-loader mode.\n"
    "\n"
    "Commands:\n"
    "  list     the attached units: serial, USB port, product, firmware, what would be done\n"
    "  info     the built-in image: product, revision, size, SHA-256, the bundled dfu-util\n"
    "  upgrade  write the image to the unit, wait for it to come back, read back and compare\n"
    "  verify   read back the unit's firmware and compare it with the image\n"
    "\n"
    "Exit status:\n"
    "   0  done, or the unit already holds exactly the image (or --dry-run)\n"
    "   1  start-up failed (work directory, tool, built-in image)\n"
    "   2  usage error\n"
    "   3  no unit attached (or none with the given serial or port)\n"
    "   4  several units attached and no --serial or --port\n"
    "   5  the unit is another product; nothing written\n"
    "   6  the unit's product record (OTP) is blank; nothing written\n"
    "   7  the unit could not be read\n"
    "   8  writing failed, or was ended at its time limit\n"
    "   9  the unit's flash differs from the image\n"
    "  10  interrupted (SIGINT, SIGTERM, SIGHUP); a write in progress is finished first\n"
    "  11  not confirmed: the question was answered no, or no terminal and no --yes\n"
    "  12  the unit changed before writing; nothing written\n"
    "  13  the unit did not come back after writing (see --wait)\n"
    "  14  a unit is attached but this user may not open it (no USB access)\n"
    "  15  the unit's memory is read-protected\n"
    "  16  another program is using the unit\n"
    "  17  the read-back was cut short (the unit left); the firmware was not checked\n"
    "  18  the unit's work ended well but its output or report could not be written\n"
    "  19  the unit is being upgraded by another program (or its lock cannot be used); not read";

} // namespace

int cli_main(int argc, char** argv) {
    // Before any thread or child exists, so that all of them inherit the blocked mask.
    block_interrupts();
    // A closed pipe on standard output must not end the program between two steps of a write.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // No graphical application object is made, so this program runs without a display.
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
    const QCommandLineOption quiet({"q", "quiet"},
                                   "Print only each unit's result (and the question).");
    const QCommandLineOption serial("serial", "Work on the unit with this serial number.", "S");
    const QCommandLineOption port({"p", "port"},
                                  "Work on the unit at this USB port (the path list shows, as "
                                  "dfu-util's -p takes it).",
                                  "PATH");
    const QCommandLineOption yes("yes", "Write without asking first (upgrade).");
    const QCommandLineOption dry_run("dry-run", "Say what would be written to which unit, and "
                                                "write nothing (upgrade).");
    const QCommandLineOption wait("wait",
                                  "Wait for the next unit: one attached after the start (a unit "
                                  "already attached counts once it was removed and attached "
                                  "again), and for one that another program is upgrading until "
                                  "it is done; after writing, wait for the unit to come back, "
                                  "however long it takes.");
    const QCommandLineOption each("each", "Upgrade unit after unit, each waited for as with "
                                          "--wait, until interrupted (upgrade).");
    const QCommandLineOption all("all", "Upgrade every attached unit at once, each in a run of "
                                        "its own with its own record; needs --yes or --dry-run "
                                        "(upgrade).");
    const QCommandLineOption report("report", "Append each unit's record to FILE as one JSON line.",
                                    "FILE");
    parser.addOptions(
        {simulate, json, log, quiet, serial, port, yes, dry_run, wait, each, all, report});
    parser.addPositionalArgument("command", "list, info, upgrade or verify.");

    const QStringList arguments = QCoreApplication::arguments();
    // parse() only reports an error, where process() would print it and end the program; this way
    // usage errors go through Output.
    const bool parsed = parser.parse(arguments);
    // After a failed parse the option values cannot be relied on, so the raw arguments are
    // searched instead: "--json --bogus upgrade" still selects JSON for the error. Quiet and
    // report are left off in that case.
    Output out(parsed ? parser.isSet(json) : arguments.contains(QStringLiteral("--json")),
               parsed && parser.isSet(quiet), parsed ? parser.value(report) : QString());
    if (!parsed)
        return out.usage(parser.errorText());
    // Help and version are answered before the commands are counted, so "--help" alone is no usage
    // error. The help option also brings "help-all", which has no variable of its own here.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("korvane-upgrade-cli %s\n", UPDATER_VERSION);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    // Refuses both a missing command and a second one, as in "verify upgrade".
    if (positional.size() != 1)
        return out.usage(QStringLiteral("Give exactly one command."));
    const QString& command = positional.first();
    const bool upgrade = command == QLatin1String("upgrade");
    // The two commands that work on one chosen unit; list and info take none of the options that
    // choose a unit, wait for it or record it.
    const bool on_unit = upgrade || command == QLatin1String("verify");
    if (!on_unit && command != QLatin1String("list") && command != QLatin1String("info"))
        return out.usage(QStringLiteral("Unknown command \"%1\".").arg(command));
    if (!on_unit &&
        (parser.isSet(serial) || parser.isSet(port) || parser.isSet(wait) || parser.isSet(report)))
        return out.usage(
            QStringLiteral("--serial, --port, --wait and --report belong to upgrade and verify."));
    // verify is refused here as well: it never writes, so it has nothing to confirm or to
    // rehearse.
    if (!upgrade &&
        (parser.isSet(yes) || parser.isSet(dry_run) || parser.isSet(each) || parser.isSet(all)))
        return out.usage(QStringLiteral("--yes, --dry-run, --each and --all belong to upgrade."));
    if (parser.isSet(all) &&
        (parser.isSet(serial) || parser.isSet(port) || parser.isSet(wait) || parser.isSet(each)))
        return out.usage(QStringLiteral("--all takes every attached unit; it does not go with "
                                        "--serial, --port, --wait or --each."));
    // all_command passes "--yes" to its children, so no question would come later; consent has to
    // be given here.
    if (parser.isSet(all) && !parser.isSet(yes) && !parser.isSet(dry_run))
        return out.usage(QStringLiteral("--all writes without asking: give --yes (or --dry-run)."));
    // An empty serial (an unset variable in a script) must never mean "whichever unit".
    if (parser.isSet(serial) && parser.value(serial).isEmpty())
        return out.usage(QStringLiteral("--serial needs a serial number; it was empty."));
    // Further down an empty port stands for "not given", so an empty argument has to be caught
    // while isSet() can still tell the two apart.
    if (parser.isSet(port) && parser.value(port).isEmpty())
        return out.usage(QStringLiteral("--port needs a USB path; it was empty."));
    if (parser.isSet(report) && parser.value(report).isEmpty())
        return out.usage(QStringLiteral("--report needs a file name; it was empty."));
    // One serial names one unit, which contradicts taking unit after unit. --port remains allowed,
    // for units attached in turn at the same place.
    if (parser.isSet(each) && parser.isSet(serial))
        return out.usage(QStringLiteral("--each takes unit after unit; it does not go with "
                                        "--serial."));

    // Both globals are set before the tool is prepared and are read again below, to build the
    // arguments for the children of --all.
    show_log = parser.isSet(log);
    simulator::use = parser.isSet(simulate);

    // Every command but info lists the units first: the self-test reads that listing's banner.
    const DFU::SelfTest self_test =
        command == QLatin1String("info") ? DFU::SelfTest::own_run : DFU::SelfTest::next_listing;
    QString unusable;
    // A failed self-test only warns, and the run goes on; a non-empty reason in unusable is what
    // stops it. The callback captures nothing, so it stays valid however late it is called.
    simulator::prepare_tool(&unusable, self_test, [](bool passed) {
        if (!passed)
            qWarning() << "The bundled dfu-util failed its self-test; see --log.";
    });
    Facts facts;
    if (!unusable.isEmpty()) {
        facts.detail = QStringLiteral("the tool cannot work: %1.").arg(unusable);
        return out.result(Verdict::start_failed, facts);
    }
    const QString image = Files::work_file(Files::desired_FW_fileName_bin);
    QFile image_file(image);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    // Hashing reads the whole file, so an image that is missing or cannot be read ends the run
    // here, before any unit is looked at.
    if (!image_file.open(QIODevice::ReadOnly) || !sha256.addData(&image_file)) {
        facts.detail = QStringLiteral("the built-in image could not be unpacked into %1.")
                           .arg(QFileInfo(image).absolutePath());
        return out.result(Verdict::start_failed, facts);
    }
    const Device::FW_Info& desired = DFU::desired_FW_Info();
    if (!desired.valid) {
        facts.detail = QStringLiteral("the built-in image has no valid information block.");
        return out.result(Verdict::start_failed, facts);
    }
    // Set once the information block has proved valid; the start-up failures above are therefore
    // reported without image data.
    out.set_image({desired.product_info.product_name(), desired.revision,
                   QString::fromLatin1(sha256.result().toHex())});

    // value() gives an empty string for an option that was not given, so an empty serial or port
    // means no choice was made. --each and --all are not carried here; they pick the function to
    // call below.
    Options options;
    options.serial = parser.value(serial);
    options.port = parser.value(port);
    options.yes = parser.isSet(yes);
    options.wait = parser.isSet(wait);
    options.dry_run = parser.isSet(dry_run);
    if (command == QLatin1String("list"))
        return list_command(out, desired);
    if (command == QLatin1String("info"))
        return info_command(out, desired, image);
    if (command == QLatin1String("verify"))
        return verify_command(out, options, desired, image);
    // Only upgrade is left from here on. The checks above keep --each and --all apart, so the
    // order of these two tests does not matter.
    if (parser.isSet(each))
        return each_command(out, options, desired, image);
    if (parser.isSet(all)) {
        // Just the switches a child must share. "--all --dry-run -s" starts each child with "-s
        // --dry-run --json upgrade --yes --serial S". --quiet and --report are not passed on; they
        // stay with this process's Output.
        QStringList extra;
        if (simulator::use)
            extra << QStringLiteral("-s");
        if (show_log)
            extra << QStringLiteral("--log");
        if (options.dry_run)
            extra << QStringLiteral("--dry-run");
        return all_command(out, extra);
    }
    return upgrade_command(out, options, desired, image);
}

} // namespace Cli
