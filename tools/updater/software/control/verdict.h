#pragma once

#include <QString>

namespace Control {

// What the user is told about the unit and the upgrade. The window shows it in the status
// line and the bar; the command-line program maps it to its exit status and JSON.
enum class Verdict : int {
    no_unit = 0,         // nothing usable listed
    several_units,       // more than one unit in boot-loader mode
    no_access,           // listed, but this user may not open it
    claimed,             // listed, but another program holds it
    unreadable,          // listed, but its read failed for a cause not named
    read_protected,      // its flash is read-out protected
    other_product,       // a unit of a product this image is not for
    blank_otp,           // its product record is blank
    upgrade_offered,     // the right product with another or an unknown revision
    writing,             // the image is being downloaded
    write_failed,        // the download did not complete; the unit is still listed
    write_cut_short,     // the download did not complete because the unit left
    written,             // the whole image was written; waiting for the unit to come back
    verifying,           // the flash is being read back and compared
    done,                // the flash equals the image
    differs,             // the flash differs from the image
    read_back_cut_short, // the read-back ended because the unit left
    unit_locked,         // listed, but another program of ours is upgrading it
};

// A name that stays as it is for scripts: "no_unit", "write_failed", ...
QString name(Verdict verdict);

// The settings text id the status line shows for the verdict. On Windows the no-access text names
// the WinUSB driver in place of udev. Texts with placeholders take the product name (%1) and the
// revision (%2); a unit whose revision is not known gets "status_devRevUnknown" in place of
// "status_devRev".
QString status_id_of(Verdict verdict, bool revision_known = true);

// A line of ours shown after the status text, saying why nothing is offered; empty when the
// status text says enough.
QString reason_id(Verdict verdict);

// The verdict for a read failure by the classifier's status text id; the text shown is the
// verdict's, which differs on Windows.
Verdict verdict_of_read_failure(const QString& status_id);

} // namespace Control
