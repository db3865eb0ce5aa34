#pragma once

#include <QMessageLogContext>
#include <QObject>
#include <QString>
#include <QtGlobal>

class LogWindowDialog;
class QMainWindow;

// Owns the log dialog and carries each log message to it.
class LogWindow : public QObject {
    Q_OBJECT
public:
    explicit LogWindow(QObject* parent = nullptr);
    ~LogWindow() override;

    LogWindowDialog* dialog;

    // Adds the message to the dialog only, queued when it comes from another thread.
    void keep(QtMsgType type, const QString& msg);

signals:
    void sendMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg);

public slots:
    void outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg);
    void toggle_visibility(QMainWindow* mainWindow);

private:
    void deliver(QtMsgType type, const QMessageLogContext& context, const QString& msg);
};
