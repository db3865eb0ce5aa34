#include "cli/progress.h"

#include <QRegularExpression>

namespace Cli {

QList<ProgressReading> ProgressParser::feed(const QString& chunk) {
    static const QRegularExpression bar(QStringLiteral("(\\w+) *\\t\\[[= ]*\\] *(\\d{1,3})%"));
    pending_ += chunk;
    QList<ProgressReading> readings;
    qsizetype consumed = 0;
    for (const QRegularExpressionMatch& match : bar.globalMatch(pending_)) {
        const ProgressReading reading{match.captured(1), match.captured(2).toInt()};
        if (!(reading == last_))
            readings.append(reading);
        last_ = reading;
        consumed = match.capturedEnd();
    }
    // Keep only what may still begin a bar: the text after the last carriage return or line
    // feed that follows the last reading.
    const qsizetype cut = std::max({consumed, pending_.lastIndexOf(QLatin1Char('\r')) + 1,
                                    pending_.lastIndexOf(QLatin1Char('\n')) + 1});
    pending_.remove(0, cut);
    return readings;
}

} // namespace Cli
