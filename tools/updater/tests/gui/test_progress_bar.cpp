/*
 * Checks a progress bar that first fills by a time estimate and can then be taken over by reported
 * percentages. startAutoProgress sets text, duration and tick interval and starts a timer; the
 * ticks move the value to 100, where finished is emitted and the timer stops. showLiveProgress
 * stops that timer and sets the value itself, with no finished signal. Ticks arrive only while the
 * event loop runs, so tests that need them wait on a signal spy or poll.
 */
#include "gui/progress_bar.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

class TestProgressBar : public QObject {
    Q_OBJECT
private slots:
    void initial_state();
    void zero_duration_ends_at_first_tick();
    void half_second_run();
    void restart_before_end();
    void duration_kept_or_replaced_data();
    void duration_kept_or_replaced();
    void live_value_replaces_estimate_data();
    void live_value_replaces_estimate();
};

void TestProgressBar::initial_state() {
    ProgressBar bar;
    QCOMPARE(bar.minimum(), 0);
    QCOMPARE(bar.maximum(), 100);
    QCOMPARE(bar.duration_ms, 10000);
    QCOMPARE(bar.min_interval_ms, 50);
    // As the timer's parent, the bar also deletes it.
    QCOMPARE(bar.timer->parent(), &bar);
    QVERIFY(!bar.timer->isActive());
    QCOMPARE(bar.styleSheet(), QString("\nQProgressBar {\n    border: 2px solid grey;\n    "
                                       "border-radius: 5px;\n    text-align: center;\n}\n\n"
                                       "QProgressBar::chunk {\n    background-color: "
                                       "rgba(160,240,140,100%);\n    width: 5px;\n}\n"));
}

void TestProgressBar::zero_duration_ends_at_first_tick() {
    ProgressBar bar;
    QSignalSpy finished(&bar, &ProgressBar::finished);
    bar.startAutoProgress("Zero", 0.0);
    // Zero seconds is raised to 1 ms. A hundredth of that would round to 0, so the interval sits
    // at its floor of 50 ms, and the first tick already finds the time used up: the value goes
    // from 0 straight to 100.
    QCOMPARE(bar.duration_ms, 1);
    QCOMPARE(bar.timer->interval(), 50);
    QCOMPARE(bar.value(), 0);
    QCOMPARE(bar.format(), QString("Zero"));
    QVERIFY(bar.isVisible());

    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(bar.value(), 100);
    QVERIFY(!bar.timer->isActive());
}

void TestProgressBar::half_second_run() {
    ProgressBar bar;
    QSignalSpy finished(&bar, &ProgressBar::finished);
    QSignalSpy values(&bar, &QProgressBar::valueChanged);
    bar.startAutoProgress("Uploading & verifying", 0.5);
    QCOMPARE(bar.duration_ms, 500);
    // 500 ms over 100 steps would mean a 5 ms tick; the 50 ms floor wins, so the run takes about
    // ten ticks, not one per step.
    QCOMPARE(bar.steps, 100);
    QCOMPARE(bar.timer->interval(), 50);

    QVERIFY(finished.wait(5000));
    QVERIFY(bar.elapsed.elapsed() > 500);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(bar.value(), 100);
    QVERIFY(!bar.timer->isActive());
    // Starting at -1 lets a first value of 0 pass. Equal neighbours are accepted; a step backwards
    // fails.
    int previous = -1;
    for (const QList<QVariant>& v : values) {
        QVERIFY(v.at(0).toInt() >= previous);
        previous = v.at(0).toInt();
    }
}

void TestProgressBar::restart_before_end() {
    ProgressBar bar;
    QSignalSpy finished(&bar, &ProgressBar::finished);
    bar.startAutoProgress("first", 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(bar.value() > 0, 5000);
    QVERIFY(finished.isEmpty());

    // Started before the bar's own clock, so it can't read less than that. If the restart kept the
    // old start time, a run restarted after 50 ms would end some 450 ms later and fail the check
    // for 500.
    QElapsedTimer since_restart;
    since_restart.start();
    bar.startAutoProgress();
    QCOMPARE(bar.value(), 0);
    QCOMPARE(bar.format(), QString("first"));
    QVERIFY(finished.wait(5000));
    QVERIFY(since_restart.elapsed() >= 500);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!bar.timer->isActive());
}

void TestProgressBar::duration_kept_or_replaced_data() {
    QTest::addColumn<double>("second");
    QTest::addColumn<int>("duration_ms");
    QTest::addColumn<int>("interval");

    // A negative or NaN duration keeps the 100 s of the test's first call. Otherwise the interval
    // is a hundredth of the duration, at least 50: 2000 gives 20, raised to 50, and 10000 gives
    // 100.
    QTest::newRow("default argument") << -1.0 << 100000 << 1000;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 100000 << 1000;
    QTest::newRow("below one millisecond") << 0.0004 << 1 << 50;
    QTest::newRow("two seconds") << 2.0 << 2000 << 50;
    QTest::newRow("ten seconds") << 10.0 << 10000 << 100;
}

void TestProgressBar::duration_kept_or_replaced() {
    QFETCH(double, second);
    ProgressBar bar;
    bar.startAutoProgress("Upgrading firmware", 100.0);
    QCOMPARE(bar.duration_ms, 100000);
    QCOMPARE(bar.timer->interval(), 1000);

    bar.startAutoProgress("again", second);
    QTEST(bar.duration_ms, "duration_ms");
    QTEST(bar.timer->interval(), "interval");
    QCOMPARE(bar.format(), QString("again"));
    QVERIFY(bar.timer->isActive());
}

void TestProgressBar::live_value_replaces_estimate_data() {
    QTest::addColumn<QList<int>>("reported");
    QTest::addColumn<int>("shown");
    QTest::newRow("one value") << QList<int>{40} << 40;
    QTest::newRow("values as they come") << QList<int>{0, 4, 8, 96} << 96;
    // Reported values may fall, and a reported 100 doesn't end the run: the test expects no
    // finished signal for this row either.
    QTest::newRow("a new phase starts again") << QList<int>{100, 0, 12} << 12;
    QTest::newRow("below the range") << QList<int>{-5} << 0;
    QTest::newRow("above the range") << QList<int>{150} << 100;
}

void TestProgressBar::live_value_replaces_estimate() {
    QFETCH(QList<int>, reported);
    QFETCH(int, shown);
    ProgressBar bar;
    QSignalSpy finished(&bar, &ProgressBar::finished);
    bar.startAutoProgress("Upgrading firmware", 100.0);
    QVERIFY(bar.timer->isActive());
    for (int percent : reported)
        bar.showLiveProgress(percent);
    QCOMPARE(bar.value(), shown);
    // A timer left running would overwrite the reported value at its next tick.
    QVERIFY(!bar.timer->isActive());
    QCOMPARE(bar.format(), QString("Upgrading firmware"));
    QVERIFY(bar.isVisible());
    QCOMPARE(finished.size(), 0);

    // The next step falls back to the clock until its tool reports.
    bar.startAutoProgress("Uploading & verifying", 0.5);
    QVERIFY(bar.timer->isActive());
    QCOMPARE(bar.value(), 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(bar.value(), 100);
}

QTEST_MAIN(TestProgressBar)
#include "test_progress_bar.moc"
