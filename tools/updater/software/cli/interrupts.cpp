/*
 * Collects the three signals synchronously with sigtimedwait instead of through a handler, so they
 * must be blocked first. The first one taken sets a flag that nothing here clears, and later calls
 * return at once.
 */
#include "cli/interrupts.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace Cli {

namespace {

bool seen = false;

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

bool take_pending(int ms) {
    const sigset_t set = interrupt_set();
    // 1500 ms becomes 1 s and 500000000 ns; 0 ms only polls.
    timespec timeout{ms / 1000, (ms % 1000) * 1000000L};
    int got;
    do {
        got = sigtimedwait(&set, nullptr, &timeout);
    } while (got < 0 && errno == EINTR);
    return got > 0;
}

} // namespace

void block_interrupts() {
    const sigset_t set = interrupt_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool interrupted() {
    if (!seen)
        seen = take_pending(0);
    return seen;
}

bool sleep_unless_interrupted(int ms) {
    if (!seen)
        seen = take_pending(ms);
    return seen;
}

} // namespace Cli
