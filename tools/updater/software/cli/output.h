#pragma once

#include "cli/exit_status.h"

#include <QJsonObject>
#include <QString>

namespace Cli {

// Human text, or with json one JSON object per line and event on standard output.
class Output {
public:
    explicit Output(bool json) : json_(json) {}

    bool json() const { return json_; }

    void unit_found(const QString& serial, const QString& product, const QString& revision,
                    bool readable);
    // A unit whose lock another program holds (holder_pid 0: not known); it is not read.
    void unit_locked(const QString& serial, qint64 holder_pid, const QString& text);
    void decision(const QString& serial, const QString& decision);
    // A phase of the upgrade; with a percent, text is the tool's step within the phase.
    void progress(const QString& phase, const QString& text, int percent = -1);
    void image(const QString& product, const QString& revision, int size, const QString& dfu_util);
    // Writes the final event and returns the exit status to end with.
    int result(ExitStatus status, const QString& text);

private:
    void emit_event(const QString& event, QJsonObject fields);

    bool json_;
};

QString result_name(ExitStatus status);
// Text a person reads for the machine names of the decisions.
QString decision_text(const QString& decision);

} // namespace Cli
