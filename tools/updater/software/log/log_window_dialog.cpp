/*
 * Shows log messages as plain text, copies them to standard error and saves them to a file. On the
 * dialog's own thread outputMessage() does both outputs and ends the program on a fatal message;
 * other threads may call only write_standard_error() directly and must have the line appended on
 * the dialog's thread. Both outputs get their wording from format_of(), so a type it does not know
 * appears in neither. A saved file holds a header with the stored firmware names, then the text
 * now in the browser.
 */
#include "log/log_window_dialog.h"

#include "log/log_header.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

LogWindowDialog::LogWindowDialog(QWidget* parent)
    : QDialog(parent), textBrowser(new QTextBrowser(this)),
      clearButton(new QPushButton(QStringLiteral("clear"), this)),
      saveButton(new QPushButton(QStringLiteral("save output"), this)),
      hideButton(new QPushButton(QStringLiteral("hide log"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(textBrowser);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(10);
    buttons->addWidget(clearButton);
    buttons->addWidget(saveButton);
    buttons->addWidget(hideButton);
    layout->addLayout(buttons);
    // Qt removes the oldest blocks beyond this count and also turns off the document's undo
    // history, which would otherwise grow with the log.
    textBrowser->document()->setMaximumBlockCount(kept_lines);
    // Hex and paths read as typed: the house font's contextual alternates show "0x08" as "0×08".
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleStrategy(QFont::PreferNoShaping);
    textBrowser->setFont(fixed);
    resize(600, 400);
    setWindowTitle(QStringLiteral("Korvane Firmware Upgrade Tool — log"));
    // A dialog's buttons press on Return by default; these are pressed by click or Space only.
    for (QPushButton* button : {clearButton, saveButton, hideButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(clearButton, &QPushButton::clicked, textBrowser, &QTextBrowser::clear);
    connect(saveButton, &QPushButton::clicked, this, &LogWindowDialog::save);
    // Only hides: the text stays, and later messages are still appended.
    connect(hideButton, &QPushButton::clicked, this, &QWidget::hide);
}

namespace {

// The dialog pattern is filled by QString::arg(). The other goes to fprintf, so it must take
// message, file, unsigned line and function, in that order.
struct Format {
    const char* dialog;
    const char* standard_error;
};

// Null for a type that is dropped.
const Format* format_of(QtMsgType type) {
    // The macro only marks the text for translation; tr() in appendMessage() looks it up. The
    // context named here must therefore match the class name.
    static const Format debug{QT_TRANSLATE_NOOP("LogWindowDialog", "Debug: %1"),
                              "Debug: %s (%s:%u, %s)\n"};
    static const Format warning{QT_TRANSLATE_NOOP("LogWindowDialog", "Warning: %1"),
                                "Warning: %s (%s:%u, %s)\n"};
    static const Format critical{QT_TRANSLATE_NOOP("LogWindowDialog", "CRITICAL: %1"),
                                 "Critical: %s (%s:%u, %s)\n"};
    static const Format fatal{QT_TRANSLATE_NOOP("LogWindowDialog", "FATAL: %1"),
                              "Fatal: %s (%s:%u, %s)\n"};
    static const Format info{QT_TRANSLATE_NOOP("LogWindowDialog", "%1"), "Info: %s (%s:%u, %s)\n"};
    switch (type) {
    case QtDebugMsg:
        return &debug;
    case QtWarningMsg:
        return &warning;
    case QtCriticalMsg:
        return &critical;
    case QtFatalMsg:
        return &fatal;
    case QtInfoMsg:
        return &info;
    }
    return nullptr;
}

} // namespace

void LogWindowDialog::outputMessage(QtMsgType type, const QMessageLogContext& context,
                                    const QString& msg) {
    if (!format_of(type))
        return;
    appendMessage(type, msg);
    write_standard_error(type, context, msg);
    // Comes after both outputs, so the fatal message is on standard error before the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

// A warning "no unit" becomes "Warning: no unit", while an info message gets no prefix. This
// changes a widget, so it must run on the dialog's thread.
void LogWindowDialog::appendMessage(QtMsgType type, const QString& msg) {
    if (const Format* format = format_of(type))
        append_plain_line(tr(format->dialog).arg(msg));
}

void LogWindowDialog::write_standard_error(QtMsgType type, const QMessageLogContext& context,
                                           const QString& msg) {
    const Format* format = format_of(type);
    if (!format)
        return;
    // Passed to fprintf as an argument and not as the format, so a percent sign in the message
    // prints as itself.
    const QByteArray localMsg = msg.toLocal8Bit();
    // Builds without source locations give null names.
    std::fprintf(stderr, format->standard_error, localMsg.constData(),
                 context.file ? context.file : "", unsigned(context.line),
                 context.function ? context.function : "");
}

void LogWindowDialog::save() {
    const QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save Log Output"), tr("%1/logfile.txt").arg(QDir::homePath()),
        tr("Text Files (*.txt);;All Files (*)"));
    // The name is empty when the user cancels.
    if (fileName.isEmpty())
        return;
    write_log_file(fileName);
}

// Exactly as on standard error: no markup, every space kept.
void LogWindowDialog::append_plain_line(const QString& line) {
    QScrollBar* bar = textBrowser->verticalScrollBar();
    // Read before the insertion, which can raise the maximum. A reader who has scrolled up is then
    // not pulled to the end.
    const bool following = bar->value() == bar->maximum();
    QTextCursor cursor(textBrowser->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, so the first line goes into it; a new block here
    // would put an empty line at the top.
    if (!textBrowser->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    if (following)
        bar->setValue(bar->maximum());
}

// Used at each save, so a later call changes the header of later files only. Before the first call
// both names are empty.
void LogWindowDialog::set_firmware_image(const QString& product, const QString& revision) {
    firmware_product = product;
    firmware_revision = revision;
}

bool LogWindowDialog::write_log_file(const QString& fileName) {
    QFile file(fileName);
    // Opening with WriteOnly empties an existing file, so a save replaces it instead of appending.
    if (!file.open(QIODevice::WriteOnly)) {
        QMessageBox::warning(this, tr("Error"),
                             tr("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>The "
                                "log output could <b>not</b> be saved!</nobr>")
                                 .arg(fileName.toHtmlEscaped()),
                             QMessageBox::Ok);
        return false;
    }
    // Lines that were cleared or dropped beyond kept_lines are not in the file. The text is
    // encoded first, so that the size compared below counts bytes, not characters.
    const QByteArray data =
        (LogHeader::of_this_program(firmware_product, firmware_revision).text() +
         textBrowser->toPlainText())
            .toUtf8();
    // A full disk shows only when the data leaves the buffer, so each step is checked.
    bool written = file.write(data) == data.size() && file.flush();
    // Taken before close(), which clears the error text.
    QString problem = file.errorString();
    file.close();
    // Closing can fail too. It is looked at only when the earlier steps succeeded, so the first
    // cause is the one reported.
    if (written && file.error() != QFileDevice::NoError) {
        written = false;
        problem = file.errorString();
    }
    if (!written) {
        QMessageBox::warning(this, tr("Error"),
                             tr("<nobr>File '%1'<br/>could not be written: %2<br/><br/>The log "
                                "output could <b>not</b> be saved!</nobr>")
                                 .arg(fileName.toHtmlEscaped(), problem.toHtmlEscaped()),
                             QMessageBox::Ok);
        return false;
    }
    return true;
}

void LogWindowDialog::keyPressEvent(QKeyEvent* event) {
    // Neither Escape nor Return may close the dialog or press a button.
    event->ignore();
}

// Accepted without QDialog's own handler, which would go through reject(). Nothing here sets
// WA_DeleteOnClose, so closing only hides the window and keeps the log.
void LogWindowDialog::closeEvent(QCloseEvent* event) {
    event->accept();
}
