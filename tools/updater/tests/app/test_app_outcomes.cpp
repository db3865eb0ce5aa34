// What the window says at the end of each outcome: the real start-up, window, worker and state
// machine against the simulator, with a wrapper that makes single commands fail as dfu-util
// does and lets a download report its progress step by step.
#include "app/connections.h"
#include "app/globals.h"
#include "app/quit_control.h"
#include "app/startup.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "dfu/command.h"
#include "files/unit_lock.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"
#include "gui/status_text.h"
#include "simulator/simulator.h"
#include "whole_program_main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

constexpr int timeout_ms = 30000;

QString state_dir() {
    return qEnvironmentVariable("DFU_SIMULATOR_STATE_DIR");
}

void write_state_file(const QString& name, const QByteArray& content) {
    QFile file(state_dir() + '/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

void remove_test_files() {
    QDir dir(state_dir());
    for (const QString& name : dir.entryList(
             {"fault.*", "progress", "go.*", "hold.*", "held.*", "drop_leave"}, QDir::Files))
        dir.remove(name);
}

int listings() {
    QFile file(state_dir() + "/runs");
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count("list\n"));
}

QString status_text() {
    return mainWindow->statusLabel->text();
}

QString text(const char* id) {
    return settings.gui.text(id);
}

QState* state_named(const QString& label) {
    for (QState* state :
         {sm_B->B1, sm_B->B2, sm_B->B3, sm_B->B4, sm_B->B6, sm_B->B7, sm_B->B8, sm_B->B9}) {
        if (state->objectName().startsWith(label + ':'))
            return state;
    }
    qFatal("no state %s", qPrintable(label));
}

bool in_state(QState* state) {
    return sm_B->configuration().contains(state);
}

} // namespace

class TestOutcomes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outcome_data();
    void outcome();
    void written_unit_that_stays_away();
    void quitting_during_read_back_data();
    void quitting_during_read_back();
    void bar_follows_the_tools_progress_data();
    void bar_follows_the_tools_progress();
    void unit_held_by_another_program();

private:
    static void plug(const QString& config) {
        QCOMPARE(simulator::sim_setup_prepared_config(config), 0);
    }
    // Also while the worker waits for an unreadable unit to go, which it does silently.
    static void wait_for_scans(int count) {
        const int before = listings();
        QTRY_VERIFY_WITH_TIMEOUT(listings() >= before + count, timeout_ms);
    }
    static void click_install() {
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow->installButton->isEnabled(), timeout_ms);
        QTest::mouseClick(mainWindow->installButton, Qt::LeftButton);
        QVERIFY(in_state(sm_B->B3));
    }
};

void TestOutcomes::initTestCase() {
    QVERIFY(mainWindow && mainWindow->statusLabel);
    QTRY_VERIFY_WITH_TIMEOUT(sm_A->isRunning(), 5000);
}

void TestOutcomes::init() {
    plug("no_device");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B1), timeout_ms);
    wait_for_scans(1);
    QTRY_COMPARE_WITH_TIMEOUT(status_text(), text("status_noDev"), timeout_ms);
}

// A unit read ends whatever the last outcome left in the status line.
void TestOutcomes::cleanup() {
    remove_test_files();
    plug("no_device");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B1), timeout_ms);
    wait_for_scans(1);
    plug("other_product");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B8), timeout_ms);
    plug("no_device");
}

void TestOutcomes::outcome_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("fault_command");
    QTest::addColumn<QByteArray>("fault_output");
    QTest::addColumn<bool>("click");
    QTest::addColumn<QString>("after_download");
    QTest::addColumn<QString>("while_away");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("status");

    const QString done = Settings::status_text(settings.gui, "status_devRev", "C6", "1.4.0");
    // The unit stays in boot-loader mode: the retry is offered at once.
    QTest::newRow("download fails")
        << "download_fails"
        << "" << QByteArray() << true << "" << text("status_writeFailedRetry") << "B2"
        << text("status_writeFailedRetry");
    QTest::newRow("download fails, the unit leaves")
        << "download_fails"
        << "" << QByteArray() << true << "no_device" << text("status_writeFailedRetry") << "B1"
        << text("status_downloadFailed");
    // The whole image written, the leave request dropped: a written unit, checked when back.
    QTest::newRow("leave request dropped") << "replug_after_download"
                                           << "drop_leave" << QByteArray() << true << ""
                                           << text("status_writtenDevGone") << "B6" << done;
    QTest::newRow("another program claims the unit")
        << "old_revision"
        << "upload_OTP" << QByteArray("dfu-util: Cannot claim interface\n") << false << ""
        << ""
        << "B1" << text("status_devClaimed");
    QTest::newRow("read-back differs") << "same_revision_differing"
                                       << "" << QByteArray() << false << ""
                                       << ""
                                       << "B7" << text("status_fwDiffers");
    QTest::newRow("access refused")
        << "old_revision"
        << "list" << QByteArray("dfu-util: Cannot open DFU device 0483:df11\n") << false << ""
        << ""
        << "B1" << text("status_devNoAccess");
    QTest::newRow("read-out protection")
        << "old_revision"
        << "upload_OTP" << QByteArray("dfu-util: dfuse_upload: libusb_control_msg returned -9\n")
        << false << ""
        << ""
        << "B1" << text("status_devReadProtected");
    // The same outcomes from the simulator's own configurations, as the pictures show them.
    QTest::newRow("claimed unit") << "claimed"
                                  << "" << QByteArray() << false << ""
                                  << ""
                                  << "B1" << text("status_devClaimed");
    QTest::newRow("no access") << "no_access"
                               << "" << QByteArray() << false << ""
                               << ""
                               << "B1" << text("status_devNoAccess");
    QTest::newRow("read-protected unit") << "read_protected"
                                         << "" << QByteArray() << false << ""
                                         << ""
                                         << "B1" << text("status_devReadProtected");
    // Checked and "Done", but said to be another unit: the one written is still unchecked.
    QTest::newRow("another unit after the write")
        << "swap_after_download"
        << "" << QByteArray() << true << "" << text("status_writtenDevGone") << "B6"
        << done + "<br>" + settings.gui.text("status_otherUnit");
    QTest::newRow("download cut short") << "download_cut_short"
                                        << "" << QByteArray() << true << ""
                                        << ""
                                        << "B1" << text("status_downloadFailed");
    QTest::newRow("unreadable unit") << "otp_read_fails"
                                     << "" << QByteArray() << false << ""
                                     << ""
                                     << "B1" << text("status_devUnreadable");
    QTest::newRow("unit gone after download")
        << "old_revision"
        << "" << QByteArray() << true << "no_device" << text("status_writtenDevGone") << "B1"
        << text("status_writtenDevGone");
    QTest::newRow("unit back: done")
        << "replug_after_download"
        << "" << QByteArray() << true << "" << text("status_writtenDevGone") << "B6" << done;
}

void TestOutcomes::outcome() {
    QFETCH(QString, config);
    QFETCH(QString, fault_command);
    QFETCH(QByteArray, fault_output);
    QFETCH(bool, click);
    QFETCH(QString, after_download);
    QFETCH(QString, while_away);
    QFETCH(QString, state);
    QFETCH(QString, status);

    if (fault_command == "drop_leave")
        write_state_file(fault_command, "");
    else if (!fault_command.isEmpty())
        write_state_file("fault." + fault_command, fault_output);
    QObject context;
    // On the worker's thread, before its next pass: queued, the change could come after that
    // pass has read the unit still attached, on a loaded machine.
    std::atomic_int plugged_after_download{0};
    QObject::connect(
        sm_A.get(), &SM_A::sig_FwDownloaded, &context,
        [after_download, &plugged_after_download] {
            if (!after_download.isEmpty())
                plugged_after_download = simulator::sim_setup_prepared_config(after_download);
        },
        Qt::DirectConnection);
    // Connected after the window's handlers: what the user sees once the bar is gone.
    QStringList seen_in_b1;
    QObject::connect(sm_B->B1, &QState::entered, &context,
                     [&seen_in_b1] { seen_in_b1 << status_text(); });

    QSignalSpy scan_errors(sm_A.get(), &SM_A::sig_ScanErrorOutput);
    plug(config);
    if (click)
        click_install();
    QTRY_VERIFY_WITH_TIMEOUT(in_state(state_named(state)), timeout_ms);
    QTRY_COMPARE_WITH_TIMEOUT(status_text(), status, timeout_ms);
    QCOMPARE(plugged_after_download.load(), 0);
    if (!while_away.isEmpty())
        QCOMPARE(seen_in_b1.value(0), while_away);

    // It stays so while nothing changes.
    wait_for_scans(3);
    QVERIFY(in_state(state_named(state)));
    QCOMPARE(status_text(), status);
    if (fault_command == "list")
        QCOMPARE(scan_errors.count(), 1); // reported when it changes, not on every scan
}

// A real unit starts its new firmware and does not come back by itself: the written text stays,
// and a unit read later replaces it with the usual course.
void TestOutcomes::written_unit_that_stays_away() {
    QObject context;
    QObject::connect(sm_A.get(), &SM_A::sig_FwDownloaded, &context, [] { plug("no_device"); });

    plug("old_revision");
    click_install();
    QTRY_COMPARE_WITH_TIMEOUT(status_text(), text("status_writtenDevGone"), timeout_ms);
    wait_for_scans(5);
    QCOMPARE(status_text(), text("status_writtenDevGone"));
    QVERIFY(!mainWindow->progressBar->isVisible());

    plug("same_revision_matching");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B6), timeout_ms);
    QCOMPARE(mainWindow->progressBar->format(), QString("Done. Disconnect USB cable."));
    QCOMPARE(status_text(), Settings::status_text(settings.gui, "status_devRev", "C6", "1.4.0"));

    // Unplugged after "Done": the plain cable hint again, not the write's note.
    plug("no_device");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B1), timeout_ms);
    QCOMPARE(status_text(), text("status_noDev"));
}

// The read-back is guarded as the download is: Q, Escape or closing asks first, and keeping on
// lets the check end in "Done". A question left open closes by itself once the check is over,
// and one asked right at the click, before the write has begun, is asked all the same.
void TestOutcomes::quitting_during_read_back_data() {
    QTest::addColumn<int>("key"); // 0: the window is closed
    QTest::addColumn<bool>("at_click");
    QTest::addColumn<bool>("answered");
    QTest::newRow("Q") << int(Qt::Key_Q) << false << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false << true;
    QTest::newRow("close") << 0 << false << true;
    QTest::newRow("Q, left unanswered") << int(Qt::Key_Q) << false << false;
    QTest::newRow("Q at the click, left unanswered") << int(Qt::Key_Q) << true << false;
}

void TestOutcomes::quitting_during_read_back() {
    QFETCH(int, key);
    QFETCH(bool, at_click);
    QFETCH(bool, answered);
    write_state_file("hold.read_back", "");
    plug("old_revision");
    click_install();
    // From the click on, before the worker has taken the command.
    if (at_click)
        QVERIFY(write_in_progress());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state_dir() + "/held.read_back") || at_click,
                             timeout_ms);
    QTRY_VERIFY_WITH_TIMEOUT(write_in_progress(), timeout_ms);

    if (key != 0)
        QTest::keyClick(mainWindow, Qt::Key(key));
    else
        QVERIFY(!mainWindow->close());
    QPointer<QMessageBox> question;
    QTRY_VERIFY_WITH_TIMEOUT(
        (question = mainWindow->findChild<QMessageBox*>()) && question->isVisible(), timeout_ms);
    QVERIFY(mainWindow->isVisible());
    QVERIFY(sm_A->isRunning());
    if (answered)
        question->findChild<QPushButton*>("keep_writing")->click();

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state_dir() + "/held.read_back"), timeout_ms);
    QFile::remove(state_dir() + "/hold.read_back");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B6), timeout_ms);
    QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), timeout_ms);
    QCOMPARE(mainWindow->progressBar->format(), QString("Done. Disconnect USB cable."));
    QVERIFY(mainWindow->isVisible());
    QVERIFY(sm_A->isRunning());
    QVERIFY(!write_in_progress());
}

void TestOutcomes::bar_follows_the_tools_progress_data() {
    QTest::addColumn<QStringList>("updates");
    QTest::addColumn<QList<int>>("values");

    // As dfu-util 0.9 prints them, redrawn in place.
    QTest::newRow("download only")
        << QStringList{"Download\\t[=                        ]   4%        12288 bytes",
                       "Download\\t[=============            ]  52%       137216 bytes",
                       "Download\\t[=========================] 100%       261120 bytes"}
        << QList<int>{4, 52, 100};
    QTest::newRow("erase, then download")
        << QStringList{"Erase   \\t[==========               ]  40%       102400 bytes",
                       "Erase   \\t[=========================] 100%       261120 bytes",
                       "Download\\t[=====                    ]  20%        52224 bytes"}
        << QList<int>{20, 50, 60};
}

void TestOutcomes::bar_follows_the_tools_progress() {
    QFETCH(QStringList, updates);
    QFETCH(QList<int>, values);

    write_state_file("progress", updates.join('\n').toUtf8() + '\n');
    ProgressBar* bar = mainWindow->progressBar;
    plug("old_revision");
    click_install();
    // Until the tool reports, the bar runs by the clock.
    QVERIFY(bar->timer->isActive());
    for (int n = 0; n < values.size(); ++n) {
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), values[n], timeout_ms);
        QVERIFY(!bar->timer->isActive());
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->format(), QString("Upgrading firmware"));
        if (n == 0) {
            // Space on the focused button clicks it again; the bar keeps the tool's reading.
            QSignalSpy clicked(sm_B.get(), &SM_B::sig_DoDownload);
            QTest::keyClick(mainWindow->installButton, Qt::Key_Space);
            QCOMPARE(clicked.count(), 1);
            QCOMPARE(bar->value(), values[n]);
            QVERIFY(!bar->timer->isActive());
        }
        write_state_file("go." + QString::number(n + 1), {});
    }
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B6), timeout_ms);
}

int main(int argc, char** argv) {
    // Short pauses and instant transfers keep it fast; every command goes through the wrapper.
    return whole_program_main<TestOutcomes>(argc, argv, [] {
        sm_A->delay_no_device_ms = 50;
        sm_A->delay_connected_ms = 50;
        qputenv("SIMULATOR_SCRIPT", DFU::commands[DFU::CmdID::list].program.toLocal8Bit());
        for (DFU::Command& command : DFU::commands)
            command.program = QStringLiteral(FAULT_WRAPPER);
    });
}

// Another program may be writing it: the window says so, offers nothing and does not send the
// user to unplug it; once that program lets go the unit is read.
void TestOutcomes::unit_held_by_another_program() {
    Files::FileLock other = Files::take_unit_lock("305A37713233");
    QVERIFY(other.held());
    plug("old_revision");
    const QString locked = Settings::status_text(
        settings.gui, "status_devLocked", QString::number(QCoreApplication::applicationPid()));
    QTRY_COMPARE_WITH_TIMEOUT(status_text(), locked, timeout_ms);
    wait_for_scans(2);
    QVERIFY(in_state(sm_B->B1));
    QVERIFY(!mainWindow->installButton->isEnabled());
    QCOMPARE(status_text(), locked);

    other.release();
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B2), timeout_ms);
    QVERIFY(mainWindow->installButton->isEnabled());
}

#include "test_app_outcomes.moc"
