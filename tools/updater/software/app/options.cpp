#include "app/options.h"

#include "app/globals.h"
#include "log/program_info.h"
#include "simulator/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

void parse_arguments(QCoreApplication* app) {
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(program_version());
    QCommandLineParser parser;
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
    parser.process(*app);

    qDebug().nospace() << "Initial value of 'simulator::use'=" << simulator::use
                       << ", isSet('-s')=" << parser.isSet("use-simulator")
                       << ", isSet('-S')=" << parser.isSet("no-use-simulator");

    if (parser.isSet("use-simulator")) {
        simulator::use = true;
    }
    if (parser.isSet("no-use-simulator")) {
        simulator::use = false;
    }
    if (parser.isSet("use-log-window")) {
        use_log_window = true;
    }
}
