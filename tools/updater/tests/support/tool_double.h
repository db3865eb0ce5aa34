#pragma once

#include "dfu/command.h"
#include "support/fake_tool.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Stands in for dfu-util: one script named "dfu-util" in a temporary directory that
// DFU::Command::path points to while the double lives, so every run goes through the program's
// own command table and arguments. The script tells the command from the arguments and answers
// as a unit that keeps its flash: a listing of the attached units, its OTP area, reads of its
// flash, a download that replaces the flash. Each answer can be overridden per command; every
// run is logged, and a run can be held or killed on request. The command table and the tool
// directory are put back when the double goes.
//
// Commands are told apart by their arguments alone: a read of exactly 2048 bytes at the start
// of the flash counts as upload_FW_info, and setup_prepared_config is not recognised.
class ToolDouble {
public:
    ToolDouble();
    ~ToolDouble();
    ToolDouble(const ToolDouble&) = delete;
    ToolDouble& operator=(const ToolDouble&) = delete;

    // No unit attached, a unit's default answers, no override, hold or armed kill, an empty
    // log. The defaults: an OTP area of product type 36, a flash holding revision 2.0.0.
    void reset();

    // The unit.
    void set_units(const QStringList& serials); // four listing lines per serial
    void set_listing_lines(const QStringList& lines);
    void set_otp(const QByteArray& area);
    void set_flash(const QByteArray& content);
    QByteArray flash() const;
    // An image of product type 36, revision 2.1.0, and where a read-back may go.
    QString desired_image_path() const;
    QString readback_path() const;

    // Overrides, kept until reset() or answers_normally(). What a run prints (by default a
    // listing prints the units and a download its progress):
    void prints(DFU::CmdID command, const QByteArray& output, const QByteArray& error_output = {});
    // The bytes an upload writes to its target file whatever size it asks for, or what the
    // flash holds after a download.
    void writes(DFU::CmdID command, const QByteArray& bytes);
    // An upload that leaves its target alone, a download that leaves the flash alone.
    void writes_nothing(DFU::CmdID command);
    // By default 0, or 1 where writing the target fails.
    void exits_with(DFU::CmdID command, int code);
    // Shell lines run before the answer, e.g. to hang or to signal the caller ($PPID).
    void runs_first(DFU::CmdID command, const QByteArray& shell);
    void answers_normally(DFU::CmdID command);

    // A held run is logged, then waits until released; SIGTERM ends the wait.
    void hold(DFU::CmdID command);
    void release(DFU::CmdID command);
    bool is_held(DFU::CmdID command) const;

    // The next run of the command is logged, records its process id and waits to be killed
    // from outside (as by a user or the system); kill_waiting_run() ends it with SIGKILL.
    void arm_kill(DFU::CmdID command);
    bool run_is_waiting() const;
    bool kill_waiting_run();

    // The script, as the runner names it in the log.
    QString program() const;

    // The log, one entry per run: the command's name ("list", "upload_OTP", ...; "other" for
    // arguments the double does not know), and the arguments joined by spaces.
    QStringList commands() const;
    QStringList command_lines() const;
    int runs(DFU::CmdID command) const;
    QStringList last_arguments(DFU::CmdID command) const;
    // Target files that already existed when an upload started.
    QStringList stale_targets() const;

private:
    struct Run {
        QString command;
        QStringList arguments;
    };

    QList<Run> log() const;
    QStringList lines(const QString& name) const;
    QString path(const QString& name) const;
    QString path(DFU::CmdID command, const QString& suffix) const;
    void write(const QString& name, const QByteArray& content) const;

    QTemporaryDir dir;
    CommandTableGuard table;
};
