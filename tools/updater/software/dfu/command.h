#pragma once

#include <QList>
#include <QMap>
#include <QString>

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
};

// Built on first use, so that static objects of any translation unit may use the table.
namespace storage {
QMap<CmdID, Command>& commands();
} // namespace storage

inline QMap<CmdID, Command>& commands = storage::commands();

CommandResult run_command(CmdID id, QList<QString> const& extra, int timeout_ms = 30000);

} // namespace DFU
