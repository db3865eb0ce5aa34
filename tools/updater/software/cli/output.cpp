/*
 * Turns the events of a unit's work into text or JSON lines, and its outcome into one record and
 * an exit status. begin_unit() resets the per-unit state, the calls after it gather texts there,
 * and result() builds the record from it and hands it to settle(), which appends the report line
 * and fixes the final status. A failed write in print() is only remembered in output_error_ until
 * settle() or end() reports it. Quiet mode drops the events along the way but not the results.
 */
#include "cli/output.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Cli {

namespace {

// UPDATER_VERSION has to expand to a string literal, since QStringLiteral accepts nothing else.
QString program_version() {
    return QStringLiteral(UPDATER_VERSION);
}

} // namespace

// Flushes after each line, so a reader on a pipe gets it at once and a failed write is noticed
// here and not at some later call. Only the first failure is kept.
void Output::print(bool to_error, const QString& text) {
    FILE* stream = to_error ? stderr : stdout;
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    // Cleared so that an old error is not blamed for this write; when the failing call sets no
    // errno, EIO is reported.
    errno = 0;
    const bool ok =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size()) &&
        std::fflush(stream) == 0;
    if (!ok && output_error_.isEmpty())
        output_error_ = QStringLiteral("standard %1: %2")
                            .arg(to_error ? QStringLiteral("error") : QStringLiteral("output"),
                                 QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
}

void Output::note_text(const QString& text) {
    if (!text.isEmpty())
        texts_.append(text);
}

// Leaves output_error_ alone: a write that failed before this unit began still counts in the next
// settle().
void Output::begin_unit() {
    started_ = QDateTime::currentDateTimeUtc();
    clock_.start();
    serial_.clear();
    port_.clear();
    texts_.clear();
    step_.clear();
    // Lower than any decile, so even a reading of 0 % passes the thinning in progress().
    decile_ = -1;
}

void Output::set_unit(const QString& serial, const QString& port) {
    serial_ = serial;
    port_ = port;
}

// fields is a copy, so the caller's object does not gain the event name; result() goes on using
// its record after this call.
void Output::emit_event(const QString& event, QJsonObject fields) {
    fields.insert(QStringLiteral("event"), event);
    print(false, QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)));
}

// Adds nothing to the record's texts, unlike decision() and progress(), so in quiet mode the call
// leaves no trace.
void Output::unit_found(const QString& serial, const QString& port, const QString& product,
                        const QString& revision, bool readable) {
    if (quiet_)
        return;
    if (json_) {
        emit_event(QStringLiteral("unit"), {{"serial", serial},
                                            {"port", port},
                                            {"product", product},
                                            {"revision", revision},
                                            {"readable", readable}});
        return;
    }
    if (!readable) {
        print(false, QStringLiteral("Unit %1 (port %2): could not be read").arg(serial, port));
        return;
    }
    // All four strings go into one arg() call, so a "%1" inside a product name is not taken for a
    // placeholder.
    print(false, QStringLiteral("Unit %1 (port %2): %3, firmware %4")
                     .arg(serial, port, product.isEmpty() ? QStringLiteral("N/A") : product,
                          revision.isEmpty() ? QStringLiteral("unknown") : revision));
}

void Output::unit_locked(const QString& serial, const QString& port, qint64 holder_pid,
                         const QString& text) {
    if (quiet_)
        return;
    if (json_) {
        // Shares its event name with unit_found(); the locked field is what tells the two apart.
        emit_event(QStringLiteral("unit"), {{"serial", serial},
                                            {"port", port},
                                            {"readable", false},
                                            {"locked", true},
                                            {"holder_pid", holder_pid},
                                            {"message", text}});
        return;
    }
    print(false, text);
}

void Output::decision(const QString& serial, const QString& decision, const QString& text) {
    // Noted before the quiet test, so the record holds the decision even when nothing is printed.
    note_text(text);
    if (quiet_)
        return;
    if (json_) {
        emit_event(QStringLiteral("decision"),
                   {{"serial", serial}, {"decision", decision}, {"text", text}});
        return;
    }
    print(false, QStringLiteral("Unit %1: %2").arg(serial, text));
}

void Output::progress(const QString& phase, const QString& text, int percent) {
    // A negative percent marks a phase message, which belongs in the record; readings of a step
    // never go there.
    if (percent < 0)
        note_text(text);
    if (quiet_)
        return;
    // JSON counts as no terminal even on one, because each event takes a line of its own and
    // cannot be redrawn.
    const bool terminal = !json_ && ::isatty(STDOUT_FILENO);
    if (percent >= 0 && !terminal) {
        // A log file or a pipe gets each step's start and every tenth.
        const int decile = percent / 10;
        // Within one step, 41 after 40 is decile 4 again and is dropped, while 50 gives 5 and
        // passes. A reading that falls back is dropped too; a new step passes at any percentage.
        if (text == step_ && decile <= decile_)
            return;
        step_ = text;
        decile_ = decile;
    }
    if (json_) {
        QJsonObject fields{{"phase", phase}};
        // relay_event() in a parent run tells a reading from a message by the presence of percent,
        // so these keys must match the ones it reads.
        if (percent >= 0) {
            fields.insert(QStringLiteral("step"), text);
            fields.insert(QStringLiteral("percent"), percent);
        } else {
            fields.insert(QStringLiteral("text"), text);
        }
        emit_event(QStringLiteral("progress"), fields);
        return;
    }
    if (percent < 0) {
        print(false, text);
        return;
    }
    // The number is padded to three places, so the line keeps its width from 0 to 100 and each
    // redraw covers the one before it.
    const QString line = QStringLiteral("  %1 %2%").arg(text).arg(percent, 3);
    if (!terminal) {
        print(false, line);
        return;
    }
    // A terminal gets one line redrawn in place.
    std::fputs(("\r" + line).toLocal8Bit().constData(), stdout);
    // The line is ended only at 100 %, so that the next text starts below the finished bar.
    if (percent == 100)
        std::fputc('\n', stdout);
    // Without a line end the text could stay in the stream's buffer and the bar would not move.
    std::fflush(stdout);
}

// Needs set_image() first: the hash comes from image_, the other values from the arguments. Quiet
// mode does not suppress it.
void Output::image(const QString& product, const QString& revision, int size,
                   const QString& dfu_util) {
    if (json_) {
        emit_event(QStringLiteral("image"), {{"product", product},
                                             {"revision", revision},
                                             {"size", size},
                                             {"sha256", image_.sha256},
                                             {"dfu_util", dfu_util}});
        return;
    }
    print(false, QStringLiteral("Product:  %1\nRevision: %2\nSize:     %3 bytes\nSHA-256:  %4\n"
                                "dfu-util: %5")
                     .arg(product, revision)
                     .arg(size)
                     .arg(image_.sha256, dfu_util));
}

// Does not go through settle(), so a failed write of the message leaves the status at usage.
int Output::usage(const QString& text) {
    const ExitStatus status = ExitStatus::usage;
    if (json_)
        emit_event(QStringLiteral("result"), {{"result", result_name(status)},
                                              {"verdict", verdict_name(Verdict::usage)},
                                              {"exit_status", int(status)},
                                              {"message", text}});
    else
        print(true, text + QStringLiteral("\nSee --help."));
    return int(status);
}

int Output::end(ExitStatus status) {
    if (json_)
        emit_event(QStringLiteral("result"),
                   {{"result", result_name(status)}, {"exit_status", int(status)}});
    // Checked after the event is printed, so that a failed write of the event itself counts. The
    // event then still carries the original status; only the returned one changes.
    if (!output_error_.isEmpty()) {
        Facts facts;
        facts.detail = output_error_;
        std::fprintf(stderr, "%s\n",
                     verdict_text(Verdict::output_failed, facts).toLocal8Bit().constData());
        // Only a good status is replaced; a failure such as no_unit keeps its own number.
        if (status == ExitStatus::done)
            status = ExitStatus::output_failed;
    }
    return int(status);
}

void Output::summary(int units, int done, int status) {
    if (json_)
        emit_event(QStringLiteral("summary"),
                   {{"units", units}, {"done", done}, {"exit_status", status}});
    else
        print(false, QStringLiteral("%1 units handled, %2 done.").arg(units).arg(done));
}

// The verdict fixes both the wording and the status. The record is complete before settle() can
// change that status, so a record may say done while the returned status is output_failed.
int Output::result(Verdict verdict, Facts facts) {
    if (facts.serial.isEmpty())
        facts.serial = serial_;
    // Set for every verdict, replacing whatever the caller put there.
    facts.image_product = image_.product;
    facts.image_revision = image_.revision;
    const QString text = verdict_text(verdict, facts);
    ExitStatus status = exit_status(verdict);
    // Has to come before the record is built, so that texts ends with the final message.
    note_text(text);

    // Without an earlier begin_unit() the time is the present and the duration 0. An elapsed 1500
    // ms is written as 1.5.
    QJsonObject record{
        {"time", (started_.isValid() ? started_ : QDateTime::currentDateTimeUtc())
                     .toString(Qt::ISODateWithMs)},
        {"duration_s", clock_.isValid() ? double(clock_.elapsed()) / 1000 : 0.0},
        {"program", QStringLiteral("korvane-upgrade-cli")},
        {"program_version", program_version()},
        {"image_revision", image_.revision},
        {"image_sha256", image_.sha256},
        {"serial", facts.serial},
        {"port", port_},
        {"verdict", verdict_name(verdict)},
        {"result", result_name(status)},
        {"exit_status", int(status)},
        {"message", text},
        {"texts", QJsonArray::fromStringList(texts_)},
    };
    if (verdict == Verdict::unit_locked)
        record.insert(QStringLiteral("holder_pid"), facts.holder_pid);
    // Quiet mode does not apply here. As text, the message of a failed unit goes to standard
    // error.
    if (json_)
        emit_event(QStringLiteral("result"), record);
    else if (!text.isEmpty())
        print(status != ExitStatus::done, text);
    return settle(status, record);
}

int Output::settle(ExitStatus status, const QJsonObject& record) {
    // An earlier output failure takes precedence over one of the report, but the report line is
    // still attempted.
    QString failure = output_error_;
    if (!report_path_.isEmpty()) {
        QJsonObject line_record = record;
        // Both callers pass the record without this field; with it, a report line has the same
        // form as the printed result.
        line_record.insert(QStringLiteral("event"), QStringLiteral("result"));
        QFile report(report_path_);
        const QByteArray line = QJsonDocument(line_record).toJson(QJsonDocument::Compact) + '\n';
        // flush() belongs to the test because QFile buffers: a full disk may show only when the
        // buffer is written out.
        const bool written = report.open(QIODevice::WriteOnly | QIODevice::Append) &&
                             report.write(line) == line.size() && report.flush();
        if (!written && failure.isEmpty())
            failure = QStringLiteral("the report %1: %2").arg(report_path_, report.errorString());
    }
    // Cleared so that this failure is not charged to the next unit as well.
    output_error_.clear();
    if (!failure.isEmpty()) {
        // The unit's own verdict stays the status when it already is a failure.
        Facts facts;
        facts.detail = failure;
        // Written directly, since a failure inside print() would be remembered and counted against
        // the next unit.
        std::fprintf(stderr, "%s\n",
                     verdict_text(Verdict::output_failed, facts).toLocal8Bit().constData());
        if (status == ExitStatus::done)
            status = ExitStatus::output_failed;
    }
    return int(status);
}

// JSON is passed on with its fields unchanged. As text, an event with neither text nor percent,
// such as a unit event, prints nothing.
void Output::relay_event(const QJsonObject& event) {
    if (quiet_)
        return;
    if (json_) {
        print(false, QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
        return;
    }
    const QString serial = event.value(QStringLiteral("serial")).toString();
    QString text = event.value(QStringLiteral("text")).toString();
    // Step "Download" at 40 becomes "Download  40%", the number again padded to three places.
    if (event.contains(QStringLiteral("percent")))
        text = QStringLiteral("%1 %2%")
                   .arg(event.value(QStringLiteral("step")).toString())
                   .arg(event.value(QStringLiteral("percent")).toInt(), 3);
    if (!text.isEmpty())
        print(false, serial.isEmpty() ? text : QStringLiteral("Unit %1: %2").arg(serial, text));
}

// The child run has already built the record, so its time, texts and message are kept; this run
// prints it, adds the report line and settles the status.
int Output::relay_result(const QJsonObject& record) {
    const auto status = ExitStatus(record.value(QStringLiteral("exit_status")).toInt());
    if (json_)
        print(false, QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    else
        print(status != ExitStatus::done, record.value(QStringLiteral("message")).toString());
    QJsonObject stored = record;
    stored.remove(QStringLiteral("event"));
    return settle(status, stored);
}

} // namespace Cli
