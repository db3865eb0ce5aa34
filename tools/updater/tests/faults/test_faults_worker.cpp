// Faults of the tool under the device worker: runs ended by SIGKILL from outside, and a
// read-back target on a full disk.
#include "control/sm_a.h"
#include "dfu/command.h"
#include "dfu/scan.h"
#include "support/log_capture.h"
#include "support/signal_recorder.h"
#include "support/tool_double.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <memory>

namespace {

// An upper limit and not a delay: the QTRY macros poll and go on as soon as the condition holds.
constexpr int wait_ms = 30000;
const QString serial = "336B36753035";

// Ties a worker thread to the tool double and records its signals by name. The lambdas keep a
// pointer to this object, so it must stay where it was built.
struct Worker {
    explicit Worker(ToolDouble& fake)
        : sm(fake.desired_image_path() + ".dfu", fake.desired_image_path(), fake.readback_path()),
          fake(fake) {
        // Set before start(), while no second thread can read them. Short pauses also keep the
        // waits for repeated scans brief.
        sm.delay_no_device_ms = 5;
        sm.delay_connected_ms = 5;
        log.watch_all(&sm);
        // With the log as context object, a signal sent from the worker's thread is queued to the
        // thread that owns the log. The names appear only once that thread handles events, which
        // the QTRY macros do while waiting.
        QObject::connect(&sm, &SM_A::sig_DeviceError, &log, [this] { log.names << "DeviceError"; });
        QObject::connect(&sm, &SM_A::sig_FwDownloadFailed, &log,
                         [this] { log.names << "FwDownloadFailed"; });
    }
    // A failed check must not leave the thread waiting for a run nobody kills.
    ~Worker() {
        // The order matters: wait() has no limit here, so a run that still hangs is ended before
        // the thread is told to stop and joined. A QThread destroyed while running would abort the
        // program. After a test that stopped the thread itself, these calls find it finished.
        fake.kill_waiting_run();
        sm.do_stop();
        sm.wait();
    }

    SM_A sm;
    // Not owned; the test class keeps the double alive for longer than any worker.
    ToolDouble& fake;
    SignalRecorder log;
};

// How the runner logs the end of the command's last run.
QString exit_line(const ToolDouble& fake, int status, DFU::CmdID command) {
    return "Exit with " + QString::number(status) + " from \"" + fake.program() + "\" " +
           rendered_list(fake.last_arguments(command));
}

} // namespace

class TestFaultsWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void killed_run_data();
    void killed_run();
    void readback_target_on_a_full_disk();

private:
    // One double serves all tests and init() resets it; a Worker holds a reference to it, so it
    // must not be replaced while one exists.
    std::unique_ptr<ToolDouble> fake;
};

void TestFaultsWorker::initTestCase() {
    fake = std::make_unique<ToolDouble>();
    // At this point init() has not yet given the double a unit.
    QCOMPARE(DFU::make_scan().status, 1);
}

void TestFaultsWorker::init() {
    fake->reset();
    fake->set_units({serial});
    // Removes a link left by the full-disk test, not the device it points to. A missing file is
    // the usual case, so the result is not checked.
    QFile::remove(fake->readback_path());
}

// before_read arms the kill before the thread starts, for a run that belongs to the first reading
// of the unit. outcomes counts the named signal over the whole test: "DevConn" 2 is the one seen
// before the kill plus one after it.
void TestFaultsWorker::killed_run_data() {
    QTest::addColumn<DFU::CmdID>("run");
    QTest::addColumn<bool>("before_read");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("outcomes");
    QTest::addColumn<int>("failed_downloads");

    // A killed listing ends the pass: the unit is read again on the next one.
    QTest::newRow("listing") << DFU::CmdID::list << false << int(SM_A::no_command) << "DevConn" << 2
                             << 0;
    QTest::newRow("OTP read") << DFU::CmdID::upload_OTP << true << int(SM_A::no_command)
                              << "DeviceError" << 1 << 0;
    QTest::newRow("read-back") << DFU::CmdID::upload_FW << false << int(SM_A::upload_and_verify)
                               << "FwUploadedDiffers" << 1 << 0;
    // The window learns that the write failed.
    QTest::newRow("download") << DFU::CmdID::download_FW << false << int(SM_A::download)
                              << "DevConn" << 2 << 1;
}

void TestFaultsWorker::killed_run() {
    QFETCH(DFU::CmdID, run);
    QFETCH(bool, before_read);
    QFETCH(int, command);
    QFETCH(QString, outcome);
    QFETCH(int, outcomes);
    QFETCH(int, failed_downloads);

    // Declared before the worker, so it is destroyed after it and catches log lines up to the
    // thread's end.
    LogCapture messages;
    Worker worker(*fake);
    if (before_read) {
        fake->arm_kill(run);
    }
    worker.sm.start();
    if (!before_read) {
        // Waiting for the first reading to finish makes the kill hit a later run. It is armed
        // before the command is set, or the command's run could be over by then.
        QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
        fake->arm_kill(run);
        worker.sm.set_command(SM_A::Command(command));
    }

    QTRY_VERIFY_WITH_TIMEOUT(fake->run_is_waiting(), wait_ms);
    QVERIFY(worker.sm.isRunning());
    QVERIFY(fake->kill_waiting_run());
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count(outcome) == outcomes, wait_ms);

    // Counted only after the outcome. If 4 listings have run, the test waits for the 7th, which
    // shows that the loop goes on and leaves time for a surplus exit line or signal to turn up
    // before the exact counts below.
    const int scans = fake->runs(DFU::CmdID::list);
    QTRY_VERIFY_WITH_TIMEOUT(fake->runs(DFU::CmdID::list) >= scans + 3, wait_ms);
    QVERIFY(worker.sm.isRunning());
    QCOMPARE(messages.starting_with({exit_line(*fake, -1, run)}).size(), 1);
    QCOMPARE(worker.log.count("FwDownloadFailed"), failed_downloads);

    // The limited wait turns a thread that does not stop into a failure, where the destructor
    // would hang.
    worker.sm.do_stop();
    QVERIFY(worker.sm.wait(wait_ms));
}

void TestFaultsWorker::readback_target_on_a_full_disk() {
    // The stale-file delete leaves a link to a device alone, so the tool's write fails.
    QVERIFY(QFile::link("/dev/full", fake->readback_path()));

    LogCapture messages;
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    worker.sm.set_command(SM_A::upload_and_verify);
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("FwUploadedDiffers") == 1, wait_ms);
    // "scanning" was logged before the verdict too, so only the names after it can show that the
    // worker went back to scanning.
    const qsizetype verdict = worker.log.names.indexOf("FwUploadedDiffers");
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.after(verdict).count("scanning") >= 2, wait_ms);
    worker.sm.do_stop();
    QVERIFY(worker.sm.wait(wait_ms));
    // Delivers signals still queued when the thread ended. No new ones can follow after wait(), so
    // the counts below, the zero among them, are final.
    QCoreApplication::sendPostedEvents();

    QCOMPARE(worker.log.count("FwUploadedMatches"), 0);
    QCOMPARE(worker.log.count("DevConn"), 1);
    // The short prefix gathers both possible verdicts, so a contradicting or repeated line would
    // break the equality.
    QCOMPARE(messages.starting_with({"Uploaded FW"}), QStringList{"Uploaded FW does not match"});
    QCOMPARE(messages.starting_with({exit_line(*fake, 1, DFU::CmdID::upload_FW)}).size(), 1);
    QCOMPARE(QFileInfo(fake->readback_path()).symLinkTarget(), QString("/dev/full"));
}

QTEST_GUILESS_MAIN(TestFaultsWorker)
#include "test_faults_worker.moc"
