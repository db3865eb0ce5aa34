#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the messages written while it lives (single-threaded use), and passes them on
// to the handler it replaced so that QTest::ignoreMessage still sees them.
class LogLines {
public:
    LogLines() : previous(qInstallMessageHandler(&LogLines::handler)) { active() = this; }
    ~LogLines() {
        qInstallMessageHandler(previous);
        active() = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList texts() const { return recorded; }
    // Lines of one type, e.g. QtInfoMsg.
    QStringList texts(QtMsgType type) const {
        QStringList result;
        for (int i = 0; i < recorded.size(); ++i) {
            if (types.at(i) == type)
                result << recorded.at(i);
        }
        return result;
    }
    void clear() {
        recorded.clear();
        types.clear();
    }

private:
    static LogLines*& active() {
        static LogLines* current = nullptr;
        return current;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        LogLines* self = active();
        if (!self)
            return;
        self->recorded << text;
        self->types << type;
        if (self->previous)
            self->previous(type, context, text);
    }

    QtMessageHandler previous;
    QStringList recorded;
    QList<QtMsgType> types;
};
