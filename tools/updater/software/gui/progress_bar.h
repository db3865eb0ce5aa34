#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QString>
#include <QTimer>

// A bar that fills by the clock over an expected duration.
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    void setup_GUI();

    int steps = 1;
    int min_interval_ms = 50;
    QTimer* timer;
    QElapsedTimer elapsed;
    int duration_ms = 10000;

signals:
    void finished();

public slots:
    // duration in seconds; a negative one keeps the current duration
    void startAutoProgress(QString format, double duration = -1.0);
    void startAutoProgress();
    void increase();
    // A value the tool reported (0 to 100): the clock stops for this run, the text stays. The
    // timed estimate carries on only while the tool reports nothing.
    void showLiveProgress(int percent);
};
