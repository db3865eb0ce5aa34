#include "app/startup.h"
#include "app/termination.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    install_termination_handlers(&app);
    try {
        GUI_init();
    } catch (const QString& error) {
        // Returning, rather than letting the exception end the process, lets
        // the work directory be removed on the way out.
        qCritical().noquote() << "Start-up failed:" << error;
        return 1;
    }
    const int code = app.exec();
    return GUI_cleanup(code);
}
