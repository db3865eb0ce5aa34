/*
 * Drives SM_B from state to state and compares the labels it rests in, the signals it emits and
 * the commands it leaves with its worker. Many tests emit the worker's signals by hand through
 * Machine, which connects a unit by writing its record and then emitting sig_DevConn; the last two
 * run a real SM_A thread against a fake tool. A SignalRecorder logs the signal names, and the
 * tests clear it after reaching their starting state. The real worker is started only once the
 * machine runs, and its thread has to be stopped and waited for before the test returns.
 */
#include "control/guarded_transition.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "dfu/scan.h"
#include "files/support_misc.h"
#include "support/log_capture.h"
#include "support/signal_recorder.h"
#include "support/stream_capture.h"
#include "support/tool_double.h"
#include "support/unit_records.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// An upper bound only: the waits return as soon as their condition holds, so a long limit costs
// time just when a test fails.
constexpr int wait_ms = 30000;
// Used with the worker that never runs, whose records can carry any text. The tests with a real
// worker ask for "2.1.0" instead, the revision their firmware images are built with.
const QString desired_revision = "2.1.0-rc1";

// A worker whose thread never runs; the test writes its record and emits its signals.
class RecordWorker : public SM_A {
public:
    // Empty paths will do because the thread is never started and so opens no file. The using
    // declaration makes set_device_info callable from the tests.
    RecordWorker() : SM_A("", "", "") {}
    using SM_A::set_device_info;
};

// Sets only the four fields that the tests vary; the others keep the defaults of DeviceInfo.
DFU::DeviceInfo record(bool valid, bool blank, Device::Type type, const QString& revision) {
    DFU::DeviceInfo info;
    info.valid = valid;
    info.OTP_info.blank = blank;
    info.device_type = type;
    info.FW_revision = revision;
    return info;
}

// The label ("B1" ... "B9") of the active state.
QString active(const SM_B& sm) {
    // Joins the label of each active state, so two active at once would give something like
    // "B1,B2" and fail every comparison with a single label. Before the machine has entered a
    // state the result is empty. For "B3: Upgrading FW" the part before the first colon is "B3".
    QStringList labels;
    for (const QAbstractState* state : sm.configuration()) {
        labels << state->objectName().section(':', 0, 0);
    }
    return labels.join(',');
}

// A blank OTP area leads to B9 in either build, but only a service build offers the upgrade there,
// so the expected signal depends on the build under test.
QString upgrade_signal_for_blank_OTP() {
    return have_service_build() ? "UpgradePossible" : "UpgradeImpossible";
}

// The state machine with a worker that never runs.
struct Machine {
    // The recorder is attached before the start, so the UpgradeImpossible emitted on entering B1
    // is logged too. Tests that don't want it clear the log after start().
    Machine() : sm(&worker, Device::Type::TWEL, desired_revision) { log.watch_all(&sm); }

    // Starts the machine; true once it rests in B1.
    bool start() {
        // QStateMachine enters its initial state only from the event loop, so the wait has to
        // process events before B1 can be active.
        sm.start();
        return QTest::qWaitFor([this] { return active(sm) == "B1"; }, wait_ms);
    }

    // The record has to be written first: the guards read it while the signal is being handled, so
    // the other order would judge the previous unit.
    void connect_unit(const DFU::DeviceInfo& info) {
        worker.set_device_info(info);
        emit worker.sig_DevConn();
    }

    // Drives the machine from B1 to the state with the given label.
    bool reach(const QString& label) {
        // A unit that passes the product check; only its revision then decides between B2 and B4.
        const auto right_product = [](const QString& revision) {
            return record(true, false, Device::Type::TWEL, revision);
        };
        // The first step picks the state entered from B1 and the second goes on from there. For
        // "B7" a unit with the desired revision leads to B4, and the differing read-back then
        // leads to B7. For "B1" neither step applies and the machine stays where start() left it.
        if (label == "B2" || label == "B3") {
            connect_unit(right_product("2.0.0"));
        } else if (label == "B4" || label == "B6" || label == "B7") {
            connect_unit(right_product(desired_revision));
        } else if (label == "B8") {
            connect_unit(record(true, false, Device::Type::DORN, desired_revision));
        } else if (label == "B9") {
            connect_unit(record(true, true, Device::Type::invalid, ""));
        }
        if (label == "B3") {
            sm.do_download();
        } else if (label == "B6") {
            emit worker.sig_FwUploadedMatches();
        } else if (label == "B7") {
            emit worker.sig_FwUploadedDiffers();
        }
        // Can be checked without waiting, because the machine handles a signal from its own thread
        // inside the emit.
        return active(sm) == label;
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // worker exists before sm gets its address and outlives it.
    RecordWorker worker;
    SM_B sm;
    SignalRecorder log;
};

// The lines of a captured output that start with the prefix.
QStringList lines_starting_with(const QByteArray& output, const QString& prefix) {
    // Keeps the order and the duplicates, since the tests count how often a guard printed its
    // line.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output).split('\n')) {
        if (line.startsWith(prefix)) {
            lines << line;
        }
    }
    return lines;
}

} // namespace

class TestStateMachine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void guarded_transition_asks_its_guard_only_for_its_signal();
    void starts_in_B1_and_ignores_polling();
    void new_unit_is_judged_by_the_guards_data();
    void new_unit_is_judged_by_the_guards();
    void verification_result_data();
    void verification_result();
    void click_data();
    void click();
    void unit_replaced_data();
    void unit_replaced();
    void read_back_given_again_when_the_unit_is_listed_anew();
    void debug_output_follows_the_handlers();
    void upgrade_with_the_worker_data();
    void upgrade_with_the_worker();
    void stuck_download_is_ended_and_offered_again();

private:
    // Made once in initTestCase() and shared, so a test that uses it calls reset() first to lose
    // what the previous one set.
    std::unique_ptr<ToolDouble> fake;
};

void TestStateMachine::initTestCase() {
    fake = std::make_unique<ToolDouble>();
    // As at start-up, the tool runs once on the main thread before any worker starts.
    QCOMPARE(DFU::make_scan().status, 1);
}

// Checks that the guard runs once for each emission of its own signal, not for other signals of
// the same sender, and that a false answer leaves the machine in place.
void TestStateMachine::guarded_transition_asks_its_guard_only_for_its_signal() {
    RecordWorker worker;
    QStateMachine machine;
    // The machine owns both states as their parent, and addTransition() hands the transition to
    // its source state, so nothing is deleted here.
    auto* from = new QState(&machine);
    auto* to = new QState(&machine);
    machine.setInitialState(from);
    int asked = 0;
    bool allow = false;
    // Captured by reference, so the test can count the calls and later open the guard by setting
    // allow.
    auto* transition = new GuardedTransition(&worker, SIGNAL(sig_DevConn()), [&] {
        ++asked;
        return allow;
    });
    transition->setTargetState(to);
    from->addTransition(transition);
    machine.start();
    // A signal transition listens only while its source state is active, so an emission before
    // this point would be missed and the counts below would be wrong.
    QTRY_VERIFY_WITH_TIMEOUT(machine.configuration().contains(from), wait_ms);

    emit worker.sig_NoDevConn();
    QCOMPARE(asked, 0);
    emit worker.sig_DevConn();
    QCOMPARE(asked, 1);
    // The refused signal was still judged: asked went from 0 to 1 while the state stayed the same.
    QVERIFY(machine.configuration().contains(from));
    allow = true;
    emit worker.sig_DevConn();
    QTRY_VERIFY_WITH_TIMEOUT(machine.configuration().contains(to), wait_ms);
    // One refusal and one acceptance make two calls; the target state has no transition that could
    // ask again.
    QCOMPARE(asked, 2);
}

void TestStateMachine::starts_in_B1_and_ignores_polling() {
    Machine m;
    // Read through the class, as these are static and shared by every SM_B in the process. The
    // test expects the constructor's arguments in them.
    QCOMPARE(SM_B::desired_ID, Device::Type::TWEL);
    QCOMPARE(SM_B::desired_revision, desired_revision);
    QStringList names;
    // Children come in the order they were added, so the comparison fixes the order in which the
    // states are created as well as their names.
    for (const QState* state : m.sm.findChildren<QState*>(Qt::FindDirectChildrenOnly)) {
        names << state->objectName();
    }
    QCOMPARE(
        names,
        (QStringList{"B1: No (DFU-SE) dev. conn.", "B2: Conn. to (DFU-SE) dev. with diff. FW rev.",
                     "B3: Upgrading FW", "B4: Uploading and verifying FW", "B6: FW in dev. matches",
                     "B7: FW in dev. differs", "B8: Invalid (DFU-SE) dev. conn.",
                     "B9: Conn. to (DFU-SE) dev. with Empty OTP."}));
    QCOMPARE(m.sm.initialState(), m.sm.B1);

    QVERIFY(m.start());
    // A worker without a unit repeats this signal on each pass. In B1 it must cause no transition,
    // or the window would be told UpgradeImpossible again every time.
    for (int pass = 0; pass < 3; ++pass) {
        emit m.worker.sig_NoDevConn();
    }
    // Delivers whatever is still queued, so that the checks for no change can't pass merely
    // because an event has not arrived yet.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(active(m.sm), QString("B1"));
    QCOMPARE(m.log.names, QStringList{"UpgradeImpossible"});
    QVERIFY(!m.sm.device_info.valid);
}

// Each row gives a record, the state it leads to from B1, the signals on the way, the lines
// printed by the product check and the command left with the worker. The trace shows how often the
// check ran: not at all for a blank OTP area, once for another product, twice for another revision
// and three times for the desired one.
void TestStateMachine::new_unit_is_judged_by_the_guards_data() {
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("blank");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("state");
    // The trailing underscore is needed because Qt defines signals as a macro.
    QTest::addColumn<QStringList>("signals_");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<int>("command");

    const QString right = "device_has_valid_type(36): valid 1, device_type: 36";
    // The column holds an int, so the enumerator is converted once here.
    const int no_command = SM_A::no_command;

    // Product and revision are both right here, yet the blank area decides first: B9 and no
    // read-back, where the same record with a written area would lead to B4.
    QTest::newRow("blank OTP before the desired revision")
        << true << true << 36 << desired_revision << "B9"
        << QStringList{"DeviceConnected", upgrade_signal_for_blank_OTP(), "DifferingRevision"}
        << QStringList{} << no_command;
    QTest::newRow("blank OTP, no product type")
        << true << true << 0 << ""
        << "B9"
        << QStringList{"DeviceConnected", upgrade_signal_for_blank_OTP(), "DifferingRevision"}
        << QStringList{} << no_command;
    // The revision is the desired one, so B8 shows that the product is judged before the revision.
    QTest::newRow("other product") << true << false << 4 << desired_revision << "B8"
                                   << QStringList{"DeviceConnected", "InvalidProduct"}
                                   << QStringList{"device_has_valid_type(36): valid 1, "
                                                  "device_type: 4"}
                                   << no_command;
    QTest::newRow("other revision")
        << true << false << 36 << "2.0.0"
        << "B2" << QStringList{"DeviceConnected", "UpgradePossible", "DifferingRevision"}
        << QStringList{right, right} << no_command;
    // Revisions are compared with case: "2.1.0-RC1" is not "2.1.0-rc1", so the upgrade is offered.
    QTest::newRow("revision differs only in case")
        << true << false << 36 << "2.1.0-RC1"
        << "B2" << QStringList{"DeviceConnected", "UpgradePossible", "DifferingRevision"}
        << QStringList{right, right} << no_command;
    // An empty revision counts as a differing one, so a unit that names none can still be
    // upgraded.
    QTest::newRow("empty revision")
        << true << false << 36 << ""
        << "B2" << QStringList{"DeviceConnected", "UpgradePossible", "DifferingRevision"}
        << QStringList{right, right} << no_command;
    // The one row that leaves a command: entering B4 asks the worker to read the firmware back and
    // compare it.
    QTest::newRow("desired revision")
        << true << false << 36 << desired_revision << "B4"
        << QStringList{"DeviceConnected", "UploadingVerifying"} << QStringList{right, right, right}
        << int(SM_A::upload_and_verify);
    // A record that is not valid matches no transition even though the signal announced a unit;
    // the machine stays in B1 and emits nothing.
    QTest::newRow("record not valid")
        << false << false << 0 << ""
        << "B1" << QStringList{}
        << QStringList{"device_has_valid_type(36): valid 0, device_type: 0",
                       "device_has_valid_type(36): valid 0, device_type: 0"}
        << no_command;
}

void TestStateMachine::new_unit_is_judged_by_the_guards() {
    QFETCH(bool, valid);
    QFETCH(bool, blank);
    QFETCH(int, type);
    QFETCH(QString, revision);
    QFETCH(QString, state);
    QFETCH(QStringList, signals_);
    QFETCH(QStringList, trace);
    QFETCH(int, command);

    Machine m;
    QVERIFY(m.start());
    // Drops the UpgradeImpossible of the start, so the log holds only what this unit causes.
    m.log.names.clear();

    const DFU::DeviceInfo info = record(valid, blank, Device::Type(type), revision);
    QStringList traced;
    {
        // The capture covers just the emit, inside which the guards print, and ends before the
        // comparisons so that their own output is not caught.
        StdoutCapture out;
        m.connect_unit(info);
        traced = lines_starting_with(out.take(), "device_has_valid_type(");
    }
    QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), state, wait_ms);
    QCOMPARE(m.log.names, signals_);
    QCOMPARE(traced, trace);
    QCOMPARE(int(m.worker.get_command()), command);

    // The copy taken on leaving B1 is what the window shows.
    const DFU::DeviceInfo shown = state == "B1" ? DFU::DeviceInfo{} : info;
    // A refused record is not copied: in the row that stays in B1 the machine must still hold a
    // default DeviceInfo.
    QCOMPARE(m.sm.device_info.valid, shown.valid);
    QCOMPARE(m.sm.device_info.OTP_info.blank, shown.OTP_info.blank);
    QCOMPARE(m.sm.device_info.device_type, shown.device_type);
    QCOMPARE(m.sm.device_info.FW_revision, shown.FW_revision);
}

// Only B4 waits for a read-back. The loop adds both verdicts for each of the seven other states,
// 14 rows in which the state stays and no signal is emitted.
void TestStateMachine::verification_result_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("signals_");

    QTest::newRow("B4, matches") << "B4" << true << "B6" << QStringList{"FwMatches"};
    // A differing read-back offers the upgrade again, which is why B7 accepts a click.
    QTest::newRow("B4, differs") << "B4" << false << "B7"
                                 << QStringList{"UpgradePossible", "FwDiffers"};
    // A verdict can arrive after the machine has left B4, for instance when the unit was unplugged
    // during the read-back, and must then be ignored.
    for (const char* from : {"B1", "B2", "B3", "B6", "B7", "B8", "B9"}) {
        QTest::addRow("%s, matches", from) << from << true << from << QStringList{};
        QTest::addRow("%s, differs", from) << from << false << from << QStringList{};
    }
}

void TestStateMachine::verification_result() {
    QFETCH(QString, from);
    QFETCH(bool, matches);
    QFETCH(QString, state);
    QFETCH(QStringList, signals_);

    Machine m;
    QVERIFY(m.start());
    QVERIFY(m.reach(from));
    m.log.names.clear();

    if (matches) {
        emit m.worker.sig_FwUploadedMatches();
    } else {
        emit m.worker.sig_FwUploadedDiffers();
    }
    // In the rows without a change the wait below succeeds at once, so pending events have to be
    // delivered first for it to prove anything.
    QCoreApplication::sendPostedEvents();
    QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), state, wait_ms);
    QCOMPARE(m.log.names, signals_);
}

// A click starts a download from B2 and B7, and from B9 in a service build; elsewhere the state
// stays as it is.
void TestStateMachine::click_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("state");

    // B3 keeps the button enabled and the keyboard can enable it anywhere.
    QTest::newRow("B1") << "B1"
                        << "B1";
    QTest::newRow("B2") << "B2"
                        << "B3";
    QTest::newRow("B3") << "B3"
                        << "B3";
    QTest::newRow("B4") << "B4"
                        << "B4";
    QTest::newRow("B6") << "B6"
                        << "B6";
    QTest::newRow("B7") << "B7"
                        << "B3";
    QTest::newRow("B8") << "B8"
                        << "B8";
    // Only a service build writes to a unit with a blank OTP area.
    QTest::newRow("B9") << "B9" << (have_service_build() ? "B3" : "B9");
}

void TestStateMachine::click() {
    QFETCH(QString, from);
    QFETCH(QString, state);

    Machine m;
    QVERIFY(m.start());
    QVERIFY(m.reach(from));
    // Reaching B3 or B4 has already left a command with the worker. Cleared here, a command seen
    // at the end can only come from the click under test.
    m.worker.set_command(SM_A::no_command);
    m.log.names.clear();

    m.sm.do_download();
    QCoreApplication::sendPostedEvents();
    QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), state, wait_ms);
    // do_download() emits DoDownload in every state; whether a download follows is up to the
    // transitions of the active one.
    QCOMPARE(m.log.names, QStringList{"DoDownload"});
    // A click that changes nothing must leave no command. From B3 this means that a second click
    // does not order a second download.
    QCOMPARE(m.worker.get_command(), state == from ? SM_A::no_command : SM_A::download);
}

void TestStateMachine::unit_replaced_data() {
    QTest::addColumn<QString>("from");
    // B1 is left out because it has no unit that could be replaced.
    for (const char* from : {"B2", "B3", "B4", "B6", "B7", "B8", "B9"}) {
        QTest::newRow(from) << from;
    }
}

// Whatever state the first unit led to, the no-unit signal has to take the machine back to B1,
// since the guards for a new unit are the ones asked there.
void TestStateMachine::unit_replaced() {
    QFETCH(QString, from);

    Machine m;
    QVERIFY(m.start());
    QVERIFY(m.reach(from));
    m.log.names.clear();

    // What the worker emits when another unit turns up: no-unit first, then the new read.
    emit m.worker.sig_NoDevConn();
    m.connect_unit(record(true, false, Device::Type::DORN, "1.0"));
    QCoreApplication::sendPostedEvents();

    {
        QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), QString("B8"), wait_ms);
        // UpgradeImpossible comes from entering B1 again, so the old offer is withdrawn before the
        // new unit is announced.
        QCOMPARE(m.log.names,
                 (QStringList{"UpgradeImpossible", "DeviceConnected", "InvalidProduct"}));
        // The copy of the first unit's record has to be overwritten, or the window would show the
        // old product beside the new verdict.
        QCOMPARE(m.sm.device_info.device_type, Device::Type::DORN);
        QCOMPARE(m.sm.device_info.FW_revision, QString("1.0"));
    }
}

// The worker drops a command when the unit misses a listing before it is taken; B4 must not
// wait for that read-back for ever.
void TestStateMachine::read_back_given_again_when_the_unit_is_listed_anew() {
    Machine m;
    QVERIFY(m.start());
    QVERIFY(m.reach("B4"));
    QCOMPARE(m.worker.get_command(), SM_A::upload_and_verify);
    // Plays the part of the worker dropping the command before taking it.
    m.worker.set_command(SM_A::no_command);

    emit m.worker.sig_NoDevConn();
    QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), QString("B1"), wait_ms);
    m.connect_unit(record(true, false, Device::Type::TWEL, desired_revision));
    QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), QString("B4"), wait_ms);
    // The command is given on entering B4, so passing through B1 and back is enough to order the
    // read-back again.
    QCOMPARE(m.worker.get_command(), SM_A::upload_and_verify);
}

void TestStateMachine::debug_output_follows_the_handlers() {
    // Installed before the machine is built, so no message of its set-up is missed.
    LogCapture messages;
    Machine m;
    // Enabled before the start, otherwise the signal and the entry message of B1 would not be
    // shown.
    m.sm.enable_debug_output();
    QVERIFY(m.start());
    const DFU::DeviceInfo info = record(true, false, Device::Type::TWEL, "2.0.0");
    m.connect_unit(info);
    QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), QString("B2"), wait_ms);
    m.sm.do_download();
    QTRY_COMPARE_WITH_TIMEOUT(active(m.sm), QString("B3"), wait_ms);

    // Some messages start with a quote because qDebug() puts quotes around a streamed QString,
    // hence the two forms of the prefix. The order is checked too: the signals of a transition are
    // shown before the entry into its target state.
    QCOMPARE(messages.starting_with({"SM_B", "\"SM_B", "Device connected"}),
             (QStringList{
                 "SM_B: Add connections to show emitted signals",
                 "\"SM_B: /sig_UpgradeImpossible\"", "\"SM_B: entered B1: No (DFU-SE) dev. conn.\"",
                 "Device connected with:\n " + QString(info), "\"SM_B: /sig_DeviceConnected\"",
                 "\"SM_B: /sig_UpgradePossible\"", "\"SM_B: /sig_DifferingRevision\"",
                 "\"SM_B: entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.\"",
                 "\"SM_B: /sig_DoDownload\"", "\"SM_B: entered B3: Upgrading FW\""}));
}

// An empty flash_after_download means that no download is set up. The click column tells the test
// to wait for B2 and start the upgrade there.
void TestStateMachine::upgrade_with_the_worker_data() {
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<QByteArray>("flash_after_download");
    QTest::addColumn<bool>("click");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("signals_");

    const QByteArray old_image = unit_records::firmware_image(36, "2.0.0");
    const QByteArray desired = unit_records::firmware_image(36, "2.1.0");
    QByteArray faulty = desired;
    // Only the very last byte differs, so a comparison that stopped early would take this image
    // for the desired one.
    faulty[faulty.size() - 1] = '\x00';
    const QByteArray twel = unit_records::unit_otp_area(36);
    // The common beginning of both upgrade rows. After the write the unit is read afresh, so each
    // row goes on with UpgradeImpossible and DeviceConnected before the read-back is judged.
    const QStringList offered = {"UpgradeImpossible", "DeviceConnected", "UpgradePossible",
                                 "DifferingRevision", "DoDownload"};

    QTest::newRow("upgrade, read-back matches")
        << twel << old_image << desired << true << "B6"
        << offered + QStringList{"UpgradeImpossible", "DeviceConnected", "UploadingVerifying",
                                 "FwMatches"};
    QTest::newRow("upgrade, read-back differs")
        << twel << old_image << faulty << true << "B7"
        << offered + QStringList{"UpgradeImpossible", "DeviceConnected", "UploadingVerifying",
                                 "UpgradePossible", "FwDiffers"};
    // The flash already holds the desired image, so the read-back starts without a click and ends
    // in B6.
    QTest::newRow("desired revision installed")
        << twel << desired << QByteArray() << false << "B6"
        << QStringList{"UpgradeImpossible", "DeviceConnected", "UploadingVerifying", "FwMatches"};
    QTest::newRow("other product")
        << unit_records::unit_otp_area(4) << unit_records::firmware_image(4, "2.1.0")
        << QByteArray() << false << "B8"
        << QStringList{"UpgradeImpossible", "DeviceConnected", "InvalidProduct"};
    QTest::newRow("blank OTP") << unit_records::blank_otp_area() << desired << QByteArray() << false
                               << "B9"
                               << QStringList{"UpgradeImpossible", "DeviceConnected",
                                              upgrade_signal_for_blank_OTP(), "DifferingRevision"};
}

void TestStateMachine::upgrade_with_the_worker() {
    QFETCH(QByteArray, otp);
    QFETCH(QByteArray, flash);
    QFETCH(QByteArray, flash_after_download);
    QFETCH(bool, click);
    QFETCH(QString, state);
    QFETCH(QStringList, signals_);

    fake->reset();
    fake->set_otp(otp);
    fake->set_flash(flash);
    if (!flash_after_download.isEmpty()) {
        fake->writes(DFU::CmdID::download_FW, flash_after_download);
    }
    fake->set_units({"336B36753035"});

    SM_A worker(fake->desired_image_path() + ".dfu", fake->desired_image_path(),
                fake->readback_path());
    // Short pauses keep the many polling cycles of this test quick.
    worker.delay_no_device_ms = 5;
    worker.delay_connected_ms = 5;
    SM_B sm(&worker, Device::Type::TWEL, "2.1.0");
    SignalRecorder log;
    log.watch_all(&sm);
    // The thread starts only when the machine has entered B1. Started earlier, it could announce a
    // unit that no active state is listening for.
    QObject::connect(&sm, &QStateMachine::started, &sm, [&worker] { worker.start(); });
    sm.start();

    if (click) {
        // The click has to wait for B2, because one in B1 would be ignored and the upgrade would
        // never begin.
        QTRY_COMPARE_WITH_TIMEOUT(active(sm), QString("B2"), wait_ms);
        sm.do_download();
    }
    QTRY_COMPARE_WITH_TIMEOUT(active(sm), state, wait_ms);
    // A few more polling cycles change nothing.
    const int scans = fake->runs(DFU::CmdID::list);
    QTRY_VERIFY_WITH_TIMEOUT(fake->runs(DFU::CmdID::list) >= scans + 3, wait_ms);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(active(sm), state);
    // Compares everything since the start, so a repeated or extra signal from the later polling
    // would show up here.
    QCOMPARE(log.names, signals_);

    // The machine stops reacting first, then the thread is ended. The wait is needed because a
    // QThread must not be destroyed while it runs.
    sm.stop();
    worker.do_stop();
    QVERIFY(worker.wait(wait_ms));
}

// Follows a download that hangs: the worker ends the tool at its limit, reports the failure and
// reads the unit again, which brings the machine from B3 through B1 back to B2.
void TestStateMachine::stuck_download_is_ended_and_offered_again() {
    fake->reset();
    fake->set_units({"336B36753035"});
    // The unit never answers the download.
    fake->hold(DFU::CmdID::download_FW);

    LogCapture messages;
    SM_A worker(fake->desired_image_path() + ".dfu", fake->desired_image_path(),
                fake->readback_path());
    worker.delay_no_device_ms = 5;
    worker.delay_connected_ms = 5;
    // Short enough for a quick test, and checked again below in the text of the message.
    worker.download_limit_ms = 500;
    SM_B sm(&worker, Device::Type::TWEL, "2.1.0");
    SignalRecorder log;
    log.watch_all(&sm);
    // Attached before the thread starts, so the failure can't be missed.
    QSignalSpy failed(&worker, &SM_A::sig_FwDownloadFailed);
    QObject::connect(&sm, &QStateMachine::started, &sm, [&worker] { worker.start(); });
    sm.start();

    QTRY_COMPARE_WITH_TIMEOUT(active(sm), QString("B2"), wait_ms);
    sm.do_download();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, wait_ms);
    // The tool was ended instead of exiting by itself, which the signal reports as -1.
    QCOMPARE(failed.first().value(0).toInt(), -1);
    // Read again with its old firmware, the unit is offered the upgrade once more.
    QTRY_COMPARE_WITH_TIMEOUT(log.count("DifferingRevision"), 2, wait_ms);
    QCOMPARE(active(sm), QString("B2"));
    // The same four signals appear before and after DoDownload: the second offer goes through a
    // full new reading of the unit.
    QCOMPARE(log.names, (QStringList{"UpgradeImpossible", "DeviceConnected", "UpgradePossible",
                                     "DifferingRevision", "DoDownload", "UpgradeImpossible",
                                     "DeviceConnected", "UpgradePossible", "DifferingRevision"}));
    QCOMPARE(messages.starting_with({"Ending"}).size(), 1);
    QVERIFY(messages.starting_with({"Ending"}).first().endsWith("after its limit of 500 ms"));
    // The held download never got to write, so the flash still holds the image it had at the
    // start.
    QCOMPARE(fake->flash(), unit_records::firmware_image(36, "2.0.0"));

    sm.stop();
    worker.do_stop();
    QVERIFY(worker.wait(wait_ms));
}

// Gives the tests a QCoreApplication, and so the event loop that timers and queued signals need,
// without a display. The include below is required because a class with Q_OBJECT is defined in a
// source file.
QTEST_GUILESS_MAIN(TestStateMachine)
#include "test_state_machine.moc"
