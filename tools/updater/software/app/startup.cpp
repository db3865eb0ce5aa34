/*
 * Builds the program's global objects in dependency order and takes them down after the event
 * loop. GUI_init reads the options, sets up logging and the tool, fills the settings, then creates
 * the window, the worker sm_A, the state machine sm_B and the outcome model, and connects them.
 * Starting sm_B leads to the worker's start through its started signal. GUI_cleanup stops both,
 * waits for the worker thread and only then deletes the objects. A QString thrown during start-up
 * is caught in main, which returns 1.
 */
#include "app/startup.h"

#include "app/connections.h"
#include "app/globals.h"
#include "app/options.h"
#include "app/quit_control.h"
#include "control/outcome_model.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "dfu/command.h"
#include "dfu/device_info.h"
#include "dfu/dfu_util.h"
#include "dfu/read_failure.h"
#include "files/support_misc.h"
#include "files/work_dir.h"
#include "files/work_files.h"
#include "gui/fonts.h"
#include "gui/main_window.h"
#include "gui/status_text.h"
#include "log/log_window.h"
#include "log/log_window_dialog.h"
#include "log/message_handler.h"
#include "simulator/simulator.h"
#include "simulator/tool_choice.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QThread>

namespace {

// The desktop entry's name, so that docks and task bars find its icon and name; and the icon
// itself for those that take it from the window.
void set_desktop_identity() {
    QGuiApplication::setDesktopFileName(QStringLiteral("example.korvane.upgrade"));
    QIcon icon;
    // Sizes without a resource are skipped; if none exists the icon stays null and the window icon
    // is left alone.
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/resources/icon-%1.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

} // namespace

void GUI_init() {
    // Comes first because simulator::use and use_log_window, set here, steer the steps below.
    parse_arguments(qApp);
    set_desktop_identity();
    support::setup_fonts();

    logWindow = new LogWindow(nullptr);
    set_message_log_window(logWindow);
    // The log window must not keep the program alive once the main window is closed.
    logWindow->dialog->setAttribute(Qt::WA_QuitOnClose, false);
    if (use_log_window) {
        qInstallMessageHandler(logWindowMessageHandler);
    } else {
        install_log_keeping_handler();
    }

    // A non-empty reason does not end start-up: the window still opens to show it, and the worker
    // is not started.
    QString unusable_reason;
    simulator::prepare_tool(&unusable_reason);

    const Device::FW_Info& desired = DFU::desired_FW_Info();
    qInfo().noquote() << "Desired (embedded)" << desired;

    settings.gui = Settings::make_GUI(":resources/settings_GUI.json");
    settings.desired_FW_name = desired.name;
    settings.desired_FW_type = desired.product_info.type;
    settings.desired_FW_revision = desired.revision;
    logWindow->dialog->set_firmware_image(desired.product_info.product_name_full(),
                                          desired.revision);

    mainWindow = MainWindow_factory(&settings, nullptr, simulator::use);
    mainWindow->setWindowTitle("Korvane Firmware Upgrade Tool");

    sm_A = std::make_unique<SM_A>(Files::work_file(Files::desired_FW_fileName_dfu),
                                  Files::work_file(Files::desired_FW_fileName_bin),
                                  Files::work_file(Files::uploaded_FW_fileName_bin), nullptr);
    sm_A->delay_no_device_ms = 500;
    sm_A->delay_connected_ms = 1000;
    sm_A->enable_debug_output();

    // Holds a plain pointer to the worker, so sm_A has to exist first.
    sm_B =
        std::make_unique<SM_B>(sm_A.get(), settings.desired_FW_type, settings.desired_FW_revision);
    sm_B->enable_debug_output();
    outcome_model = std::make_unique<Control::OutcomeModel>(have_service_build());
    outcome_model->attach(sm_A.get(), sm_B.get(), read_failure_status_id);

    // Needs the window, the worker and the model, since the quit control connects to all three.
    add_connections(qApp);

    // The reason is captured by value because the signal comes after GUI_init has returned.
    QObject::connect(
        sm_B.get(), &QStateMachine::started, sm_B.get(),
        [unusable_reason] {
            if (!unusable_reason.isEmpty()) {
                // After the initial state's status text, which this one replaces.
                if (mainWindow && mainWindow->statusLabel) {
                    mainWindow->statusLabel->setText(Settings::status_text(
                        settings.gui, "status_toolUnusable", unusable_reason));
                }
                return;
            }
            qInfo() << "Starting sm_A";
            sm_A->start(QThread::InheritPriority);
        },
        Qt::DirectConnection);

    // The machine enters its initial state only once app.exec() runs, so the window is shown
    // before the worker starts.
    sm_B->start();
    mainWindow->show();
}

int GUI_cleanup(int code) {
    qInfo() << "app.exec() returns: " << code;
    if (sm_B) {
        sm_B->stop();
    }
    if (sm_A) {
        sm_A->do_stop();
    }
    qInfo() << "Waiting 2 s before deleting objects";
    // Destroying a QThread that still runs is fatal, so the thread must have ended before the
    // reset. With sm_A null afterwards, exit_cleanup takes its short path and main's status
    // stands.
    stop_worker_and_wait();
    sm_A.reset();
    sm_B.reset();
    outcome_model.reset();
    return code;
}
