/*
 * Runs the updater's start-up and event loop inside a test process while something it depends on
 * is broken. run_program_under_fault() builds the application, installs the fault chosen by name
 * and runs the matching class of checks with Qt Test, whose waiting macros keep events flowing.
 * After that it enters the real event loop with a finish request already queued, and hands the
 * result to the clean-up. One fault skips the checks and runs until it is killed. Environment
 * variables carry the settings and the directory shared with the parent process.
 */
#include "program_under_fault.h"

#include "app/globals.h"
#include "app/startup.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "dfu/command.h"
#include "dfu/dfu_util.h"
#include "files/work_files.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "simulator/simulator.h"
#include "support/fake_tool.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr int wait_ms = 30000;

QString fault_file(const QString& name) {
    return qEnvironmentVariable("FAULTS_DIR") + "/" + name;
}

bool in_state(QState* state) {
    return sm_B->configuration().contains(state);
}

} // namespace

// The listing never ends: the worker is inside that run when the finish request comes.
class HangingListing : public QObject {
    Q_OBJECT

public:
    // Before the event loop runs, so before the worker thread reads the table.
    static void install() {
        // A run joins Command::path and the program name, so the path is emptied to let the full
        // path of the script stand alone.
        DFU::Command::path.clear();
        DFU::commands[DFU::CmdID::list].program = fault_file("hanging-list");
    }

private slots:
    void worker_waits_for_the_listing() {
        // The script writes this file before it sleeps, so once it exists the worker has started
        // the listing and is held by it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fault_file("tool.pid")), wait_ms);
        QVERIFY(sm_A->isRunning());
    }
};

// The work directory, and the tool in it, go away while the upgrade is offered.
class WorkDirRemoved : public QObject {
    Q_OBJECT

public:
    // The tool in the work directory answers as the simulated unit does.
    static void install() {
        const QString tool = DFU::dfu_util::full_path();
        QFile::remove(tool);
        // The arguments are padded with a space at both ends, so a lone "-l" becomes " -l " and
        // matches. The first match wins: a call with both "-a 2" and "-U" is taken as upload_OTP,
        // so that pattern has to stay above the plain upload.
        if (!write_fake_tool(tool,
                             "case \" $* \" in\n"
                             "*\" -l \"*) c=list ;;\n"
                             "*\" -D \"*) c=download_FW ;;\n"
                             "*\" -a 2 \"*) c=upload_OTP ;;\n"
                             "*\" -U \"*) c=upload_FW ;;\n"
                             "*) c=version ;;\n"
                             "esac\n"
                             "exec " +
                                 sh_quoted(simulator::dfu_util_path("dfu-util_simulator.sh")) +
                                 " --dfu-util-command \"$c\" --fast-progress \"$@\"\n")) {
            qFatal("cannot write %s", qPrintable(tool));
        }
    }

private slots:
    void upgrade_is_offered() {
        QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B2), wait_ms);
        QVERIFY(mainWindow->installButton->isEnabled());
    }
    void unit_is_lost_and_the_worker_polls_on() {
        QVERIFY(QDir(Files::external_dir.path()).removeRecursively());
        // The parent test looks for this line in the log and expects the failed runs after it.
        qInfo("Work directory removed");
        QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B1), wait_ms);
        QVERIFY(!mainWindow->installButton->isEnabled());
        QCOMPARE(mainWindow->statusLabel->text(), settings.gui.text("status_noDev"));

        int scans = 0;
        // The context object belongs to this thread, so a signal from the worker thread is
        // delivered here and scans needs no lock. It is destroyed before scans, which ends the
        // connection.
        QObject counter;
        connect(sm_A.get(), &SM_A::sig_scanning, &counter, [&scans] { ++scans; });
        QTRY_VERIFY_WITH_TIMEOUT(scans >= 3, wait_ms);
        QVERIFY(sm_A->isRunning());
        QVERIFY(in_state(sm_B->B1));
    }
};

// The work directory could be made in no place, or only in one after the first.
class WorkDirPlace : public QObject {
    Q_OBJECT

private slots:
    void no_tool_without_a_usable_directory() {
        // The two functions share one scenario and FAULTS_EXPECT picks between them. When it is
        // unset both skip, and the run just starts up and shuts down.
        const QString expect = qEnvironmentVariable("FAULTS_EXPECT");
        if (expect != "unusable" && expect != "unpacked") {
            QSKIP("a usable place was expected");
        }
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow->statusLabel->text().contains("cannot work"), wait_ms);
        const QString reason = expect == "unusable" ? "no work directory could be made"
                                                    : "its files could not be unpacked into";
        QVERIFY2(mainWindow->statusLabel->text().contains(reason),
                 qPrintable(mainWindow->statusLabel->text()));
        QVERIFY(DFU::Command::path.isEmpty());
        QVERIFY(!sm_A->isRunning());
        // Neither running nor finished: the worker was never started.
        QVERIFY(!sm_A->isFinished());
        QVERIFY(!mainWindow->installButton->isEnabled());
    }
    void next_place_that_runs_programs() {
        if (qEnvironmentVariable("FAULTS_EXPECT") != "runtime") {
            QSKIP("no usable place was expected");
        }
        QVERIFY(Files::external_dir.isValid());
        QVERIFY2(Files::external_dir.path().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                                       "/upgrade_"),
                 qPrintable(Files::external_dir.path()));
        QCOMPARE(DFU::Command::path, Files::external_dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(sm_A->isRunning(), wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B1), wait_ms);
        QCOMPARE(mainWindow->statusLabel->text(), settings.gui.text("status_noDev"));
    }
};

int run_program_under_fault(const QByteArray& fault) {
    int argc = 1;
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // declared before it.
    char name[] = "korvane-upgrade";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    GUI_init();

    std::unique_ptr<QObject> checks;
    if (fault == "hanging_listing") {
        HangingListing::install();
        checks = std::make_unique<HangingListing>();
    } else if (fault == "work_dir_place") {
        checks = std::make_unique<WorkDirPlace>();
    } else if (fault == "killed_while_running") {
        // Runs until the test, once it sees this file, ends it with SIGKILL.
        QFile running(fault_file("running"));
        if (!running.open(QIODevice::WriteOnly)) {
            return 2;
        }
        running.close();
        return app.exec();
    } else if (fault == "work_dir_removed") {
        WorkDirRemoved::install();
        checks = std::make_unique<WorkDirRemoved>();
    } else {
        return 2;
    }
    const int failures = QTest::qExec(checks.get());

    // From inside the event loop that it is to end: the user's finish request, or the
    // window closed.
    QTimer::singleShot(0, mainWindow, [] {
        if (qEnvironmentVariable("FAULTS_FINISH") == "close") {
            mainWindow->close();
            return;
        }
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(mainWindow, &escape);
    });
    const int code = GUI_cleanup(app.exec());
    // A failed check takes precedence over the program's own exit code.
    return failures == 0 ? code : 1;
}

#include "program_under_fault.moc"
