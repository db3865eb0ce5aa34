#include "log/log_window_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextStream>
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
    resize(600, 400);

    connect(clearButton, &QPushButton::clicked, textBrowser, &QTextBrowser::clear);
    connect(saveButton, &QPushButton::clicked, this, &LogWindowDialog::save);
    connect(hideButton, &QPushButton::clicked, this, &QWidget::hide);
}

void LogWindowDialog::outputMessage(QtMsgType type, QMessageLogContext const& context,
                                    QString const& msg) {
    QByteArray const localMsg = msg.toLocal8Bit();
    QString line;
    char const* stderr_format = nullptr;
    switch (type) {
    case QtDebugMsg:
        line = tr("Debug: %1").arg(msg);
        stderr_format = "Debug: %s (%s:%u, %s)\n";
        break;
    case QtWarningMsg:
        line = tr("Warning: %1").arg(msg);
        stderr_format = "Warning: %s (%s:%u, %s)\n";
        break;
    case QtCriticalMsg:
        line = tr("CRITICAL: %1").arg(msg);
        stderr_format = "Critical: %s (%s:%u, %s)\n";
        break;
    case QtFatalMsg:
        line = tr("FATAL: %1").arg(msg);
        stderr_format = "Fatal: %s (%s:%u, %s)\n";
        break;
    case QtInfoMsg:
        line = tr("%1").arg(msg);
        stderr_format = "Info: %s (%s:%u, %s)\n";
        break;
    default:
        return;
    }
    textBrowser->append(line);
    // Builds without source locations give null names.
    std::fprintf(stderr, stderr_format, localMsg.constData(), context.file ? context.file : "",
                 unsigned(context.line), context.function ? context.function : "");
    if (type == QtFatalMsg)
        std::abort();
}

void LogWindowDialog::save() {
    QString const fileName = QFileDialog::getSaveFileName(
        this, tr("Save Log Output"), tr("%1/logfile.txt").arg(QDir::homePath()),
        tr("Text Files (*.txt);;All Files (*)"));
    if (fileName.isEmpty())
        return;
    write_log_file(fileName);
}

bool LogWindowDialog::write_log_file(QString const& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        QMessageBox::warning(this, tr("Error"),
                             tr("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>The "
                                "log output could <b>not</b> be saved!</nobr>")
                                 .arg(fileName),
                             QMessageBox::Ok);
        return false;
    }
    QTextStream stream(&file);
    stream << textBrowser->toPlainText();
    stream.flush();
    file.close();
    return true;
}

void LogWindowDialog::keyPressEvent(QKeyEvent* event) {
    // Neither Escape nor Return may close the dialog or press a button.
    event->ignore();
}

void LogWindowDialog::closeEvent(QCloseEvent* event) {
    event->accept();
}
