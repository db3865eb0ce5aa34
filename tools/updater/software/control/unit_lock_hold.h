#pragma once

#include "files/unit_lock.h"

#include <QString>

// The worker's hold on the lock of the unit it works with; worker thread only. A unit is read
// under its lock, which is let go after the read, so that another program may upgrade a unit
// that the window only shows. A write takes it again and keeps it while the unit restarts,
// through its next read and the check of the written firmware.
class UnitLockHold {
public:
    // Before a unit is read. False when another program holds it or it cannot be used:
    // holder_pid() and error() then say which.
    bool take_for_read(const QString& serial);
    // After the read: lets go unless a write holds it.
    void read_done();

    enum class Use { held, taken_since_read, unavailable };
    // Before a write or a check of the unit that was read: held, or why not. taken_since_read:
    // another program had the unit meanwhile, so the record read may be out of date.
    Use take_for(const QString& serial, bool write);
    // After a check, or at the first polling cycle after a write's read without one.
    void release_write_hold();
    bool holds() const { return lock.held(); }

    // At a polling point, the hold let go: true when another program took the unit's lock since
    // this worker read it.
    bool taken_by_another_since_read(const QString& serial) const;

    qint64 holder_pid() const { return lock.holder_pid(); }
    QString error() const { return lock.error(); }

private:
    Files::FileLock lock;
    QString serial_held;
    bool write_hold = false;
    // The lock's count of takes after this worker's last one.
    quint64 seen_takes = 0;
};
