#include "control/sm_a.h"

#include "dfu/firmware_transfer.h"
#include "dfu/scan.h"
#include "files/support_misc.h"

#include <QDeadlineTimer>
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

const char* command_name(SM_A::Command command) {
    return command == SM_A::download ? "download" : "upload_and_verify";
}

// A record that refuses the upgrade never reaches a download in the standard build.
bool refuses_the_upgrade(const DFU::DeviceInfo& info) {
    return !info.valid || (info.OTP_info.blank && !have_service_build());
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

void SM_A::set_command(Command cmd, const Unit& unit) {
    QMutexLocker lock(&mutex);
    command = cmd;
    command_serial = unit.serial;
    command_read_id = unit.read_id;
    wake.wakeAll();
}

void SM_A::set_command(Command cmd) {
    QMutexLocker lock(&mutex);
    command = cmd;
    command_serial = published_serial;
    command_read_id = published_read_id;
    wake.wakeAll();
}

SM_A::Command SM_A::get_command() const {
    QMutexLocker lock(&mutex);
    return command;
}

// The stop flag and the slot are read and the slot cleared under one lock: a stop requested
// before this point is always seen, and a command set in between is not lost.
SM_A::Taken SM_A::take_command() {
    QMutexLocker lock(&mutex);
    Taken taken;
    taken.stop = stopping;
    taken.command = stopping ? no_command : command;
    taken.serial = command_serial;
    taken.read_id = command_read_id;
    command = no_command;
    return taken;
}

void SM_A::clear_command() {
    QMutexLocker lock(&mutex);
    if (command != no_command) {
        // The state machine gives it again when it judges the unit anew.
        qInfo() << "SM_A: Dropping the command" << command_name(command)
                << "not taken before the unit was listed anew";
    }
    command = no_command;
}

void SM_A::do_stop() {
    QMutexLocker lock(&mutex);
    stopping = true;
    command = no_command;
    wake.wakeAll();
}

bool SM_A::is_stopping() const {
    QMutexLocker lock(&mutex);
    return stopping;
}

DFU::DeviceInfo SM_A::device_info_copy() const {
    QMutexLocker lock(&mutex);
    return device_info;
}

SM_A::Unit SM_A::unit_copy() const {
    QMutexLocker lock(&mutex);
    return Unit{published_serial, published_read_id, device_info};
}

quint64 SM_A::set_device_info(const DFU::DeviceInfo& info, const QString& serial) {
    QMutexLocker lock(&mutex);
    device_info = info;
    published_serial = serial;
    return ++published_read_id;
}

void SM_A::pause(int ms, WakeOn wake_on) {
    QMutexLocker lock(&mutex);
    const QDeadlineTimer deadline(std::max(ms, 0));
    while (!stopping && !(wake_on == WakeOn::command_or_stop && command != no_command)) {
        if (!wake.wait(&mutex, deadline)) {
            break;
        }
    }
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
        // A command belongs to the unit of its pass.
        clear_command();

        emit sig_A1_entered();
        if (is_stopping()) {
            return;
        }
        read_id = set_device_info(DFU::DeviceInfo{});
        emit sig_NoDevConn();

        if (first_pass_done) {
            pause(delay_no_device_ms, WakeOn::stop);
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
    const DFU::StopCheck stop = [this] { return is_stopping(); };
    bool reread = false;
    for (;;) {
        emit sig_A2_entered();
        emit sig_scanning();
        const DFU::ScanResult scan = DFU::make_scan(stop);
        report_scan_error_output(scan);
        if (!lists_one_unit(scan)) {
            return Next::new_pass;
        }

        const DFU::DeviceItem& item = scan.devices.front();
        if (item.serial != last_serial || reread) {
            emit sig_readingInfo();
            // A unit read again after a failed read was never reported as connected.
            if (!reread) {
                emit sig_NoDevConn();
            }
            reread = false;
            clear_command();
            last_serial = item.serial;
            read_id = set_device_info(DFU::DeviceInfo{}, last_serial);
            if (!locks.take_for_read(last_serial)) {
                return wait_while_locked();
            }
            // Filled outside the lock, published when complete.
            DFU::DeviceInfo info;
            const DFU::CommandResult result =
                DFU::read_device_info(&item, &info, stop, last_serial);
            locks.read_done();
            if (is_stopping()) {
                return Next::stop;
            }
            read_id = set_device_info(info, last_serial);
            if (result.status != 0) {
                emit sig_DeviceError(result.output + result.error_output);
                const Next next = wait_while_unit_stays();
                if (next != Next::read_again) {
                    return next;
                }
                qInfo() << "SM_A: Reading the unit again";
                reread = true;
                continue;
            }
            emit sig_DevConn();
        }

        emit sig_A4_entered();
        if (is_stopping()) {
            return Next::stop;
        }
        if (locks.taken_by_another_since_read(last_serial)) {
            // It may have been written meanwhile: read again once that program lets it go.
            if (locks.take_for_read(last_serial)) {
                locks.read_done();
                return Next::new_pass;
            }
            emit sig_NoDevConn();
            return wait_while_locked();
        }
        pause(delay_connected_ms, WakeOn::command_or_stop);

        const Taken taken = take_command();
        if (taken.stop) {
            return Next::stop;
        }
        if (taken.command == no_command) {
            locks.release_write_hold();
        }
        if (taken.command != no_command && carry_out(taken)) {
            return Next::new_pass;
        }
    }
}

void SM_A::report_scan_error_output(const DFU::ScanResult& scan) {
    const int count = int(scan.devices.size());
    if (count != listed_count) {
        listed_count = count;
        emit sig_UnitsListed(count);
    }
    const QString error_output = lists_one_unit(scan) ? QString() : scan.error_output;
    if (error_output != scan_error_output) {
        scan_error_output = error_output;
        emit sig_ScanErrorOutput(error_output);
    }
}

// Runs a command taken at the polling point; true when the pass ends with it.
bool SM_A::carry_out(const Taken& taken) {
    if (taken.serial != last_serial || taken.read_id != read_id) {
        qInfo() << "SM_A: Dropping the command" << command_name(taken.command)
                << "given for another unit than the one attached";
        return false;
    }

    if (taken.command == download && refuses_the_upgrade(device_info_copy())) {
        qInfo() << "SM_A: Dropping the command download: the unit's record refuses the upgrade";
        // A new pass, so that whoever gave it hears that no write comes.
        return true;
    }
    const UnitLockHold::Use use = locks.take_for(last_serial, taken.command == download);
    if (use != UnitLockHold::Use::held) {
        qInfo() << "SM_A: Dropping the command" << command_name(taken.command)
                << (use == UnitLockHold::Use::taken_since_read
                        ? "another program had the unit since it was read"
                        : "another program holds the unit");
        // The new pass reads it again, or waits while it is held.
        return true;
    }

    if (taken.command == upload_and_verify) {
        emit sig_A6_entered();
        emit sig_FwUploading();
        const bool matches =
            DFU::upload_and_compare_FW_bin(desired_FW_bin_path, uploaded_FW_bin_path, last_serial);
        locks.release_write_hold();
        if (matches) {
            qDebug() << "Uploaded FW matches";
            emit sig_FwUploadedMatches();
        } else if (!unit_still_listed()) {
            qInfo() << "SM_A: The read-back was cut short: the unit is no longer listed";
            emit sig_FwUploadCutShort();
        } else {
            qDebug() << "Uploaded FW does not match";
            emit sig_FwUploadedDiffers();
        }
        return false;
    }

    // The last scan may be up to a pause old: the write goes only to the unit still listed.
    const DFU::ScanResult scan = DFU::make_scan([this] { return is_stopping(); });
    if (is_stopping()) {
        // The next pass sees the stop at its first check.
        return true;
    }
    if (!lists_one_unit(scan) || scan.devices.front().serial != last_serial) {
        qInfo() << "SM_A: Dropping the command download: the unit is no longer attached alone";
        locks.release_write_hold();
        return true;
    }
    if (!record_unchanged(last_serial)) {
        locks.release_write_hold();
        return true;
    }

    emit sig_A5_entered();
    emit sig_FwDownloading();
    const auto pass_on = [this](DFU::Stream stream, const QByteArray& chunk) {
        if (stream == DFU::Stream::output) {
            emit sig_FwDownloadOutput(chunk);
        }
    };
    const DFU::CommandResult result =
        DFU::download_FW(desired_FW_bin_path, pass_on, download_limit_ms, last_serial);
    // The next scan reports the count, so that a unit still listed is told at once.
    listed_count = -1;
    // The failure first: the write's end is then told with its outcome known.
    if (!DFU::download_complete(result)) {
        emit sig_FwDownloadFailed(result.status, result.error_output);
    }
    emit sig_FwDownloaded();
    if (DFU::download_complete(result) && result.status != 0) {
        qInfo() << "SM_A: The whole image was written; the tool then failed with status"
                << result.status << "(the unit dropped the leave request)";
    }
    // The new pass forgets the serial, so the unit is read anew.
    return true;
}

// A unit that could not be read: it is read again while it stays listed, since a read can
// fail for a moment (another program probing it, a replug during the read).
SM_A::Next SM_A::wait_while_unit_stays() {
    emit sig_A7_entered();
    emit sig_scanning();
    QDeadlineTimer next_read(std::max(reread_interval_ms, 0));
    for (;;) {
        if (is_stopping()) {
            return Next::stop;
        }
        pause(std::min<int>(delay_connected_ms, int(next_read.remainingTime())), WakeOn::stop);
        const DFU::ScanResult scan = DFU::make_scan([this] { return is_stopping(); });
        report_scan_error_output(scan);
        if (!lists_one_unit(scan) || scan.devices.front().serial != last_serial) {
            return Next::new_pass;
        }
        if (next_read.hasExpired()) {
            return Next::read_again;
        }
    }
}

// A unit that another program holds is not read: that program may be writing it. Once it lets
// go, a new pass reads the unit anew.
SM_A::Next SM_A::wait_while_locked() {
    qint64 told_pid = locks.holder_pid();
    if (locks.error().isEmpty()) {
        qInfo() << "SM_A: Not reading unit" << last_serial << "held by another program, process"
                << told_pid;
    } else {
        qWarning().noquote() << "SM_A: Not reading unit" << last_serial
                             << "- its lock cannot be used:" << locks.error();
    }
    emit sig_UnitLocked(told_pid, locks.error());
    for (;;) {
        if (is_stopping()) {
            return Next::stop;
        }
        pause(delay_connected_ms, WakeOn::stop);
        const DFU::ScanResult scan = DFU::make_scan([this] { return is_stopping(); });
        if (!lists_one_unit(scan) || scan.devices.front().serial != last_serial) {
            return Next::new_pass;
        }
        if (locks.take_for_read(last_serial)) {
            locks.read_done();
            return Next::new_pass;
        }
        if (locks.holder_pid() != told_pid) {
            told_pid = locks.holder_pid();
            emit sig_UnitLocked(told_pid, locks.error());
        }
    }
}

bool SM_A::unit_still_listed() {
    const DFU::ScanResult scan = DFU::make_scan([this] { return is_stopping(); });
    return lists_one_unit(scan) && scan.devices.front().serial == last_serial;
}

// Right before a write: the product record read now must be the one the state machine
// judged, or the unit was swapped for one with the same serial.
bool SM_A::record_unchanged(const QString& serial) {
    const DFU::DeviceInfo judged = device_info_copy();
    DFU::DeviceInfo now;
    DFU::DeviceItem item;
    item.serial = serial;
    const DFU::CommandResult result = DFU::read_device_info(
        &item, &now, [this] { return is_stopping(); }, serial);
    if (result.status != 0 || now.OTP_bytes != judged.OTP_bytes) {
        qInfo() << "SM_A: Dropping the command download: the unit's product record"
                << (result.status != 0 ? "could not be read again" : "changed");
        return false;
    }
    return true;
}
