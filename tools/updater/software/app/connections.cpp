#include "app/connections.h"

#include "app/globals.h"
#include "app/quit_control.h"
#include "control/outcome_model.h"
#include "control/sm_b.h"
#include "gui/main_window.h"
#include "gui/outcome_text.h"
#include "gui/progress_bar.h"
#include "log/log_window.h"
#include "log/log_window_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QShortcut>
#include <QTimer>

namespace {

void show_bar(ProgressBar* bar, const Control::Outcome& now, const Control::Outcome& before) {
    using Bar = Control::Outcome::Bar;
    switch (now.bar) {
    case Bar::running:
        if (before.bar != Bar::running || now.bar_run != before.bar_run)
            bar->startAutoProgress(now.bar_text, now.bar_seconds);
        if (now.bar_percent >= 0 && now.bar_percent != before.bar_percent)
            bar->showLiveProgress(now.bar_percent);
        break;
    case Bar::full:
        bar->timer->stop();
        bar->setValue(bar->maximum());
        bar->setFormat(now.bar_text);
        break;
    case Bar::hidden:
        if (before.bar == Bar::hidden && now.bar_text == before.bar_text)
            break;
        bar->timer->stop();
        bar->setValue(bar->minimum());
        bar->setFormat(now.bar_text);
        bar->hide();
        break;
    }
}

// Draws what the outcome model tells; the widgets hold nothing the model does not.
void show_outcome(const Control::Outcome& now, const Control::Outcome& before) {
    MainWindow* window = mainWindow.data();
    if (!window)
        return;
    if (window->statusLabel)
        window->statusLabel->setText(Settings::status_line(settings.gui, now));
    if (now.install_enabled != before.install_enabled) {
        if (now.install_enabled)
            window->enableDownload();
        else
            window->disableDownload();
    }
    show_bar(window->progressBar, now, before);
}

void toggle_log_window() {
    logWindow->toggle_visibility(mainWindow.data());
}

} // namespace

void add_connections(QApplication* app) {
    MainWindow* window = mainWindow.data();
    SM_B* machine = sm_B.get();

    install_quit_control(app);
    // Resets the message handler, stops the state machine and the worker, and quits; while a
    // write runs it asks first.
    QObject::connect(window, &MainWindow::finished, window, request_finish, Qt::DirectConnection);
    QObject::connect(machine, &QState::finished, app, &QCoreApplication::quit);
    QObject::connect(window->installButton, &QAbstractButton::clicked, machine, &SM_B::do_download);
    QObject::connect(outcome_model.get(), &Control::OutcomeModel::changed, window, show_outcome,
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
