#include "app/connections.h"

#include "app/globals.h"
#include "app/quit_control.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "dfu/dfu_progress.h"
#include "dfu/read_failure.h"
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

int written_unit_wait_ms = 60000;

namespace {

// What the status line tells beyond the state machine's own texts: the outcome of the last
// write, or why a listed unit cannot be used. A unit read replaces it.
enum class Note {
    none,
    download_failed,
    written,
    written_not_back,
    unit_unreadable,
    no_access,
    unit_locked
};

struct Notes {
    Note note = Note::none;
    QString unreadable_id;
    QString locked_text;
    // The unit read after a failed write: its revision status says the write failed.
    bool failed_write_unit_read = false;
    QTimer* unit_return_timer = nullptr;
    DFU::ProgressParser progress;
    bool erase_reported = false;
};

Notes notes;

bool in_b1() {
    return sm_B->configuration().contains(sm_B->B1);
}

QString note_text() {
    switch (notes.note) {
    case Note::download_failed:
        return settings.gui.text("status_downloadFailed");
    case Note::written:
        return settings.gui.text("status_writtenDevGone");
    case Note::written_not_back:
        return settings.gui.text("status_writtenDevNotBack");
    case Note::unit_unreadable:
        return settings.gui.text(notes.unreadable_id);
    case Note::no_access:
        return settings.gui.text("status_devNoAccess");
    case Note::unit_locked:
        return notes.locked_text;
    case Note::none:
        break;
    }
    return settings.gui.text("status_noDev");
}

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

void set_note(Note note) {
    notes.note = note;
    if (note != Note::written)
        notes.unit_return_timer->stop();
}

// Where the bar stands for what the tool reported. dfu-util 0.9 erases page by page inside its
// download; a tool that reports an erase phase first gets the bar's first half for it.
int bar_value(const DFU::Progress& progress) {
    using Phase = DFU::Progress::Phase;
    switch (progress.phase) {
    case Phase::erase:
        notes.erase_reported = true;
        return progress.percent / 2;
    case Phase::download:
        return notes.erase_reported ? 50 + progress.percent / 2 : progress.percent;
    case Phase::done:
        return 100;
    case Phase::none:
    case Phase::upload:
        break;
    }
    return -1;
}

QString locked_status_text(qint64 pid, const QString& error) {
    if (!error.isEmpty())
        return Settings::status_text(settings.gui, "status_toolUnusable", error);
    return Settings::status_text(settings.gui, "status_devLocked",
                                 pid > 0 ? QString::number(pid) : QStringLiteral("unknown"));
}

void toggle_log_window() {
    logWindow->toggle_visibility(mainWindow.data());
}

// The worker's reports that the state machine does not turn into states.
void add_outcome_connections(ProgressBar* bar) {
    SM_A* worker = sm_A.get();
    notes.unit_return_timer = new QTimer(bar);
    notes.unit_return_timer->setSingleShot(true);
    QObject::connect(notes.unit_return_timer, &QTimer::timeout, bar, [] {
        if (notes.note != Note::written)
            return;
        set_note(Note::written_not_back);
        if (in_b1())
            set_status(note_text());
    });

    QObject::connect(worker, &SM_A::sig_FwDownloading, bar, [] {
        notes.progress = DFU::ProgressParser();
        notes.erase_reported = false;
        set_note(Note::none);
    });
    QObject::connect(worker, &SM_A::sig_FwDownloadOutput, bar, [bar](const QByteArray& chunk) {
        for (const DFU::Progress& progress : notes.progress.feed(chunk)) {
            const int value = bar_value(progress);
            if (value >= 0 && sm_B->configuration().contains(sm_B->B3))
                bar->showLiveProgress(value);
        }
    });
    QObject::connect(worker, &SM_A::sig_FwDownloaded, bar, [] { set_note(Note::written); });
    QObject::connect(worker, &SM_A::sig_FwDownloadFailed, bar,
                     [] { set_note(Note::download_failed); });

    // A listed unit that cannot be read: the worker waits until it is removed, and the next
    // pass begins with sig_NoDevConn.
    QObject::connect(worker, &SM_A::sig_DeviceError, bar, [](const QString& output) {
        set_note(Note::unit_unreadable);
        notes.unreadable_id = read_failure_status_id(output);
        set_status(note_text());
    });
    // A unit that another program holds: the worker reads it once that program lets go.
    QObject::connect(worker, &SM_A::sig_UnitLocked, bar, [](qint64 pid, const QString& error) {
        set_note(Note::unit_locked);
        notes.locked_text = locked_status_text(pid, error);
        set_status(note_text());
    });
    QObject::connect(worker, &SM_A::sig_NoDevConn, bar, [] {
        if (notes.note == Note::unit_unreadable || notes.note == Note::unit_locked) {
            set_note(Note::none);
            if (in_b1())
                set_status(note_text());
        }
    });
    // A unit that the tool cannot open is not listed at all; the listing names it.
    QObject::connect(worker, &SM_A::sig_ScanErrorOutput, bar, [](const QString& error_output) {
        const bool no_access =
            !error_output.isEmpty() && read_failure_status_id(error_output) == "status_devNoAccess";
        if (no_access) {
            // A write's outcome stays until a unit is read.
            if (notes.note != Note::none && notes.note != Note::no_access)
                return;
            set_note(Note::no_access);
        } else {
            if (notes.note != Note::no_access)
                return;
            set_note(Note::none);
        }
        if (in_b1())
            set_status(note_text());
    });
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
            notes.failed_write_unit_read = notes.note == Note::download_failed;
            set_note(Note::none);
            set_status(Settings::status_text(settings.gui, "status_devConn",
                                             sm_B->device_info.OTP_info.product_name()));
        },
        Qt::DirectConnection);
    QObject::connect(
        machine, &SM_B::sig_DifferingRevision, machine,
        [] {
            if (notes.failed_write_unit_read) {
                notes.failed_write_unit_read = false;
                set_status(settings.gui.text("status_downloadFailed"));
            } else {
                show_revision_status();
            }
        },
        Qt::DirectConnection);
    QObject::connect(machine, &SM_B::sig_UpgradeImpossible, window, [bar] {
        notes.failed_write_unit_read = false;
        // After a write the unit leaves the boot loader to start its new firmware; a real
        // one does not come back by itself.
        if (notes.note == Note::written && in_b1() && !notes.unit_return_timer->isActive())
            notes.unit_return_timer->start(written_unit_wait_ms);
        set_status(note_text());
        bar->setFormat("This text should not be visible!");
        bar->hide();
    });
    QObject::connect(window->installButton, &QAbstractButton::clicked, machine, &SM_B::do_download);
    // On entering B3 rather than on the click: a click (Space on the focused button) while
    // the download runs must not start the bar again.
    QObject::connect(
        machine->B3, &QState::entered, machine,
        [bar] {
            notes.failed_write_unit_read = false;
            bar->startAutoProgress("Upgrading firmware", 100.0);
        },
        Qt::DirectConnection);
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
            set_status(settings.gui.text("status_fwDiffers"));
            bar->timer->stop();
            bar->setValue(bar->minimum());
            bar->setFormat("FW differs");
            bar->hide();
        },
        Qt::DirectConnection);

    add_outcome_connections(bar);

    auto* window_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), window);
    window_shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(window_shortcut, &QShortcut::activated, window_shortcut, toggle_log_window,
                     Qt::DirectConnection);
    auto* dialog_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), logWindow->dialog);
    dialog_shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(dialog_shortcut, &QShortcut::activated, dialog_shortcut, toggle_log_window,
                     Qt::DirectConnection);
}
