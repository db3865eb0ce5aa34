/*
 * Takes the place of Qt's message handler while an object lives, stores messages under a mutex and
 * returns those that begin with given prefixes. The static handler finds the object through a
 * static pointer, so the code counts on one object at a time. The earlier handler gets no messages
 * meanwhile and is put back by the destructor.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <atomic>

// Collects log messages from every thread while it exists, in the order they are written.
class MessageCapture {
public:
    MessageCapture() {
        // Set before the handler is installed, so that the first message already finds its object.
        instance = this;
        previous = qInstallMessageHandler(&handler);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous);
        instance = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList starting_with(const QStringList& prefixes) const {
        QMutexLocker lock(&mutex);
        QStringList result;
        for (const QString& message : messages) {
            for (const QString& prefix : prefixes) {
                if (message.startsWith(prefix)) {
                    result << message;
                    // A message that fits several prefixes is listed once.
                    break;
                }
            }
        }
        return result;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        MessageCapture* self = instance;
        if (self != nullptr) {
            QMutexLocker lock(&self->mutex);
            self->messages << message;
        }
    }

    static inline std::atomic<MessageCapture*> instance{nullptr};
    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList messages;
};
