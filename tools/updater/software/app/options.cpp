/*
 * Reads the graphical program's command line in two passes over one shared set of options. The
 * first runs before QApplication exists and answers a help or version request under a temporary
 * QCoreApplication. The second runs at the start of GUI_init and turns the other switches into the
 * globals simulator::use and use_log_window.
 */
#include "app/options.h"

#include "app/globals.h"
#include "log/program_info.h"
#include "simulator/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

namespace {

void add_options(QCommandLineParser& parser) {
    // showVersion() prints the application's version, so it must be set before parsing; one set
    // earlier is kept.
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(program_version());
    parser.setApplicationDescription("Korvane Firmware Upgrade Tool");
    // Both print and end the program with status 0 inside process().
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {{"s", "use-simulator"}, "Use simulated device interaction.", QString(), QString()},
        {{"S", "no-use-simulator"},
         "Disable use of simulated device interaction.",
         QString(),
         QString()},
        {{"l", "use-log-window"},
         "Enable use of log window (open it with Ctrl-l)",
         QString(),
         QString()},
    });
}

} // namespace

void answer_help_or_version(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--") {
            break;
        }
        // Whole arguments are compared, so a bundled "-sh" is not caught here and is left to
        // process() in parse_arguments.
        asked = argument == "-h" || argument == "--help" || argument == "-?" ||
                argument == "--help-all" || argument == "-v" || argument == "--version";
    }
    if (!asked) {
        return;
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    add_options(parser);
    // Qt's own window options (-platform, -display, ...) are unknown here: they do not stand in
    // the way of the answer.
    parser.parse(QCoreApplication::arguments());
    // Neither call returns. Version wins when both were asked for; everything else that got this
    // far ends in the help text.
    if (parser.isSet("version")) {
        parser.showVersion();
    }
    parser.showHelp(0);
}

void parse_arguments(QCoreApplication* app) {
    QCommandLineParser parser;
    add_options(parser);
    parser.process(*app);

    qDebug().nospace() << "Initial value of 'simulator::use'=" << simulator::use
                       << ", isSet('-s')=" << parser.isSet("use-simulator")
                       << ", isSet('-S')=" << parser.isSet("no-use-simulator");

    if (parser.isSet("use-simulator")) {
        simulator::use = true;
    }
    // Tested after -s, so "-s -S" ends with false; with neither, the initial value stays.
    if (parser.isSet("no-use-simulator")) {
        simulator::use = false;
    }
    if (parser.isSet("use-log-window")) {
        use_log_window = true;
    }
}
