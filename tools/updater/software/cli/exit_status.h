#pragma once

namespace Cli {

// The program's exit status; scripts rely on these numbers.
enum class ExitStatus : int {
    done = 0, // also: the unit already holds exactly the image
    start_failed = 1,
    usage = 2,
    no_unit = 3,
    several_units = 4,
    other_product = 5,
    blank_otp = 6,
    unreadable = 7,
    write_failed = 8,
    verify_differs = 9,
    interrupted = 10,
    not_confirmed = 11,
    unit_changed = 12,
    not_back = 13,
    no_access = 14,
    read_protected = 15,
    claimed = 16,
    not_checked = 17,
    output_failed = 18,
    unit_locked = 19, // another program holds the unit; it was not read
};

} // namespace Cli
