#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QStringList>

// Records the names of the signals it watches, in the order they reach the test's thread.
class SignalRecorder : public QObject {
public:
    // Every parameterless signal that the sender's own class declares, its bases' left out,
    // recorded as its name without "sig_", and a state's "sig_X_entered" as "X".
    void watch_all(const QObject* sender) {
        const QMetaObject* meta = sender->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal || method.parameterCount() != 0) {
                continue;
            }
            QString name = QString::fromLatin1(method.name());
            if (name.startsWith(QLatin1String("sig_"))) {
                name.remove(0, 4);
            }
            if (name.endsWith(QLatin1String("_entered"))) {
                name.chop(8);
            }
            // As QSignalSpy does: a connection by index to a method past QObject's own, which
            // arrives in qt_metacall below.
            QMetaObject::connect(sender, i, this,
                                 QObject::staticMetaObject.methodCount() + int(watched.size()));
            watched << name;
        }
    }

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override {
        id = QObject::qt_metacall(call, id, arguments);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod) {
            return id;
        }
        if (id < watched.size()) {
            names << watched[id];
            return -1;
        }
        return id - int(watched.size());
    }

    int count(const QString& name) const { return names.count(name); }
    QStringList after(qsizetype index) const { return names.mid(index + 1); }

    QStringList names;

private:
    QStringList watched;
};

// The sequence of a cycle repeated to the given length, to compare a recorded tail with.
inline QStringList repeated(const QStringList& cycle, qsizetype length) {
    QStringList result;
    for (qsizetype i = 0; i < length; ++i) {
        result << cycle[i % cycle.size()];
    }
    return result;
}
