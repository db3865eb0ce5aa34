/*
 * Gathers the facts about a unit whose lock was not obtained, adding the lock's error text only
 * when its state is not busy.
 */
#include "cli/unit_locking.h"

namespace Cli {

Facts locked_facts(const QString& serial, const Files::FileLock& lock) {
    Facts facts;
    facts.serial = serial;
    facts.holder_pid = lock.holder_pid();
    if (lock.state() != Files::FileLock::State::busy)
        facts.detail = lock.error();
    return facts;
}

} // namespace Cli
