#include "app/startup_guards.h"

#include "app/quit_control.h"
#include "files/instance_lock.h"
#include "files/work_files.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

Files::InstanceLock instance_lock;

void no_display_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        std::fputs(qPrintable(qFormatLogMessage(type, context, text) + QLatin1Char('\n')), stderr);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr,
                 "Korvane Firmware Upgrade Tool: no display could be opened (DISPLAY=%s). "
                 "Start the tool from a desktop session.\n",
                 display.isEmpty() ? "not set" : display.constData());
    Files::external_dir.remove();
    ::_exit(1);
}

void exit_cleanup() {
    stop_worker_and_wait();
    Files::external_dir.remove();
    if (instance_lock.file) {
        instance_lock.file->unlock();
    }
}

} // namespace

void install_no_display_guard() {
    qInstallMessageHandler(no_display_handler);
}

void remove_no_display_guard() {
    qInstallMessageHandler(nullptr);
}

bool take_instance_lock() {
    instance_lock = Files::acquire_instance_lock(Files::default_instance_lock_path());
    if (instance_lock.file) {
        return true;
    }
    QString text = QStringLiteral("The Korvane Firmware Upgrade Tool is already running");
    if (instance_lock.owner_pid > 0) {
        text += QStringLiteral(" (process %1)").arg(instance_lock.owner_pid);
    }
    text += QStringLiteral(". Use that window; this one ends without touching any unit.");
    if (instance_lock.error != QLatin1String("another instance is running")) {
        text = QStringLiteral("The Korvane Firmware Upgrade Tool cannot make sure that it runs "
                              "only once (%1), so it ends without touching any unit.")
                   .arg(instance_lock.error);
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox::warning(nullptr, QStringLiteral("Korvane Firmware Upgrade Tool"), text);
    }
    return false;
}

void install_exit_cleanup() {
    std::atexit(exit_cleanup);
}
