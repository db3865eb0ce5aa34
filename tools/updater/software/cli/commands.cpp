#include "cli/commands.h"

#include "cli/interrupts.h"
#include "cli/terminal_input.h"
#include "cli/unit_access.h"
#include "cli/unit_locking.h"
#include "control/decision.h"
#include "control/outcome_model.h"
#include "dfu/command.h"
#include "dfu/firmware_transfer.h"
#include "files/support_misc.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <cmath>
#include <optional>

namespace Cli {

namespace {

using Control::Decision;
using Control::OutcomeModel;

struct Judged {
    ListedUnit unit;
    UnitRead read;
    Decision decision = Decision::invalid;
};

// Ends a command with a verdict, or not at all.
struct Ending {
    Verdict verdict;
    Facts facts;
};

Decision judge(const UnitRead& read, const Device::FW_Info& desired) {
    return Control::decide(read.info, desired.product_info.type, desired.revision,
                           have_service_build());
}

Verdict failed_read_verdict(const UnitRead& read) {
    switch (read.failure()) {
    case DFU::ReadFailure::no_access:
        return Verdict::no_access;
    case DFU::ReadFailure::claimed:
        return Verdict::claimed;
    case DFU::ReadFailure::read_protected:
        return Verdict::read_protected;
    case DFU::ReadFailure::unknown:
        break;
    }
    return Verdict::unreadable;
}

// The decision as list and the decision event name it; a revision alone is never "current".
QString decision_name(const UnitRead& read, Decision decision) {
    if (read.otp_read.status != 0)
        return verdict_name(failed_read_verdict(read));
    if (decision == Decision::invalid)
        return QStringLiteral("unreadable");
    if (decision == Decision::already_current)
        return QStringLiteral("same_revision");
    return Control::to_QString(decision);
}

void report_decision(Output& out, const QString& serial, const QString& name) {
    out.decision(serial, name, decision_text(name));
}

void report_unit(Output& out, const ListedUnit& unit, const UnitRead& read, Decision decision) {
    const bool ok = read.otp_read.status == 0;
    out.unit_found(unit.serial, unit.path, ok ? read.info.OTP_info.product_name() : QString(),
                   read.info.FW_revision, ok);
    report_decision(out, unit.serial, decision_name(read, decision));
}

UnitRead read_listed(const ListedUnit& unit) {
    if (unit.acceptable())
        return read_unit(unit.serial);
    UnitRead read;
    read.otp_read.status = -1;
    return read;
}

std::optional<ListedUnit> find_unit(const Listing& listing, const QString& serial) {
    for (const ListedUnit& unit : listing.units) {
        if (unit.serial == serial)
            return unit;
    }
    return std::nullopt;
}

// A desktop program probing a unit just plugged in holds it for a few seconds: as the window
// does, a unit that stays listed is read again for a while before it is told to be claimed.
constexpr int claim_wait_ms = 5000;
constexpr int claim_poll_ms = 500;

UnitRead read_once_let_go(const ListedUnit& unit) {
    const QDeadlineTimer deadline(claim_wait_ms);
    for (;;) {
        UnitRead read = read_listed(unit);
        if (read.otp_read.status == 0 || read.failure() != DFU::ReadFailure::claimed ||
            deadline.hasExpired() || sleep_unless_interrupted(claim_poll_ms) ||
            !find_unit(list_units(), unit.serial) || interrupted())
            return read;
        qInfo() << "Unit" << unit.serial << "is held by another program; reading it again";
    }
}

bool no_access(const Listing& listing) {
    return listing.units.isEmpty() &&
           DFU::classify_read_failure(listing.error_output) == DFU::ReadFailure::no_access;
}

// A listing as the worker reports a scan: the units that count (those that match the options)
// and, with none, whether the tool refused to open one.
void report_listing(OutcomeModel& model, const Listing& listing, int counted) {
    model.units_listed(counted);
    model.scan_error(counted != 1 && no_access(listing)
                         ? read_failure_status_id(listing.error_output)
                         : QString());
    if (counted != 1)
        model.unit_gone();
}

void report_read(OutcomeModel& model, const ListedUnit& unit, const UnitRead& read,
                 Decision decision) {
    if (read.otp_read.status != 0)
        model.read_failed(
            read_failure_status_id(read.otp_read.output + read.otp_read.error_output));
    else
        model.unit_judged(decision, read.info.OTP_info.product_name(), read.info.FW_revision,
                          unit.serial);
}

// What the window tells too is told as the model has it; expected stands in only should the
// model show a step under way, which no ending tells. The model's timers only mark a write as
// settled, so its value here is final without an event loop.
Verdict told(const OutcomeModel& model, Verdict expected) {
    if (!shared_verdict(expected))
        return expected;
    const Control::Verdict shown = model.outcome().verdict;
    if (const auto verdict = cli_verdict(shown))
        return *verdict;
    qWarning() << "The outcome shows" << Control::name(shown) << "at the end; telling"
               << verdict_name(expected);
    return expected;
}

Ending interrupted_ending(bool written = false, const QString& serial = {}) {
    Facts facts;
    facts.serial = serial;
    facts.written = written;
    return {Verdict::interrupted, facts};
}

// Picks the unit to work on, waiting for one with --wait. Units in *passed_over are not
// taken until a listing no longer shows them. The unit's lock is taken before it is read and
// *lock holds it to the end of its work; with --wait a unit that another program holds is
// waited for, since it is not the unit just handled.
std::optional<ListedUnit> select_unit(Output& out, OutcomeModel& model, const Options& options,
                                      PassedOver* passed_over, bool pass_over_listed,
                                      Files::FileLock* lock, std::optional<Ending>* ending) {
    QString told;
    const auto tell = [&](const QString& text) {
        if (text != told) {
            out.progress(QStringLiteral("waiting"), text);
            told = text;
        }
    };
    for (bool first = true;; first = false) {
        if (interrupted()) {
            *ending = interrupted_ending();
            return std::nullopt;
        }
        const Listing listing = list_units();
        if (interrupted()) {
            *ending = interrupted_ending();
            return std::nullopt;
        }
        PassedOver listed;
        for (const ListedUnit& unit : listing.units)
            listed.insert(unit.serial);
        if (first && pass_over_listed)
            *passed_over = listed;
        else
            passed_over->intersect(listed);

        QList<ListedUnit> candidates;
        for (const ListedUnit& unit : listing.units) {
            if (passed_over->contains(unit.serial))
                continue;
            if (!options.serial.isEmpty() && unit.serial != options.serial)
                continue;
            if (!options.port.isEmpty() && unit.path != options.port)
                continue;
            candidates.append(unit);
        }
        report_listing(model, listing, int(candidates.size()));
        if (candidates.size() == 1) {
            const ListedUnit& unit = candidates.first();
            *lock = Files::take_unit_lock(unit.serial);
            if (lock->held())
                return unit;
            const Facts facts = locked_facts(unit.serial, *lock);
            model.unit_locked(facts.holder_pid, facts.detail);
            if (!options.wait || lock->state() != Files::FileLock::State::busy) {
                out.set_unit(unit.serial, unit.path);
                if (out.json())
                    out.unit_locked(unit.serial, unit.path, facts.holder_pid,
                                    verdict_text(Verdict::unit_locked, facts));
                *ending = Ending{Verdict::unit_locked, facts};
                return std::nullopt;
            }
            tell(locked_waiting_text(facts));
            sleep_unless_interrupted(options.poll_ms);
            continue;
        }
        if (candidates.size() > 1) {
            *ending = Ending{Verdict::several_units, {}};
            return std::nullopt;
        }
        Facts facts;
        facts.serial = options.serial;
        facts.port = options.port;
        const Verdict missing = no_access(listing) ? Verdict::no_access : Verdict::no_unit;
        if (!options.wait) {
            *ending = Ending{missing, facts};
            return std::nullopt;
        }
        QString text = verdict_text(missing, facts);
        if (!passed_over->isEmpty())
            text = QStringLiteral("Waiting for the next unit: attach one, or unplug a unit and "
                                  "attach it again (Ctrl+C ends).");
        else
            text += QStringLiteral(" Waiting for one (Ctrl+C ends).");
        tell(text);
        sleep_unless_interrupted(options.poll_ms);
    }
}

// Reads the selected unit and judges it; nothing is returned for a unit that is not to be
// written or verified.
std::optional<Judged> judge_unit(Output& out, OutcomeModel& model, const ListedUnit& unit,
                                 const Device::FW_Info& desired, std::optional<Ending>* ending) {
    // A unit newly taken is not yet known to be connected, as the worker tells it.
    model.unit_gone();
    Judged judged{unit, read_once_let_go(unit), Decision::invalid};
    // A read ended by the interrupt is not judged.
    if (interrupted()) {
        *ending = interrupted_ending(false, unit.serial);
        return std::nullopt;
    }
    judged.decision = judge(judged.read, desired);
    report_unit(out, unit, judged.read, judged.decision);
    report_read(model, unit, judged.read, judged.decision);

    Facts facts;
    facts.serial = unit.serial;
    facts.product = judged.read.info.OTP_info.product_name();
    if (judged.read.otp_read.status != 0)
        *ending = Ending{failed_read_verdict(judged.read), facts};
    else if (judged.decision == Decision::invalid)
        *ending = Ending{Verdict::unreadable, facts};
    else if (judged.decision == Decision::other_product)
        *ending = Ending{Verdict::other_product, facts};
    else if (judged.decision == Decision::blank_otp)
        *ending = Ending{Verdict::blank_otp, facts};
    else
        return judged;
    return std::nullopt;
}

// Reads the flash back and compares it. A read-back that fails because the unit left checks
// nothing, so it is not a difference.
std::optional<Verdict> verify(Output& out, OutcomeModel& model, const QString& serial,
                              const QString& image_path) {
    out.progress(QStringLiteral("verifying"),
                 QStringLiteral("Reading back the firmware of unit %1 and comparing it with the "
                                "image...")
                     .arg(serial));
    model.check_started();
    model.read_back_started();
    const ReadBack read = read_back(serial, image_path);
    Verdict expected = read == ReadBack::matches ? Verdict::done : Verdict::differs;
    if (read == ReadBack::failed) {
        const Listing listing = list_units();
        if (listing.ok && !find_unit(listing, serial))
            expected = Verdict::read_back_cut_short;
    }
    if (expected == Verdict::read_back_cut_short) {
        model.read_back_cut_short();
        model.unit_gone();
    } else {
        model.read_back_ended();
        model.checked(read == ReadBack::matches);
    }
    const Verdict verdict = told(model, expected);
    if (verdict == Verdict::done)
        return std::nullopt;
    return verdict;
}

// A failed write leaves the flash unknown: the unit is read again so that what it reports now
// is on record. Nothing is written again. False when the unit is no longer listed.
// The unit is not judged anew for the model: the failed write stays what is told of it.
bool report_after_failed_write(Output& out, OutcomeModel& model, const QString& serial,
                               const Device::FW_Info& desired) {
    const Listing listing = list_units();
    const auto unit = find_unit(listing, serial);
    if (interrupted())
        return true;
    if (listing.ok)
        report_listing(model, listing, unit ? 1 : 0);
    if (!unit)
        return !listing.ok;
    const UnitRead read = read_listed(*unit);
    if (!interrupted())
        report_unit(out, *unit, read, judge(read, desired));
    return true;
}

enum class Answer { yes, no, interrupted };

// One question on the terminal; anything but y or yes is a no.
Answer ask(const QString& question) {
    std::fputs(question.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    const std::optional<QByteArray> line = read_terminal_line();
    if (!line)
        return Answer::interrupted;
    const QByteArray answer = line->trimmed().toLower();
    return answer == "y" || answer == "yes" ? Answer::yes : Answer::no;
}

// Waits for the written unit to be listed and read again.
std::optional<UnitRead> wait_for_return(Output& out, OutcomeModel& model, const Options& options,
                                        const QString& serial, std::optional<Ending>* ending) {
    out.progress(
        QStringLiteral("waiting"),
        QStringLiteral("Waiting for unit %1 to come back in boot-loader mode...").arg(serial));
    QDeadlineTimer deadline(options.come_back_ms);
    bool asked = false;
    Facts facts;
    facts.serial = serial;
    for (;;) {
        if (interrupted()) {
            *ending = interrupted_ending(true, serial);
            return std::nullopt;
        }
        const Listing listing = list_units();
        const auto unit = find_unit(listing, serial);
        if (listing.ok && !interrupted())
            report_listing(model, listing, unit ? 1 : 0);
        if (unit && unit->acceptable() && !interrupted()) {
            UnitRead read = read_unit(serial);
            // It may be leaving just now; a failed read is tried again.
            if (read.otp_read.status == 0 && !interrupted())
                return read;
            if (!interrupted())
                report_read(model, *unit, read, Decision::invalid);
        }
        if (interrupted())
            continue;
        if (deadline.hasExpired() && !asked) {
            if (!options.wait) {
                *ending = Ending{Verdict::not_back, facts};
                return std::nullopt;
            }
            out.progress(QStringLiteral("waiting"),
                         QStringLiteral("Unit %1 did not come back by itself: put it into "
                                        "boot-loader mode again (turn it off, hold CENTER DIAL, "
                                        "push TEST, connect USB). Waiting for it...")
                             .arg(serial));
            asked = true;
        }
        sleep_unless_interrupted(options.poll_ms);
    }
}

// The write and what follows it, for a unit judged to be written.
Ending write_and_check(Output& out, OutcomeModel& model, const Options& options,
                       const Device::FW_Info& desired, const QString& image_path,
                       const Judged& judged) {
    const QString& serial = judged.unit.serial;
    Facts facts;
    facts.serial = serial;
    model.write_given();

    // The unit may have been swapped while the question waited: list again and compare the
    // product record with the one judged.
    const auto again = find_unit(list_units(), serial);
    const UnitRead reread = again ? read_listed(*again) : UnitRead{};
    if (interrupted())
        return interrupted_ending(false, serial);
    const Decision now = judge(reread, desired);
    if (!again || reread.otp_read.status != 0 ||
        reread.info.OTP_bytes != judged.read.info.OTP_bytes ||
        (now != Decision::upgrade_offered && now != Decision::already_current))
        return {Verdict::unit_changed, facts};

    out.progress(QStringLiteral("writing"),
                 QStringLiteral("Writing firmware %1 to unit %2; keep it connected until this "
                                "ends...")
                     .arg(desired.revision, serial));
    const int limit_ms = options.download_limit_ms >= 0
                             ? options.download_limit_ms
                             : DFU::transfer_limit_ms(DFU::size_of_binary_file(image_path), true);
    const QDeadlineTimer write_deadline(limit_ms);
    bool acknowledged = false;
    model.write_started();
    const Download download = download_image(
        serial, image_path, limit_ms, [&](const QByteArray& chunk) { model.write_output(chunk); },
        [&](const DFU::Progress& progress) {
            const QString step = DFU::step_name(progress.phase);
            if (!step.isEmpty())
                out.progress(QStringLiteral("writing"), step, progress.percent);
        },
        [&] {
            if (acknowledged || !interrupted())
                return;
            acknowledged = true;
            const qint64 left_s = (write_deadline.remainingTime() + 999) / 1000;
            out.progress(QStringLiteral("writing"),
                         QStringLiteral("Stopping after the write ends, at most %1 s; the write "
                                        "goes on to its end.")
                             .arg(left_s));
        });
    const bool failed = download.status != 0 && !download.complete;
    if (failed)
        model.write_failed();
    model.write_ended();
    // The worker starts a new pass after every write.
    model.unit_gone();
    if (failed) {
        facts.detail = QString::number(download.status);
        if (!report_after_failed_write(out, model, serial, desired))
            return {Verdict::write_cut_short, facts};
        return {Verdict::write_failed, facts};
    }
    if (download.status != 0)
        qInfo() << "The whole image was written; the unit did not answer the leave request "
                   "(dfu-util status"
                << download.status << "). Going on as after a good write.";
    out.progress(QStringLiteral("written"), QStringLiteral("Written."));

    std::optional<Ending> ending;
    const auto back = wait_for_return(out, model, options, serial, &ending);
    if (!back)
        return *ending;
    facts.written = true;
    if (back->info.OTP_bytes != judged.read.info.OTP_bytes)
        return {Verdict::unit_changed, facts};
    model.unit_judged(judge(*back, desired), back->info.OTP_info.product_name(),
                      back->info.FW_revision, serial);
    if (interrupted())
        return interrupted_ending(true, serial);
    if (const auto verdict = verify(out, model, serial, image_path))
        return {*verdict, facts};
    return {Verdict::done, facts};
}

int finish(Output& out, const OutcomeModel& model, const Ending& ending) {
    return out.result(told(model, ending.verdict), ending.facts);
}

// One unit, from its selection to its record. No record when *no_unit_interrupted is given
// and the run was interrupted before a unit was selected.
int upgrade_unit(Output& out, const Options& options, const Device::FW_Info& desired,
                 const QString& image_path, PassedOver* passed_over, bool pass_over_listed,
                 bool* no_unit_interrupted) {
    out.begin_unit();
    OutcomeModel model(have_service_build());
    std::optional<Ending> ending;
    Files::FileLock lock;
    const auto unit =
        select_unit(out, model, options, passed_over, pass_over_listed, &lock, &ending);
    // A unit's record starts once it is found, not while it was waited for.
    if (unit)
        out.begin_unit();
    if (!unit) {
        if (no_unit_interrupted && ending->verdict == Verdict::interrupted) {
            *no_unit_interrupted = true;
            return int(ExitStatus::interrupted);
        }
        return finish(out, model, *ending);
    }
    out.set_unit(unit->serial, unit->path);
    const auto judged = judge_unit(out, model, *unit, desired, &ending);
    if (!judged)
        return finish(out, model, *ending);
    const QString& serial = unit->serial;
    Facts facts;
    facts.serial = serial;

    if (judged->decision == Decision::already_current) {
        if (interrupted())
            return finish(out, model, interrupted_ending(false, serial));
        const auto failed = verify(out, model, serial, image_path);
        if (!failed) {
            report_decision(out, serial, QStringLiteral("already_current"));
            return out.result(Verdict::already_current, facts);
        }
        if (*failed == Verdict::read_back_cut_short)
            return out.result(*failed, facts);
        report_decision(out, serial, QStringLiteral("differs"));
    }

    if (options.dry_run)
        return out.result(Verdict::would_write, facts);

    if (!options.yes) {
        if (!input_is_terminal())
            return out.result(Verdict::not_confirmed, facts);
        const Answer answer = ask(
            QStringLiteral("Write firmware %1 to unit %2? [y/N] ").arg(desired.revision, serial));
        if (answer == Answer::interrupted)
            return finish(out, model, interrupted_ending(false, serial));
        if (answer == Answer::no) {
            facts.asked = true;
            return out.result(Verdict::not_confirmed, facts);
        }
    }
    return finish(out, model, write_and_check(out, model, options, desired, image_path, *judged));
}

} // namespace

int list_command(Output& out, const Device::FW_Info& desired) {
    out.begin_unit();
    OutcomeModel model(have_service_build());
    const Listing listing = list_units();
    report_listing(model, listing, int(listing.units.size()));
    for (const ListedUnit& unit : listing.units) {
        if (interrupted())
            break;
        const Files::FileLock lock = Files::take_unit_lock(unit.serial);
        if (!lock.held()) {
            const Facts facts = locked_facts(unit.serial, lock);
            out.unit_locked(unit.serial, unit.path, facts.holder_pid,
                            verdict_text(Verdict::unit_locked, facts));
            continue;
        }
        const UnitRead read = read_listed(unit);
        if (interrupted())
            break;
        report_unit(out, unit, read, judge(read, desired));
    }
    if (interrupted())
        return out.result(Verdict::interrupted, {});
    if (listing.units.isEmpty())
        return out.result(told(model, no_access(listing) ? Verdict::no_access : Verdict::no_unit),
                          {});
    return out.end(ExitStatus::done);
}

int info_command(Output& out, const Device::FW_Info& desired, const QString& image_path) {
    out.image(desired.product_info.product_name(), desired.revision,
              DFU::size_of_binary_file(image_path), tool_release());
    return out.end(ExitStatus::done);
}

int verify_command(Output& out, const Options& options, const Device::FW_Info& desired,
                   const QString& image_path) {
    out.begin_unit();
    OutcomeModel model(have_service_build());
    PassedOver passed_over;
    std::optional<Ending> ending;
    Files::FileLock lock;
    const auto unit = select_unit(out, model, options, &passed_over, options.wait, &lock, &ending);
    if (!unit)
        return finish(out, model, *ending);
    out.begin_unit();
    out.set_unit(unit->serial, unit->path);
    if (!judge_unit(out, model, *unit, desired, &ending))
        return finish(out, model, *ending);
    Facts facts;
    facts.serial = unit->serial;
    if (interrupted())
        return finish(out, model, interrupted_ending(false, unit->serial));
    if (const auto failed = verify(out, model, unit->serial, image_path))
        return out.result(*failed, facts);
    return out.result(Verdict::done, facts);
}

int upgrade_command(Output& out, const Options& options, const Device::FW_Info& desired,
                    const QString& image_path, PassedOver* passed_over) {
    PassedOver local;
    return upgrade_unit(out, options, desired, image_path, passed_over ? passed_over : &local,
                        !passed_over && options.wait, nullptr);
}

int each_command(Output& out, const Options& options, const Device::FW_Info& desired,
                 const QString& image_path) {
    Options each = options;
    each.wait = true;
    PassedOver passed_over;
    int status = int(ExitStatus::done);
    int units = 0;
    int good = 0;
    for (;;) {
        bool ended = false;
        const int unit_status =
            upgrade_unit(out, each, desired, image_path, &passed_over, false, &ended);
        if (ended)
            break;
        ++units;
        if (unit_status == int(ExitStatus::done))
            ++good;
        else if (status == int(ExitStatus::done))
            status = unit_status;
        if (interrupted())
            break;
        // The unit just handled, and any other still attached, wait for their next attachment.
        const Listing listing = list_units();
        for (const ListedUnit& unit : listing.units)
            passed_over.insert(unit.serial);
        passed_over.insert(out.last_serial());
    }
    out.summary(units, good, status);
    return status;
}

} // namespace Cli
