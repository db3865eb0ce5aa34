#pragma once

#include "dfu/device_info.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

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

    void set_command(Command cmd);
    Command get_command() const;
    void do_stop();
    bool is_stopping() const;
    void enable_debug_output();

    // The record of the unit read last, copied under the mutex: the worker rewrites it
    // while the main thread reads it.
    DFU::DeviceInfo device_info_copy() const;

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
    void sig_A0_entered();
    void sig_A1_entered();
    void sig_A2_entered();
    void sig_A4_entered();
    void sig_A5_entered();
    void sig_A6_entered();
    void sig_A7_entered();

protected:
    void run() override;
    void set_device_info(const DFU::DeviceInfo& info);

private:
    enum class Next { new_pass, stop };
    Next poll_unit();
    Next wait_while_unit_stays();
    Command take_command();

    DFU::DeviceInfo device_info;
    QString desired_FW_dfu_path;
    QString desired_FW_bin_path;
    QString uploaded_FW_bin_path;
    QString last_serial;
    Command command = no_command;

public:
    // Written before the thread starts.
    int delay_no_device_ms = 200;
    int delay_connected_ms = 200;

private:
    bool stopping = false;
    mutable QMutex mutex;
};
