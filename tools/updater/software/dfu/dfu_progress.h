#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace DFU {

// What dfu-util 0.9 reports while it writes or reads a unit.
struct Progress {
    enum class Phase { none, erase, download, upload, done };

    Phase phase = Phase::none;
    int percent = 0; // 0 to 100 within the phase

    friend bool operator==(const Progress& a, const Progress& b) {
        return a.phase == b.phase && a.percent == b.percent;
    }
    friend bool operator!=(const Progress& a, const Progress& b) { return !(a == b); }
};

// The tool's own label of a step with a bar: "Erase", "Download", "Upload"; empty for none and
// done.
QString step_name(Progress::Phase phase);

// Reads dfu-util's standard output as it comes, in chunks cut anywhere. Its bar is redrawn in
// place: "\rDownload\t[=====    ]  20%        52224 bytes", one carriage return per update, so
// an update counts once its "bytes" has arrived; a line cut short changes nothing.
class ProgressParser {
public:
    // Every change the chunk brings, in order.
    QList<Progress> feed(QByteArrayView chunk);
    Progress progress() const { return current; }

private:
    void take(QByteArrayView segment, bool ended, QList<Progress>& changes);
    void set(Progress next, QList<Progress>& changes);

    QByteArray pending; // since the last carriage return or line feed
    bool pending_taken = false;
    Progress current;
};

} // namespace DFU
