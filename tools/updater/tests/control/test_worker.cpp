/*
 * Runs the SM_A thread against a fake tool and checks the order of its signals, how often it calls
 * the tool, and which commands it takes or drops. Each test sets up the fake, starts a Worker,
 * waits for a signal or for a held tool run, and compares the recorded names after the thread has
 * ended. The worker lists units in a loop, reads a single new one into a record, and then polls
 * until a command, another unit or a stop comes. Signals cross from the thread to the test through
 * the event loop, so a log is complete only after Worker::stop(). The later tests add the lock
 * that keeps two programs off the same unit.
 */
#include "control/sm_a.h"
#include "dfu/scan.h"
#include "files/support_misc.h"
#include "files/unit_lock.h"
#include "support/log_capture.h"
#include "support/signal_recorder.h"
#include "support/tool_double.h"
#include "support/unit_records.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int wait_ms = 30000;

// Unit A is the first one attached in the tests; B takes its place where another unit is needed.
const QString serial_A = "336B36753035";
const QString serial_B = "206F32A25333";

// The signals of one pass that finds no unit to read, in the order they are emitted.
const QStringList new_pass = {"A0", "A1", "NoDevConn", "A2", "scanning"};
// Starts with A4 because the tests compare what follows a DevConn. It's the same loop that runs
// A2, scanning, A4 after a verification.
const QStringList polling_cycle = {"A4", "A2", "scanning"};
// NoDevConn comes right before DevConn, also when no unit was known before. It takes a listening
// state machine back to the state from which it judges a new unit.
const QStringList unit_read = {"A2", "scanning", "readingInfo", "NoDevConn", "DevConn"};

// A worker on the fake tool, with short pauses and every signal recorded.
struct Worker {
    // The connections and pauses are set before the thread starts, so no signal is missed and no
    // setting changes under a running loop.
    explicit Worker(const ToolDouble& fake)
        : sm(fake.desired_image_path() + ".dfu", fake.desired_image_path(), fake.readback_path()) {
        sm.delay_no_device_ms = 5;
        sm.delay_connected_ms = 5;
        log.watch_all(&sm);
        // These two signals are connected by hand because their arguments are kept as well. With
        // log as context the lambdas run in the test's thread, so the lists need no lock.
        QObject::connect(&sm, &SM_A::sig_DeviceError, &log, [this](const QString& output) {
            log.names << "DeviceError";
            errors << output;
        });
        QObject::connect(&sm, &SM_A::sig_UnitLocked, &log, [this](qint64 pid, const QString&) {
            log.names << "UnitLocked";
            locked_by << pid;
        });
    }

    ~Worker() {
        // Also runs when a failed check returns early from a test. The thread has to be over
        // before the members it uses are destroyed; after stop() the wait returns at once.
        sm.do_stop();
        sm.wait();
    }

    // Stops the thread and delivers every signal it emitted.
    bool stop() {
        sm.do_stop();
        // Only when the thread has ended can no further signal be queued, so the events are
        // delivered after this wait and not before.
        const bool ended = sm.wait(wait_ms);
        QCoreApplication::sendPostedEvents();
        return ended;
    }

    // The recorder and the lists are destroyed before sm, which is fine only because the
    // destructor's body has already ended the thread.
    SM_A sm;
    SignalRecorder log;
    QStringList errors;
    QList<qint64> locked_by;
};

// Another program's hold on a unit; one in this process excludes the worker just as well.
bool unit_is_locked(const QString& serial) {
    // Asks by trying to take the lock. If it was free, the probe itself holds it until the end of
    // this statement, which a running worker can notice.
    return Files::take_unit_lock(serial).state() == Files::FileLock::State::busy;
}

} // namespace

class TestWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void unstarted_worker();
    void scan_without_one_unit_ends_the_pass_data();
    void scan_without_one_unit_ends_the_pass();
    void plugged_unit_is_read_once();
    void replaced_unit_is_read_into_a_fresh_record();
    void failed_read_is_repeated_while_the_unit_stays();
    void stop_while_waiting_ends_run();
    void download_then_unit_is_read_again_data();
    void download_then_unit_is_read_again();
    void verification_keeps_the_unit_data();
    void verification_keeps_the_unit();
    void command_belongs_to_its_unit_data();
    void command_belongs_to_its_unit();
    void stop_before_the_write_data();
    void stop_before_the_write();
    void stop_ends_a_scan_or_read_data();
    void stop_ends_a_scan_or_read();
    void stop_lets_the_download_finish();
    void command_wakes_the_worker();
    void hooks_log_polling_once();
    void unit_held_by_another_program_is_read_when_let_go();
    void unit_written_by_another_program_is_read_again_data();
    void unit_written_by_another_program_is_read_again();
    void own_write_holds_the_unit_through_its_check();

private:
    std::unique_ptr<ToolDouble> fake;
};

void TestWorker::initTestCase() {
    fake = std::make_unique<ToolDouble>();
    // As at start-up, the tool runs once on the main thread before any worker starts.
    QCOMPARE(DFU::make_scan().status, 1);
}

void TestWorker::init() {
    // Runs before each test and each data row, so exit codes, held runs and units set by one row
    // don't reach the next.
    fake->reset();
}

// Covers what holds without a running thread: the default pauses, the single place for a command,
// and the stop flag.
void TestWorker::unstarted_worker() {
    // ignoreMessage() also demands the message: the test fails if either text does not come.
    QTest::ignoreMessage(QtDebugMsg, "SM_A created");
    QTest::ignoreMessage(QtDebugMsg, "SM_A: Waiting in dtor");
    // On the heap, so that the destructor and its message run inside the test and not after it.
    auto worker = std::make_unique<SM_A>("a.dfu", "a.bin", "b.bin");
    QCOMPARE(worker->delay_no_device_ms, 200);
    QCOMPARE(worker->delay_connected_ms, 200);
    QCOMPARE(worker->get_command(), SM_A::no_command);
    QVERIFY(!worker->is_stopping());
    QVERIFY(!worker->device_info_copy().valid);

    worker->set_command(SM_A::download);
    // There is no queue: a later command replaces one that was not taken yet.
    worker->set_command(SM_A::upload_and_verify);
    QCOMPARE(worker->get_command(), SM_A::upload_and_verify);
    worker->do_stop();
    QVERIFY(worker->is_stopping());

    // Never started: the destructor does not wait.
    worker.reset();
}

// Only a listing that shows exactly one complete unit may lead to a read. Each row misses this in
// another way.
void TestWorker::scan_without_one_unit_ends_the_pass_data() {
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<int>("exit_code");

    QTest::newRow("no unit") << QStringList{} << 0;
    QTest::newRow("two units") << unit_records::listing_lines(serial_A) +
                                      unit_records::listing_lines(serial_B)
                               << 0;
    // The first three of a unit's lines: an incomplete listing is treated like no unit at all.
    QTest::newRow("three interface lines") << unit_records::listing_lines(serial_A).mid(0, 3) << 0;
    // The listing itself is complete here, so this row shows that a failing exit code is enough to
    // reject it.
    QTest::newRow("tool fails") << unit_records::listing_lines(serial_A) << 74;
}

void TestWorker::scan_without_one_unit_ends_the_pass() {
    QFETCH(QStringList, listing);
    QFETCH(int, exit_code);
    fake->set_listing_lines(listing);
    fake->exits_with(DFU::CmdID::list, exit_code);

    Worker worker(*fake);
    worker.sm.start();
    // Four ends of a pass show that the worker goes on looking instead of giving up after the
    // first.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("NoDevConn") >= 4, wait_ms);
    QVERIFY(worker.stop());

    // Every pass ends after its scan; the stop is seen at the start of a pass.
    QStringList expected = repeated(new_pass, worker.log.names.size() - 2);
    // The last two names belong to the pass that saw the stop. With 22 names in the log, the first
    // 20 have to be four full passes of five.
    expected << "A0"
             << "A1";
    QCOMPARE(worker.log.names, expected);
    // Without a single unit there is nothing to address, so no read may be tried.
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 0);
}

namespace {

// Starts the worker without a unit, plugs unit A after the given number of empty scans and
// lets the worker poll it three times; the index of "DevConn" in the log, or -1.
qsizetype plug_and_poll(Worker& worker, ToolDouble& fake, int empty_scans) {
    worker.sm.start();
    // The wait processes events, which is what lets the thread's queued signals reach the log.
    if (!QTest::qWaitFor([&] { return worker.log.count("NoDevConn") >= empty_scans; }, wait_ms))
        return -1;
    // Plugged in only after the empty scans, so the worker has to find the unit while it is
    // already running.
    fake.set_units({serial_A});
    if (!QTest::qWaitFor([&] { return worker.log.count("DevConn") == 1; }, wait_ms))
        return -1;
    const qsizetype connected = worker.log.names.indexOf("DevConn");
    // Three more listings give the callers a tail long enough to show a repeating cycle.
    if (!QTest::qWaitFor([&] { return worker.log.after(connected).count("scanning") >= 3; },
                         wait_ms))
        return -1;
    return connected;
}

} // namespace

// A unit that stays attached is read once, and later polls only list it.
void TestWorker::plugged_unit_is_read_once() {
    Worker worker(*fake);
    const qsizetype connected = plug_and_poll(worker, *fake, 2);
    QVERIFY(connected >= 0);
    QVERIFY(worker.stop());

    // The eight names that end with DevConn: three from the start of the pass and five of the
    // read.
    QCOMPARE(worker.log.names.mid(connected - 7, 8),
             (QStringList{"A0", "A1", "NoDevConn"} + unit_read));
    const QStringList tail = worker.log.after(connected);
    // The stop can fall anywhere, so the cycle is cut to the length of the tail instead of being
    // compared in whole rounds.
    QCOMPARE(tail, repeated(polling_cycle, tail.size()));
    QCOMPARE(worker.log.count("readingInfo"), 1);
    // Counts the tool's runs as well, since a repeated read might show no extra signal.
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 1);
    QCOMPARE(fake->runs(DFU::CmdID::upload_FW_info), 1);

    // Taken after the thread has ended, so the record can no longer change between the checks.
    const DFU::DeviceInfo info = worker.sm.device_info_copy();
    QVERIFY(info.valid);
    QCOMPARE(info.device_type, Device::Type::TWEL);
    QCOMPARE(info.FW_revision, QString("2.0.0"));
}

void TestWorker::replaced_unit_is_read_into_a_fresh_record() {
    fake->set_units({serial_A});
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    const qsizetype first = worker.log.names.indexOf("DevConn");
    // Lets the worker settle into polling unit A, so B is found by a poll and not by the start of
    // a pass.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.after(first).count("scanning") >= 2, wait_ms);

    // Another product, whose flash still names the first one: its revision stays empty.
    fake->set_otp(unit_records::unit_otp_area(4));
    // Set after the OTP area, so the worker can't list unit B and still read the product of unit
    // A.
    fake->set_units({serial_B});
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 2, wait_ms);
    QVERIFY(worker.stop());

    const qsizetype second = worker.log.names.lastIndexOf("DevConn");
    // The change is noticed within the polling loop: the worker goes straight to reading and does
    // not begin a new pass.
    QVERIFY(!worker.log.names.mid(first, second - first).contains("A0"));
    QCOMPARE(worker.log.names.mid(second - 4, 5), unit_read);
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 2);

    const DFU::DeviceInfo info = worker.sm.device_info_copy();
    QVERIFY(info.valid);
    QCOMPARE(info.device_type, Device::Type::DORN);
    // The old flash image names product 36 while the OTP area now says 4. The information does not
    // belong to the unit, so nothing of it may enter the new record.
    QCOMPARE(info.FW_revision, QString());
    QVERIFY(!info.FW_info.valid);
}

// Goes through a read that fails, is tried again, succeeds, and fails once more on a unit that
// then leaves.
void TestWorker::failed_read_is_repeated_while_the_unit_stays() {
    const QByteArray tool_output = "Opening DFU capable USB device...\n";
    const QByteArray error_output = "Cannot claim interface\n";
    // Text goes to both output streams, and the error signal has to carry both, standard output
    // first.
    fake->prints(DFU::CmdID::upload_OTP, tool_output, error_output);
    fake->exits_with(DFU::CmdID::upload_OTP, 74);
    fake->set_units({serial_A});
    LogCapture messages;
    Worker worker(*fake);
    // Shortens the interval between two attempts so that the second failure comes soon.
    worker.sm.reread_interval_ms = 100;
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DeviceError") == 1, wait_ms);
    const qsizetype error = worker.log.names.indexOf("DeviceError");
    QCOMPARE(worker.errors.first(), QString::fromUtf8(tool_output + error_output));
    // The failed read takes the usual course as far as NoDevConn; DeviceError then stands where
    // DevConn would have been.
    QCOMPARE(worker.log.names.mid(error - 7, 8),
             (QStringList{"A0", "A1", "NoDevConn", "A2", "scanning", "readingInfo", "NoDevConn",
                          "DeviceError"}));

    // Read again while it stays listed; the state machine saw no unit, so no NoDevConn.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DeviceError") == 2, wait_ms);
    QCOMPARE(worker.log.after(error).filter("NoDevConn"), QStringList{});
    QVERIFY(worker.log.after(error).contains("readingInfo"));
    QVERIFY(!messages.starting_with({"SM_A: Reading the unit again"}).isEmpty());
    // A failed read must not leave a record that looks usable.
    QVERIFY(!worker.sm.device_info_copy().valid);

    // The other program lets go: the next read succeeds and ends the failure.
    fake->answers_normally(DFU::CmdID::upload_OTP);
    // The unit stayed listed throughout, so it's the repeated attempt, not a new plug-in, that
    // finds it readable.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    QVERIFY(worker.sm.device_info_copy().valid);

    // A unit that leaves while its read fails starts a new pass.
    fake->exits_with(DFU::CmdID::upload_OTP, 74);
    fake->set_units({serial_B});
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DeviceError") >= 3, wait_ms);
    const qsizetype third = worker.log.names.lastIndexOf("DeviceError");
    // An empty listing is what ends the waiting here; the A0 below marks the new pass.
    fake->set_units({});
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.after(third).contains("A0"), wait_ms);
}

// A stop has to be noticed while the worker waits on a unit it could not read, not only at the
// start of a pass.
void TestWorker::stop_while_waiting_ends_run() {
    fake->prints(DFU::CmdID::upload_OTP, "no answer");
    fake->exits_with(DFU::CmdID::upload_OTP, 1);
    fake->set_units({serial_A});
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DeviceError") == 1, wait_ms);
    const int scans = fake->runs(DFU::CmdID::list);
    // Two more listings show that the worker is inside that waiting loop when the stop comes.
    QTRY_VERIFY_WITH_TIMEOUT(fake->runs(DFU::CmdID::list) >= scans + 2, wait_ms);

    QVERIFY(worker.stop());
    // The signal scanning appears once although several listings ran, and no A0 follows: run()
    // ends from the waiting loop without beginning another pass.
    QCOMPARE(worker.log.after(worker.log.names.indexOf("DeviceError")),
             (QStringList{"A7", "scanning"}));
}

// The tool's exit code alone does not decide. Exit code 74 counts as written when the output shows
// the full bar and the success line, and as failed when the bar stops at 28%.
void TestWorker::download_then_unit_is_read_again_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("failed_write");

    const QByteArray full = "Download\t[=========================] 100%\n";
    QTest::newRow("written") << full << 0 << false;
    // dfu-util 0.9 when the boot loader drops the leave request after the last block.
    QTest::newRow("leave request dropped")
        << full + "File downloaded successfully\nError during download get_status\n"
        << 74 << false;
    QTest::newRow("cut short") << QByteArray("Download\t[=======      ] 28%\n") << 74 << true;
}

void TestWorker::download_then_unit_is_read_again() {
    QFETCH(QByteArray, output);
    QFETCH(int, exit_code);
    QFETCH(bool, failed_write);
    // With exit code 0 the fake's own answer is used; the comparison of progress below shows that
    // its output equals the full bar.
    if (exit_code != 0) {
        fake->prints(DFU::CmdID::download_FW, output);
        fake->exits_with(DFU::CmdID::download_FW, exit_code);
    }
    fake->set_units({serial_A});
    Worker worker(*fake);
    // The output arrives in pieces of no fixed size, so it's joined and compared only at the end.
    QByteArray progress;
    QObject::connect(&worker.sm, &SM_A::sig_FwDownloadOutput, &worker.log,
                     [&progress](const QByteArray& chunk) { progress += chunk; });
    QSignalSpy failed(&worker.sm, &SM_A::sig_FwDownloadFailed);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);

    worker.sm.set_command(SM_A::download);
    // The second DevConn means that the unit was read again after the write.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 2, wait_ms);
    QVERIFY(worker.stop());
    QCOMPARE(progress, output);
    QCOMPARE(failed.size(), failed_write ? 1 : 0);

    const qsizetype start = worker.log.names.indexOf("A5");
    // Twelve names: four around the write, five of a new pass and three of the read. A failed
    // write takes the same course, as only the extra failure signal tells it apart.
    QCOMPARE(worker.log.names.mid(start - 1, 12),
             QStringList({"A4", "A5", "FwDownloading", "FwDownloaded"}) + new_pass +
                 QStringList({"readingInfo", "NoDevConn", "DevConn"}));
    QCOMPARE(worker.sm.get_command(), SM_A::no_command);
    QCOMPARE(fake->runs(DFU::CmdID::download_FW), 1);
    // Addressed to the unit read; its record was read again right before the write.
    const QStringList arguments = fake->last_arguments(DFU::CmdID::download_FW);
    // In dfu-util -S selects a unit by its serial, so a second one plugged in meanwhile can't
    // receive the image.
    QCOMPARE(arguments.sliced(arguments.size() - 3),
             (QStringList{fake->desired_image_path(), "-S", serial_A}));
    // One read when the unit was found, one right before the write and one after it.
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 3);
    // The new revision can only come from the last read, so the record was really replaced. This
    // holds in the failing rows too, where the fake writes the image all the same.
    QCOMPARE(worker.sm.device_info_copy().FW_revision, QString("2.1.0"));
}

// Matching needs a read-back that succeeded and is equal to the last byte.
void TestWorker::verification_keeps_the_unit_data() {
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<int>("upload_exit_code");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message");

    const QByteArray desired = unit_records::firmware_image(36, "2.1.0");
    QByteArray last_byte_differs = desired;
    last_byte_differs[last_byte_differs.size() - 1] = '\x00';

    QTest::newRow("flash holds the image") << desired << 0 << "FwUploadedMatches"
                                           << "Uploaded FW matches";
    QTest::newRow("last byte differs") << last_byte_differs << 0 << "FwUploadedDiffers"
                                       << "Uploaded FW does not match";
    // The flash is right but the tool fails, so nothing was proven; this has to count as a
    // difference and not as a match.
    QTest::newRow("read-back fails") << desired << 1 << "FwUploadedDiffers"
                                     << "Uploaded FW does not match";
}

void TestWorker::verification_keeps_the_unit() {
    QFETCH(QByteArray, flash);
    QFETCH(int, upload_exit_code);
    QFETCH(QString, result);
    QFETCH(QString, message);
    fake->set_flash(flash);
    fake->exits_with(DFU::CmdID::upload_FW, upload_exit_code);
    fake->set_units({serial_A});

    LogCapture messages;
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    worker.sm.set_command(SM_A::upload_and_verify);
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count(result) == 1, wait_ms);
    const qsizetype verdict = worker.log.names.indexOf(result);
    // Two further scans make the tail long enough to show that plain polling goes on.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.after(verdict).count("scanning") >= 2, wait_ms);
    QVERIFY(worker.stop());

    // From the poll in which the command was taken to the verdict: four names without a read in
    // between.
    QCOMPARE(worker.log.names.mid(verdict - 3, 4),
             (QStringList{"A4", "A6", "FwUploading", result}));
    const QStringList tail = worker.log.after(verdict);
    // The cycle goes on at A2, not at A0: reading the firmware back changes nothing on the unit,
    // so its record is kept.
    QCOMPARE(tail, repeated({"A2", "scanning", "A4"}, tail.size()));
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 1);
    QCOMPARE(fake->runs(DFU::CmdID::upload_FW), 1);
    QCOMPARE(worker.sm.get_command(), SM_A::no_command);
    QCOMPARE(messages.starting_with({"Uploaded FW"}), QStringList{message});
}

// A command carries the unit it was meant for. In each row that unit is no longer the one
// attached, or may not be written, so the command has to be dropped with a message that contains
// the reason.
void TestWorker::command_belongs_to_its_unit_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");

    // The command is given for unit A as it was read; what happens before the worker takes it:
    QTest::newRow("given before any unit") << "none"
                                           << "listed anew";
    QTest::newRow("replaced by another unit") << "replaced"
                                              << "another unit";
    QTest::newRow("gone for one listing, then back") << "gone once"
                                                     << "listed anew";
    QTest::newRow("gone for one listing, another unit comes") << "gone, other"
                                                              << "listed anew";
    QTest::newRow("blank OTP area") << "blank OTP"
                                    << "refuses the upgrade";
    // Swapped for a unit of the same serial: the record read right before the write differs.
    QTest::newRow("record changed") << "record changed"
                                    << "product record changed";
}

void TestWorker::command_belongs_to_its_unit() {
    QFETCH(QString, change);
    QFETCH(QString, reason);
    if (change == "blank OTP") {
        // There the command would be carried out, so the row has nothing to check.
        if (have_service_build()) {
            QSKIP("a service build writes to a unit with a blank OTP area");
        }
        fake->set_otp(unit_records::blank_otp_area());
    }

    LogCapture messages;
    Worker worker(*fake);
    if (change == "none") {
        // No unit has been read at this point, so the copy names none. The command waits until a
        // unit is listed, and is then dropped rather than applied to it.
        worker.sm.set_command(SM_A::download, worker.sm.unit_copy());
    }
    fake->set_units({serial_A});
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    // The unit as it was when the user would have decided. The rows pass this copy even after the
    // attached unit has changed.
    const SM_A::Unit judged = worker.sm.unit_copy();
    QCOMPARE(judged.serial, serial_A);

    if (change == "replaced") {
        fake->set_units({serial_B});
        QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 2, wait_ms);
        // The worker now knows unit B while the command still names A, which is what makes it
        // refuse.
        worker.sm.set_command(SM_A::download, judged);
    } else if (change.startsWith("gone")) {
        // The click comes while a listing runs that no longer shows the unit.
        fake->hold(DFU::CmdID::list);
        // Waiting until the listing hangs fixes the order: the command is given first, and then
        // the listing comes back empty. Without the hold the worker could take the command before
        // the unit is gone.
        QTRY_VERIFY_WITH_TIMEOUT(fake->is_held(DFU::CmdID::list), wait_ms);
        worker.sm.set_command(SM_A::download, judged);
        fake->set_units({});
        fake->release(DFU::CmdID::list);
        // The second A0 shows that the empty listing was seen. Plugging a unit in sooner could
        // hide the gap from the worker.
        QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("A0") >= 2, wait_ms);
        if (change == "gone, other") {
            fake->set_otp(unit_records::unit_otp_area(4));
        }
        // Even the same serial does not revive the command, since the unit could have been changed
        // while it was away.
        fake->set_units({change == "gone once" ? serial_A : serial_B});
        QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 2, wait_ms);
    } else if (change == "blank OTP") {
        worker.sm.set_command(SM_A::download, judged);
    } else if (change == "record changed") {
        // The serial stays the same, so only the read made right before the write can reveal the
        // other product.
        fake->set_otp(unit_records::unit_otp_area(4));
        worker.sm.set_command(SM_A::download, judged);
    }
    // Several polling cycles after the command could have been taken.
    const int scans = fake->runs(DFU::CmdID::list);
    // Gives the worker several chances to take the command, so that zero downloads means refused
    // and not merely late.
    QTRY_VERIFY_WITH_TIMEOUT(fake->runs(DFU::CmdID::list) >= scans + 3, wait_ms);
    QVERIFY(worker.stop());

    QCOMPARE(fake->runs(DFU::CmdID::download_FW), 0);
    QCOMPARE(worker.log.count("FwDownloading"), 0);
    // A dropped command is also cleared, or it would be judged again on the next poll.
    QCOMPARE(worker.sm.get_command(), SM_A::no_command);
    QCOMPARE(messages.starting_with({"SM_A: Dropping"}).size(), reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty()) {
        QVERIFY(messages.starting_with({"SM_A: Dropping"}).first().contains(reason));
    }
}

void TestWorker::stop_before_the_write_data() {
    QTest::addColumn<bool>("during_check");
    // A stop right after the click, before the worker takes the command.
    QTest::newRow("stop after the click") << false;
    // A stop while the worker checks, with a listing, that the unit is still attached.
    QTest::newRow("stop during the last check") << true;
}

// Until the write has begun a stop has to win, whether the command is still waiting or already
// being checked.
void TestWorker::stop_before_the_write() {
    QFETCH(bool, during_check);
    fake->set_units({serial_A});
    Worker worker(*fake);
    // Long enough that only a wake-up can bring the worker to the command in time.
    worker.sm.delay_connected_ms = 10 * wait_ms;
    worker.sm.start();
    // A4 marks that the worker has read the unit and come to its pause, which lasts 300000 ms
    // here.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("A4") == 1, wait_ms);

    // The listing that checks the unit before the write is held: without it the worker could
    // get past the check before the stop in the row without a wait.
    fake->hold(DFU::CmdID::list);
    worker.sm.set_command(SM_A::download);
    if (during_check) {
        // In this row the stop comes only after the worker has taken the command and hangs in the
        // listing.
        QTRY_VERIFY_WITH_TIMEOUT(fake->is_held(DFU::CmdID::list), wait_ms);
    }
    worker.sm.do_stop();
    // The held listing is never released: the worker ends it itself.
    QVERIFY(worker.stop());

    QCOMPARE(fake->runs(DFU::CmdID::download_FW), 0);
    QCOMPARE(worker.log.count("FwDownloading"), 0);
    // The flash is compared as well, so that a write could not slip by uncounted.
    QCOMPARE(fake->flash(), unit_records::firmware_image(36, "2.0.0"));
}

void TestWorker::stop_ends_a_scan_or_read_data() {
    QTest::addColumn<DFU::CmdID>("run");
    QTest::newRow("listing") << DFU::CmdID::list;
    QTest::newRow("OTP read") << DFU::CmdID::upload_OTP;
}

// Listing and reading change nothing on the unit, so a stop may end the tool in the middle of
// them.
void TestWorker::stop_ends_a_scan_or_read() {
    QFETCH(DFU::CmdID, run);
    fake->set_units({serial_A});
    // Held before the start, so the very first run of this command is the one that hangs.
    fake->hold(run);
    LogCapture messages;
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(fake->is_held(run), wait_ms);

    // Never released: only the runner ending its child lets the thread end.
    QVERIFY(worker.stop());
    QCOMPARE(messages.starting_with({"Ending"}).size(), 1);
    QVERIFY(messages.starting_with({"Ending"}).first().endsWith("on a stop request"));
    // A run ended by a stop is neither a unit nor an error; reporting either would show the user a
    // result that nobody read.
    QCOMPARE(worker.log.count("DevConn"), 0);
    QCOMPARE(worker.log.count("DeviceError"), 0);
}

// The opposite of a scan or read: a write cut short would leave the unit with half an image, so a
// stop has to wait for it.
void TestWorker::stop_lets_the_download_finish() {
    fake->set_units({serial_A});
    fake->hold(DFU::CmdID::download_FW);
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    worker.sm.set_command(SM_A::download);
    // The stop has to come after the tool was started, because an earlier one would cancel the
    // download.
    QTRY_VERIFY_WITH_TIMEOUT(fake->is_held(DFU::CmdID::download_FW), wait_ms);

    worker.sm.do_stop();
    // The write goes on however long it takes after the stop.
    QVERIFY(!worker.sm.wait(1000));
    fake->release(DFU::CmdID::download_FW);
    QVERIFY(worker.stop());

    QCOMPARE(fake->flash(), unit_records::firmware_image(36, "2.1.0"));
    // The stop takes effect at the start of the next pass, so A0 and A1 still appear but the unit
    // is not listed again.
    QCOMPARE(worker.log.names.mid(worker.log.names.indexOf("FwDownloading")),
             (QStringList{"FwDownloading", "FwDownloaded", "A0", "A1"}));
    // One read on finding the unit and one before the write; the usual third read after it is left
    // out because of the stop.
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 2);
}

void TestWorker::command_wakes_the_worker() {
    fake->set_units({serial_A});
    // The flash already holds the desired image, so the read-back gives a match.
    fake->set_flash(unit_records::firmware_image(36, "2.1.0"));
    Worker worker(*fake);
    worker.sm.delay_connected_ms = 10 * wait_ms;
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("A4") == 1, wait_ms);

    // Taken long before the pause would end, and the signals keep their order.
    worker.sm.set_command(SM_A::upload_and_verify);
    // The pause is ten times the limit of this wait, so a second A4 within it proves that the
    // command ended the first pause.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("A4") == 2, wait_ms);
    QCOMPARE(worker.log.names.mid(worker.log.names.indexOf("A4")),
             (QStringList{"A4", "A6", "FwUploading", "FwUploadedMatches", "A2", "scanning", "A4"}));
    // So is a stop.
    QVERIFY(worker.stop());
}

// The worker emits its polling signals on every pass, so logging each one would flood the output.
void TestWorker::hooks_log_polling_once() {
    LogCapture messages;
    Worker worker(*fake);
    worker.sm.enable_debug_output();
    QVERIFY(plug_and_poll(worker, *fake, 3) >= 0);
    QVERIFY(worker.stop());

    QCOMPARE(messages.starting_with({"SM_A: Adding"}),
             QStringList{"SM_A: Adding connections to show debug output (state transitions)"});
    // Three empty passes show up as a single NoDevConn. The scanning signal is shown only once,
    // after the unit was read, and steps such as A0 and A4 don't appear.
    QCOMPARE(messages.starting_with({"\"SM_A: /sig_"}),
             (QStringList{"\"SM_A: /sig_NoDevConn\"", "\"SM_A: /sig_readingInfo\"",
                          "\"SM_A: /sig_NoDevConn\"", "\"SM_A: /sig_DevConn\"",
                          "\"SM_A: /sig_scanning\""}));
}

// The class is fully declared above, which is enough for this and for the include; the member
// functions below can follow later in the same source.
QTEST_GUILESS_MAIN(TestWorker)
#include "test_worker.moc"

void TestWorker::unit_held_by_another_program_is_read_when_let_go() {
    fake->set_units({serial_A});
    // Taken before the worker starts, so the unit is locked from the first listing on.
    Files::FileLock other = Files::take_unit_lock(serial_A);
    QVERIFY(other.held());
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("UnitLocked") == 1, wait_ms);
    // The lock names the process that holds it, which here is the test itself.
    QCOMPARE(worker.locked_by, QList<qint64>{QCoreApplication::applicationPid()});
    // It keeps looking while the unit stays, and reads nothing.
    const int scans = fake->runs(DFU::CmdID::list);
    QTRY_VERIFY_WITH_TIMEOUT(fake->runs(DFU::CmdID::list) > scans + 2, wait_ms);
    // Even a read needs the lock, as it would disturb a write that the other program has under
    // way.
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 0);

    other.release();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    QVERIFY(worker.stop());
    // Reported once for the whole time the unit was held, not again on each poll.
    QCOMPARE(worker.log.count("UnitLocked"), 1);
    // Read under its lock, which is let go after the read.
    QVERIFY(!unit_is_locked(serial_A));
}

void TestWorker::unit_written_by_another_program_is_read_again_data() {
    QTest::addColumn<bool>("held_across_polls");
    QTest::newRow("let go between two polls") << false;
    QTest::newRow("held across polls") << true;
}

// The window shows a unit that another program then writes: it must not go on offering the
// upgrade for what the unit held before.
void TestWorker::unit_written_by_another_program_is_read_again() {
    // In the row without the wait the lock may come and go between two listings, so no UnitLocked
    // is expected there, yet the unit still has to be read again.
    QFETCH(bool, held_across_polls);
    fake->set_units({serial_A});
    Worker worker(*fake);
    worker.sm.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);
    QCOMPARE(worker.sm.device_info_copy().FW_revision, QString("2.0.0"));

    Files::FileLock other = Files::take_unit_lock(serial_A);
    QVERIFY(other.held());
    // Changed while the lock is held, as another program's write would do, and before the release
    // that lets the worker read again.
    fake->set_flash(unit_records::firmware_image(36, "2.1.0"));
    if (held_across_polls) {
        QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("UnitLocked") == 1, wait_ms);
        // While the lock is held the old record stays: the worker has seen the lock but must not
        // read yet.
        QCOMPARE(worker.log.count("DevConn"), 1);
    }
    other.release();
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 2, wait_ms);
    QVERIFY(worker.stop());
    QCOMPARE(worker.sm.device_info_copy().FW_revision, QString("2.1.0"));
    // One read at the start and one after the release, so a single foreign hold leads to exactly
    // one more read.
    QCOMPARE(fake->runs(DFU::CmdID::upload_OTP), 2);
}

// Follows the lock through download, new read and read-back. Let go in between, it would allow
// another program to change the unit before its check.
void TestWorker::own_write_holds_the_unit_through_its_check() {
    fake->set_units({serial_A});
    // Both runs are held so that the test can look at the lock while each one is under way.
    fake->hold(DFU::CmdID::download_FW);
    fake->hold(DFU::CmdID::upload_FW);
    Worker worker(*fake);
    // Long pauses, ended by the commands: the check comes within the write's polling cycle.
    worker.sm.delay_connected_ms = 10 * wait_ms;
    worker.sm.start();
    // A probe here would count as another program's take and drop the command.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 1, wait_ms);

    worker.sm.set_command(SM_A::download);
    QTRY_VERIFY_WITH_TIMEOUT(fake->is_held(DFU::CmdID::download_FW), wait_ms);
    // Probing is harmless here: the worker holds the lock, so the attempt fails and takes nothing.
    QVERIFY(unit_is_locked(serial_A));
    fake->release(DFU::CmdID::download_FW);
    // Read again after the write, still under the write's hold.
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("DevConn") == 2, wait_ms);
    QVERIFY(unit_is_locked(serial_A));

    // Has to come during the pause after the write, while the lock is still held for the check
    // that is expected next.
    worker.sm.set_command(SM_A::upload_and_verify);
    QTRY_VERIFY_WITH_TIMEOUT(fake->is_held(DFU::CmdID::upload_FW), wait_ms);
    QVERIFY(unit_is_locked(serial_A));
    fake->release(DFU::CmdID::upload_FW);
    QTRY_VERIFY_WITH_TIMEOUT(worker.log.count("FwUploadedMatches") == 1, wait_ms);
    // By the time the verdict arrives the lock is free again, so another program does not have to
    // wait for the long pause to end.
    QVERIFY(!unit_is_locked(serial_A));
    QVERIFY(worker.stop());
    // The worker must not take its own hold for that of another program.
    QCOMPARE(worker.log.count("UnitLocked"), 0);
}
