#pragma once

#include "cli/verdicts.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace Cli {

// What every record names besides its unit.
struct ImageFacts {
    QString product;
    QString revision;
    QString sha256;
};

// Human text, or with json one JSON object per line and event on standard output. Each unit's
// work ends in one record (the "result" event), also appended to the report file when one is
// given. A failed write of the output never ends the work; it turns a good result into
// output_failed once the unit's work is over.
class Output {
public:
    explicit Output(bool json, bool quiet = false, const QString& report_path = {})
        : json_(json), quiet_(quiet), report_path_(report_path) {}

    bool json() const { return json_; }
    void set_image(const ImageFacts& image) { image_ = image; }
    const ImageFacts& image_facts() const { return image_; }

    // Starts the record of the next unit.
    void begin_unit();
    void set_unit(const QString& serial, const QString& port);

    void unit_found(const QString& serial, const QString& port, const QString& product,
                    const QString& revision, bool readable);
    // A unit whose lock another program holds (holder_pid 0: not known); it is not read.
    void unit_locked(const QString& serial, const QString& port, qint64 holder_pid,
                     const QString& text);
    void decision(const QString& serial, const QString& decision, const QString& text);
    // A phase of the upgrade; with a percent, text is the tool's step within the phase. On a
    // pipe a step's readings are thinned to one per 10 %.
    void progress(const QString& phase, const QString& text, int percent = -1);
    void image(const QString& product, const QString& revision, int size, const QString& dfu_util);
    // Writes the unit's record and returns the exit status to end with.
    int result(Verdict verdict, Facts facts);
    // A usage error, before any unit: no record in the report.
    int usage(const QString& text);
    // The end of a command that concerns no one unit (list, info).
    int end(ExitStatus status);
    // The end of a run over several units.
    void summary(int units, int done, int status);
    QString last_serial() const { return serial_; }
    // Passes on an event of a child run (upgrade --all); its result is that unit's record.
    void relay_event(const QJsonObject& event);
    int relay_result(const QJsonObject& record);

private:
    void emit_event(const QString& event, QJsonObject fields);
    void print(bool to_error, const QString& text);
    void note_text(const QString& text);
    // Appends the record to the report and settles the status once the output is over.
    int settle(ExitStatus status, const QJsonObject& record);

    bool json_;
    bool quiet_;
    QString report_path_;
    ImageFacts image_;
    QString output_error_; // the first failed write of the output, until the record
    QDateTime started_;
    QElapsedTimer clock_;
    QString serial_;
    QString port_;
    QStringList texts_;
    QString step_;
    int decile_ = -1;
};

} // namespace Cli
