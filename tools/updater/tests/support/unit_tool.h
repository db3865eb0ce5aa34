#pragma once

#include "support/fake_tool.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Stands in for the tool as a unit that keeps its flash: each command of the table runs a small
// shell script whose answers (listing, OTP area, flash, exit codes) come from files that the
// test rewrites between scans; a run can be held or killed on request. The command table is put
// back when it goes.
class UnitTool {
public:
    UnitTool();

    // Points the command table at the scripts; done once, before any worker runs, since the
    // table is not to change while a worker thread may read it.
    void install() const;
    // A tool without units, with a unit's default answers prepared.
    void reset();

    QString desired_image_path() const;
    QString readback_path() const;

    // Four listing lines per serial, as the tool prints them for one unit.
    void set_units(const QStringList& serials);
    void set_listing_lines(const QStringList& lines);
    void set_list_exit_code(int code);

    void set_otp(const QByteArray& area);
    void fail_otp_read(int code, const QByteArray& output, const QByteArray& error_output = {});
    void set_flash(const QByteArray& content);
    void set_upload_exit_code(int code);
    // What the flash holds after a download; by default the downloaded image.
    void set_download_result(const QByteArray& content);
    QByteArray flash() const;

    // A held run of list, upload_OTP or download_FW is logged, then waits until released;
    // reset() releases every hold.
    void hold(const QString& command) const;
    void release(const QString& command) const;
    // A run of the command is waiting on its hold.
    bool is_held(const QString& command) const;

    // The next run of the command records its process id and waits, unlogged, to be killed from
    // outside (as by a user or the system); kill_waiting_run() ends it with SIGKILL.
    void arm_kill(const QString& command) const;
    bool run_is_waiting() const;
    bool kill_waiting_run() const;
    // The script that stands in for the command.
    QString program(const QString& command) const;

    // Runs of one command (script names: list, upload_OTP, upload_FW_info, upload_FW,
    // download_FW), and the arguments of its last run.
    int runs(const QString& command) const;
    QStringList last_arguments(const QString& command) const;

    static QStringList listing_lines(const QString& serial);
    static QByteArray otp_area(quint8 type);
    static QByteArray blank_otp_area();
    static QByteArray firmware_image(quint8 type, const QByteArray& revision);

private:
    QString path(const QString& name) const;
    void write(const QString& name, const QByteArray& content) const;
    void write_script(const QString& name, const QByteArray& body) const;
    QList<QStringList> calls() const;

    QTemporaryDir dir;
    CommandTableGuard table;
};
