/*
 * Turns a verdict into an exit status, a JSON name and an English sentence, and maps the verdicts
 * that the window also gives in both directions. Statuses, names and that mapping come from one
 * constant table indexed by the verdict's own value, so enum and table have to change together.
 * The sentences come from a switch that fills in the caller's facts, and several verdicts choose
 * their wording by which facts are set. Only constant data is kept between calls, so the functions
 * need no particular order.
 */
#include "cli/verdicts.h"

#include <QHash>

#include <iterator>
#include <optional>

namespace Cli {

namespace {

// Completes sentences in verdict_text, hence the lower-case start and no full stop. The not_back
// text replaces its first three letters with "Put", so a new first word needs a change there too.
const QString boot_loader_steps =
    QStringLiteral("put it into boot-loader mode again (turn it off, hold CENTER DIAL, push "
                   "TEST, connect USB)");

// Exactly one of shared and name is set: shared() leaves the name null and own() leaves the
// optional empty. verdict_name relies on this when it picks its source.
struct Row {
    Verdict verdict;
    ExitStatus status;
    std::optional<Control::Verdict> shared; // the window tells it too, by this verdict
    const char* name;                       // the JSON name of a verdict only the CLI gives
};

// Takes no name, so a row cannot carry a JSON name that competes with the window's.
constexpr Row shared(Verdict verdict, ExitStatus status, Control::Verdict window) {
    return {verdict, status, window, nullptr};
}

// The row keeps only the pointer, and verdict_name decodes it as Latin-1, so pass a plain string
// literal.
constexpr Row own(Verdict verdict, ExitStatus status, const char* name) {
    return {verdict, status, std::nullopt, name};
}

// Verdicts in enum order. A shared verdict takes the window's name, so the two cannot drift.
constexpr Row rows[] = {
    shared(Verdict::done, ExitStatus::done, Control::Verdict::done),
    own(Verdict::already_current, ExitStatus::done, "already_current"),
    own(Verdict::would_write, ExitStatus::done, "would_write"),
    shared(Verdict::no_unit, ExitStatus::no_unit, Control::Verdict::no_unit),
    shared(Verdict::several_units, ExitStatus::several_units, Control::Verdict::several_units),
    shared(Verdict::no_access, ExitStatus::no_access, Control::Verdict::no_access),
    shared(Verdict::claimed, ExitStatus::claimed, Control::Verdict::claimed),
    shared(Verdict::unit_locked, ExitStatus::unit_locked, Control::Verdict::unit_locked),
    shared(Verdict::unreadable, ExitStatus::unreadable, Control::Verdict::unreadable),
    shared(Verdict::read_protected, ExitStatus::read_protected, Control::Verdict::read_protected),
    shared(Verdict::other_product, ExitStatus::other_product, Control::Verdict::other_product),
    shared(Verdict::blank_otp, ExitStatus::blank_otp, Control::Verdict::blank_otp),
    shared(Verdict::write_failed, ExitStatus::write_failed, Control::Verdict::write_failed),
    shared(Verdict::write_cut_short, ExitStatus::write_failed, Control::Verdict::write_cut_short),
    shared(Verdict::differs, ExitStatus::verify_differs, Control::Verdict::differs),
    shared(Verdict::read_back_cut_short, ExitStatus::not_checked,
           Control::Verdict::read_back_cut_short),
    own(Verdict::interrupted, ExitStatus::interrupted, "interrupted"),
    own(Verdict::not_confirmed, ExitStatus::not_confirmed, "not_confirmed"),
    own(Verdict::unit_changed, ExitStatus::unit_changed, "unit_changed"),
    own(Verdict::not_back, ExitStatus::not_back, "not_back"),
    own(Verdict::start_failed, ExitStatus::start_failed, "start_failed"),
    own(Verdict::usage, ExitStatus::usage, "usage"),
    own(Verdict::output_failed, ExitStatus::output_failed, "output_failed"),
};

// These two lines catch a missing or surplus row and a wrong last row. Rows swapped in the middle
// still compile, so their order is kept by hand. A verdict added after output_failed must take its
// place in both lines.
static_assert(std::size(rows) == static_cast<std::size_t>(Verdict::output_failed) + 1);
static_assert(rows[static_cast<int>(Verdict::output_failed)].verdict == Verdict::output_failed);

// The enum value is the index and is not range-checked, so the verdict must be a real enumerator.
// For example, no_unit is 3 and finds the fourth row.
const Row& row(Verdict verdict) {
    return rows[static_cast<int>(verdict)];
}

// A process number of 4120 gives "4120"; 0 or a negative number gives "unknown", so the sentence
// still reads well when no holder is known.
QString holder(const Facts& f) {
    return f.holder_pid > 0 ? QString::number(f.holder_pid) : QStringLiteral("unknown");
}

} // namespace

// Several verdicts can end in one status: already_current and would_write exit as done,
// write_cut_short as write_failed. Telling those apart takes verdict_name.
ExitStatus exit_status(Verdict verdict) {
    return row(verdict).status;
}

std::optional<Control::Verdict> shared_verdict(Verdict verdict) {
    return row(verdict).shared;
}

// The inverse of shared_verdict, found by walking the table.
std::optional<Verdict> cli_verdict(Control::Verdict verdict) {
    for (const Row& r : rows) {
        // An empty optional equals no value, so rows made by own() are passed over. No window
        // verdict stands in two rows, so the first match is the only one.
        if (r.shared == verdict)
            return r.verdict;
    }
    // Reached for a window verdict without a row, such as writing or upgrade_offered; callers have
    // to handle the empty result.
    return std::nullopt;
}

QString verdict_name(Verdict verdict) {
    const Row& r = row(verdict);
    return r.shared ? Control::name(*r.shared) : QString::fromLatin1(r.name);
}

// The caller fills the facts a verdict needs; an empty one leaves a gap in the sentence and raises
// no error. Where a text takes several values, one arg() call inserts them together, so a "%2"
// inside a serial is not itself replaced. Chained calls would lose that.
QString verdict_text(Verdict verdict, const Facts& f) {
    const QString& s = f.serial;
    switch (verdict) {
    case Verdict::done:
        return QStringLiteral("Unit %1 holds exactly firmware %2. Done. Disconnect USB cable.")
            .arg(s, f.image_revision);
    case Verdict::already_current:
        return QStringLiteral("Unit %1 already holds exactly firmware %2; nothing was written. "
                              "Done. Disconnect USB cable.")
            .arg(s, f.image_revision);
    // Here the revision is %1 and the serial %2, the reverse of the two texts above.
    case Verdict::would_write:
        return QStringLiteral("Dry run: firmware %1 would be written to unit %2; nothing was "
                              "written.")
            .arg(f.image_revision, s);
    // A port takes precedence over a serial when both are set; with neither, the general sentence
    // is used.
    case Verdict::no_unit:
        if (!f.port.isEmpty())
            return QStringLiteral("No unit in boot-loader mode is attached at USB port %1.")
                .arg(f.port);
        return s.isEmpty() ? QStringLiteral("No unit in boot-loader mode is attached.")
                           : QStringLiteral("No unit with serial %1 is attached.").arg(s);
    case Verdict::several_units:
        return QStringLiteral("Several units are attached; choose one with --serial or --port "
                              "(see the list command).");
    // Chosen at build time, because the cure differs: a WinUSB driver on Windows, a udev rule
    // elsewhere.
    case Verdict::no_access:
#ifdef Q_OS_WIN
        return QStringLiteral("A unit is attached but cannot be opened: install the WinUSB "
                              "driver for it (see \"No unit is detected\" in the README), or "
                              "another program is using the unit: close it, then replug the "
                              "unit.");
#else
        return QStringLiteral("A unit is attached but this user may not open it (no USB "
                              "access). Install the udev rule and replug the unit: see \"No "
                              "unit is detected\" in the README.");
#endif
    case Verdict::claimed:
        return QStringLiteral("Unit %1 is attached but another program is using the unit. Close "
                              "the program that holds it (a DFU or device manager) or replug the "
                              "unit, then try again.")
            .arg(s);
    case Verdict::unit_locked:
        // Never advise unplugging it: the other program may be writing it.
        if (!f.detail.isEmpty())
            return QStringLiteral("Unit %1 was not read: its lock cannot be used (%2), so "
                                  "another program may be writing it.")
                .arg(s, f.detail);
        // An empty detail means that the lock works and another process holds it, so the holder is
        // named instead of a cause.
        return QStringLiteral("Unit %1 was not read: this unit is being upgraded by another "
                              "program (process %2). Leave it connected and try again once "
                              "that program is done.")
            .arg(s, holder(f));
    case Verdict::unreadable:
        return QStringLiteral("Unit %1 is attached but cannot be read. Unplug it, %2 and "
                              "reconnect it. If it keeps failing, run with --log and send the "
                              "output to support.")
            .arg(s, boot_loader_steps);
    case Verdict::read_protected:
        return QStringLiteral("Unit %1 is attached but its memory is read-protected. Contact "
                              "Korvane support (support@korvane.example).")
            .arg(s);
    case Verdict::other_product:
        // With no usable product name, only the image's product can be told; "N/A" counts as no
        // name.
        if (f.product.isEmpty() || f.product == QLatin1String("N/A"))
            return QStringLiteral("Unit %1 is of a product this program does not know; this "
                                  "image is for the %2. Nothing was written.")
                .arg(s, f.image_product);
        return QStringLiteral("Unit %1 is a %2; this image is for the %3. Nothing was written.")
            .arg(s, f.product, f.image_product);
    case Verdict::blank_otp:
        return QStringLiteral("Unit %1 has a blank product record (OTP area); it is not "
                              "upgraded. Contact Korvane support.")
            .arg(s);
    // The unit is still in boot-loader mode here, so the user can simply run the upgrade again.
    // The next case has to give the steps back into that mode first.
    case Verdict::write_failed:
        return QStringLiteral("The firmware could not be written to unit %1 (dfu-util status %2). "
                              "The unit is still in boot-loader mode: run the upgrade again to "
                              "try again. If it fails again, try another cable and USB port (not "
                              "a hub) and send the output of --log to support.")
            .arg(s, f.detail);
    case Verdict::write_cut_short:
        return QStringLiteral("The firmware could not be written to unit %1: the unit left "
                              "boot-loader mode. To repeat, %2 and run the upgrade again.")
            .arg(s, boot_loader_steps);
    case Verdict::differs:
        return QStringLiteral("FW differs: the flash of unit %1 is not the image. Repeat the "
                              "upgrade.")
            .arg(s);
    case Verdict::read_back_cut_short:
        return QStringLiteral("The check of unit %1 was cut short: the unit left before its "
                              "firmware was read back. To check it, %2 and run verify.")
            .arg(s, boot_loader_steps);
    case Verdict::interrupted:
        // After the write the flash needs a check, so the user is sent to verify; before it there
        // is nothing to check.
        if (f.written)
            return QStringLiteral("Interrupted after the write; unit %1 was not verified. Run "
                                  "verify once it is back in boot-loader mode.")
                .arg(s);
        return QStringLiteral("Interrupted; nothing was written.");
    case Verdict::not_confirmed:
        // Separates a question that was answered from one that could not be put; only the latter
        // is helped by --yes.
        if (f.asked)
            return QStringLiteral("Nothing was written.");
        return QStringLiteral("Not written: no terminal to ask; pass --yes to write without "
                              "asking.");
    case Verdict::unit_changed:
        // Before the write the run can still promise an untouched unit; afterwards it can only say
        // that the check was not made.
        if (f.written)
            return QStringLiteral("The unit listed as %1 after the write carries another product "
                                  "record; it was not verified.")
                .arg(s);
        return QStringLiteral("Unit %1 is no longer the unit that was judged; nothing was "
                              "written.")
            .arg(s);
    case Verdict::not_back:
        // Works on a copy, since other texts share the constant: "put it into" becomes "Put it
        // into" because it opens a sentence here.
        return QStringLiteral("Unit %1 did not come back. %2, then run verify.")
            .arg(s, QString(boot_loader_steps).replace(0, 3, QStringLiteral("Put")));
    case Verdict::start_failed:
        return QStringLiteral("Start-up failed: %1").arg(f.detail);
    // Passed on unchanged, so the caller supplies the whole message.
    case Verdict::usage:
        return f.detail;
    case Verdict::output_failed:
        return QStringLiteral("The output could not be written: %1").arg(f.detail);
    }
    // The switch has no default, so compilers that warn about unhandled enumerators point out a
    // new verdict. Only a value outside the enum gets here.
    return QString();
}

// Does not look at the detail, so it suits a lock held by another process, not one that cannot be
// used.
QString locked_waiting_text(const Facts& f) {
    return QStringLiteral("Unit %1: this unit is being upgraded by another program (process %2). "
                          "Leave it connected; waiting until that program is done (Ctrl+C "
                          "ends).")
        .arg(f.serial, holder(f));
}

QString decision_text(const QString& decision) {
    // Built on the first call and kept for later ones.
    static const QHash<QString, QString> texts{
        {QStringLiteral("upgrade_offered"), QStringLiteral("upgrade offered")},
        {QStringLiteral("same_revision"),
         QStringLiteral("same version as the image, not checked (verify compares it)")},
        {QStringLiteral("differs"),
         QStringLiteral("same version, but its flash differs from the image: upgrade offered")},
        {QStringLiteral("already_current"), QStringLiteral("already current (compared)")},
        {QStringLiteral("other_product"), QStringLiteral("another product; nothing offered")},
        {QStringLiteral("blank_otp"), QStringLiteral("blank OTP; nothing offered")},
        {QStringLiteral("unreadable"), QStringLiteral("could not be read")},
        {QStringLiteral("no_access"), QStringLiteral("this user may not open it (no USB access)")},
        {QStringLiteral("claimed"), QStringLiteral("another program is using it")},
        {QStringLiteral("read_protected"), QStringLiteral("its memory is read-protected")},
    };
    // The name is its own fallback: "invalid", which has no entry, comes back as "invalid" and not
    // as an empty text.
    return texts.value(decision, decision);
}

// Coarser than verdict_name: a dry run that would write gives "done" here and "would_write" there.
QString result_name(ExitStatus status) {
    switch (status) {
    case ExitStatus::done:
        return QStringLiteral("done");
    case ExitStatus::start_failed:
        return QStringLiteral("start_failed");
    case ExitStatus::usage:
        return QStringLiteral("usage");
    case ExitStatus::no_unit:
        return QStringLiteral("no_unit");
    case ExitStatus::several_units:
        return QStringLiteral("several_units");
    case ExitStatus::other_product:
        return QStringLiteral("other_product");
    case ExitStatus::blank_otp:
        return QStringLiteral("blank_otp");
    case ExitStatus::unreadable:
        return QStringLiteral("unreadable");
    case ExitStatus::write_failed:
        return QStringLiteral("write_failed");
    // The status of the verdict differs, whose own JSON name comes from the window.
    case ExitStatus::verify_differs:
        return QStringLiteral("verify_differs");
    case ExitStatus::interrupted:
        return QStringLiteral("interrupted");
    case ExitStatus::not_confirmed:
        return QStringLiteral("not_confirmed");
    case ExitStatus::unit_changed:
        return QStringLiteral("unit_changed");
    case ExitStatus::not_back:
        return QStringLiteral("not_back");
    case ExitStatus::no_access:
        return QStringLiteral("no_access");
    case ExitStatus::read_protected:
        return QStringLiteral("read_protected");
    case ExitStatus::claimed:
        return QStringLiteral("claimed");
    // The status of read_back_cut_short: the flash was neither confirmed nor found different.
    case ExitStatus::not_checked:
        return QStringLiteral("not_checked");
    case ExitStatus::output_failed:
        return QStringLiteral("output_failed");
    case ExitStatus::unit_locked:
        return QStringLiteral("unit_locked");
    }
    return QString();
}

} // namespace Cli
