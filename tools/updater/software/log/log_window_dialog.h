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

    // The log is kept for the whole run, also without the log window's option: the oldest
    // lines go beyond this many, so that a program left running for days stays small.
    static constexpr int kept_lines = 20000;

    // Writes the header and the plain log text; shows a warning box and returns false when the
    // file cannot be opened or written in full.
    bool write_log_file(const QString& fileName);
    // The two halves of outputMessage; the second may run on any thread.
    void appendMessage(QtMsgType type, const QString& msg);
    static void write_standard_error(QtMsgType type, const QMessageLogContext& context,
                                     const QString& msg);
    // The embedded image, named in a saved log's header.
    void set_firmware_image(const QString& product, const QString& revision);

    QTextBrowser* textBrowser;
    QPushButton* clearButton;
    QPushButton* saveButton;
    QPushButton* hideButton;

public slots:
    void outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg);
    void save();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void append_plain_line(const QString& line);

    QString firmware_product;
    QString firmware_revision;
};
