#include "app/options.h"
#include "app/startup.h"
#include "app/startup_guards.h"
#include "app/termination.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
    end_without_dll_teardown_at_exit();
#endif
    answer_help_or_version(argc, argv);
    install_termination_handlers();
    install_no_display_guard();
    QApplication app(argc, argv);
    remove_no_display_guard();
    watch_termination_signals(&app);
    if (!take_instance_lock()) {
        return 1;
    }
    install_exit_cleanup();
    try {
        GUI_init();
    } catch (const QString& error) {
        // Returning, rather than letting the exception end the process, lets
        // the work directory be removed on the way out.
        qCritical().noquote() << "Start-up failed:" << error;
        return 1;
    }
    const int code = GUI_cleanup(app.exec());
#ifdef Q_OS_WIN
    set_exit_status(code);
#endif
    return code;
}
