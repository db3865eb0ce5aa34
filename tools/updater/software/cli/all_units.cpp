/*
 * Upgrades all attached units in parallel by running this program once per serial and merging the
 * children's output. Each child prints JSON lines, which take_lines relays through the shared
 * Output while noting the status from the child's result record. all_command lists the units,
 * starts the children, polls them until none runs, then works out one overall status.
 */
#include "cli/all_units.h"

#include "cli/interrupts.h"
#include "cli/unit_access.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>
#include <vector>

namespace Cli {

namespace {

struct Worker {
    QString serial;
    std::unique_ptr<QProcess> process;
    // Output arrives in arbitrary pieces: half a record waits here until a later read brings its
    // newline.
    QByteArray pending; // a line not yet ended
    int status = -1;    // from its record; -1 until one came
};

// Passes on each whole line; the child's record settles its status.
void take_lines(Output& out, Worker& worker) {
    worker.pending += worker.process->readAllStandardOutput();
    for (;;) {
        const qsizetype end = worker.pending.indexOf('\n');
        if (end < 0)
            return;
        const QByteArray line = worker.pending.left(end);
        worker.pending.remove(0, end + 1);
        QJsonObject event = QJsonDocument::fromJson(line).object();
        // Blank lines and text that is not a JSON object parse to an empty object and are dropped.
        if (event.isEmpty())
            continue;
        if (!event.contains(QStringLiteral("serial")))
            event.insert(QStringLiteral("serial"), worker.serial);
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("result"))
            worker.status = out.relay_result(event);
        else
            out.relay_event(event);
    }
}

} // namespace

int all_command(Output& out, const QStringList& extra) {
    out.begin_unit();
    const Listing listing = list_units();
    if (interrupted())
        return out.result(Verdict::interrupted, {});
    if (listing.units.isEmpty()) {
        const bool no_access =
            DFU::classify_read_failure(listing.error_output) == DFU::ReadFailure::no_access;
        return out.result(no_access ? Verdict::no_access : Verdict::no_unit, {});
    }

    std::vector<Worker> workers;
    for (const ListedUnit& unit : listing.units) {
        // A QProcess cannot be moved, so the pointer lets the Worker move into the vector.
        Worker worker{unit.serial, std::make_unique<QProcess>(), {}, -1};
        // The children share the terminal: a Ctrl+C reaches each, and each finishes its write.
        worker.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // "--yes" is always given because a child has nobody to ask; a "--dry-run" in extra still
        // applies.
        worker.process->start(
            QCoreApplication::applicationFilePath(),
            extra + QStringList{QStringLiteral("--json"), QStringLiteral("upgrade"),
                                QStringLiteral("--yes"), QStringLiteral("--serial"), unit.serial});
        workers.push_back(std::move(worker));
    }

    bool passed_on = false;
    for (bool running = true; running;) {
        running = false;
        for (Worker& worker : workers) {
            if (worker.process->state() == QProcess::NotRunning)
                continue;
            // The short wait, 20 ms at most, gives every child its turn while another is silent.
            worker.process->waitForReadyRead(20);
            take_lines(out, worker);
            running = running || worker.process->state() != QProcess::NotRunning;
        }
        // A signal to this program alone is passed on; each child ends at its next safe point.
        if (!passed_on && interrupted()) {
            passed_on = true;
            for (Worker& worker : workers)
                worker.process->terminate();
        }
    }

    int status = int(ExitStatus::done);
    int done = 0;
    for (Worker& worker : workers) {
        worker.process->waitForFinished(-1);
        // Collects what arrived between the last poll and the child's end, which may include its
        // record.
        take_lines(out, worker);
        // Without a record the exit code stands in; a code of 0 counts as interrupted, so such a
        // unit never passes as done.
        if (worker.status < 0) {
            std::fprintf(stderr, "The run for unit %s ended without a record (status %d).\n",
                         worker.serial.toLocal8Bit().constData(), worker.process->exitCode());
            worker.status = worker.process->exitCode() != 0 ? worker.process->exitCode()
                                                            : int(ExitStatus::interrupted);
        }
        // The first status other than done is kept: 0, 9, 3 gives status 9 with one unit done.
        if (worker.status == int(ExitStatus::done))
            ++done;
        else if (status == int(ExitStatus::done))
            status = worker.status;
    }
    out.summary(int(workers.size()), done, status);
    return status;
}

} // namespace Cli
