/*
 * Holds at most one unit's lock for the worker and remembers the lock's take count, so that a
 * later take or poll can tell whether another holder came in between.
 */
#include "control/unit_lock_hold.h"

bool UnitLockHold::take_for_read(const QString& serial) {
    if (lock.held() && serial_held == serial) {
        return true;
    }
    lock.release();
    write_hold = false;
    lock = Files::take_unit_lock(serial);
    serial_held = serial;
    seen_takes = lock.takes();
    return lock.held();
}

void UnitLockHold::read_done() {
    if (!write_hold) {
        lock.release();
    }
}

UnitLockHold::Use UnitLockHold::take_for(const QString& serial, bool write) {
    if (lock.held() && serial_held == serial) {
        // A check made during a write's hold must not downgrade it, so the flag is only raised
        // here.
        write_hold = write_hold || write;
        return Use::held;
    }
    lock.release();
    lock = Files::take_unit_lock(serial);
    if (!lock.held()) {
        return Use::unavailable;
    }
    // Ours was the last take before this one; without counts nothing is known.
    const bool taken_since =
        serial_held != serial || (seen_takes != 0 && lock.takes() != seen_takes + 1);
    serial_held = serial;
    seen_takes = lock.takes();
    // With 5 noted at the read, a new count of 6 means no other take; 7 means another came first
    // and the record may be stale.
    if (taken_since) {
        lock.release();
        return Use::taken_since_read;
    }
    write_hold = write;
    return Use::held;
}

void UnitLockHold::release_write_hold() {
    write_hold = false;
    lock.release();
}

bool UnitLockHold::taken_by_another_since_read(const QString& serial) const {
    if (lock.held() || seen_takes == 0) {
        return false;
    }
    return Files::unit_lock_takes(serial) != seen_takes;
}
