#include "control/outcome_model.h"

#include <QDebug>

namespace Control {

OutcomeModel::OutcomeModel(bool service_build, QObject* parent)
    : QObject(parent), service_build(service_build) {
    check_wait.setSingleShot(true);
    verdict_wait.setSingleShot(true);
    verdict_wait.setInterval(1000);
    connect(&verdict_wait, &QTimer::timeout, this, &OutcomeModel::write_settled);
    connect(&check_wait, &QTimer::timeout, this, [this] {
        if (!write_in_progress())
            emit write_settled();
    });
}

void OutcomeModel::units_listed(int count) {
    listed = count;
    publish();
}

void OutcomeModel::scan_error(const QString& status_id) {
    refused_id = status_id;
    publish();
}

void OutcomeModel::unit_gone() {
    stage = Stage::none;
    failure_id.clear();
    locked_id.clear();
    serial.clear();
    product.clear();
    revision.clear();
    if (write == Write::given) {
        // The worker drops a command for a unit that is listed anew.
        write = Write::none;
        busy = Outcome::Busy::none;
    }
    // The failed write was told with the unit read again; unplugged now, it is no longer news.
    if (write == Write::failed && judged_since_write)
        write = Write::none;
    publish();
}

void OutcomeModel::read_failed(const QString& status_id) {
    stage = Stage::none;
    failure_id = status_id;
    locked_id.clear();
    publish();
}

void OutcomeModel::unit_locked(qint64 holder_pid, const QString& error) {
    stage = Stage::none;
    failure_id.clear();
    if (error.isEmpty()) {
        locked_id = status_id_of(Verdict::unit_locked);
        locked_argument = holder_pid > 0 ? QString::number(holder_pid) : QStringLiteral("unknown");
    } else {
        locked_id = QStringLiteral("status_toolUnusable");
        locked_argument = error;
    }
    publish();
}

void OutcomeModel::unit_judged(Decision judged, const QString& product_name,
                               const QString& revision_read, const QString& serial_read) {
    failure_id.clear();
    locked_id.clear();
    stage = Stage::judged;
    decision = judged;
    product = product_name;
    revision = revision_read;
    serial = serial_read;
    judged_since_write = true;
    check_cut_short = false;
    if (write == Write::failed && serial != write_serial)
        write = Write::none;
    // The written unit is back without the new firmware: it is judged as it is now.
    if (write == Write::written && serial == written_serial &&
        judged != Decision::already_current) {
        write = Write::none;
        written_serial.clear();
    }
    publish();
}

void OutcomeModel::write_given() {
    // A check's verdict is about the flash before this write.
    if (stage == Stage::differs || stage == Stage::matches)
        stage = Stage::none;
    write = Write::given;
    write_serial = serial;
    write_reported_failed = false;
    busy = Outcome::Busy::writing;
    check_wait.stop();
    start_bar(QStringLiteral("Upgrading firmware"), 100.0);
    publish();
}

void OutcomeModel::write_started() {
    if (write != Write::given)
        write_serial = serial;
    write = Write::running;
    busy = Outcome::Busy::writing;
    progress = DFU::ProgressParser();
    erase_reported = false;
    publish();
}

void OutcomeModel::write_output(const QByteArray& chunk) {
    using Phase = DFU::Progress::Phase;
    for (const DFU::Progress& step : progress.feed(chunk)) {
        // dfu-util 0.9 erases page by page inside its download; a tool that reports an erase
        // phase first gets the bar's first half for it.
        switch (step.phase) {
        case Phase::erase:
            erase_reported = true;
            bar_percent = step.percent / 2;
            break;
        case Phase::download:
            bar_percent = erase_reported ? 50 + step.percent / 2 : step.percent;
            break;
        case Phase::done:
            bar_percent = 100;
            break;
        case Phase::none:
        case Phase::upload:
            break;
        }
    }
    if (write == Write::running)
        publish();
}

void OutcomeModel::write_failed() {
    write_reported_failed = true;
}

void OutcomeModel::write_ended() {
    busy = Outcome::Busy::none;
    write = write_reported_failed ? Write::failed : Write::written;
    judged_since_write = false;
    if (write == Write::written) {
        written_serial = write_serial;
        check_wait.start(check_wait_ms);
    }
    publish();
    if (write == Write::failed)
        emit write_settled();
}

void OutcomeModel::check_started() {
    stage = Stage::verifying;
    start_bar(QStringLiteral("Uploading & verifying"), 0.5);
    publish();
}

void OutcomeModel::read_back_started() {
    busy = Outcome::Busy::reading_back;
    check_wait.stop();
    publish();
}

void OutcomeModel::read_back_ended() {
    busy = Outcome::Busy::none;
    publish();
    // Settled with the state machine's verdict, so that a quit waiting for it lets the window
    // show it first; this covers a read-back the state machine no longer waits for.
    verdict_wait.start();
}

void OutcomeModel::read_back_cut_short() {
    busy = Outcome::Busy::none;
    check_cut_short = true;
    stage = Stage::none;
    publish();
    emit write_settled();
}

void OutcomeModel::checked(bool matches) {
    stage = matches ? Stage::matches : Stage::differs;
    if (!serial.isEmpty() && serial == written_serial) {
        // The written unit's check is over.
        written_serial.clear();
        write = Write::none;
    }
    verdict_wait.stop();
    publish();
    emit write_settled();
}

void OutcomeModel::start_bar(const QString& text, double seconds) {
    bar_text = text;
    bar_seconds = seconds;
    bar_percent = -1;
    ++bar_run;
}

void OutcomeModel::publish() {
    const Outcome now = compute();
    if (now == shown)
        return;
    const Outcome before = shown;
    shown = now;
    if (now.verdict != before.verdict || now.other_unit != before.other_unit) {
        QString line = QStringLiteral("Outcome: ") + name(now.verdict);
        if (now.other_unit)
            line += QStringLiteral(" (another unit than the one written)");
        qInfo().noquote() << line;
    }
    emit changed(now, before);
}

Outcome OutcomeModel::compute() const {
    Outcome out;
    out.busy = busy;
    out.bar_run = bar_run;
    const auto tell = [&out](Verdict verdict, const QString& id, QStringList arguments = {}) {
        out.verdict = verdict;
        out.status_id = id;
        out.status_arguments = std::move(arguments);
        const QString note = reason_id(verdict);
        if (!note.isEmpty())
            out.note_ids << note;
    };
    const auto tell_revision = [&](Verdict verdict) {
        if (revision.isEmpty())
            tell(verdict, status_id_of(verdict, false), {product});
        else
            tell(verdict, status_id_of(verdict, true), {product, revision});
    };
    const auto running_bar = [&out, this] {
        out.bar = Outcome::Bar::running;
        out.bar_text = bar_text;
        out.bar_seconds = bar_seconds;
        out.bar_percent = bar_percent;
    };

    if (write == Write::given || write == Write::running) {
        out.serial = write_serial;
        tell_revision(Verdict::writing);
        running_bar();
        // The state machine ignores a click while it writes; the button keeps its state.
        out.install_enabled = true;
        return out;
    }

    // The judgement the write was given on is spent once the write ends, even before the
    // unit's leaving is heard.
    const bool spent = write == Write::written && stage == Stage::judged &&
                       decision == Decision::upgrade_offered && serial == written_serial;
    if (stage != Stage::none && !spent) {
        out.serial = serial;
        out.other_unit = !written_serial.isEmpty() && serial != written_serial;
        switch (stage) {
        case Stage::verifying:
            tell_revision(Verdict::verifying);
            running_bar();
            break;
        case Stage::matches:
            tell_revision(Verdict::done);
            out.bar = Outcome::Bar::full;
            out.bar_text = QStringLiteral("Done. Disconnect USB cable.");
            break;
        case Stage::differs:
            // A failed write may have left its revision in the first sector: the check of that
            // unit tells the failed write, as the command line does.
            if (write == Write::failed && serial == write_serial)
                tell(Verdict::write_failed, status_id_of(Verdict::write_failed));
            else
                tell(Verdict::differs, status_id_of(Verdict::differs));
            out.bar_text = QStringLiteral("FW differs");
            out.install_enabled = true;
            break;
        case Stage::judged:
        case Stage::none:
            switch (decision) {
            case Decision::upgrade_offered:
                if (write == Write::failed && serial == write_serial)
                    tell(Verdict::write_failed, status_id_of(Verdict::write_failed));
                else
                    tell_revision(Verdict::upgrade_offered);
                out.install_enabled = true;
                break;
            case Decision::other_product:
                tell(Verdict::other_product, status_id_of(Verdict::other_product), {product});
                break;
            case Decision::blank_otp:
                tell_revision(Verdict::blank_otp);
                out.install_enabled = service_build;
                break;
            case Decision::already_current:
                tell_revision(Verdict::verifying);
                break;
            case Decision::invalid:
                // Read, but its record makes no sense: it is there and cannot be read.
                tell(Verdict::unreadable, status_id_of(Verdict::unreadable));
                break;
            }
            break;
        }
        if (out.other_unit)
            out.note_ids << QStringLiteral("status_otherUnit");
        return out;
    }

    if (!locked_id.isEmpty()) {
        tell(Verdict::unit_locked, locked_id, {locked_argument});
    } else if (!failure_id.isEmpty()) {
        const Verdict verdict = verdict_of_read_failure(failure_id);
        tell(verdict, status_id_of(verdict));
    } else if (check_cut_short) {
        tell(Verdict::read_back_cut_short, status_id_of(Verdict::read_back_cut_short));
    } else if (listed > 1) {
        tell(Verdict::several_units, status_id_of(Verdict::several_units));
    } else if (write == Write::written) {
        out.serial = written_serial;
        tell(Verdict::written, status_id_of(Verdict::written));
    } else if (write == Write::failed) {
        // Still listed: it is being read again and can be written again at once.
        const Verdict verdict = listed == 1 ? Verdict::write_failed : Verdict::write_cut_short;
        out.serial = write_serial;
        tell(verdict, status_id_of(verdict));
    } else if (!refused_id.isEmpty()) {
        tell(Verdict::no_access, status_id_of(Verdict::no_access));
    } else {
        tell(Verdict::no_unit, status_id_of(Verdict::no_unit));
    }
    return out;
}

} // namespace Control

// Its own meta-object code, so that a program using the model alone links nothing else.
// NOLINTNEXTLINE(bugprone-suspicious-include): moc's output is included as Qt intends
#include "moc_outcome_model.cpp"
