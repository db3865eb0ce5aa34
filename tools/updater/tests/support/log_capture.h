/*
 * Puts a static function in place as Qt's message handler, which appends each message to the live
 * object's list and then hands it to the handler that was there before. The object is found
 * through a shared static pointer, set on construction and cleared on destruction, and one static
 * mutex guards both that pointer and the list. The queries filter a copy of the list taken under
 * the mutex, so logging may go on meanwhile.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every log message, from any thread, while it lives and passes it on to the
// handler it replaced, so that QTest::ignoreMessage keeps working. Use it where order or
// absence matters.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };

    LogCapture() {
        // Held until previous is set, so a message from another thread waits in handler() instead
        // of finding no handler to pass on to.
        QMutexLocker lock(&mutex());
        current() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const {
        QMutexLocker lock(&mutex());
        return recorded;
    }
    QStringList texts() const {
        QStringList result;
        for (const Line& line : lines()) {
            result << line.text;
        }
        return result;
    }
    // Lines of one type, e.g. QtInfoMsg.
    QStringList texts(QtMsgType type) const {
        QStringList result;
        for (const Line& line : lines()) {
            if (line.type == type) {
                result << line.text;
            }
        }
        return result;
    }
    QStringList starting_with(const QStringList& prefixes) const {
        QStringList result;
        for (const Line& line : lines()) {
            // One matching prefix is enough: with the prefixes "a" and "ab", the line "abc" is
            // added once.
            for (const QString& prefix : prefixes) {
                if (line.text.startsWith(prefix)) {
                    result << line.text;
                    break;
                }
            }
        }
        return result;
    }
    bool contains_start(const QString& prefix) const { return !starting_with({prefix}).isEmpty(); }
    void clear() {
        QMutexLocker lock(&mutex());
        recorded.clear();
    }

private:
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static LogCapture*& current() {
        static LogCapture* c = nullptr;
        return c;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (LogCapture* self = current()) {
                self->recorded.append({type, text});
                next = self->previous;
            }
        }
        // Runs with the mutex released, so a slow handler does not hold up other threads' messages
        // or the queries.
        if (next) {
            next(type, context, text);
        }
    }

    QtMessageHandler previous = nullptr;
    QList<Line> recorded;
};
