#include "cli/unit_locking.h"

namespace Cli {

QString unit_locked_text(const QString& serial, const Files::FileLock& lock) {
    if (lock.state() == Files::FileLock::State::busy) {
        const QString pid =
            lock.holder_pid() > 0 ? QString::number(lock.holder_pid()) : QStringLiteral("unknown");
        return QStringLiteral("Unit %1 was not read: this unit is being upgraded by another "
                              "program (process %2). Leave it connected and try again once "
                              "that program is done.")
            .arg(serial, pid);
    }
    return QStringLiteral("Unit %1 was not read: its lock cannot be used (%2), so another "
                          "program may be writing it.")
        .arg(serial, lock.error());
}

bool lock_unit(Output& out, const QString& serial, Files::FileLock* lock, int* status) {
    *lock = Files::take_unit_lock(serial);
    if (lock->held())
        return true;
    const QString text = unit_locked_text(serial, *lock);
    if (out.json())
        out.unit_locked(serial, lock->holder_pid(), text);
    *status = out.result(ExitStatus::unit_locked, text);
    return false;
}

} // namespace Cli
