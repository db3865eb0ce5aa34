#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace DFU {

enum class CmdID : int {
    version = 0,
    list = 1,
    upload_OTP = 2,
    upload_FW_info = 3,
    upload_FW = 4,
    download_FW = 5,
    setup_prepared_config = 6,
};

struct Command {
    QString program = QStringLiteral("dfu-util");
    QList<QString> arguments;

    // Directory the tool is started from; empty means the program is used as it stands.
    inline static QString path;

    operator QString() const;
};

struct CommandResult {
    int status = 0;
    QString output;
    // What the tool wrote to its standard error, decoded as UTF-8.
    QString error_output;
};

enum class Stream { output, error };

// Polled while the child runs; true ends the run.
using StopCheck = std::function<bool()>;
// Raw chunks of the child's output as they arrive.
using OutputCallback = std::function<void(Stream, const QByteArray&)>;

struct RunOptions {
    // Longest time the child may run before it is ended; -1 takes the command's own limit.
    int limit_ms = -1;
    StopCheck stop;
    OutputCallback on_output;
    // Empty: the tool picks the single attached unit by vendor id alone. A serial appends "-S"
    // and the serial after every other argument (the simulator wants its own first), so that
    // with several units attached only that one is touched.
    QString serial;
};

// Short limit of a listing, a version query and the two small reads.
constexpr int short_limit_ms = 15000;
// Limit of a download (writes) or a read-back of the given number of bytes.
int transfer_limit_ms(qint64 bytes, bool writes);
// The limit a command gets when the caller names none.
int default_limit_ms(CmdID id);

// Built on first use, so that static objects of any translation unit may use the table.
namespace storage {
QMap<CmdID, Command>& commands();
} // namespace storage

inline QMap<CmdID, Command>& commands = storage::commands();

// Runs one entry of the table and blocks until the child has ended. A child that outlives
// its limit, or whose stop check turns true, is ended (terminate, then kill) and the run
// fails with status -1. Nothing is started unless the program lies in the tool directory
// or is named by an absolute path.
CommandResult run_command(CmdID id, const QList<QString>& extra, const RunOptions& options = {});
CommandResult run_command(CmdID id, const QList<QString>& extra, int limit_ms);

// Called once with the result of the next listing, from the thread that ran it: the tool's
// self-test can read the banner that begins every listing instead of starting the tool once more.
void check_next_listing(std::function<void(const CommandResult&)> check);

} // namespace DFU
