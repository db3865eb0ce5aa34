#pragma once

#include "control/unit_lock_hold.h"
#include "dfu/device_info.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

namespace DFU {
struct ScanResult;
}

// The device worker: polls for the unit, reads it, and carries out the command that the
// state machine leaves in its command slot. Every run of the tool happens on this thread.
class SM_A : public QThread {
    Q_OBJECT

public:
    enum Command : qint32 {
        no_command = 0,
        download = 1,
        upload_and_verify = 2,
    };

    SM_A(QString desired_FW_dfu_path, QString desired_FW_bin_path, QString uploaded_FW_bin_path,
         QObject* parent = nullptr);
    ~SM_A() override;

    // The unit a command is given for: its serial and the read that filled its record.
    struct Unit {
        QString serial;
        quint64 read_id = 0;
        DFU::DeviceInfo info;
    };

    // The worker carries a command out only for the unit it was given for, and drops it
    // for any other; a newer command replaces one not yet taken.
    void set_command(Command cmd, const Unit& unit);
    // Gives the command for the unit whose record is published now.
    void set_command(Command cmd);
    Command get_command() const;
    void do_stop();
    bool is_stopping() const;
    void enable_debug_output();

    // The record of the unit read last, copied under the mutex: the worker rewrites it
    // while the main thread reads it.
    DFU::DeviceInfo device_info_copy() const;
    // The record with the unit it belongs to, in one consistent copy.
    Unit unit_copy() const;

signals:
    void sig_NoDevConn();
    void sig_DevConn();
    void sig_scanning();
    void sig_readingInfo();
    void sig_DeviceError(QString output);
    void sig_FwDownloading();
    void sig_FwDownloaded();
    void sig_FwUploading();
    void sig_FwUploadedDiffers();
    void sig_FwUploadedMatches();
    // In place of sig_FwUploadedDiffers when the read-back failed because the unit left.
    void sig_FwUploadCutShort();
    void sig_A0_entered();
    void sig_A1_entered();
    void sig_A2_entered();
    void sig_A4_entered();
    void sig_A5_entered();
    void sig_A6_entered();
    void sig_A7_entered();
    // Right before sig_FwDownloaded when the tool did not write the whole image.
    void sig_FwDownloadFailed(int status, QString error_output);
    // How many acceptable units a scan listed, when that changes (and after each download).
    void sig_UnitsListed(int count);
    // The tool's standard output while a download runs, in chunks as they arrive.
    void sig_FwDownloadOutput(QByteArray chunk);
    // When what the polling scans print on their error output, while they list no usable
    // unit, changes: dfu-util names there a unit it cannot open.
    void sig_ScanErrorOutput(QString error_output);
    // The unit is not read: another program holds its lock (holder_pid, 0 when not known), or
    // the lock cannot be used (error). Ends with the next sig_NoDevConn.
    void sig_UnitLocked(qint64 holder_pid, QString error);

protected:
    void run() override;
    // Publishes the record as the unit's; returns the id of this read.
    quint64 set_device_info(const DFU::DeviceInfo& info, const QString& serial = {});

private:
    enum class Next { new_pass, stop, read_again };
    enum class WakeOn { stop, command_or_stop };
    struct Taken {
        bool stop = false;
        Command command = no_command;
        QString serial;
        quint64 read_id = 0;
    };
    Next poll_unit();
    bool carry_out(const Taken& taken);
    Next wait_while_unit_stays();
    Next wait_while_locked();
    bool record_unchanged(const QString& serial);
    bool unit_still_listed();
    void report_scan_error_output(const DFU::ScanResult& scan);
    Taken take_command();
    void clear_command();
    void pause(int ms, WakeOn wake_on);

    DFU::DeviceInfo device_info;
    QString desired_FW_dfu_path;
    QString desired_FW_bin_path;
    QString uploaded_FW_bin_path;
    QString last_serial;
    // Id of the read whose record the worker holds; written on the worker thread only.
    quint64 read_id = 0;
    Command command = no_command;
    QString command_serial;
    quint64 command_read_id = 0;
    QString published_serial;
    quint64 published_read_id = 0;
    // Last error output reported by sig_ScanErrorOutput, and the last count reported by
    // sig_UnitsListed; worker thread only.
    QString scan_error_output;
    UnitLockHold locks;
    int listed_count = -1;

public:
    // Written before the thread starts.
    int delay_no_device_ms = 200;
    int delay_connected_ms = 200;
    // Limit of a download; -1 derives it from the image's size.
    int download_limit_ms = -1;
    // How long a listed unit whose read failed is left before it is read again.
    int reread_interval_ms = 2000;

private:
    bool stopping = false;
    // Guards the command slot, the stop flag and the published record.
    mutable QMutex mutex;
    // Ends a pause early when a command is set or a stop is requested.
    QWaitCondition wake;
};
