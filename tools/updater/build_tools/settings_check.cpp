// Build-time check of the settings file to embed: a file that is not JSON, or
// that has no status text for a unit-less window, would stop the program at
// start-up on the user's desk.
#include "gui/gui_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_check settings_GUI.json\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "error: cannot open settings file '%s'\n", argv[1]);
        return 1;
    }
    const QByteArray text = file.readAll();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        std::fprintf(stderr, "error: settings file '%s' is not a JSON object: %s at offset %d\n",
                     argv[1], qPrintable(error.errorString()), error.offset);
        return 1;
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const Settings::GUI gui(QString::fromUtf8(text));
    if (gui.text("status_noDev").isEmpty()) {
        std::fprintf(stderr,
                     "error: settings file '%s' has no label \"status_noDev\" with a text\n",
                     argv[1]);
        return 1;
    }
    return 0;
}
