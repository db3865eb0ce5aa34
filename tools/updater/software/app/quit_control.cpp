#include "app/quit_control.h"

#include "app/globals.h"
#include "app/startup_guards.h"
#include "control/outcome_model.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "gui/main_window.h"
#include "gui/write_question.h"
#include "log/handler_reset.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

// A quit asked for while a write runs, kept until the write and its check are over. Whether a
// write runs is the outcome model's to say.
class QuitRequest : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    bool pending = false;
    bool finish_request = false; // from Q, Escape or closing, not only from a signal
    int exit_code = 0;           // 128 + the signal that asked to quit
    QPointer<QMessageBox> question;
};

QuitRequest* quit_request() {
    return qApp ? qApp->findChild<QuitRequest*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void finish_now(int code) {
    reset_message_handler_after(sm_A.get());
    sm_B->stop();
    qInfo() << "Trying to stop sm_A";
    sm_A->do_stop();
    // The worker is waited for in the shutdown that follows.
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

void quit_pending_now(QuitRequest* request) {
    request->pending = false;
    qInfo() << "Writing done, quitting";
    if (request->finish_request) {
        finish_now(request->exit_code);
    } else {
        QCoreApplication::exit(request->exit_code);
    }
}

// The write and its check are over: an open question has nothing left to ask.
void write_settled(QuitRequest* request) {
    if (request->question) {
        qInfo() << "Writing done: closing the question";
        request->question->close();
    }
    if (request->pending) {
        quit_pending_now(request);
    }
}

void ask_before_quitting(QuitRequest* request) {
    qInfo() << "Asking before quitting: writing is in progress";
    if (request->question) {
        request->question->raise();
        request->question->activateWindow();
        return;
    }
    QMessageBox* question = make_write_question(mainWindow.data());
    request->question = question;
    QObject::connect(question, &QMessageBox::finished, request, [request, question] {
        if (is_quit_when_done_answer(question)) {
            qInfo() << "Will quit when writing is done";
            request->pending = true;
            request->finish_request = true;
            // Answered after the write and its check ended.
            if (!outcome_model->write_unsettled()) {
                quit_pending_now(request);
            }
        } else if (question->clickedButton()) {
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
            ask_before_quitting(quit_request());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void install_quit_control(QApplication* app) {
    auto* request = new QuitRequest(app);
    SM_A* worker = sm_A.get();
    // Before any static object made later is destroyed, so that exit() lets the run finish.
    QObject::connect(worker, &SM_A::sig_FwDownloading, request, install_exit_cleanup);
    QObject::connect(worker, &SM_A::sig_FwUploading, request, install_exit_cleanup);

    Control::OutcomeModel* model = outcome_model.get();
    QObject::connect(model, &Control::OutcomeModel::changed, request,
                     [request](const Control::Outcome& now, const Control::Outcome& before) {
                         // A signal does not wait for the check after a write.
                         const bool ended = before.busy != Control::Outcome::Busy::none &&
                                            now.busy == Control::Outcome::Busy::none;
                         if (ended && request->pending && !request->finish_request) {
                             quit_pending_now(request);
                         }
                     });
    // Queued: the window shows the verdict first.
    QObject::connect(
        model, &Control::OutcomeModel::write_settled, request,
        [request] { write_settled(request); }, Qt::QueuedConnection);

    mainWindow->installEventFilter(new CloseGuard(mainWindow.data()));
}

bool write_in_progress() {
    return outcome_model && outcome_model->write_in_progress();
}

void request_finish() {
    QuitRequest* request = quit_request();
    if (write_in_progress() && request) {
        ask_before_quitting(request);
        return;
    }
    if (request && request->pending) {
        // Waiting for the check after a write; the user asks again: end now.
        request->finish_request = true;
        quit_pending_now(request);
        return;
    }
    finish_now(0);
}

void request_exit(int code) {
    QuitRequest* request = quit_request();
    if (write_in_progress() && request) {
        qInfo() << "Writing is in progress: will quit with" << code << "when it is done";
        request->pending = true;
        request->exit_code = code;
        return;
    }
    if (request && request->pending) {
        // Only the read-back after a write is awaited; a signal does not wait for it.
        request->exit_code = code;
        quit_pending_now(request);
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

#include "quit_control.moc"
