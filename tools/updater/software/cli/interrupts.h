#pragma once

namespace Cli {

// SIGINT, SIGTERM and SIGHUP stay blocked for the whole run, so they never end the program in
// the middle of a step; dfu-util inherits the blocked mask, so a Ctrl+C to the terminal's
// process group cannot cut a write short either. The program looks for them between steps.
void block_interrupts();

// True once one of them has arrived; it stays true.
bool interrupted();

// Sleeps up to ms milliseconds; returns early, with true, when one arrives.
bool sleep_unless_interrupted(int ms);

} // namespace Cli
