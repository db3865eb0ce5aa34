/*
 * Replays scripted events into an OutcomeModel and checks the one Outcome it shows. Rows in
 * outcome_data() chain shared event sequences; outcome() sends them through feed() to a new model,
 * turns the result into text with status_of(), bar_of() and rest_of(), and counts how often
 * write_settled was emitted. Two further tests look at when a write counts as settled: with no
 * check after it, and between the end of the read-back and its verdict.
 */
#include "control/outcome_model.h"

#include <QSignalSpy>
#include <QTest>

using Control::Outcome;
using Control::OutcomeModel;

namespace {

// One event as the worker or the state machine reports it, written "verb argument…"; a
// revision "-" is empty.
void feed(OutcomeModel& model, const QString& event) {
    // Empty parts are kept, so runs of spaces survive the split and can be joined again unchanged.
    const QStringList words = event.split(' ');
    const QString& verb = words[0];
    // value() gives an empty string for a missing word instead of reading past the end.
    const auto word = [&words](int i) {
        const QString w = words.value(i);
        return w == QLatin1String("-") ? QString() : w;
    };
    if (verb == "listed") {
        model.units_listed(word(1).toInt());
    } else if (verb == "refused") {
        // "refused -" hands over an empty id, which the rows use for a scan that no longer meets
        // an error.
        model.scan_error(word(1));
    } else if (verb == "gone") {
        model.unit_gone();
    } else if (verb == "read_failed") {
        model.read_failed(word(1));
    } else if (verb == "locked") {
        // "locked PID" or "locked - error words…"
        model.unit_locked(word(1).toLongLong(), words.mid(2).join(' '));
    } else if (verb == "judged") {
        // A word not listed here gives a default-built Decision rather than a failure, so a new
        // word needs an entry.
        static const QMap<QString, Control::Decision> decisions{
            {"offered", Control::Decision::upgrade_offered},
            {"current", Control::Decision::already_current},
            {"other", Control::Decision::other_product},
            {"blank", Control::Decision::blank_otp}};
        model.unit_judged(decisions.value(word(1)), word(2), word(3), word(4));
    } else if (verb == "given") {
        model.write_given();
    } else if (verb == "started") {
        model.write_started();
    } else if (verb == "output") {
        // Joining with single spaces restores the tool's text exactly, including the padding
        // inside its bar.
        model.write_output(words.mid(1).join(' ').toUtf8());
    } else if (verb == "failed") {
        model.write_failed();
    } else if (verb == "ended") {
        model.write_ended();
    } else if (verb == "check") {
        model.check_started();
    } else if (verb == "read_back") {
        model.read_back_started();
    } else if (verb == "read_back_ended") {
        model.read_back_ended();
    } else if (verb == "read_back_cut_short") {
        model.read_back_cut_short();
    } else if (verb == "checked") {
        // Any word other than "match" counts as a difference.
        model.checked(word(1) == "match");
    } else {
        // QFAIL marks the test as failed but returns only from this function; the caller goes on
        // with its next event.
        QFAIL(qPrintable("unknown event " + event));
    }
}

// Arguments follow the id in brackets and notes are added with a plus, as in
// "status_devRev(C6,1.3.0) + status_otherUnit".
QString status_of(const Outcome& o) {
    QString text = o.status_id;
    if (!o.status_arguments.isEmpty())
        text += "(" + o.status_arguments.join(',') + ")";
    for (const QString& note : o.note_ids)
        text += " + " + note;
    return text;
}

// A running bar is written with its duration, and with a percentage once one is known: "Upgrading
// firmware 100 s at 52%". A negative bar_percent means that none is known.
QString bar_of(const Outcome& o) {
    switch (o.bar) {
    case Outcome::Bar::hidden:
        // The text of a hidden bar is compared too, so a text left over from an earlier state
        // makes the row fail.
        return "hidden: " + o.bar_text;
    case Outcome::Bar::full:
        return "full: " + o.bar_text;
    case Outcome::Bar::running:
        break;
    }
    return QString("%1 %2 s").arg(o.bar_text).arg(o.bar_seconds) +
           (o.bar_percent >= 0 ? QString(" at %1%").arg(o.bar_percent) : QString());
}

// Busy is independent of the verdict: a unit can be "verifying" and still idle, while the check
// has begun but the read-back has not.
QString rest_of(const Outcome& o) {
    const char* busy = o.busy == Outcome::Busy::writing        ? "writing"
                       : o.busy == Outcome::Busy::reading_back ? "reading back"
                                                               : "idle";
    return QString("%1, install %2, unit %3%4")
        .arg(busy, o.install_enabled ? "on" : "off", o.serial.isEmpty() ? "-" : o.serial,
             o.other_unit ? " (not the written one)" : "");
}

// In the rows below a hidden bar carries this text, unless a difference was the last thing
// reported.
const QString hidden = "hidden: This text should not be visible!";

// The classifier's id is the same everywhere; Windows shows its own text for it.
#ifdef Q_OS_WIN
const QString no_access_text = "status_devNoAccessWinUsb";
#else
const QString no_access_text = "status_devNoAccess";
#endif

} // namespace

class TestOutcomeModel : public QObject {
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void check_that_never_begins_settles();
    void answer_before_the_verdict_waits_for_it();
};

// The rows of README's "What the window tells you", as events in and the shown value out.
void TestOutcomeModel::outcome_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<int>("settled"); // write_settled emitted

    // The sequences build on each other: writing continues offered, written and failed both
    // continue writing, and back and other_back continue written. A change to one changes each row
    // that starts from it.
    const QStringList offered{"listed 1", "judged offered C6 1.3.0 A"};
    const QStringList writing = offered + QStringList{"given", "started"};
    const QStringList written = writing + QStringList{"ended", "gone", "listed 0"};
    // Stops before any new count of units. Rows add "listed 0" for a unit that left, or a
    // judgement for one that was read again.
    const QStringList failed = writing + QStringList{"failed", "ended", "gone"};
    const QStringList back =
        written + QStringList{"listed 1", "judged current C6 1.4.0 A", "check"};
    // Serial B instead of A, so the check runs on a unit other than the one written.
    const QStringList other_back =
        written + QStringList{"listed 1", "judged current C6 1.4.0 B", "check"};
    const QStringList checked{"read_back", "read_back_ended", "checked match"};

    // Without events the model shows the value it starts with.
    QTest::newRow("no unit") << QStringList{} << "no_unit"
                             << "status_noDev" << hidden << "idle, install off, unit -" << 0;
    QTest::newRow("unplugged") << offered + QStringList{"gone", "listed 0"} << "no_unit"
                               << "status_noDev" << hidden << "idle, install off, unit -" << 0;
    QTest::newRow("another product")
        << QStringList{"listed 1", "judged other C50 2.0.0 A"} << "other_product"
        << "status_devConn(C50) + status_reasonOtherProduct" << hidden
        << "idle, install off, unit A" << 0;
    QTest::newRow("another revision")
        << offered << "upgrade_offered"
        << "status_devRev(C6,1.3.0)" << hidden << "idle, install on, unit A" << 0;
    // The "-" becomes an empty revision, which selects a status that names the product alone.
    QTest::newRow("unknown revision")
        << QStringList{"listed 1", "judged offered C6 - A"} << "upgrade_offered"
        << "status_devRevUnknown(C6)" << hidden << "idle, install on, unit A" << 0;
    QTest::newRow("blank product record")
        << QStringList{"listed 1", "judged blank N/A - A"} << "blank_otp"
        << "status_devRevUnknown(N/A) + status_reasonBlankOtp" << hidden
        << "idle, install off, unit A" << 0;
    // No unit is judged while two are listed, so no serial is shown.
    QTest::newRow("two units") << QStringList{"listed 2"} << "several_units"
                               << "status_noDev + status_reasonSeveralUnits" << hidden
                               << "idle, install off, unit -" << 0;
    // Busy from the click on, so that a quit as the write starts is asked about.
    QTest::newRow("write given") << offered + QStringList{"given"} << "writing"
                                 << "status_devRev(C6,1.3.0)"
                                 << "Upgrading firmware 100 s"
                                 << "writing, install on, unit A" << 0;
    QTest::newRow("writing, the tool's percentage")
        << writing + QStringList{"output \rDownload\t[======     ]  52%       137216 bytes\r"}
        << "writing"
        << "status_devRev(C6,1.3.0)"
        << "Upgrading firmware 100 s at 52%"
        << "writing, install on, unit A" << 0;
    // "given" without "started" means that nothing was written. The new judgement ends the busy
    // state and brings back the offer, and no write is counted as settled.
    QTest::newRow("command dropped: the unit was listed anew")
        << offered + QStringList{"given", "gone", "judged offered C6 1.3.0 A"} << "upgrade_offered"
        << "status_devRev(C6,1.3.0)" << hidden << "idle, install on, unit A" << 0;
    // Also the write whose leave request the unit dropped: the worker reports it written.
    QTest::newRow("written, before the unit's leaving is heard")
        << writing + QStringList{"ended"} << "written"
        << "status_writtenDevGone" << hidden << "idle, install off, unit A" << 0;
    // "gone" and "listed 0" give no_unit for a unit that was only offered. After a write the same
    // events keep the verdict and serial A.
    QTest::newRow("written, the unit left")
        << written << "written"
        << "status_writtenDevGone" << hidden << "idle, install off, unit A" << 0;
    // "check" alone changes the verdict to verifying; busy stays idle until "read_back" arrives.
    QTest::newRow("written, the unit back") << back << "verifying"
                                            << "status_devRev(C6,1.4.0)"
                                            << "Uploading & verifying 0.5 s"
                                            << "idle, install off, unit A" << 0;
    QTest::newRow("reading back") << back + QStringList{"read_back"} << "verifying"
                                  << "status_devRev(C6,1.4.0)"
                                  << "Uploading & verifying 0.5 s"
                                  << "reading back, install off, unit A" << 0;
    // The worker's report alone settles nothing: a pending "Quit when done" would end the
    // program before the state machine's verdict, and "Done" would never be shown.
    QTest::newRow("read back, before the state machine's verdict")
        << back + QStringList{"read_back", "read_back_ended"} << "verifying"
        << "status_devRev(C6,1.4.0)"
        << "Uploading & verifying 0.5 s"
        << "idle, install off, unit A" << 0;
    // Compared with the row above, "checked match" alone is added: it turns verifying into done
    // and raises the settled count from 0 to 1.
    QTest::newRow("done") << back + checked << "done"
                          << "status_devRev(C6,1.4.0)"
                          << "full: Done. Disconnect USB cable."
                          << "idle, install off, unit A" << 1;
    // Once the check has settled the write, unplugging leads to no_unit, not back to written. The
    // count stays at 1.
    QTest::newRow("done, unplugged")
        << back + checked + QStringList{"gone", "listed 0"} << "no_unit"
        << "status_noDev" << hidden << "idle, install off, unit -" << 1;
    // No write came before, yet the check of a unit that is already current ends the same way and
    // emits write_settled too.
    QTest::newRow("already current")
        << QStringList{"listed 1",  "judged current C6 1.4.0 A", "check",
                       "read_back", "read_back_ended",           "checked match"}
        << "done"
        << "status_devRev(C6,1.4.0)"
        << "full: Done. Disconnect USB cable."
        << "idle, install off, unit A" << 1;
    // Installing is enabled again, so that the unit can be written once more.
    QTest::newRow("differs") << back +
                                    QStringList{"read_back", "read_back_ended", "checked differs"}
                             << "differs"
                             << "status_fwDiffers"
                             << "hidden: FW differs"
                             << "idle, install on, unit A" << 1;
    // The one emission belongs to the first check. The second write has had no check yet, so it
    // adds none, and the bar's "FW differs" is gone.
    QTest::newRow("written again after a difference, before the unit's leaving is heard")
        << back + QStringList{"read_back", "read_back_ended", "checked differs",
                              "given",     "started",         "ended"}
        << "written"
        << "status_writtenDevGone" << hidden << "idle, install off, unit A" << 1;
    // The verdict outlives "gone" and "listed 0", unlike done, but the serial is cleared.
    QTest::newRow("read-back cut short: the unit left")
        << back + QStringList{"read_back", "read_back_cut_short", "gone", "listed 0"}
        << "read_back_cut_short"
        << "status_readBackCutShort" << hidden << "idle, install off, unit -" << 1;
    // The returning unit starts a new check, which replaces the cut-short verdict. The count stays
    // at 1 until that check ends.
    QTest::newRow("read-back cut short, the unit back")
        << back + QStringList{"read_back", "read_back_cut_short",       "gone",
                              "listed 1",  "judged current C6 1.4.0 A", "check"}
        << "verifying"
        << "status_devRev(C6,1.4.0)"
        << "Uploading & verifying 0.5 s"
        << "idle, install off, unit A" << 1;
    QTest::newRow("another unit after the write: done")
        << other_back + checked << "done"
        << "status_devRev(C6,1.4.0) + status_otherUnit"
        << "full: Done. Disconnect USB cable."
        << "idle, install off, unit B (not the written one)" << 1;
    // Unit B has the older revision, so it gets an offer and the note. The write to A has had no
    // check, so nothing has settled.
    QTest::newRow("another unit after the write: offered")
        << written + QStringList{"listed 1", "judged offered C6 1.3.0 B"} << "upgrade_offered"
        << "status_devRev(C6,1.3.0) + status_otherUnit" << hidden
        << "idle, install on, unit B (not the written one)" << 0;
    // When B leaves after its check, the model goes back to the written unit: the serial is A
    // again and the verdict is written, not no_unit.
    QTest::newRow("the written unit after another one")
        << other_back + checked + QStringList{"gone", "listed 0"} << "written"
        << "status_writtenDevGone" << hidden << "idle, install off, unit A" << 1;
    // "failed", "ended" and "gone" together settle the write once. Installing stays off until the
    // unit has been read again, as in the next row.
    QTest::newRow("write failed, unit still listed")
        << failed << "write_failed"
        << "status_writeFailedRetry" << hidden << "idle, install off, unit A" << 1;
    // The new judgement turns installing on but does not replace the failure, so the user still
    // sees why a retry is needed.
    QTest::newRow("write failed, unit read again")
        << failed + QStringList{"judged offered C6 1.3.0 A"} << "write_failed"
        << "status_writeFailedRetry" << hidden << "idle, install on, unit A" << 1;
    // Settled twice: once for the failed write and once for the check. The check's difference
    // reaches the bar, while verdict and status stay those of the failed write.
    QTest::newRow("write failed, its revision in the first sector: checked")
        << failed + QStringList{"judged current C6 1.4.0 A", "check", "read_back",
                                "read_back_ended", "checked differs"}
        << "write_failed"
        << "status_writeFailedRetry"
        << "hidden: FW differs"
        << "idle, install on, unit A" << 2;
    QTest::newRow("write failed, retried")
        << failed + QStringList{"judged offered C6 1.3.0 A", "given"} << "writing"
        << "status_devRev(C6,1.3.0)"
        << "Upgrading firmware 100 s"
        << "writing, install on, unit A" << 1;
    // "listed 0" is the one event that separates this row from the unit that is still listed, and
    // it changes the verdict from write_failed to write_cut_short.
    QTest::newRow("write cut short: the unit left")
        << failed + QStringList{"listed 0"} << "write_cut_short"
        << "status_downloadFailed" << hidden << "idle, install off, unit A" << 1;
    // Once the unit has been read again, its leaving no longer counts as a write cut short, and
    // the failure is dropped.
    QTest::newRow("write failed, unit read again, then unplugged")
        << failed + QStringList{"judged offered C6 1.3.0 A", "gone", "listed 0"} << "no_unit"
        << "status_noDev" << hidden << "idle, install off, unit -" << 1;
    // The offer takes the place of the written verdict, so the unplugging that follows gives
    // no_unit and not status_writtenDevGone.
    QTest::newRow("written unit back without the new firmware")
        << written + QStringList{"listed 1", "judged offered C6 1.3.0 A", "gone", "listed 0"}
        << "no_unit"
        << "status_noDev" << hidden << "idle, install off, unit -" << 0;
    // The failure belongs to unit A, so B gets a plain offer. Unlike after a finished write, it
    // has no note about another unit.
    QTest::newRow("write failed, then another unit")
        << failed + QStringList{"judged offered C6 1.3.0 B"} << "upgrade_offered"
        << "status_devRev(C6,1.3.0)" << hidden << "idle, install on, unit B" << 1;
    // The event carries the same id on every platform; the status expected from it differs on
    // Windows.
    QTest::newRow("no access") << QStringList{"listed 0", "refused status_devNoAccess"}
                               << "no_access" << no_access_text << hidden
                               << "idle, install off, unit -" << 0;
    // The empty "refused -" takes back the earlier refusal before the unit is judged.
    QTest::newRow("no access, then a unit read")
        << QStringList{"refused status_devNoAccess", "listed 1", "refused -",
                       "judged offered C6 1.3.0 A"}
        << "upgrade_offered"
        << "status_devRev(C6,1.3.0)" << hidden << "idle, install on, unit A" << 0;
    // A failed read yields no serial, so the unit is shown as "-" although one is listed.
    QTest::newRow("unreadable") << QStringList{"listed 1", "read_failed status_devUnreadable"}
                                << "unreadable"
                                << "status_devUnreadable" << hidden << "idle, install off, unit -"
                                << 0;
    QTest::newRow("claimed by another program")
        << QStringList{"listed 1", "read_failed status_devClaimed"} << "claimed"
        << "status_devClaimed" << hidden << "idle, install off, unit -" << 0;
    // A later judgement replaces the failed read without the unit having to leave first.
    QTest::newRow("claimed, then read")
        << QStringList{"listed 1", "read_failed status_devClaimed", "judged offered C6 1.3.0 A"}
        << "upgrade_offered"
        << "status_devRev(C6,1.3.0)" << hidden << "idle, install on, unit A" << 0;
    QTest::newRow("unreadable, then unplugged")
        << QStringList{"listed 1", "read_failed status_devUnreadable", "gone", "listed 0"}
        << "no_unit"
        << "status_noDev" << hidden << "idle, install off, unit -" << 0;
    QTest::newRow("read-protected")
        << QStringList{"listed 1", "read_failed status_devReadProtected"} << "read_protected"
        << "status_devReadProtected" << hidden << "idle, install off, unit -" << 0;
    QTest::newRow("held by another program")
        << QStringList{"listed 1", "locked 4242"} << "unit_locked"
        << "status_devLocked(4242)" << hidden << "idle, install off, unit -" << 0;
    QTest::newRow("held, then let go and read")
        << QStringList{"listed 1", "locked 4242", "judged offered C6 1.3.0 A"} << "upgrade_offered"
        << "status_devRev(C6,1.3.0)" << hidden << "idle, install on, unit A" << 0;
    // The "-" stands in place of a process id and is passed as 0. The words after it are joined
    // into the reason, which becomes the status argument.
    QTest::newRow("its lock unusable")
        << QStringList{"listed 1", "locked - the lock folder is a link"} << "unit_locked"
        << "status_toolUnusable(the lock folder is a link)" << hidden << "idle, install off, unit -"
        << 0;
}

void TestOutcomeModel::outcome() {
    QFETCH(QStringList, events);
    QFETCH(QString, verdict);
    QFETCH(QString, status);
    QFETCH(QString, bar);
    QFETCH(QString, rest);
    QFETCH(int, settled);

    OutcomeModel model(false);
    // Both spies are attached before the first event, so the counts cover the whole run.
    QSignalSpy settles(&model, &OutcomeModel::write_settled);
    QSignalSpy changes(&model, &OutcomeModel::changed);
    for (const QString& event : events)
        feed(model, event);

    const Outcome& shown = model.outcome();
    QCOMPARE(Control::name(shown.verdict), verdict);
    QCOMPARE(status_of(shown), status);
    QCOMPARE(bar_of(shown), bar);
    QCOMPARE(rest_of(shown), rest);
    QCOMPARE(settles.size(), settled);
    // Holds for a read-back as well as a write: anything but Busy::none counts as in progress.
    QCOMPARE(model.write_in_progress(), shown.busy != Outcome::Busy::none);
    // Each change is published once, with the value it replaces.
    for (const QList<QVariant>& change : changes)
        QVERIFY(change[0].value<Outcome>() != change[1].value<Outcome>());
    // The first argument of changed is the new value, so the last one published must be what the
    // model shows now. A row without events publishes nothing, and last() needs a non-empty list.
    if (!changes.isEmpty())
        QVERIFY(changes.last()[0].value<Outcome>() == shown);
}

// On a real unit the written unit does not come back: the quit question must not wait for a
// check that never begins.
void TestOutcomeModel::check_that_never_begins_settles() {
    OutcomeModel model(false);
    // Set before the events, so that the wait started by them uses the short time.
    model.check_wait_ms = 20;
    QSignalSpy settles(&model, &OutcomeModel::write_settled);
    for (const QString& event : QStringList{"listed 1", "judged offered C6 1.3.0 A", "given",
                                            "started", "ended", "gone", "listed 0"})
        feed(model, event);
    // The write has ended, so nothing is in progress, but it remains unsettled while a check could
    // still come.
    QVERIFY(model.write_unsettled());
    QVERIFY(!model.write_in_progress());
    // wait() runs the event loop, which lets the model's waiting time run out. It returns at the
    // first signal, so the 5000 ms only limit a failing run.
    QVERIFY(settles.wait(5000));
    QVERIFY(!model.write_unsettled());
    // Giving up on the check settles the write but leaves its verdict as written, since nothing
    // was compared.
    QCOMPARE(Control::name(model.outcome().verdict), QString("written"));
}

// "Quit when done" answered between the read-back's end and the state machine's verdict still
// waits for that verdict, so that "Done" is shown before the program ends.
void TestOutcomeModel::answer_before_the_verdict_waits_for_it() {
    OutcomeModel model(false);
    for (const QString& event :
         QStringList{"listed 1", "judged offered C6 1.3.0 A", "given", "started", "ended", "gone",
                     "listed 0", "listed 1", "judged current C6 1.4.0 A", "check", "read_back",
                     "read_back_ended"})
        feed(model, event);
    // Nothing is running any more, so write_in_progress() alone would make the write look
    // finished; write_unsettled() shows that the verdict is still due.
    QVERIFY(!model.write_in_progress());
    QVERIFY(model.write_unsettled());
    // The verdict settles the write within the call, so no event loop has to run before the next
    // line.
    feed(model, "checked match");
    QVERIFY(!model.write_unsettled());
}

// Creates a core application without a GUI; the test that waits for write_settled needs its event
// loop.
QTEST_GUILESS_MAIN(TestOutcomeModel)
#include "test_outcome_model.moc"
