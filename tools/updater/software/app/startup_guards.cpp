#include "app/startup_guards.h"

#include "app/globals.h"
#include "app/quit_control.h"
#include "control/sm_a.h"
#include "dfu/command.h"
#include "files/instance_lock.h"
#include "files/work_files.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <windows.h>

#include <tlhelp32.h>
#endif

namespace {

Files::FileLock instance_lock;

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

// Children of this process that have not ended (zombies count as ended).
bool tool_runs_left() {
#ifdef Q_OS_WIN
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD self = GetCurrentProcessId();
    bool found = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        found = entry.th32ParentProcessID == self;
    }
    CloseHandle(snapshot);
    return found;
#else
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
            if (pid.trimmed().isEmpty() || !stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray line = stat.readAll();
            if (line.mid(line.lastIndexOf(')') + 2, 1) != "Z") {
                return true;
            }
        }
    }
    return false;
#endif
}

std::atomic_bool exit_cleanup_done{false};

// Runs inside exit(): static objects made after its registration may be gone already, so the
// worker thread is not waited for (it may be stuck on one of them). Its tool runs are waited
// for instead, then the process ends at once: a write's child would die of the closed pipe.
void exit_cleanup() {
    if (exit_cleanup_done.exchange(true)) {
        return;
    }
    const bool running = sm_A && sm_A->isRunning();
    if (running) {
        sm_A->do_stop();
        if (write_in_progress()) {
            std::fputs("Writing is in progress: waiting for it before ending\n", stderr);
        }
        // Also a write this thread has not heard of yet; any other run ends at the stop.
        // The runner ends a write and its read-back at their own limits; this bound only
        // keeps a stuck process from hanging here for ever.
        QDeadlineTimer limit(qint64(DFU::default_limit_ms(DFU::CmdID::download_FW)) +
                             DFU::default_limit_ms(DFU::CmdID::upload_FW) + 10000);
        while (tool_runs_left() && !limit.hasExpired()) {
            ::usleep(100000);
        }
    }
    Files::external_dir.remove();
    instance_lock.release();
    if (running) {
        ::_exit(1);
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
    instance_lock = Files::take_instance_lock();
    if (instance_lock.held()) {
        return true;
    }
    QString text;
    if (instance_lock.state() == Files::FileLock::State::busy) {
        text = QStringLiteral("The Korvane Firmware Upgrade Tool is already running");
        if (instance_lock.holder_pid() > 0) {
            text += QStringLiteral(" (process %1)").arg(instance_lock.holder_pid());
        }
        text += QStringLiteral(". Use that window; this one ends without touching any unit.");
    } else {
        text = QStringLiteral("The Korvane Firmware Upgrade Tool cannot make sure that it runs "
                              "only once (%1), so it ends without touching any unit.")
                   .arg(instance_lock.error());
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox::warning(nullptr, QStringLiteral("Korvane Firmware Upgrade Tool"), text);
    }
    return false;
}

void install_exit_cleanup() {
    // Handlers run last registered first: registering again puts this one before the static
    // objects made since.
    std::atexit(exit_cleanup);
}

#ifdef Q_OS_WIN
namespace {

std::atomic_int exit_status{1};

void end_without_dll_teardown() {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(exit_status.load()));
}

} // namespace

void end_without_dll_teardown_at_exit() {
    std::atexit(end_without_dll_teardown);
}

void set_exit_status(int status) {
    exit_status = status;
}
#endif
