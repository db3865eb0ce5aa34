#pragma once

#include <QSignalTransition>

#include <functional>

// A signal transition that is taken only when its guard agrees.
class GuardedTransition : public QSignalTransition {
public:
    GuardedTransition(const QObject* sender, const char* signal, std::function<bool()> guard);
    ~GuardedTransition() override;

    std::function<bool()> guard;

protected:
    bool eventTest(QEvent* event) override;
};
