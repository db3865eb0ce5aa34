#include "app/connections.h"

#include "app/globals.h"
#include "app/quit_control.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"
#include "gui/status_text.h"
#include "log/log_window.h"
#include "log/log_window_dialog.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QShortcut>
#include <QTimer>

namespace {

void set_status(const QString& text) {
    if (mainWindow && mainWindow->statusLabel) {
        mainWindow->statusLabel->setText(text);
    }
}

void show_revision_status() {
    const QString product = sm_B->device_info.OTP_info.product_name();
    const QString revision = sm_B->device_info.FW_revision;
    if (revision.isEmpty()) {
        set_status(Settings::status_text(settings.gui, "status_devRevUnknown", product));
    } else {
        set_status(Settings::status_text(settings.gui, "status_devRev", product, revision));
    }
}

void toggle_log_window() {
    logWindow->toggle_visibility(mainWindow.data());
}

} // namespace

void add_connections(QApplication* app) {
    MainWindow* window = mainWindow.data();
    SM_B* machine = sm_B.get();
    ProgressBar* bar = window->progressBar;

    install_quit_control(app);
    // Resets the message handler, stops the state machine and the worker, and quits; while a
    // write runs it asks first.
    QObject::connect(window, &MainWindow::finished, window, request_finish, Qt::DirectConnection);
    QObject::connect(machine, &QState::finished, app, &QCoreApplication::quit);
    QObject::connect(machine, &SM_B::sig_UpgradeImpossible, window, &MainWindow::disableDownload);
    QObject::connect(machine, &SM_B::sig_UpgradePossible, window, &MainWindow::enableDownload);
    QObject::connect(
        machine, &SM_B::sig_DeviceConnected, machine,
        [] {
            set_status(Settings::status_text(settings.gui, "status_devConn",
                                             sm_B->device_info.OTP_info.product_name()));
        },
        Qt::DirectConnection);
    QObject::connect(machine, &SM_B::sig_DifferingRevision, machine, show_revision_status,
                     Qt::DirectConnection);
    QObject::connect(machine, &SM_B::sig_UpgradeImpossible, window, [bar] {
        set_status(settings.gui.text("status_noDev"));
        bar->setFormat("This text should not be visible!");
        bar->hide();
    });
    QObject::connect(window->installButton, &QAbstractButton::clicked, machine, &SM_B::do_download);
    QObject::connect(
        machine, &SM_B::sig_DoDownload, machine,
        [bar] { bar->startAutoProgress("Upgrading firmware", 100.0); }, Qt::DirectConnection);
    QObject::connect(
        machine, &SM_B::sig_UploadingVerifying, machine,
        [bar] { bar->startAutoProgress("Uploading & verifying", 0.5); }, Qt::DirectConnection);
    QObject::connect(
        machine, &SM_B::sig_FwMatches, machine,
        [bar] {
            bar->timer->stop();
            bar->setValue(bar->maximum());
            bar->setFormat("Done. Disconnect USB cable.");
            show_revision_status();
        },
        Qt::DirectConnection);
    QObject::connect(
        machine, &SM_B::sig_FwDiffers, machine,
        [bar] {
            show_revision_status();
            bar->timer->stop();
            bar->setValue(bar->minimum());
            bar->setFormat("FW differs");
            bar->hide();
        },
        Qt::DirectConnection);

    auto* window_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), window);
    window_shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(window_shortcut, &QShortcut::activated, window_shortcut, toggle_log_window,
                     Qt::DirectConnection);
    auto* dialog_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), logWindow->dialog);
    dialog_shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(dialog_shortcut, &QShortcut::activated, dialog_shortcut, toggle_log_window,
                     Qt::DirectConnection);
}
