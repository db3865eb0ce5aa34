/*
 * Checks the log window from the Qt message handler down to the text browser, standard error and
 * the saved file. A message normally passes through logWindowMessageHandler to the registered
 * LogWindow, which writes to standard error and shows it in its dialog; from another thread the
 * dialog's part waits for the event loop. init() creates and registers a new LogWindow for each
 * test or row, and cleanup() deletes it. Tests that open modal dialogs must set up a ModalAnswerer
 * first, since the opening call blocks until something closes the dialog. The fatal case runs in a
 * child process.
 */
#include "log/handler_reset.h"
#include "log/log_header.h"
#include "log/log_placement.h"
#include "log/log_window.h"
#include "log/log_window_dialog.h"
#include "log/message_handler.h"
#include "support/stream_capture.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRawFont>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyle>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <functional>
#include <mutex>

namespace {

// Becomes null by itself when the window is deleted, so a test may delete it early and cleanup()
// can still run.
QPointer<LogWindow> logWindow;

// Answers each modal dialog from inside its own event loop; the test checks what it saw
// afterwards.
class ModalAnswerer : public QObject {
public:
    // Must exist before the call that opens the dialog. That call does not return until the dialog
    // closes, but its nested event loop keeps this timer firing, and within about 10 ms the answer
    // runs.
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : answer(std::move(answer)) {
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // Each dialog is answered once, even if it stays open for several ticks. As a
            // QPointer, last turns null when its dialog dies, so a later dialog at the same
            // address still counts as new.
            if (!modal || modal == last)
                return;
            // Set before the answer runs, so that a tick arriving during the answer finds the
            // dialog already dealt with.
            last = modal;
            // The explicit this-> picks the member; the constructor's parameter of the same name
            // has been moved from.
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
    // qInstallMessageHandler returns the handler it replaces, which is what the destructor puts
    // back, also when a failed check leaves the test early.
    HandlerScope() : previous(qInstallMessageHandler(logWindowMessageHandler)) {}
    ~HandlerScope() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};

// Stands in for Qt's default output behind the keeping handler.
// A std::mutex, which ThreadSanitizer sees, unlike Qt's uninstrumented one.
std::mutex passed_on_mutex;
// Written from whichever thread logs, so guarded by passed_on_mutex while a worker may be running.
QStringList passed_on;
void record_passed_on(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    const std::lock_guard<std::mutex> lock(passed_on_mutex);
    // The type appears as its number, for example 4 for QtInfoMsg and 1 for QtWarningMsg. The
    // message is filled in last, so that percent signs inside it are not taken for placeholders.
    passed_on << QString("%1 %2:%3 %4").arg(int(type)).arg(context.file).arg(context.line).arg(msg);
}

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
    void keeping_handler_copies_and_passes_on();
    void kept_log_is_bounded();
    void log_text_reads_as_typed();
    void handler_kept_until_worker_ends_data();
    void handler_kept_until_worker_ends();
    void placement_data();
    void placement();
    void placement_beside_main_window();
    void keys_close_and_buttons();
    void return_and_escape_press_no_button_data();
    void return_and_escape_press_no_button();
    void save_through_file_dialog();
    void cancel_save_writes_nothing();
    void unwritable_file_shows_error_data();
    void unwritable_file_shows_error();
    void header_names_program_image_tool_and_system();
    void fatal_aborts_after_stderr_line();

private:
    // Usable only while logWindow is alive; handler_without_log_window_drops therefore does not
    // call it after the deletion.
    LogWindowDialog* dialog() const { return logWindow->dialog; }
};

void TestLogWindow::init() {
    logWindow = new LogWindow(nullptr);
    // The handler is a plain function without an object of its own, so the window it should write
    // to has to be registered separately.
    set_message_log_window(logWindow);
}

void TestLogWindow::cleanup() {
    // Deleting null is harmless, which covers the test that has already deleted the window.
    delete logWindow.data();
}

void TestLogWindow::dialog_and_stderr_lines_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("err");

    // The four plain rows show how the two outputs differ: the location goes to standard error
    // alone, information has no prefix in the dialog, and "CRITICAL" is in capitals only there.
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
    // This row and those after it guard against the browser reading messages as HTML: tags would
    // vanish, runs of spaces would collapse and entities would be decoded. The "%1" would be lost
    // if the message served as a format string.
    QTest::newRow("info with markup")
        << int(QtInfoMsg) << "<b>bold</b> %1"
        << "<b>bold</b> %1" << QByteArray("Info: <b>bold</b> %1 (src/x.cpp:42, void f())\n");
    QTest::newRow("brackets and ampersand")
        << int(QtDebugMsg) << "revision <h1>9.9.9</h1> & <unknown> > 3"
        << "Debug: revision <h1>9.9.9</h1> & <unknown> > 3"
        << QByteArray("Debug: revision <h1>9.9.9</h1> & <unknown> > 3 (src/x.cpp:42, void f())\n");
    QTest::newRow("spaces kept") << int(QtWarningMsg) << "Download  done.   \tx"
                                 << "Warning: Download  done.   \tx"
                                 << QByteArray("Warning: Download  done.   \tx (src/x.cpp:42, void "
                                               "f())\n");
    QTest::newRow("entity text stays text")
        << int(QtInfoMsg) << "&lt;&amp;"
        << "&lt;&amp;" << QByteArray("Info: &lt;&amp; (src/x.cpp:42, void f())\n");
}

void TestLogWindow::dialog_and_stderr_lines() {
    QFETCH(int, type);
    QFETCH(QString, msg);
    const QMessageLogContext context("src/x.cpp", 42, "void f()", "default");
    StderrCapture err;
    // Goes straight to the log window without installing its handler, so Qt Test's own handler
    // stays in place. The category "default" shows up in neither output.
    logWindow->outputMessage(QtMsgType(type), context, msg);
    QTEST(err.take(), "err");
    QTEST(dialog()->textBrowser->toPlainText(), "shown");
}

void TestLogWindow::other_types_and_null_names() {
    StderrCapture err;
    // One past QtInfoMsg is not a message type of Qt, and such a message leaves no trace in either
    // output.
    dialog()->outputMessage(QtMsgType(QtInfoMsg + 1), QMessageLogContext("a", 1, "b", "c"), "x");
    dialog()->outputMessage(QtWarningMsg, QMessageLogContext(), "no location");
    QCOMPARE(err.take(), QByteArray("Warning: no location (:0, )\n"));
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString("Warning: no location"));
}

void TestLogWindow::handler_routes_to_log_window() {
    StderrCapture err;
    {
        // The inner block limits the handler to the two messages, so Qt Test's handler is back
        // before the checks. File, line and function are given by hand to keep the expected text
        // independent of this source.
        HandlerScope scope;
        QMessageLogger("main.cpp", 5, "int main()").info("first");
        QMessageLogger("main.cpp", 6, "int main()").debug("second");
    }
    QCOMPARE(err.take(), QByteArray("Info: first (main.cpp:5, int main())\n"
                                    "Debug: second (main.cpp:6, int main())\n"));
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString("first\nDebug: second"));
}

void TestLogWindow::handler_without_log_window_drops() {
    // Deletes the window while it is still registered. The handler has to notice that and drop the
    // message, without falling back to standard error.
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
            // Scribbled over right after the call: nothing may read them later.
            QByteArray file("worker.cpp");
            QByteArray function("void SM_A::run()");
            QByteArray category("default");
            QMessageLogContext const context(file.constData(), 10 + i, function.constData(),
                                             category.constData());
            // The worker calls the handler directly, so nothing has to be installed for the whole
            // process.
            logWindowMessageHandler(QtWarningMsg, context, QString("pass %1").arg(i));
            file.fill('X');
            function.fill('Y');
        }
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    // Standard error without the event loop, which may never run again; the dialog queued.
    QCOMPARE(err.take(), QByteArray("Warning: pass 0 (worker.cpp:10, void SM_A::run())\n"
                                    "Warning: pass 1 (worker.cpp:11, void SM_A::run())\n"
                                    "Warning: pass 2 (worker.cpp:12, void SM_A::run())\n"));
    // The main thread has only waited and has run no event loop, so the browser must still be
    // empty. Text here would mean that the worker had touched the widget from its own thread.
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString());

    // QTRY_COMPARE runs the event loop while it waits, which delivers the three queued messages in
    // the order they were sent.
    QTRY_COMPARE(dialog()->textBrowser->toPlainText(),
                 QString("Warning: pass 0\nWarning: pass 1\nWarning: pass 2"));
}

// Without the option: the log window gets a copy of every message, from any thread, and the
// messages go on to the handler before, unchanged; nothing of its own reaches standard error.
void TestLogWindow::keeping_handler_copies_and_passes_on() {
    passed_on.clear();
    StderrCapture err;
    // The recorder has to be installed first, because the keeping handler passes messages on to
    // whichever handler it finds in place.
    const QtMessageHandler before = qInstallMessageHandler(record_passed_on);
    install_log_keeping_handler();
    QMessageLogger("main.cpp", 5, "int main()").info("first 0x08000000");
    QMessageLogger("main.cpp", 6, "int main()").debug("second");
    std::unique_ptr<QThread> worker(QThread::create(
        [] { QMessageLogger("sm_a.cpp", 7, "void SM_A::run()").warning("from the worker"); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QTRY_COMPARE(dialog()->textBrowser->toPlainText(),
                 QString("first 0x08000000\nDebug: second\nWarning: from the worker"));
    // Brings back the handler from before the test, which takes both the keeping handler and the
    // recorder out of use.
    qInstallMessageHandler(before);
    QCOMPARE(err.take(), QByteArray());
    QStringList recorded;
    {
        // The list is copied under the lock and compared after its release. Its order is fixed,
        // since the worker was started after the two messages of the main thread.
        const std::lock_guard<std::mutex> lock(passed_on_mutex);
        recorded = passed_on;
    }
    QCOMPARE(recorded, QStringList({"4 main.cpp:5 first 0x08000000", "0 main.cpp:6 second",
                                    "1 sm_a.cpp:7 from the worker"}));
}

void TestLogWindow::kept_log_is_bounded() {
    const int extra = 3;
    for (int i = 0; i < LogWindowDialog::kept_lines + extra; ++i)
        dialog()->appendMessage(QtInfoMsg, QString("line %1").arg(i));
    const QStringList lines = dialog()->textBrowser->toPlainText().split('\n');
    QCOMPARE(lines.size(), LogWindowDialog::kept_lines);
    QCOMPARE(lines.first(), QString("line %1").arg(extra));
    QCOMPARE(lines.last(), QString("line %1").arg(LogWindowDialog::kept_lines + extra - 1));
}

namespace {

// True when the text is drawn with the glyphs of its characters, none replaced by the shaper.
bool drawn_as_typed(const QString& text, const QFont& font) {
    // A font's shaping rules may swap or join glyphs depending on their neighbours, while
    // glyphIndexesForString looks up each character by itself. Equal lists mean that no rule has
    // applied. More than one run means that the text was split, for instance over a second font,
    // and also counts as false.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.size() == 1 &&
           runs.first().glyphIndexes() == runs.first().rawFont().glyphIndexesForString(text);
}

} // namespace

// Under the house font, as start-up sets it: the log shows in a fixed-width face, unshaped.
void TestLogWindow::log_text_reads_as_typed() {
    const QFont saved = QApplication::font();
    // Restores the application's font on each way out, including QSKIP and failed checks, which
    // return from the middle of the function.
    auto restore = qScopeGuard([&saved] { QApplication::setFont(saved); });
    // QFontInfo tells which family was really found. A substitute face might not shape the text at
    // all, and the test would then prove nothing.
    const QFont house("Inter", 11);
    if (QFontInfo(house).family() != "Inter")
        QSKIP("the house font's face is not installed here");
    QApplication::setFont(house);
    const QString hex("0x08000000 0x1FFF7800");
    QVERIFY2(!drawn_as_typed(hex, house), "the house font no longer shapes 0x: fixture too weak");

    // Made after setFont, as at start-up; the dialog from init() was created under the earlier
    // font.
    LogWindowDialog fresh;
    const QFont shown = fresh.textBrowser->font();
    QVERIFY(QFontInfo(shown).fixedPitch());
    QVERIFY(drawn_as_typed(hex, shown));
}

void TestLogWindow::handler_kept_until_worker_ends_data() {
    QTest::addColumn<bool>("running");
    QTest::newRow("worker still running") << true;
    QTest::newRow("worker already ended") << false;
}

// The finish request comes while the worker may still log; its messages must reach the log
// window until it has ended, and only then does the default output come back.
void TestLogWindow::handler_kept_until_worker_ends() {
    QFETCH(bool, running);
    StderrCapture err;
    HandlerScope scope;
    QSemaphore go_on;
    std::unique_ptr<QThread> worker(QThread::create([&go_on] {
        // The semaphore starts at 0, so the worker cannot log until the test releases it. This
        // decides whether its message comes before or after the reset request.
        go_on.acquire();
        QMessageLogger("sm_a.cpp", 7, "void SM_A::run()").info("SM_A: last words");
    }));
    worker->start();
    if (!running) {
        go_on.release();
        QVERIFY(worker->wait(10000));
    }

    reset_message_handler_after(worker.get());
    if (running) {
        // Installing the same handler again changes nothing but returns the current one, which is
        // how the test reads it. As long as the worker runs, the request must not have taken
        // effect.
        QVERIFY(qInstallMessageHandler(logWindowMessageHandler) == logWindowMessageHandler);
        QMessageLogger("main.cpp", 3, "void f()").info("Trying to stop sm_A");
        go_on.release();
        QVERIFY(worker->wait(10000));
    }
    // Asks for the handler once more, this time leaving Qt's default in place; scope later
    // restores Qt Test's. No event loop has run since the request, so the reset cannot depend on
    // one.
    const QtMessageHandler now = qInstallMessageHandler(nullptr);
    QVERIFY(now != logWindowMessageHandler);

    const QByteArray out = err.take();
    QVERIFY2(out.contains("Info: SM_A: last words (sm_a.cpp:7, void SM_A::run())\n"), out);
    // The reset notice has to be the last output, after the worker's message. In the opposite
    // order, the worker's last words could miss the log window.
    QVERIFY2(out.endsWith("Msg-handler reset\n"), out);
    QTRY_COMPARE(dialog()->textBrowser->toPlainText(),
                 QString(running ? "Trying to stop sm_A\nSM_A: last words" : "SM_A: last words"));
}

// dialog is the size asked for, without its frame; frame holds the border widths on each side;
// placed is the expected rectangle, also without the frame.
void TestLogWindow::placement_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("placed");

    const QSize first(600, 400);
    // The main window as start-up places it: centred, then 50 pixels lower.
    QTest::newRow("1280x1024: over the right edge")
        << QRect(0, 0, 1280, 1024) << QRect(307, 303, 665, 517) << first << QMargins()
        << QRect(680, 303, 600, 400);
    QTest::newRow("1366x768: over the right edge")
        << QRect(0, 0, 1366, 768) << QRect(350, 175, 665, 517) << first << QMargins()
        << QRect(766, 175, 600, 400);
    // The frame counts towards the space needed: 1366 - 600 - 4 = 762, four pixels further left
    // than without it.
    QTest::newRow("1366x768 with a frame and a panel")
        << QRect(0, 0, 1366, 740) << QRect(350, 175, 665, 517) << first << QMargins(4, 30, 4, 4)
        << QRect(762, 175, 600, 400);
    // The dialog shares one pixel column with the main window, whose last column is 100 + 665 - 1
    // = 764.
    QTest::newRow("1920x1080: beside it") << QRect(0, 0, 1920, 1080) << QRect(100, 80, 665, 517)
                                          << first << QMargins() << QRect(764, 80, 600, 400);
    // On the right 1864 + 600 exceeds 1920, but the left has room. The start is 1200 - 600 + 1 =
    // 601, so here too a single column overlaps.
    QTest::newRow("no room on the right: beside the left edge")
        << QRect(0, 0, 1920, 1080) << QRect(1200, 80, 665, 517) << first << QMargins()
        << QRect(601, 80, 600, 400);
    // At y = 900 the lower edge would be at 1300, so the dialog moves up to 1080 - 400 = 680.
    QTest::newRow("main window low: moved up onto the screen")
        << QRect(0, 0, 1920, 1080) << QRect(100, 900, 665, 517) << first << QMargins()
        << QRect(764, 680, 600, 400);
    // The limits are those of the second screen, 1920 to 3200, which gives 3200 - 600 = 2600. The
    // left side would need x = 1628, which lies on the first screen.
    QTest::newRow("second screen to the right")
        << QRect(1920, 0, 1280, 1024) << QRect(2227, 303, 665, 517) << first << QMargins()
        << QRect(2600, 303, 600, 400);
    QTest::newRow("dialog larger than the screen: shrunk")
        << QRect(0, 0, 800, 600) << QRect(0, 0, 665, 517) << QSize(1000, 700) << QMargins()
        << QRect(0, 0, 800, 600);
}

void TestLogWindow::placement() {
    QFETCH(QRect, screen);
    QFETCH(QRect, main);
    QFETCH(QSize, dialog);
    QFETCH(QMargins, frame);
    QFETCH(QRect, placed);
    const QRect where = log_window_placement(main, dialog, frame, screen);
    QCOMPARE(where, placed);
    // Holds for each row whatever its expected values say: the dialog together with its frame lies
    // on the screen.
    QVERIFY(screen.contains(where.marginsAdded(frame)));
}

// On the screen this test runs on (see CMakeLists.txt for the sizes): wholly on it.
void TestLogWindow::placement_beside_main_window() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Optional, unlike the comparison below: when set, it makes sure that the run really has the
    // screen it was meant for. It is compared with the full screen, whereas placement uses the
    // area left free by panels.
    if (qEnvironmentVariableIsSet("EXPECTED_SCREEN")) {
        const QSize size = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(QString("%1x%2").arg(size.width()).arg(size.height()),
                 qEnvironmentVariable("EXPECTED_SCREEN"));
    }
    QMainWindow main;
    main.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(665, 517), screen)
                         .translated(0, 50));
    logWindow->toggle_visibility(&main);
    QVERIFY(dialog()->isVisible());
    QCOMPARE(dialog()->size(), QSize(600, 400));
    QVERIFY(screen.contains(dialog()->frameGeometry()));
    const QRect frame = dialog()->frameGeometry(), client = dialog()->geometry();
    // Frame widths depend on the window manager and can be measured only once the dialog is
    // visible. The expected place is then computed with the function that placement() checks
    // against fixed numbers.
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    QCOMPARE(client, log_window_placement(main.geometry(), QSize(600, 400), margins, screen));

    logWindow->toggle_visibility(&main);
    QVERIFY(!dialog()->isVisible());

    dialog()->resize(300, 200);
    const QRect where_it_was = dialog()->geometry();
    // Without a main window to go by, the dialog must reappear with the size and position it had
    // when hidden.
    logWindow->toggle_visibility(nullptr);
    QVERIFY(dialog()->isVisible());
    QCOMPARE(dialog()->geometry(), where_it_was);
}

void TestLogWindow::keys_close_and_buttons() {
    // Turns null if closing deletes the dialog, which the check after close() would reveal.
    QPointer<LogWindowDialog> d = dialog();
    StderrCapture err; // keeps the test output clean
    d->outputMessage(QtInfoMsg, QMessageLogContext(), "kept");
    d->show();
    // By default Escape rejects a QDialog and thereby hides it; here neither key may do so.
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Return);
    QVERIFY(d->isVisible());

    d->close();
    QVERIFY(d);
    QVERIFY(!d->isVisible());
    // Closing only hides the dialog, so its text is still there when it is shown again.
    logWindow->toggle_visibility(nullptr);
    QCOMPARE(d->textBrowser->toPlainText(), QString("kept"));

    QCOMPARE(d->clearButton->text(), QString("clear"));
    QCOMPARE(d->saveButton->text(), QString("save output"));
    QCOMPARE(d->hideButton->text(), QString("hide log"));
    QCOMPARE(d->windowTitle(), QString("Korvane Firmware Upgrade Tool — log"));
    d->hideButton->click();
    QVERIFY(!d->isVisible());
    // Clearing works on the hidden dialog too, since click() needs an enabled button, not a
    // visible one.
    d->clearButton->click();
    QCOMPARE(d->textBrowser->toPlainText(), QString());
    QVERIFY(!d->isModal());
}

void TestLogWindow::return_and_escape_press_no_button_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("button"); // 0 clear, 1 save output, 2 hide log
    // Three keys on three buttons make nine rows. Return and Enter are separate key codes in Qt,
    // so both are covered.
    for (const auto& [name, key] :
         {std::pair{"Return", Qt::Key_Return}, std::pair{"Enter", Qt::Key_Enter},
          std::pair{"Escape", Qt::Key_Escape}}) {
        QTest::addRow("%s on clear", name) << int(key) << 0;
        QTest::addRow("%s on save output", name) << int(key) << 1;
        QTest::addRow("%s on hide log", name) << int(key) << 2;
    }
}

// Key presses go to the focused button first; with the dialog's default buttons Return would
// clear the log, open the save dialog or hide the window.
void TestLogWindow::return_and_escape_press_no_button() {
    QFETCH(int, key);
    QFETCH(int, button);
    LogWindowDialog* d = dialog();
    StderrCapture err;
    d->outputMessage(QtInfoMsg, QMessageLogContext(), "kept");
    d->show();
    // A widget gets keyboard focus only in the active window. Without this wait, hasFocus() below
    // could fail depending on timing.
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d));
    // The list order must match the numbers in the data function: 0 clear, 1 save output, 2 hide
    // log.
    QPushButton* target = QList<QPushButton*>{d->clearButton, d->saveButton, d->hideButton}[button];
    target->setFocus();
    QVERIFY(target->hasFocus());
    QSignalSpy pressed(target, &QPushButton::clicked);
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(pressed.size(), 0);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(d->isVisible());
    QCOMPARE(d->textBrowser->toPlainText(), QString("kept"));
    // Qt switches autoDefault on for push buttons inside a dialog, so it has to be switched off
    // explicitly for each of them.
    for (QPushButton* b : {d->clearButton, d->saveButton, d->hideButton})
        QVERIFY(!b->autoDefault() && !b->isDefault());
}

void TestLogWindow::save_through_file_dialog() {
    QTemporaryDir dir;
    const QString target = dir.filePath("saved.txt");
    StderrCapture err;
    dialog()->outputMessage(QtInfoMsg, QMessageLogContext(), "<i>first</i>");
    dialog()->outputMessage(QtWarningMsg, QMessageLogContext(), "second");
    err.take();

    QString caption, proposed;
    QStringList filters;
    ModalAnswerer answerer([&](QWidget* modal) {
        auto* fileDialog = qobject_cast<QFileDialog*>(modal);
        // Any other dialog is closed so that save() can return; caption then stays empty and the
        // checks below fail, rather than the test hanging.
        if (!fileDialog) {
            modal->close();
            return;
        }
        caption = fileDialog->windowTitle();
        filters = fileDialog->nameFilters();
        // Read before selectFile() replaces the proposal with the test's own path.
        proposed = fileDialog->selectedFiles().value(0);
        fileDialog->selectFile(target);
        // selectFile leaves the name field alone once it has focus, which under load it may
        // already have: type the path into it as a user would.
        if (auto* name = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(target);
        static_cast<QDialog*>(fileDialog)->accept(); // public there
    });
    dialog()->set_firmware_image("Korvane C6", "1.2.3");
    // The file stores the time in whole seconds, so it may seem up to a second older than it is:
    // 12:00:00.9 is saved as 12:00:00. The second taken off here allows for that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    dialog()->save();

    QCOMPARE(caption, QString("Save Log Output"));
    QCOMPARE(proposed, QDir::homePath() + "/logfile.txt");
    QCOMPARE(filters, (QStringList{"Text Files (*.txt)", "All Files (*)"}));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    // The header, one empty line, then exactly the browser's text.
    const QString header = text.section("\n\n", 0, 0);
    QCOMPARE(text.section("\n\n", 1), QString("<i>first</i>\nWarning: second"));
    QVERIFY2(header.startsWith("Korvane Firmware Upgrade Tool "), qPrintable(header));
    QVERIFY2(header.contains("\nFirmware image: Korvane C6, revision 1.2.3\n"), qPrintable(header));
    const QDateTime saved_at =
        QDateTime::fromString(header.section("\nSaved: ", 1).section('\n', 0, 0), Qt::ISODate);
    QVERIFY2(saved_at >= before && saved_at <= QDateTime::currentDateTime(), qPrintable(header));
}

void TestLogWindow::cancel_save_writes_nothing() {
    QTemporaryDir dir;
    const QString target = dir.filePath("never.txt");
    QStringList seen;
    ModalAnswerer answerer([&](QWidget* modal) {
        seen << modal->metaObject()->className();
        // The file is chosen before the dialog is closed, so a save that ignored the cancellation
        // would have a path to write to.
        if (auto* fileDialog = qobject_cast<QFileDialog*>(modal))
            fileDialog->selectFile(target);
        modal->close();
    });
    dialog()->save();
    // Exactly one dialog was seen, so cancelling brings up no error box afterwards.
    QCOMPARE(seen, QStringList{"QFileDialog"});
    QVERIFY(!QFile::exists(target));
}

void TestLogWindow::unwritable_file_shows_error_data() {
    QTest::addColumn<QString>("target"); // a leading "tmp:" is made inside a temporary directory
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("left_behind");

    const QString closing = "<br/><br/>The log output could <b>not</b> be saved!</nobr>";
    // Opening fails here because the parent directory does not exist, and so no file appears.
    QTest::newRow("directory missing")
        << "tmp:missing/log.txt"
        << "<nobr>File '%1'<br/>cannot be opened for writing." + closing << false;
    // This Linux device can be opened, but writing to it fails with "No space left on device", so
    // the error shows up only on writing. The device exists regardless, hence true in the last
    // column.
    QTest::newRow("disk full") << "/dev/full"
                               << "<nobr>File '%1'<br/>could not be written: No space left on "
                                  "device" +
                                      closing
                               << true;
}

void TestLogWindow::unwritable_file_shows_error() {
    QFETCH(QString, target);
    QFETCH(QString, text);
    QFETCH(bool, left_behind);
    QTemporaryDir dir;
    // Replaces the four characters of "tmp:" with the temporary directory, so
    // "tmp:missing/log.txt" points to a subdirectory that was never created.
    if (target.startsWith("tmp:"))
        target = dir.filePath(target.mid(4));
    StderrCapture err;
    dialog()->outputMessage(QtInfoMsg, QMessageLogContext(), "unchanged");
    err.take();

    QString title, shown;
    QMessageBox::StandardButtons buttons;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            title = box->windowTitle();
            shown = box->text();
            buttons = box->standardButtons();
        }
        modal->close();
    });
    // The call returns after the error box has been closed, so title, shown and buttons are filled
    // in by the time they are checked.
    QVERIFY(!dialog()->write_log_file(target));

    QCOMPARE(title, QString("Error"));
    QCOMPARE(shown, text.arg(target));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(QFile::exists(target), left_behind);
    // A failed save must not cost the user the log, which stays in the browser for another
    // attempt.
    QCOMPARE(dialog()->textBrowser->toPlainText(), QString("unchanged"));
}

void TestLogWindow::header_names_program_image_tool_and_system() {
    const LogHeader now = LogHeader::of_this_program("Korvane C6", "1.2.3");
    QCOMPARE(now.tool_banner, QString("dfu-util 0.9"));
    QCOMPARE(now.qt_version, QString(qVersion()));
    QCOMPARE(now.operating_system, QSysInfo::prettyProductName());
    // The program's version changes with the build, so it is only required to be there; the exact
    // layout is checked with fixed values below.
    QVERIFY(!now.program_version.isEmpty());

    LogHeader fixed = now;
    fixed.program_version = "1.0.0";
    fixed.operating_system = "Debian GNU/Linux 12 (bookworm)";
    fixed.qt_version = "6.4.2";
    // The offset of 3600 seconds has to appear as "+01:00", which makes the saved time readable
    // without knowing the machine's time zone.
    fixed.saved_at = QDateTime(QDate(2026, 12, 18), QTime(21, 5, 0), Qt::OffsetFromUTC, 3600);
    // The text ends with an empty line, the separator at which save_through_file_dialog splits
    // header and log.
    QCOMPARE(fixed.text(), QString("Korvane Firmware Upgrade Tool 1.0.0\n"
                                   "Firmware image: Korvane C6, revision 1.2.3\n"
                                   "Bundled tool: dfu-util 0.9\n"
                                   "Qt: 6.4.2\n"
                                   "Operating system: Debian GNU/Linux 12 (bookworm)\n"
                                   "Saved: 2026-12-18T21:05:00+01:00\n"
                                   "\n"));
}

void TestLogWindow::fatal_aborts_after_stderr_line() {
    if (qEnvironmentVariableIsSet("FATAL_CHILD")) {
        // Installed without a HandlerScope, as this process never leaves the branch: fatal() does
        // not return.
        qInstallMessageHandler(logWindowMessageHandler);
        QMessageLogger("fatal.cpp", 3, "void die()").fatal("end of the line");
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FATAL_CHILD", "1");
    child.setProcessEnvironment(env);
    // Starts this same program for the one function, with the variable set, so the abort ends the
    // child and not the test run.
    child.start(QCoreApplication::applicationFilePath(), {"fatal_aborts_after_stderr_line"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The line must have been written before the abort, because nothing buffered in the child
    // would survive it.
    QVERIFY(child.readAllStandardError().contains(
        "Fatal: end of the line (fatal.cpp:3, void die())\n"));
}

QTEST_MAIN(TestLogWindow)
#include "test_log_window.moc"
