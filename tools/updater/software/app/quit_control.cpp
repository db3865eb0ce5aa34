#include "app/quit_control.h"

#include "app/globals.h"
#include "app/startup_guards.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "gui/main_window.h"
#include "gui/write_question.h"
#include "log/handler_reset.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

enum class Writing { none, download, read_back };

struct QuitControl : QObject {
    using QObject::QObject;
    Writing writing = Writing::none;
    bool quit_pending = false;
    QElapsedTimer since_download; // valid from a download's end until its read-back begins
    bool finish_request = false;  // from Q, Escape or closing, not only from a signal
    int exit_code = 0;            // 128 + the signal that asked to quit
    QTimer check_start{this};     // after a download: how long to wait for its read-back
    QPointer<QMessageBox> question;
};

QPointer<QuitControl> control;

void finish_now(int code) {
    reset_message_handler_after(sm_A.get());
    sm_B->stop();
    qInfo() << "Trying to stop sm_A";
    sm_A->do_stop();
    // The worker is waited for in the shutdown that follows.
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

void quit_pending_now() {
    if (!control->quit_pending || control->writing != Writing::none ||
        control->check_start.isActive()) {
        return;
    }
    control->quit_pending = false;
    if (control->question) {
        control->question->close();
    }
    qInfo() << "Writing done, quitting";
    if (control->finish_request) {
        finish_now(control->exit_code);
    } else {
        QCoreApplication::exit(control->exit_code);
    }
}

void quit_when_done(bool finish_request, int code) {
    control->quit_pending = true;
    control->finish_request = control->finish_request || finish_request;
    if (!finish_request) {
        control->exit_code = code;
    }
}

void ask_before_quitting() {
    qInfo() << "Asking before quitting: writing is in progress";
    if (control->question) {
        control->question->raise();
        control->question->activateWindow();
        return;
    }
    QMessageBox* question = make_write_question(mainWindow.data());
    control->question = question;
    QObject::connect(question, &QMessageBox::finished, question, [question] {
        if (is_quit_when_done_answer(question)) {
            qInfo() << "Will quit when writing is done";
            quit_when_done(true, 0);
            // Answered after the download ended: its read-back may still come.
            const qint64 left =
                check_start_bound_s * 1000 - (control->since_download.isValid()
                                                  ? control->since_download.elapsed()
                                                  : check_start_bound_s * 1000);
            if (control->writing == Writing::none && left > 0) {
                control->check_start.start(int(left));
            }
            quit_pending_now();
        } else {
            qInfo() << "Keep writing";
        }
    });
    question->open();
}

class CloseGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && write_in_progress()) {
            event->ignore();
            ask_before_quitting();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void install_quit_control(QApplication* app) {
    control = new QuitControl(app);
    control->check_start.setSingleShot(true);
    control->check_start.setInterval(check_start_bound_s * 1000);
    QObject::connect(&control->check_start, &QTimer::timeout, control, quit_pending_now);

    SM_A* worker = sm_A.get();
    QObject::connect(worker, &SM_A::sig_FwDownloading, app, [] {
        install_exit_cleanup();
        control->writing = Writing::download;
        control->check_start.stop();
    });
    QObject::connect(worker, &SM_A::sig_FwDownloaded, app, [] {
        control->writing = Writing::none;
        control->since_download.start();
        if (control->quit_pending && control->finish_request) {
            control->check_start.start();
        } else {
            quit_pending_now();
        }
    });
    QObject::connect(worker, &SM_A::sig_FwUploading, app, [] {
        install_exit_cleanup();
        control->writing = Writing::read_back;
        control->since_download.invalidate();
        control->check_start.stop();
    });
    for (auto done : {&SM_A::sig_FwUploadedMatches, &SM_A::sig_FwUploadedDiffers}) {
        QObject::connect(worker, done, app, [] {
            control->writing = Writing::none;
            // Normally the state machine's verdict below comes first; this covers a
            // read-back the state machine no longer waits for.
            QTimer::singleShot(1000, control, quit_pending_now);
        });
    }
    // Once the window shows the verdict.
    for (auto verdict : {&SM_B::sig_FwMatches, &SM_B::sig_FwDiffers}) {
        QObject::connect(sm_B.get(), verdict, control,
                         [] { QTimer::singleShot(0, control, quit_pending_now); });
    }

    mainWindow->installEventFilter(new CloseGuard(mainWindow.data()));
}

bool write_in_progress() {
    return control && control->writing != Writing::none;
}

void request_finish() {
    if (write_in_progress()) {
        ask_before_quitting();
        return;
    }
    if (control && control->quit_pending) {
        // Waiting for the check after a download; the user asks again: end now.
        control->check_start.stop();
        control->finish_request = true;
        quit_pending_now();
        return;
    }
    finish_now(0);
}

void request_exit(int code) {
    if (write_in_progress()) {
        qInfo() << "Writing is in progress: will quit with" << code << "when it is done";
        quit_when_done(false, code);
        return;
    }
    if (control && control->quit_pending) {
        // Only the read-back after a download is awaited; a signal does not wait for it.
        control->check_start.stop();
        control->exit_code = code;
        quit_pending_now();
        return;
    }
    QCoreApplication::exit(code);
}

void stop_worker_and_wait() {
    if (!sm_A) {
        return;
    }
    sm_A->do_stop();
    sm_A->wait();
}
