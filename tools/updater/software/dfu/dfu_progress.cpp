/*
 * Turns the tool's raw output into a list of progress changes. Bytes collect in a pending segment
 * until a carriage return or line feed ends it; each segment is matched against the bar pattern,
 * and finished lines also against a few fixed messages. A recognised state is passed on only if it
 * differs from the current one. That state outlives a run, so each run of the tool needs a fresh
 * parser.
 */
#include "dfu/dfu_progress.h"

#include <QRegularExpression>
#include <QString>

namespace DFU {

namespace {

// A line feed or carriage return is due well before this; anything longer is not a bar.
constexpr qsizetype longest_segment = 512;

Progress::Phase phase_named(const QString& name) {
    if (name == QLatin1String("Download"))
        return Progress::Phase::download;
    if (name == QLatin1String("Upload"))
        return Progress::Phase::upload;
    // The prefix covers both "Erase" and "Erasing".
    if (name.startsWith(QLatin1String("Eras")))
        return Progress::Phase::erase;
    return Progress::Phase::none;
}

} // namespace

QString step_name(Progress::Phase phase) {
    switch (phase) {
    case Progress::Phase::erase:
        return QStringLiteral("Erase");
    case Progress::Phase::download:
        return QStringLiteral("Download");
    case Progress::Phase::upload:
        return QStringLiteral("Upload");
    case Progress::Phase::none:
    case Progress::Phase::done:
        break;
    }
    return QString();
}

QList<Progress> ProgressParser::feed(QByteArrayView chunk) {
    QList<Progress> changes;
    for (const char c : chunk) {
        // A Windows line end closes two segments, the second of them empty, and an empty segment
        // matches nothing.
        if (c == '\r' || c == '\n') {
            take(pending, true, changes);
            pending.clear();
            pending_taken = false;
            continue;
        }
        // Excess bytes are dropped rather than stored, which bounds memory when no line end comes.
        if (pending.size() < longest_segment)
            pending.append(c);
    }
    // The last update of a bar is followed by nothing until the next one.
    if (!pending_taken)
        take(pending, false, changes);
    return changes;
}

void ProgressParser::take(QByteArrayView segment, bool ended, QList<Progress>& changes) {
    // A bar already recognised before its line end arrived must not be evaluated again when that
    // end comes.
    if (pending_taken)
        return;
    // The closing "bytes" guards against a cut number: "20%  522" does not match yet, while "20%
    // 52224 bytes" gives 20.
    static const QRegularExpression bar(
        QStringLiteral("^(\\w[\\w ]*?)\\s*\\t\\[[= ]*\\]\\s*(\\d{1,3})%\\s+\\d+ bytes$"));
    const QString text = QString::fromLatin1(segment);
    const QRegularExpressionMatch m = bar.match(text);
    if (m.hasMatch()) {
        Progress::Phase const phase = phase_named(m.captured(1));
        if (phase != Progress::Phase::none) {
            pending_taken = true;
            set({phase, std::min(m.captured(2).toInt(), 100)}, changes);
        }
        return;
    }
    // An unfinished message could still grow into a different line, so it waits for its end.
    if (!ended)
        return;
    // Whole lines only from here on.
    if (text.startsWith(QLatin1String("Performing mass erase")) ||
        text.startsWith(QLatin1String("Erasing page")))
        set({Progress::Phase::erase, current.phase == Progress::Phase::erase ? current.percent : 0},
            changes);
    else if (text == QLatin1String("File downloaded successfully"))
        set({Progress::Phase::done, 100}, changes);
}

void ProgressParser::set(Progress next, QList<Progress>& changes) {
    if (next == current)
        return;
    // Updated together with the list, so progress() agrees with the last change returned.
    current = next;
    changes.append(next);
}

} // namespace DFU
