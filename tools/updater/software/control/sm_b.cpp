/*
 * Judges each unit the worker has read and decides which command the worker gets next. On
 * sig_DevConn the guards out of B1 test one shared copy of the unit, judged, and the first that
 * passes picks the next state. Entering B3 or B4 hands the worker a download or a read-back for
 * that same copy. Every other state returns to B1 on sig_NoDevConn, so a unit is judged anew after
 * a write or a replug.
 */
#include "control/sm_b.h"

#include "control/decision.h"
#include "control/guarded_transition.h"
#include "control/sm_a.h"
#include "files/support_misc.h"

#include <QDebug>

#include <cstdio>
#include <utility>

// Static, so the free functions below can read them; constructing another machine replaces them
// for all.
Device::Type SM_B::desired_ID{};
QString SM_B::desired_revision;

namespace {

// Written straight to standard output, outside the Qt log.
void trace_type_check(const DFU::DeviceInfo& info) {
    std::printf("device_has_valid_type(%i): valid %i, device_type: %i\n",
                static_cast<int>(SM_B::desired_ID), info.valid ? 1 : 0,
                static_cast<int>(info.device_type));
    std::fflush(stdout);
}

// A blank record leads to B9 in every build; B9 itself offers the upgrade in a service build.
Control::Decision decision_for(const DFU::DeviceInfo& info) {
    return Control::decide(info, SM_B::desired_ID, SM_B::desired_revision, false);
}

} // namespace

// The worker must stay alive while the machine runs, since guards and entry handlers call it.
SM_B::SM_B(SM_A* device_worker, Device::Type desired_type, QString desired_FW_revision)
    : QStateMachine(nullptr), worker(device_worker) {
    desired_ID = desired_type;
    desired_revision = std::move(desired_FW_revision);

    B1 = make_state("B1: No (DFU-SE) dev. conn.");
    B2 = make_state("B2: Conn. to (DFU-SE) dev. with diff. FW rev.");
    B3 = make_state("B3: Upgrading FW");
    B4 = make_state("B4: Uploading and verifying FW");
    B6 = make_state("B6: FW in dev. matches");
    B7 = make_state("B7: FW in dev. differs");
    B8 = make_state("B8: Invalid (DFU-SE) dev. conn.");
    B9 = make_state("B9: Conn. to (DFU-SE) dev. with Empty OTP.");
    setInitialState(B1);

    // Out of B1 the first transition whose guard passes wins, so the order matters.
    const auto add_guarded = [this](bool (SM_B::*guard)() const, QState* target) {
        auto* transition = new GuardedTransition(worker, SIGNAL(sig_DevConn()),
                                                 [this, guard] { return (this->*guard)(); });
        transition->setTargetState(target);
        B1->addTransition(transition);
    };
    // This guard has to come first because it fills judged; the other three would otherwise test
    // the empty record left by B1's entry.
    add_guarded(&SM_B::guard_blank_OTP, B9);
    add_guarded(&SM_B::guard_other_product, B8);
    add_guarded(&SM_B::guard_other_revision, B2);
    add_guarded(&SM_B::guard_same_revision, B4);

    B2->addTransition(this, &SM_B::sig_DoDownload, B3);
    B2->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    // The end of a download has no transition of its own. The worker starts a new pass after it
    // and emits sig_NoDevConn, and the unit is then read again; if its revision is now the desired
    // one, B4 checks the image.
    B3->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    // sig_FwUploadCutShort is not handled here: without a verdict, B4 is left only by
    // sig_NoDevConn.
    B4->addTransition(worker, &SM_A::sig_FwUploadedMatches, B6);
    B4->addTransition(worker, &SM_A::sig_FwUploadedDiffers, B7);
    // A unit that misses a listing before the worker takes the read-back is judged anew, and
    // B4 gives the command again.
    B4->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B6->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B7->addTransition(this, &SM_B::sig_DoDownload, B3);
    B7->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B8->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    // A blank OTP area is written only by a service build.
    if (have_service_build()) {
        B9->addTransition(this, &SM_B::sig_DoDownload, B3);
    }
    B9->addTransition(worker, &SM_A::sig_NoDevConn, B1);

    add_connections();
}

SM_B::~SM_B() = default;

QState* SM_B::make_state(const char* name) {
    auto* state = new QState();
    state->setObjectName(name);
    // The machine takes ownership of the state.
    addState(state);
    return state;
}

void SM_B::add_connections() {
    connect(
        B1, &QState::entered, B1,
        [this] {
            // Also runs at the start, B1 being the initial state.
            emit sig_UpgradeImpossible();
            device_info = DFU::DeviceInfo{};
            judged = SM_A::Unit{};
        },
        Qt::DirectConnection);
    connect(
        B1, &QState::exited, B1,
        [this] {
            // Exit handlers run before the target's entry handlers, so those already find the new
            // unit in device_info.
            device_info = judged.info;
            qInfo().noquote() << "Device connected with:\n" << device_info;
            emit sig_DeviceConnected();
        },
        Qt::DirectConnection);
    connect(
        B2, &QState::entered, B2,
        [this] {
            emit sig_UpgradePossible();
            emit sig_DifferingRevision();
        },
        Qt::DirectConnection);
    connect(
        B9, &QState::entered, B9,
        [this] {
            // Same condition as for the transition to B3, so the upgrade is announced only where
            // sig_DoDownload has an effect.
            if (have_service_build()) {
                emit sig_UpgradePossible();
            } else {
                emit sig_UpgradeImpossible();
            }
            emit sig_DifferingRevision();
        },
        Qt::DirectConnection);
    // The copy carries the serial and read id, which the worker compares before acting. A first
    // pass publishes ids 1 and 2 for empty records and 3 for the unit read; after a replug the
    // same serial gets 6, so a command still bearing 3 is dropped.
    connect(
        B3, &QState::entered, B3, [this] { worker->set_command(SM_A::download, judged); },
        Qt::DirectConnection);
    connect(
        B4, &QState::entered, B4,
        [this] {
            // Emitted before the command is set, so directly connected listeners hear of the check
            // before the worker can begin it.
            emit sig_UploadingVerifying();
            worker->set_command(SM_A::upload_and_verify, judged);
        },
        Qt::DirectConnection);
    connect(
        B6, &QState::entered, B6, [this] { emit sig_FwMatches(); }, Qt::DirectConnection);
    connect(
        B7, &QState::entered, B7,
        [this] {
            emit sig_UpgradePossible();
            emit sig_FwDiffers();
        },
        Qt::DirectConnection);
    // No sig_UpgradeImpossible is needed: the one from B1's entry still holds.
    connect(
        B8, &QState::entered, B8, [this] { emit sig_InvalidProduct(); }, Qt::DirectConnection);
}

// Each call adds another set of connections, so a second call would log everything twice.
void SM_B::enable_debug_output() {
    qInfo() << "SM_B: Add connections to show emitted signals";
    const auto add_hook = [this](void (SM_B::*signal)(), const char* short_name) {
        connect(
            this, signal, this,
            [name = QString(short_name)] { qDebug() << QString("SM_B: /sig_%1").arg(name); },
            Qt::DirectConnection);
    };
    add_hook(&SM_B::sig_UpgradeImpossible, "UpgradeImpossible");
    add_hook(&SM_B::sig_UpgradePossible, "UpgradePossible");
    add_hook(&SM_B::sig_DifferingRevision, "DifferingRevision");
    add_hook(&SM_B::sig_DoDownload, "DoDownload");
    add_hook(&SM_B::sig_UploadingVerifying, "UploadingVerifying");
    add_hook(&SM_B::sig_FwMatches, "FwMatches");
    add_hook(&SM_B::sig_FwDiffers, "FwDiffers");
    add_hook(&SM_B::sig_DeviceConnected, "DeviceConnected");
    add_hook(&SM_B::sig_InvalidProduct, "InvalidProduct");

    // These run after the handlers from add_connections, so a state's name is logged below the
    // signals its entry emitted.
    for (QState* state : {B1, B2, B3, B4, B6, B7, B8, B9}) {
        connect(
            state, &QState::entered, state,
            [state] { qDebug() << QString("SM_B: entered %1").arg(state->objectName()); },
            Qt::DirectConnection);
    }
}

void SM_B::do_download() {
    // Takes effect only in B2, B7 and, in a service build, B9; in other states no transition
    // listens for it.
    emit sig_DoDownload();
}

// Tried first for every new unit: the one copy that all four guards and B1's exit use.
bool SM_B::guard_blank_OTP() const {
    // Copied under the worker's mutex, so serial, read id and record belong together even if the
    // worker publishes a newer record while the guards run.
    judged = worker->unit_copy();
    return decision_for(judged.info) == Control::Decision::blank_otp;
}

bool SM_B::guard_other_product() const {
    const DFU::DeviceInfo& info = judged.info;
    // Returns before the trace, so an invalid record is first printed by the next guard.
    if (!info.valid) {
        return false;
    }
    trace_type_check(info);
    return decision_for(info) == Control::Decision::other_product;
}

bool SM_B::guard_other_revision() const {
    const DFU::DeviceInfo& info = judged.info;
    trace_type_check(info);
    return decision_for(info) == Control::Decision::upgrade_offered;
}

bool SM_B::guard_same_revision() const {
    const DFU::DeviceInfo& info = judged.info;
    // A unit that gets this far with a valid record has been traced three times, once in each
    // guard after the first. If this guard fails too, the machine stays in B1 and
    // sig_DeviceConnected is not emitted.
    trace_type_check(info);
    return decision_for(info) == Control::Decision::already_current;
}
