#include "control/sm_a.h"

#include "dfu/firmware_transfer.h"
#include "dfu/scan.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <utility>

namespace {

// Touched only on the worker thread.
bool first_pass_done = false;
bool last_hook_repeats = false;

void log_hook(const QString& short_name, bool repeats) {
    const bool polling =
        short_name == QLatin1String("NoDevConn") || short_name == QLatin1String("scanning");
    if (!(last_hook_repeats && polling)) {
        qDebug() << QString("SM_A: /sig_" + short_name);
    }
    last_hook_repeats = repeats;
}

void pause_ms(int ms) {
    QThread::msleep(static_cast<unsigned long>(std::max(ms, 0)));
}

bool lists_one_unit(const DFU::ScanResult& scan) {
    return scan.status == 0 && scan.devices.size() == 1;
}

} // namespace

SM_A::SM_A(QString desired_FW_dfu_path, QString desired_FW_bin_path, QString uploaded_FW_bin_path,
           QObject* parent)
    : QThread(parent), desired_FW_dfu_path(std::move(desired_FW_dfu_path)),
      desired_FW_bin_path(std::move(desired_FW_bin_path)),
      uploaded_FW_bin_path(std::move(uploaded_FW_bin_path)) {
    qDebug() << "SM_A created";
}

SM_A::~SM_A() {
    do_stop();
    qDebug() << "SM_A: Waiting in dtor";
    wait();
}

void SM_A::set_command(Command cmd) {
    QMutexLocker lock(&mutex);
    command = cmd;
}

SM_A::Command SM_A::get_command() const {
    QMutexLocker lock(&mutex);
    return command;
}

// Reading and clearing under one lock, so a command set in between is not lost.
SM_A::Command SM_A::take_command() {
    QMutexLocker lock(&mutex);
    const Command taken = command;
    command = no_command;
    return taken;
}

void SM_A::do_stop() {
    QMutexLocker lock(&mutex);
    stopping = true;
}

bool SM_A::is_stopping() const {
    QMutexLocker lock(&mutex);
    return stopping;
}

DFU::DeviceInfo SM_A::device_info_copy() const {
    QMutexLocker lock(&mutex);
    return device_info;
}

void SM_A::set_device_info(const DFU::DeviceInfo& info) {
    QMutexLocker lock(&mutex);
    device_info = info;
}

void SM_A::enable_debug_output() {
    qInfo() << "SM_A: Adding connections to show debug output (state transitions)";
    const auto add_hook = [this](void (SM_A::*signal)(), const char* short_name, bool repeats) {
        connect(
            this, signal, this, [name = QString(short_name), repeats] { log_hook(name, repeats); },
            Qt::DirectConnection);
    };
    add_hook(&SM_A::sig_NoDevConn, "NoDevConn", true);
    add_hook(&SM_A::sig_scanning, "scanning", true);
    add_hook(&SM_A::sig_readingInfo, "readingInfo", false);
    add_hook(&SM_A::sig_DevConn, "DevConn", false);
    add_hook(&SM_A::sig_FwDownloading, "FwDownloading", false);
    add_hook(&SM_A::sig_FwDownloaded, "FwDownloaded", false);
    add_hook(&SM_A::sig_FwUploading, "FwUploading", false);
    add_hook(&SM_A::sig_FwUploadedDiffers, "FwUploadedDiffers", false);
    add_hook(&SM_A::sig_FwUploadedMatches, "FwUploadedMatches", false);
}

void SM_A::run() {
    for (;;) {
        emit sig_A0_entered();
        last_serial.clear();

        emit sig_A1_entered();
        if (is_stopping()) {
            return;
        }
        set_device_info(DFU::DeviceInfo{});
        emit sig_NoDevConn();

        if (first_pass_done) {
            pause_ms(delay_no_device_ms);
        } else {
            first_pass_done = true;
        }

        if (poll_unit() == Next::stop) {
            return;
        }
    }
}

// Scans until the pass ends; reads a unit with a new serial and takes commands while it stays.
SM_A::Next SM_A::poll_unit() {
    for (;;) {
        emit sig_A2_entered();
        emit sig_scanning();
        const DFU::ScanResult scan = DFU::make_scan();
        if (!lists_one_unit(scan)) {
            return Next::new_pass;
        }

        const DFU::DeviceItem& item = scan.devices.front();
        if (item.serial != last_serial) {
            emit sig_readingInfo();
            emit sig_NoDevConn();
            last_serial = item.serial;
            set_device_info(DFU::DeviceInfo{});
            // Filled outside the lock, published when complete.
            DFU::DeviceInfo info;
            const DFU::CommandResult result = DFU::read_device_info(&item, &info);
            set_device_info(info);
            if (result.status != 0) {
                emit sig_DeviceError(result.output);
                return wait_while_unit_stays();
            }
            emit sig_DevConn();
        }

        emit sig_A4_entered();
        if (is_stopping()) {
            return Next::stop;
        }
        pause_ms(delay_connected_ms);

        const Command found = take_command();
        if (found == upload_and_verify) {
            emit sig_A6_entered();
            emit sig_FwUploading();
            if (DFU::upload_and_compare_FW_bin(desired_FW_bin_path, uploaded_FW_bin_path)) {
                qDebug() << "Uploaded FW matches";
                emit sig_FwUploadedMatches();
            } else {
                qDebug() << "Uploaded FW does not match";
                emit sig_FwUploadedDiffers();
            }
        } else if (found == download) {
            emit sig_A5_entered();
            emit sig_FwDownloading();
            DFU::download_FW_to_device(desired_FW_bin_path);
            emit sig_FwDownloaded();
            // The new pass forgets the serial, so the unit is read anew.
            return Next::new_pass;
        }
    }
}

// A unit that could not be read: stay silent until it is removed or replaced.
SM_A::Next SM_A::wait_while_unit_stays() {
    emit sig_A7_entered();
    emit sig_scanning();
    for (;;) {
        if (is_stopping()) {
            return Next::stop;
        }
        pause_ms(delay_connected_ms);
        const DFU::ScanResult scan = DFU::make_scan();
        if (!lists_one_unit(scan) || scan.devices.front().serial != last_serial) {
            return Next::new_pass;
        }
    }
}
