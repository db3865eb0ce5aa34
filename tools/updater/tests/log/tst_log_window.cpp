/*
 * Drives the log window through its real outputs: the lines on standard error, the text in the
 * dialog's browser, and the file a save produces. A new LogWindow is created and registered with
 * the message handler before each test and deleted after it, so tests don't see each other's
 * messages. Some tests call outputMessage directly; others install logWindowMessageHandler for a
 * short scope and log through Qt. Small helpers capture the stderr descriptor and answer modal
 * dialogs that would otherwise block the test. The fatal case runs this same executable as a
 * child, since the message ends its process.
 */
#include "log/log_window.h"
#include "log/log_window_dialog.h"
#include "log/message_handler.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// Becomes null by itself when the window is deleted, so cleanup() stays harmless after a test that
// has already deleted the window.
QPointer<LogWindow> logWindow;

// Redirects standard error into a file until take() is called.
class StderrCapture {
public:
    StderrCapture() {
        file.open();
        // Text still buffered belongs to the old target, so it is flushed before the descriptor
        // changes.
        std::fflush(stderr);
        // dup2() replaces descriptor 2 itself, so this duplicate is the only way back to the
        // original stream.
        saved = dup(STDERR_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    // Ends the capture, so later writes reach the original stderr. The seek is needed because the
    // redirected descriptor shares its offset with the file, which stands after the last captured
    // byte.
    QByteArray take() {
        restore();
        file.seek(0);
        return file.readAll();
    }

private:
    // Runs from both take() and the destructor; saved == -1 marks the work as done, so the second
    // call does nothing. The flush comes before dup2() so that buffered text still lands in the
    // file.
    void restore() {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }

    QTemporaryFile file;
    int saved = -1;
};

// Answers each modal dialog from inside its own event loop; the test checks what it saw
// afterwards.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : answer(std::move(answer)) {
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A dialog that stays open over several ticks is answered just once. As a QPointer,
            // last turns null when its dialog is destroyed, so a later dialog at the same address
            // still counts as new.
            if (!modal || modal == last)
                return;
            // Recorded before the callback, so a tick arriving while the callback runs finds the
            // dialog already handled.
            last = modal;
            // The bare name would mean the constructor parameter, which this lambda does not
            // capture.
            this->answer(modal);
        });
        timer.start(10);
    }

private:
    std::function<void(QWidget*)> answer;
    QTimer timer;
    QPointer<QWidget> last;
};

// Installs the log window's handler; the previous one (Qt Test's) comes back at scope end.
class HandlerScope {
public:
    HandlerScope() : previous(qInstallMessageHandler(logWindowMessageHandler)) {}
    ~HandlerScope() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};

} // namespace

class TestLogWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dialog_and_stderr_lines_data();
    void dialog_and_stderr_lines();
    void other_types_and_null_names();
    void handler_routes_to_log_window();
    void handler_without_log_window_drops();
    void queued_from_other_thread();
    void placement_beside_main_window();
    void keys_close_and_buttons();
    void save_through_file_dialog();
    void cancel_save_writes_nothing();
    void unwritable_file_shows_error();
    void fatal_aborts_after_stderr_line();

private:
    // Valid only while logWindow is alive.
    LogWindowDialog* dialog() const { return logWindow->dialog; }
};

// Qt Test calls this before each test function and again for each data row.
void TestLogWindow::init() {
    logWindow = new LogWindow(nullptr);
    set_message_log_window(logWindow);
}

void TestLogWindow::cleanup() {
    delete logWindow.data();
}

// "shown" is the browser's plain text and "err" the raw stderr bytes. The two differ by type:
// critical is upper case only in the dialog, and info has a label only on stderr.
void TestLogWindow::dialog_and_stderr_lines_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("debug") << int(QtDebugMsg) << "hello"
                           << "Debug: hello"
                           << QByteArray("Debug: hello (src/x.cpp:42, void f())\n");
    QTest::newRow("warning") << int(QtWarningMsg) << "hello"
                             << "Warning: hello"
                             << QByteArray("Warning: hello (src/x.cpp:42, void f())\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << "hello"
                              << "CRITICAL: hello"
                              << QByteArray("Critical: hello (src/x.cpp:42, void f())\n");
    QTest::newRow("info") << int(QtInfoMsg) << "hello"
                          << "hello" << QByteArray("Info: hello (src/x.cpp:42, void f())\n");
    // The dialog renders the markup while stderr keeps the tags. The %1 must come through
    // untouched, which fails if the message is used as a pattern for a later arg() call.
    QTest::newRow("info with markup")
        << int(QtInfoMsg) << "<b>bold</b> %1"
        << "bold %1" << QByteArray("Info: <b>bold</b> %1 (src/x.cpp:42, void f())\n");
}

void TestLogWindow::dialog_and_stderr_lines() {
    QFETCH(int, type);
    QFETCH(QString, msg);
    QMessageLogContext const context("src/x.cpp", 42, "void f()", "default");
    StderrCapture err;
    logWindow->outputMessage(QtMsgType(type), context, msg);
    QTEST(err.take(), "err");
    QTEST(dialog()->textBrowser->toPlainText(), "shown");
}

void TestLogWindow::other_types_and_null_names() {
    StderrCapture err;
    // One past QtInfoMsg is no Qt message type; it must leave no trace in either output.
    dialog()->outputMessage(QtMsgType(QtInfoMsg + 1), QMessageLogContext("a", 1, "b", "c"), "x");
    dialog()->outputMessage(QtWarningMsg, QMessageLogContext(), "no location");
    QCOMPARE(err.take(), QByteArray("Warning: no location (:0, )\n"));
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString("Warning: no location"));
}

void TestLogWindow::handler_routes_to_log_window() {
    StderrCapture err;
    {
        // The inner block ends before the comparisons, so Qt Test's own handler is back when they
        // report.
        HandlerScope scope;
        // Building the logger by hand fixes the file, line and function, which the qInfo() macro
        // would take from this source.
        QMessageLogger("main.cpp", 5, "int main()").info("first");
        QMessageLogger("main.cpp", 6, "int main()").debug("second");
    }
    QCOMPARE(err.take(), QByteArray("Info: first (main.cpp:5, int main())\n"
                                    "Debug: second (main.cpp:6, int main())\n"));
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString("first\nDebug: second"));
}

void TestLogWindow::handler_without_log_window_drops() {
    // The handler is not told about the deletion; it has to notice by itself that its window is
    // gone.
    delete logWindow.data();
    QVERIFY(logWindow.isNull());
    StderrCapture err;
    {
        HandlerScope scope;
        qWarning("dropped");
    }
    QCOMPARE(err.take(), QByteArray());
}

void TestLogWindow::queued_from_other_thread() {
    StderrCapture err;
    std::unique_ptr<QThread> worker(QThread::create([] {
        for (int i = 0; i < 3; ++i) {
            // Scribbled over before delivery: the dialog must see copies.
            QByteArray file("worker.cpp");
            QByteArray function("void SM_A::run()");
            QByteArray category("default");
            // The context stores only pointers into these arrays. The line is 10 + i, so the last
            // pass reports worker.cpp:12.
            QMessageLogContext const context(file.constData(), 10 + i, function.constData(),
                                             category.constData());
            logWindowMessageHandler(QtWarningMsg, context, QString("pass %1").arg(i));
            file.fill('X');
            function.fill('Y');
        }
    }));
    worker->start();
    // wait() blocks the main thread without running its event loop, so nothing queued can be
    // delivered before the next check.
    QVERIFY(worker->wait(10000));
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString()); // not yet: queued

    // Runs the event loop until the text matches or the timeout expires; this is where the queued
    // messages arrive.
    QTRY_COMPARE(dialog()->textBrowser->toPlainText(),
                 QString("Warning: pass 0\nWarning: pass 1\nWarning: pass 2"));
    QCOMPARE(err.take(), QByteArray("Warning: pass 0 (worker.cpp:10, void SM_A::run())\n"
                                    "Warning: pass 1 (worker.cpp:11, void SM_A::run())\n"
                                    "Warning: pass 2 (worker.cpp:12, void SM_A::run())\n"));
}

void TestLogWindow::placement_beside_main_window() {
    QMainWindow main;
    main.setGeometry(100, 80, 665, 517);
    logWindow->toggle_visibility(&main);
    QVERIFY(dialog()->isVisible());
    // The dialog starts at the main window's QRect::right(), 100 + 665 - 1 = 764, and shares its
    // top edge at 80.
    QCOMPARE(dialog()->geometry(), QRect(764, 80, 600, 400));

    logWindow->toggle_visibility(&main);
    QVERIFY(!dialog()->isVisible());

    dialog()->resize(300, 200);
    QRect const where_it_was = dialog()->geometry();
    // Without a main window to align with, showing the dialog must keep its position and size.
    logWindow->toggle_visibility(nullptr);
    QVERIFY(dialog()->isVisible());
    QCOMPARE(dialog()->geometry(), where_it_was);
}

void TestLogWindow::keys_close_and_buttons() {
    QPointer<LogWindowDialog> d = dialog();
    StderrCapture err; // keeps the test output clean
    d->outputMessage(QtInfoMsg, QMessageLogContext(), "kept");
    d->show();
    // In an ordinary QDialog, Escape closes the dialog and Return presses the default button; here
    // neither may hide the log.
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Return);
    QVERIFY(d->isVisible());

    d->close();
    // d is a QPointer, so this fails if closing deleted the dialog instead of hiding it.
    QVERIFY(d);
    QVERIFY(!d->isVisible());
    logWindow->toggle_visibility(nullptr);
    QCOMPARE(d->textBrowser->toPlainText(), QString("kept"));

    QCOMPARE(d->clearButton->text(), QString("clear"));
    QCOMPARE(d->saveButton->text(), QString("save output"));
    QCOMPARE(d->hideButton->text(), QString("hide log"));
    d->hideButton->click();
    QVERIFY(!d->isVisible());
    // click() needs only an enabled button, so it works although the dialog is hidden by now.
    d->clearButton->click();
    QCOMPARE(d->textBrowser->toPlainText(), QString());
    QVERIFY(!d->isModal());
}

void TestLogWindow::save_through_file_dialog() {
    QTemporaryDir dir;
    QString const target = dir.filePath("saved.txt");
    StderrCapture err;
    dialog()->outputMessage(QtInfoMsg, QMessageLogContext(), "<i>first</i>");
    dialog()->outputMessage(QtWarningMsg, QMessageLogContext(), "second");
    err.take();

    // Declared before the answerer, whose callback writes to them by reference, so they outlive
    // it.
    QString caption, proposed;
    QStringList filters;
    ModalAnswerer answerer([&](QWidget* modal) {
        auto* fileDialog = qobject_cast<QFileDialog*>(modal);
        // Any other modal is closed so that save() can return; the empty caption then fails the
        // comparison below.
        if (!fileDialog) {
            modal->close();
            return;
        }
        caption = fileDialog->windowTitle();
        filters = fileDialog->nameFilters();
        // Read before selectFile() replaces the proposal; value(0) gives an empty string if
        // nothing is selected.
        proposed = fileDialog->selectedFiles().value(0);
        fileDialog->selectFile(target);
        // The cast only gets round the access level: accept() is virtual, so QFileDialog's version
        // still runs.
        static_cast<QDialog*>(fileDialog)->accept(); // public there
    });
    dialog()->save();

    QCOMPARE(caption, QString("Save Log Output"));
    QCOMPARE(proposed, QDir::homePath() + "/logfile.txt");
    QCOMPARE(filters, (QStringList{"Text Files (*.txt)", "All Files (*)"}));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file gets the plain text, without markup and without a final newline.
    QCOMPARE(saved.readAll(), QByteArray("first\nWarning: second"));
}

void TestLogWindow::cancel_save_writes_nothing() {
    QTemporaryDir dir;
    QString const target = dir.filePath("never.txt");
    QStringList seen;
    ModalAnswerer answerer([&](QWidget* modal) {
        seen << modal->metaObject()->className();
        // Choosing a target before closing means that a save which ignored the cancel would leave
        // a file to find.
        if (auto* fileDialog = qobject_cast<QFileDialog*>(modal))
            fileDialog->selectFile(target);
        modal->close();
    });
    dialog()->save();
    // Exactly one modal: cancelling must not bring up an error box.
    QCOMPARE(seen, QStringList{"QFileDialog"});
    QVERIFY(!QFile::exists(target));
}

void TestLogWindow::unwritable_file_shows_error() {
    QTemporaryDir dir;
    // The "missing" directory is never created, so opening the file fails whatever the user's
    // permissions.
    QString const target = dir.filePath("missing/log.txt");
    StderrCapture err;
    dialog()->outputMessage(QtInfoMsg, QMessageLogContext(), "unchanged");
    err.take();

    QString title, text;
    QMessageBox::StandardButtons buttons;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
        }
        modal->close();
    });
    // The error box holds this call until the answerer closes it; only then does it return false.
    QVERIFY(!dialog()->write_log_file(target));

    QCOMPARE(title, QString("Error"));
    QCOMPARE(text, QString("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>The log "
                           "output could <b>not</b> be saved!</nobr>")
                       .arg(target));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!QFile::exists(target));
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString("unchanged"));
}

void TestLogWindow::fatal_aborts_after_stderr_line() {
    // Taken only in the child process; fatal() does not return, so the child never reaches the
    // code that would start another one.
    if (qEnvironmentVariableIsSet("FATAL_CHILD")) {
        qInstallMessageHandler(logWindowMessageHandler);
        QMessageLogger("fatal.cpp", 3, "void die()").fatal("end of the line");
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FATAL_CHILD", "1");
    child.setProcessEnvironment(env);
    // Naming the function limits the child to this one test.
    child.start(QCoreApplication::applicationFilePath(), {"fatal_aborts_after_stderr_line"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // contains() leaves room for anything else the child writes to stderr.
    QVERIFY(child.readAllStandardError().contains(
        "Fatal: end of the line (fatal.cpp:3, void die())\n"));
}

// Creates a QApplication, which the widgets need.
QTEST_MAIN(TestLogWindow)
#include "tst_log_window.moc"
