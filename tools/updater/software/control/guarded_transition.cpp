/*
 * Adds a caller's condition to Qt's signal matching, asked anew for each matching event.
 */
#include "control/guarded_transition.h"

#include <utility>

GuardedTransition::GuardedTransition(const QObject* sender, const char* signal,
                                     std::function<bool()> guard)
    : QSignalTransition(sender, signal), guard(std::move(guard)) {}

GuardedTransition::~GuardedTransition() = default;

bool GuardedTransition::eventTest(QEvent* event) {
    if (!QSignalTransition::eventTest(event)) {
        return false;
    }
    // An empty guard blocks the transition; calling it would throw.
    return guard && guard();
}
