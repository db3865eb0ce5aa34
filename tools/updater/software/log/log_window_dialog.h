#pragma once

#include <QDialog>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

class QCloseEvent;
class QKeyEvent;
class QPushButton;
class QTextBrowser;

// Shows the routed log messages; can be cleared and saved.
class LogWindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit LogWindowDialog(QWidget* parent = nullptr);

    // Writes the plain log text; shows a warning box when the file cannot be opened.
    bool write_log_file(QString const& fileName);

    QTextBrowser* textBrowser;
    QPushButton* clearButton;
    QPushButton* saveButton;
    QPushButton* hideButton;

public slots:
    void outputMessage(QtMsgType type, QMessageLogContext const& context, QString const& msg);
    void save();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
