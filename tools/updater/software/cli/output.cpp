#include "cli/output.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace Cli {

namespace {

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

QString result_name(ExitStatus status) {
    switch (status) {
    case ExitStatus::done:
        return QStringLiteral("done");
    case ExitStatus::start_failed:
        return QStringLiteral("start_failed");
    case ExitStatus::usage:
        return QStringLiteral("usage");
    case ExitStatus::no_unit:
        return QStringLiteral("no_unit");
    case ExitStatus::several_units:
        return QStringLiteral("several_units");
    case ExitStatus::other_product:
        return QStringLiteral("other_product");
    case ExitStatus::blank_otp:
        return QStringLiteral("blank_otp");
    case ExitStatus::unreadable:
        return QStringLiteral("unreadable");
    case ExitStatus::write_failed:
        return QStringLiteral("write_failed");
    case ExitStatus::verify_differs:
        return QStringLiteral("verify_differs");
    case ExitStatus::interrupted:
        return QStringLiteral("interrupted");
    case ExitStatus::not_confirmed:
        return QStringLiteral("not_confirmed");
    case ExitStatus::unit_changed:
        return QStringLiteral("unit_changed");
    case ExitStatus::not_back:
        return QStringLiteral("not_back");
    case ExitStatus::unit_locked:
        return QStringLiteral("unit_locked");
    }
    return QString();
}

QString decision_text(const QString& decision) {
    if (decision == QLatin1String("blank_otp"))
        return QStringLiteral("blank OTP");
    return QString(decision).replace(QLatin1Char('_'), QLatin1Char(' '));
}

void Output::emit_event(const QString& event, QJsonObject fields) {
    fields.insert(QStringLiteral("event"), event);
    print(stdout, QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)));
}

void Output::unit_found(const QString& serial, const QString& product, const QString& revision,
                        bool readable) {
    if (json_) {
        emit_event(QStringLiteral("unit"), {{"serial", serial},
                                            {"product", product},
                                            {"revision", revision},
                                            {"readable", readable}});
        return;
    }
    if (!readable) {
        print(stdout, QStringLiteral("Unit %1: could not be read").arg(serial));
        return;
    }
    print(stdout, QStringLiteral("Unit %1: %2, firmware %3")
                      .arg(serial, product.isEmpty() ? QStringLiteral("N/A") : product,
                           revision.isEmpty() ? QStringLiteral("unknown") : revision));
}

void Output::unit_locked(const QString& serial, qint64 holder_pid, const QString& text) {
    if (json_) {
        emit_event(QStringLiteral("unit"), {{"serial", serial},
                                            {"readable", false},
                                            {"locked", true},
                                            {"holder_pid", holder_pid},
                                            {"message", text}});
        return;
    }
    print(stdout, text);
}

void Output::decision(const QString& serial, const QString& decision) {
    if (json_) {
        emit_event(QStringLiteral("decision"), {{"serial", serial}, {"decision", decision}});
        return;
    }
    print(stdout, QStringLiteral("Unit %1: %2").arg(serial, decision_text(decision)));
}

void Output::progress(const QString& phase, const QString& text, int percent) {
    if (json_) {
        QJsonObject fields{{"phase", phase}};
        if (percent >= 0) {
            fields.insert(QStringLiteral("step"), text);
            fields.insert(QStringLiteral("percent"), percent);
        }
        emit_event(QStringLiteral("progress"), fields);
        return;
    }
    if (percent < 0) {
        print(stdout, text);
        return;
    }
    // A terminal gets one line redrawn in place; a log file only each finished step.
    const QString line = QStringLiteral("  %1 %2%").arg(text).arg(percent, 3);
    if (::isatty(STDOUT_FILENO)) {
        std::fputs(("\r" + line).toLocal8Bit().constData(), stdout);
        if (percent == 100)
            std::fputc('\n', stdout);
        std::fflush(stdout);
    } else if (percent == 100) {
        print(stdout, line);
    }
}

void Output::image(const QString& product, const QString& revision, int size,
                   const QString& dfu_util) {
    if (json_) {
        emit_event(
            QStringLiteral("image"),
            {{"product", product}, {"revision", revision}, {"size", size}, {"dfu_util", dfu_util}});
        return;
    }
    print(stdout, QStringLiteral("Product:  %1\nRevision: %2\nSize:     %3 bytes\ndfu-util: %4")
                      .arg(product, revision)
                      .arg(size)
                      .arg(dfu_util));
}

int Output::result(ExitStatus status, const QString& text) {
    const int code = static_cast<int>(status);
    if (json_) {
        emit_event(QStringLiteral("result"),
                   {{"result", result_name(status)}, {"exit_status", code}, {"message", text}});
    } else if (!text.isEmpty()) {
        print(status == ExitStatus::done ? stdout : stderr, text);
    }
    return code;
}

} // namespace Cli
