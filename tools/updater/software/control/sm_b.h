#pragma once

#include "control/sm_a.h"
#include "device/products.h"
#include "dfu/device_info.h"

#include <QState>
#include <QStateMachine>
#include <QString>

// Decides what the user may do with the unit that the worker reports, and turns the
// install click into a command for the worker.
class SM_B : public QStateMachine {
    Q_OBJECT

public:
    SM_B(SM_A* device_worker, Device::Type desired_type, QString desired_FW_revision);
    ~SM_B() override;

    void add_connections();
    void enable_debug_output();

    QState* B1 = nullptr;
    QState* B2 = nullptr;
    QState* B3 = nullptr;
    QState* B4 = nullptr;
    QState* B6 = nullptr;
    QState* B7 = nullptr;
    QState* B8 = nullptr;
    QState* B9 = nullptr;

    // The worker's record, copied when B1 is left, and the unit it was read from.
    DFU::DeviceInfo device_info;
    QString judged_serial() const { return judged.serial; }

    static Device::Type desired_ID;
    static QString desired_revision;

signals:
    void sig_UpgradeImpossible();
    void sig_UpgradePossible();
    void sig_DifferingRevision();
    void sig_DoDownload();
    void sig_UploadingVerifying();
    void sig_FwMatches();
    void sig_FwDiffers();
    void sig_DeviceConnected();
    void sig_InvalidProduct();

public slots:
    void do_download();

private:
    QState* make_state(const char* name);
    bool guard_blank_OTP() const;
    bool guard_other_product() const;
    bool guard_other_revision() const;
    bool guard_same_revision() const;

    SM_A* worker;
    // The worker's record as the guards judged it, taken once per new unit; a command is
    // given for this unit.
    mutable SM_A::Unit judged;
};
