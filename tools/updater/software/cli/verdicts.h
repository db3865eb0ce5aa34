#pragma once

#include "cli/exit_status.h"
#include "control/verdict.h"

#include <QString>

#include <optional>

namespace Cli {

// What one run tells about its unit. Where the window tells the same outcome the verdict is
// the window's (shared_verdict); the rest belong to the command line (questions, interrupts,
// start-up, dry run).
enum class Verdict {
    done,            // read back after the write: the flash equals the image
    already_current, // same revision, and the flash read back equals the image
    would_write,     // --dry-run: the upgrade would be written
    no_unit,
    several_units,
    no_access,
    claimed,
    unit_locked, // another program holds the unit's lock; it was not read
    unreadable,
    read_protected,
    other_product,
    blank_otp,
    write_failed,        // the write did not complete; the unit is still listed
    write_cut_short,     // the write did not complete because the unit left
    differs,             // the flash read back differs from the image
    read_back_cut_short, // the read-back ended because the unit left: not checked
    interrupted,
    not_confirmed,
    unit_changed,
    not_back,
    start_failed,
    usage,
    output_failed, // the unit's work is over but its output or report could not be written
};

// What a text may name.
struct Facts {
    QString serial;
    QString port;           // the unit's USB path as dfu-util names it
    QString product;        // the unit's, as its record names it
    QString image_product;  // the image's
    QString image_revision; // the image's
    QString detail;         // a cause: the tool's status, a start-up failure, a usage error
    qint64 holder_pid = 0;  // the process that holds the unit's lock; 0: not known
    bool written = false;   // the write is over (interrupts, a changed unit)
    bool asked = false;     // the question was answered (not confirmed)
};

// The one place where a verdict becomes what the user is told: exit status, JSON name, text.
ExitStatus exit_status(Verdict verdict);
QString verdict_name(Verdict verdict); // a shared verdict's is Control::name
// The window's verdict for the same outcome; none for what only the command line tells.
std::optional<Control::Verdict> shared_verdict(Verdict verdict);
// The command line's verdict for what the window tells; none for what it tells only while
// a step runs (writing, verifying, ...).
std::optional<Verdict> cli_verdict(Control::Verdict verdict);
QString verdict_text(Verdict verdict, const Facts& facts);
// While --wait waits for a unit that another program holds.
QString locked_waiting_text(const Facts& facts);

// What list and the decision event say of a unit that was read: the name for JSON
// ("upgrade_offered", "same_revision", "no_access", ...) and its text.
QString decision_text(const QString& decision);

// The exit status's JSON name: "done", "write_failed", ...
QString result_name(ExitStatus status);

} // namespace Cli
