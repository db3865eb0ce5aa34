#include "app/startup.h"

#include "app/connections.h"
#include "app/globals.h"
#include "app/options.h"
#include "app/quit_control.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "dfu/command.h"
#include "dfu/device_info.h"
#include "dfu/dfu_util.h"
#include "files/support_misc.h"
#include "files/work_dir.h"
#include "files/work_files.h"
#include "gui/fonts.h"
#include "gui/main_window.h"
#include "log/log_window.h"
#include "log/log_window_dialog.h"
#include "log/message_handler.h"
#include "simulator/simulator.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QThread>

void GUI_init() {
    parse_arguments(qApp);
    support::setup_fonts();

    logWindow = new LogWindow(nullptr);
    // The log window must not keep the program alive once the main window is closed.
    logWindow->dialog->setAttribute(Qt::WA_QuitOnClose, false);
    if (use_log_window) {
        qInstallMessageHandler(logWindowMessageHandler);
    }

    if (simulator::use) {
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
    } else {
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";
    }
    // Without a usable work directory no tool is run: the runner is left without a path.
    QString unusable_reason = Files::work_dir_choice().unusable_reason;
    if (simulator::use) {
        simulator::setup_for_simulated_dfu_util(simulator::Setup{0});
    } else if (unusable_reason.isEmpty()) {
        DFU::Command::path = Files::external_dir.path();
    }
    qInfo() << "Compiled for platform (OS):" << support_misc::compiled_for_platform()
            << "with 'DEBUG'" << (support_misc::compiled_w_DEBUG ? "defined" : "not defined");
    if (!Files::work_dir_choice().notes.isEmpty() && Files::external_dir.isValid()) {
        qInfo().noquote() << "Work directory" << Files::external_dir.path()
                          << "chosen:" << Files::work_dir_choice().notes.join(QStringLiteral("; "));
    }

    const bool extracted =
        Files::extract_resources({Files::ID::desired_FW_dfu, Files::ID::desired_FW_bin,
                                  Files::ID::dfu_util_executable, Files::ID::libusb_dylib},
                                 true);
    if (unusable_reason.isEmpty() && !extracted) {
        unusable_reason = QStringLiteral("its files could not be unpacked into %1")
                              .arg(Files::external_dir.path());
    }
    if (unusable_reason.isEmpty()) {
        if (!support_misc::mark_file_executable(DFU::dfu_util::full_path())) {
            unusable_reason =
                QStringLiteral("%1 could not be made executable").arg(DFU::dfu_util::full_path());
        }
        DFU::dfu_util::execution_test();
    }
    if (!unusable_reason.isEmpty()) {
        qWarning().noquote() << "The tool cannot work:" << unusable_reason;
    }

    const Device::FW_Info desired = DFU::desired_FW_Info();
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

    sm_B =
        std::make_unique<SM_B>(sm_A.get(), settings.desired_FW_type, settings.desired_FW_revision);
    sm_B->enable_debug_output();

    add_connections(qApp);

    QObject::connect(
        sm_B.get(), &QStateMachine::started, sm_B.get(),
        [unusable_reason] {
            if (!unusable_reason.isEmpty()) {
                // After the initial state's status text, which this one replaces.
                if (mainWindow && mainWindow->statusLabel) {
                    mainWindow->statusLabel->setText(
                        settings.gui.text("status_toolUnusable").arg(unusable_reason));
                }
                return;
            }
            qInfo() << "Starting sm_A";
            sm_A->start(QThread::InheritPriority);
        },
        Qt::DirectConnection);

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
    stop_worker_and_wait();
    sm_A.reset();
    sm_B.reset();
    return code;
}
