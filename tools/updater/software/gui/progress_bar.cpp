/*
 * Fills a progress bar from elapsed time: a repeating timer calls increase(), which works out the
 * value from the clock instead of counting ticks, so late ticks do not slow the bar. A run ends
 * when its duration has passed, which emits finished(), or when showLiveProgress() stops the
 * timer, which does not.
 */
#include "gui/progress_bar.h"

#include "gui/truncated.h"

#include <algorithm>

namespace {

const QString style_sheet = QStringLiteral("\n"
                                           "QProgressBar {\n"
                                           "    border: 2px solid grey;\n"
                                           "    border-radius: 5px;\n"
                                           "    text-align: center;\n"
                                           "}\n"
                                           "\n"
                                           "QProgressBar::chunk {\n"
                                           "    background-color: rgba(160,240,140,100%);\n"
                                           "    width: 5px;\n"
                                           "}\n");

} // namespace

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent), timer(new QTimer(this)) {
    setup_GUI();
    connect(timer, &QTimer::timeout, this, &ProgressBar::increase);
}

void ProgressBar::setup_GUI() {
    setRange(0, 100);
    setStyleSheet(style_sheet);
}

void ProgressBar::startAutoProgress(QString format, double duration) {
    timer->stop();
    setValue(minimum());
    setFormat(format);
    // The lower limit of 1 ms keeps the division in increase() defined: a duration of 0.0 gives 1.
    if (duration >= 0.0) // false for NaN
        duration_ms = std::max(truncated(duration * 1000.0), 1);
    startAutoProgress();
}

void ProgressBar::startAutoProgress() {
    steps = std::max(maximum() - minimum(), 1);
    // The default 10000 ms over 100 steps gives 100 ms. A 2000 ms run would give 20 and is raised
    // to 50, so its bar moves 2 or 3 percent a tick.
    const int interval = std::max(duration_ms / steps, min_interval_ms);
    setValue(minimum());
    timer->setInterval(interval);
    timer->start();
    elapsed.start();
    show();
}

// At 2500 of 10000 ms the value is 100 * 0.25 = 25.
void ProgressBar::increase() {
    // Out-of-range values are ignored by QProgressBar.
    setValue(truncated(steps * (double(elapsed.elapsed()) / duration_ms)));
    if (elapsed.elapsed() > duration_ms) {
        timer->stop();
        setValue(maximum());
        emit finished();
    }
}

void ProgressBar::showLiveProgress(int percent) {
    timer->stop();
    setValue(std::clamp(percent, minimum(), maximum()));
}
