// The whole program in simulator mode: the real start-up, window, worker,
// state machine and connections against the simulator script, driven the way
// a user drives the window.
#include "app/globals.h"
#include "app/startup.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"
#include "log/log_window.h"
#include "log/log_window_dialog.h"
#include "simulator/simulator.h"
#include "whole_program_main.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

// The ceiling for a single wait, not a delay: a wait ends as soon as its condition holds, so a
// passing run does not spend it.
constexpr int transfer_timeout_ms = 60000;

QString status_text() {
    return mainWindow->statusLabel->text();
}

// The status texts carry markup around the words the user reads.
QString plain(const QString& rich) {
    // Laying the markup out as a document drops the tags and turns a line break tag into a
    // newline, so "a<br>b" reads "a\nb". That is why the expected texts below contain "\n".
    QTextDocument doc;
    doc.setHtml(rich);
    return doc.toPlainText().trimmed();
}

// The configuration is the set of states active at this moment, so this asks whether the state is
// among them, and it waits for nothing. Callers that expect a later change wrap it in a QTRY
// macro, which keeps processing events between tries.
bool in_state(QState* state) {
    return sm_B->configuration().contains(state);
}

// The worker's pauses as the program set them, before the cases shortened them.
int production_no_device_ms = 0;
int production_connected_ms = 0;

// The cases run with short pauses.
void shorten_pauses() {
    // Saved before they are overwritten: with the order reversed, program_pauses() would compare
    // 20 with 500 and 1000.
    production_no_device_ms = sm_A->delay_no_device_ms;
    production_connected_ms = sm_A->delay_connected_ms;
    sm_A->delay_no_device_ms = 20;
    sm_A->delay_connected_ms = 20;
}

} // namespace

// Qt Test runs the slots in the order declared here, all against one running program and one
// simulator. What a case leaves plugged in is still there when it ends, and init() clears it
// before the next one.
class TestUpgrade : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void program_pauses();
    void full_upgrade();
    void unit_already_holds_the_image();
    void differing_flash_is_offered_again();
    void nothing_offered_data();
    void nothing_offered();
    void nothing_offered_for_unusable_listings_data();
    void nothing_offered_for_unusable_listings();
    void nothing_offered_when_the_unit_cannot_be_read();
    void ctrl_l_toggles_the_log_window();
    void window_names_its_desktop_entry_and_icon();
    void cleanupTestCase();

private:
    void plug(const QString& config);
    void wait_for_scans(int count);
};

void TestUpgrade::initTestCase() {
    QVERIFY(mainWindow);
    // The worker starts from the event loop, so it may not run yet here. The wait processes events
    // for up to five seconds and lets it start.
    QVERIFY(sm_A->isRunning() || QTest::qWaitFor([] { return sm_A->isRunning(); }, 5000));
    QCOMPARE(mainWindow->windowTitle(), QString("Korvane Firmware Upgrade Tool"));
}

// Runs before each case and each data row: unplugs whatever the last one left and waits until the
// window's machine is back in B1, so that every case starts from the same state.
void TestUpgrade::init() {
    plug("no_device");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B1), transfer_timeout_ms);
    // One more scan after the return to B1, so that the case begins with the worker polling while
    // nothing is plugged in.
    wait_for_scans(1);
    QVERIFY(!mainWindow->installButton->isEnabled());
}

// Changes what the simulator lists from now on. The program learns of it only through its own
// scans, so callers have to wait for the effect. A failed comparison returns from this helper
// alone: the case counts as failed, but the caller's next lines still run.
void TestUpgrade::plug(const QString& config) {
    QCOMPARE(simulator::sim_setup_prepared_config(config), 0);
}

// Counts only scans signalled after the call, because the spy is made here. Earlier scans, which
// may have seen the previous configuration, do not shorten the wait.
void TestUpgrade::wait_for_scans(int count) {
    QSignalSpy scans(sm_A.get(), &SM_A::sig_scanning);
    QTRY_VERIFY_WITH_TIMEOUT(scans.count() >= count, transfer_timeout_ms);
}

void TestUpgrade::program_pauses() {
    // Compares the values shorten_pauses() put aside, since the worker itself runs with 20 ms by
    // now.
    QCOMPARE(production_no_device_ms, 500);
    QCOMPARE(production_connected_ms, 1000);
}

void TestUpgrade::full_upgrade() {
    // The spies exist before the unit is plugged in, so that the first connection is counted too.
    QSignalSpy connected(sm_B.get(), &SM_B::sig_DeviceConnected);
    QSignalSpy matches(sm_B.get(), &SM_B::sig_FwMatches);
    plug("old_revision");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B2), transfer_timeout_ms);
    QVERIFY(mainWindow->installButton->isEnabled());
    QCOMPARE(plain(status_text()), QString("Connected to an C6 with firmware version 1.3.2"));
    QVERIFY(!mainWindow->progressBar->isVisible());

    // Made while the machine is in B2, after init() saw it in B1. The count therefore starts at
    // zero, and the one entry expected below is the unit leaving after the write.
    QSignalSpy back_to_b1(sm_B->B1, &QState::entered);
    QTest::mouseClick(mainWindow->installButton, Qt::LeftButton);
    // Checked without a wait: the machine has to be in B3 by the time the click returns.
    QVERIFY(in_state(sm_B->B3));
    QVERIFY(mainWindow->progressBar->isVisible());
    QCOMPARE(mainWindow->progressBar->format(), QString("Upgrading firmware"));

    // The unit leaves DFU mode after the download and comes back with the new image.
    QTRY_VERIFY_WITH_TIMEOUT(back_to_b1.count() == 1, transfer_timeout_ms);
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B6), transfer_timeout_ms);
    QCOMPARE(matches.count(), 1);
    // Two connections: the unit with 1.3.2 before the write, and the same unit with 1.4.0 when it
    // came back. Only the second one matches the image, hence the single match above.
    QCOMPARE(connected.count(), 2);
    QVERIFY(mainWindow->progressBar->isVisible());
    QCOMPARE(mainWindow->progressBar->format(), QString("Done. Disconnect USB cable."));
    QCOMPARE(mainWindow->progressBar->value(), mainWindow->progressBar->maximum());
    QCOMPARE(plain(status_text()), QString("Connected to an C6 with firmware version 1.4.0"));
    QVERIFY(!mainWindow->installButton->isEnabled());

    // Unplugged: back to the first status line, bar hidden.
    plug("no_device");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B1), transfer_timeout_ms);
    QVERIFY(!mainWindow->progressBar->isVisible());
    QCOMPARE(status_text(), settings.gui.text("status_noDev"));
}

void TestUpgrade::unit_already_holds_the_image() {
    QSignalSpy download(sm_B.get(), &SM_B::sig_DoDownload);
    plug("same_revision_matching");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B6), transfer_timeout_ms);
    // B6 was reached with no click and no download requested, so the match alone leads there.
    QCOMPARE(download.count(), 0);
    QVERIFY(!mainWindow->installButton->isEnabled());
    QCOMPARE(mainWindow->progressBar->format(), QString("Done. Disconnect USB cable."));
}

void TestUpgrade::differing_flash_is_offered_again() {
    plug("same_revision_differing");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B7), transfer_timeout_ms);
    QVERIFY(mainWindow->installButton->isEnabled());
    QVERIFY(!mainWindow->progressBar->isVisible());
    // The bar is hidden in this state, yet its text is set, so the format can be checked without
    // the bar being shown.
    QCOMPARE(mainWindow->progressBar->format(), QString("FW differs"));
    QCOMPARE(status_text(), settings.gui.text("status_fwDiffers"));

    // A second try writes the whole image, and then the read-back matches.
    QTest::mouseClick(mainWindow->installButton, Qt::LeftButton);
    QVERIFY(in_state(sm_B->B3));
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B6), transfer_timeout_ms);
}

void TestUpgrade::nothing_offered_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("status");

    // The fixed text first, then why nothing is offered.
    QTest::newRow("blank OTP") << "blank_otp"
                               << "B9"
                               << "Connected to an N/A with unknown firmware version.\nIts "
                                  "product record is blank, so it is not upgraded: contact "
                                  "Korvane support.";
    QTest::newRow("other product") << "other_product"
                                   << "B8"
                                   << "Connected to an C50.\nThis tool only has firmware for the "
                                      "product in its heading, so nothing is offered.";
}

void TestUpgrade::nothing_offered() {
    QFETCH(QString, config);
    QFETCH(QString, state);
    QFETCH(QString, status);

    QSignalSpy possible(sm_B.get(), &SM_B::sig_UpgradePossible);
    plug(config);
    // The rows carry the state as text, and it is looked up here: "B9" gives B9, and anything else
    // gives B8. A row for a third state needs a branch of its own.
    QState* target = state == "B9" ? sm_B->B9 : sm_B->B8;
    QTRY_VERIFY_WITH_TIMEOUT(in_state(target), transfer_timeout_ms);
    // The unit stays plugged in while the worker scans twice more. Repeated scans must neither
    // move the machine on nor offer the upgrade late.
    wait_for_scans(2);
    QVERIFY(in_state(target));
    QCOMPARE(possible.count(), 0);
    QVERIFY(!mainWindow->installButton->isEnabled());
    QCOMPARE(plain(status_text()), status);
}

void TestUpgrade::nothing_offered_for_unusable_listings_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("note");
    // The note is what follows the ordinary no-device line in the status, so two units show that
    // line, a break and the reason.
    QTest::newRow("two units") << "two_devices"
                               << "<br>" + settings.gui.text("status_reasonSeveralUnits");
    // No reason is added for this one: the window looks the same as with nothing plugged in.
    QTest::newRow("invalid unit") << "invalid_device" << QString();
}

void TestUpgrade::nothing_offered_when_the_unit_cannot_be_read() {
    QSignalSpy connected(sm_B.get(), &SM_B::sig_DeviceConnected);
    QSignalSpy error(sm_A.get(), &SM_A::sig_DeviceError);
    plug("otp_read_fails");
    QVERIFY(error.wait(transfer_timeout_ms));
    // A unit that was listed but could not be read does not count as connected. The machine stays
    // in B1, and only the status text tells the user.
    QVERIFY(in_state(sm_B->B1));
    QCOMPARE(connected.count(), 0);
    QVERIFY(!mainWindow->installButton->isEnabled());
    QCOMPARE(status_text(), settings.gui.text("status_devUnreadable"));

    // Unplugged: a new pass; then it polls as before.
    QSignalSpy new_pass(sm_A.get(), &SM_A::sig_A0_entered);
    plug("no_device");
    QVERIFY(new_pass.wait(transfer_timeout_ms));
    // A readable unit is taken up again, so the failed read has not stopped the worker.
    plug("old_revision");
    QTRY_VERIFY_WITH_TIMEOUT(in_state(sm_B->B2), transfer_timeout_ms);
}

void TestUpgrade::nothing_offered_for_unusable_listings() {
    QFETCH(QString, config);
    QFETCH(QString, note);

    QSignalSpy connected(sm_B.get(), &SM_B::sig_DeviceConnected);
    plug(config);
    // The state expected here is the one init() left, so there is no change to wait for. Three
    // scans give the program the chance to react wrongly before the checks.
    wait_for_scans(3);
    QVERIFY(in_state(sm_B->B1));
    QCOMPARE(connected.count(), 0);
    QVERIFY(!mainWindow->installButton->isEnabled());
    QCOMPARE(status_text(), settings.gui.text("status_noDev") + note);
}

void TestUpgrade::ctrl_l_toggles_the_log_window() {
    QWidget* dialog = logWindow->dialog;
    QVERIFY(!dialog->isVisible());
    mainWindow->activateWindow();
    // Qt matches a shortcut against the active window, so the key press has to wait for the
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(mainWindow));
    QTest::keyClick(mainWindow, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(dialog->isVisible());
    // Started without -l: the log is kept all the same (until Qt Test took over the messages).
    const QString kept = logWindow->dialog->textBrowser->toPlainText();
    // Both texts have to be in the kept log. On a failure, its first 2000 characters are printed.
    QVERIFY2(kept.contains("Will use simulator") && kept.contains("Desired (embedded)"),
             qPrintable(kept.left(2000)));
    // Beside the main window where the screen has room, and always wholly on it.
    QVERIFY(mainWindow->screen()->availableGeometry().contains(dialog->frameGeometry()));
    // Compares the tops without the window frames, so the two contents line up whatever the title
    // bars measure.
    QCOMPARE(dialog->geometry().top(), mainWindow->geometry().top());

    // The same shortcut in the log window hides it again.
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(!dialog->isVisible());
}

void TestUpgrade::window_names_its_desktop_entry_and_icon() {
    QCOMPARE(QGuiApplication::desktopFileName(), QString("example.korvane.upgrade"));
    const QList<QSize> sizes = mainWindow->windowIcon().availableSizes();
    // Each size has to be in the icon itself, not scaled from another, so dropping one image from
    // the set fails here.
    for (const int size : {16, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
}

void TestUpgrade::cleanupTestCase() {
    // Runs once after the last case, before whole_program_main() closes the window.
    plug("no_device");
}

int main(int argc, char** argv) {
    // The pauses are shortened through the prepare step because that runs before the worker starts
    // and reads them.
    return whole_program_main<TestUpgrade>(argc, argv, shorten_pauses);
}

#include "test_app_upgrade.moc"
