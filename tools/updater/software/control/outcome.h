#pragma once

#include "control/verdict.h"

#include <QString>
#include <QStringList>

namespace Control {

// What the user is shown at one moment: the window draws it as it stands.
struct Outcome {
    enum class Bar {
        hidden,  // bar_text is the format it keeps while hidden
        running, // a timed run of bar_seconds, or the tool's own percentage once it reports one
        full,    // stays at its maximum with bar_text
    };
    enum class Busy { none, writing, reading_back };

    Verdict verdict = Verdict::no_unit;
    // A settings text id with its placeholders (product name, revision), then lines of ours
    // that say why, or that this is not the unit written last.
    QString status_id = QStringLiteral("status_noDev");
    QStringList status_arguments;
    QStringList note_ids;

    Bar bar = Bar::hidden;
    QString bar_text = QStringLiteral("This text should not be visible!");
    double bar_seconds = 0.0;
    int bar_percent = -1; // the tool's own reading; -1 while it has given none
    int bar_run = 0;      // counts the timed runs started, so that a new one starts afresh

    bool install_enabled = false;
    Busy busy = Busy::none;
    QString serial;          // the unit this concerns; empty for none
    bool other_unit = false; // a unit read after a write that is not the unit written

    friend bool operator==(const Outcome& a, const Outcome& b) {
        return a.verdict == b.verdict && a.status_id == b.status_id &&
               a.status_arguments == b.status_arguments && a.note_ids == b.note_ids &&
               a.bar == b.bar && a.bar_text == b.bar_text && a.bar_seconds == b.bar_seconds &&
               a.bar_percent == b.bar_percent && a.bar_run == b.bar_run &&
               a.install_enabled == b.install_enabled && a.busy == b.busy && a.serial == b.serial &&
               a.other_unit == b.other_unit;
    }
    friend bool operator!=(const Outcome& a, const Outcome& b) { return !(a == b); }
};

} // namespace Control
