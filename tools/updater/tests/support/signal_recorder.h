#pragma once

#include <QObject>
#include <QStringList>

// Records the names of the signals it watches, in the order they reach the test's thread.
class SignalRecorder : public QObject {
public:
    template <typename Sender>
    void watch(Sender* sender, void (Sender::*signal)(), const QString& name) {
        connect(sender, signal, this, [this, name] { names << name; });
    }

    int count(const QString& name) const { return names.count(name); }
    QStringList after(qsizetype index) const { return names.mid(index + 1); }

    QStringList names;
};

// The sequence of a cycle repeated to the given length, to compare a recorded tail with.
inline QStringList repeated(const QStringList& cycle, qsizetype length) {
    QStringList result;
    for (qsizetype i = 0; i < length; ++i) {
        result << cycle[i % cycle.size()];
    }
    return result;
}
