#pragma once

#include "control/decision.h"
#include "control/outcome.h"
#include "dfu/dfu_progress.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class SM_A;
class SM_B;

namespace Control {

// The one owner of what the user is told about the unit and the upgrade. It takes the
// worker's and the state machine's reports and publishes the outcome as one value.
class OutcomeModel : public QObject {
    Q_OBJECT

public:
    // The status text id for a read failure or a listing's error output, by what the tool
    // printed.
    using Classifier = std::function<QString(const QString& tool_output)>;

    explicit OutcomeModel(bool service_build, QObject* parent = nullptr);

    // Feeds the model from the worker and the state machine, on the main thread.
    void attach(SM_A* worker, SM_B* machine, Classifier classify);

    const Outcome& outcome() const { return shown; }
    // A write, or a read-back, runs (or was given and may run at any moment).
    bool write_in_progress() const { return shown.busy != Outcome::Busy::none; }
    // A write or its check may still come: also the pause after a write in which the written
    // unit's read-back may begin, and the wait for the state machine's verdict after it.
    bool write_unsettled() const {
        return write_in_progress() || check_wait.isActive() || verdict_wait.isActive();
    }

    // How long after a write its read-back may still begin: re-enumeration, a listing pause
    // and the two reads take a few seconds.
    int check_wait_ms = 10000;

public slots:
    void units_listed(int count);
    void scan_error(const QString& status_id); // empty: the listing names no unit it refuses
    void unit_gone();
    void read_failed(const QString& status_id);
    // Another program holds the unit's lock (holder_pid), or the lock cannot be used (error).
    void unit_locked(qint64 holder_pid, const QString& error);
    void unit_judged(Control::Decision decision, const QString& product, const QString& revision,
                     const QString& serial);
    void write_given();
    void write_started();
    void write_output(const QByteArray& chunk);
    void write_failed();
    void write_ended();
    void check_started();
    void read_back_started();
    void read_back_ended();
    void read_back_cut_short();
    void checked(bool matches);

signals:
    void changed(const Control::Outcome& now, const Control::Outcome& before);
    // A write and its check are over: nothing more is awaited for it.
    void write_settled();

private:
    enum class Stage { none, judged, verifying, matches, differs };
    enum class Write { none, given, running, failed, written };

    void publish();
    Outcome compute() const;
    void start_bar(const QString& text, double seconds);

    bool service_build;
    int listed = 0;
    QString refused_id; // no access, from the listing's error output
    QString failure_id; // the listed unit's read failed
    QString locked_id;  // the listed unit is held by another program, or its lock is unusable
    QString locked_argument;
    Stage stage = Stage::none;
    Decision decision = Decision::invalid;
    QString product;
    QString revision;
    QString serial;
    Write write = Write::none;
    QString write_serial; // the unit the last write was given for
    bool write_reported_failed = false;
    bool judged_since_write = false;
    bool check_cut_short = false; // until a unit is read
    QString written_serial;
    Outcome::Busy busy = Outcome::Busy::none;
    QString bar_text;
    double bar_seconds = 0.0;
    int bar_run = 0;
    int bar_percent = -1;
    DFU::ProgressParser progress;
    bool erase_reported = false;
    QTimer check_wait;
    QTimer verdict_wait; // after a read-back, for the state machine's verdict
    Outcome shown;
};

} // namespace Control
