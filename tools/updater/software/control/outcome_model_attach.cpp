/*
 * Connects the worker's signals and the state machine's state entries to the slots of the outcome
 * model. The worker reports how reads, writes and read-backs proceed, from its own thread, so
 * these calls are queued to the model's thread. The machine's entries call the model directly and
 * tell how the unit was judged and what the check found.
 */
#include "control/outcome_model.h"

#include "control/sm_a.h"
#include "control/sm_b.h"

#include <QState>

// Apart from the model, so that the command line, which feeds the model itself, links neither
// the worker nor the state machine.
namespace Control {

void OutcomeModel::attach(SM_A* worker, SM_B* machine, Classifier classify) {
    connect(worker, &SM_A::sig_UnitsListed, this, &OutcomeModel::units_listed);
    // Any id whose verdict is not no_access is passed on as an empty one.
    connect(worker, &SM_A::sig_ScanErrorOutput, this, [this, classify](const QString& output) {
        const QString id = output.isEmpty() ? QString() : classify(output);
        scan_error(verdict_of_read_failure(id) == Verdict::no_access ? id : QString());
    });
    connect(worker, &SM_A::sig_NoDevConn, this, &OutcomeModel::unit_gone);
    connect(worker, &SM_A::sig_DeviceError, this,
            [this, classify](const QString& output) { read_failed(classify(output)); });
    connect(worker, &SM_A::sig_UnitLocked, this, &OutcomeModel::unit_locked);
    connect(worker, &SM_A::sig_FwDownloading, this, &OutcomeModel::write_started);
    connect(worker, &SM_A::sig_FwDownloadOutput, this, &OutcomeModel::write_output);
    connect(worker, &SM_A::sig_FwDownloadFailed, this, [this] { write_failed(); });
    connect(worker, &SM_A::sig_FwDownloaded, this, &OutcomeModel::write_ended);
    connect(worker, &SM_A::sig_FwUploading, this, &OutcomeModel::read_back_started);
    // Both results only end the read-back; the verdict comes with the entry into B6 or B7.
    connect(worker, &SM_A::sig_FwUploadedMatches, this, &OutcomeModel::read_back_ended);
    connect(worker, &SM_A::sig_FwUploadedDiffers, this, &OutcomeModel::read_back_ended);
    connect(worker, &SM_A::sig_FwUploadCutShort, this, &OutcomeModel::read_back_cut_short);

    const auto judge = [this, machine](Decision decision) {
        // B1's exit handler has filled device_info before the next state is entered.
        const DFU::DeviceInfo& info = machine->device_info;
        unit_judged(decision, info.OTP_info.product_name(), info.FW_revision,
                    machine->judged_serial());
    };
    const auto on_entry = [this](QState* state, auto handler) {
        connect(state, &QState::entered, this, handler, Qt::DirectConnection);
    };
    on_entry(machine->B1, [this] { unit_gone(); });
    on_entry(machine->B2, [judge] { judge(Decision::upgrade_offered); });
    on_entry(machine->B8, [judge] { judge(Decision::other_product); });
    on_entry(machine->B9, [judge] { judge(Decision::blank_otp); });
    // Called directly on entry, so it precedes the queued write_started even if the worker takes
    // the command at once.
    on_entry(machine->B3, [this] { write_given(); });
    on_entry(machine->B4, [this, judge] {
        // B4 is entered only from B1 through guard_same_revision, hence this decision.
        if (stage == Stage::none)
            judge(Decision::already_current);
        check_started();
    });
    on_entry(machine->B6, [this] { checked(true); });
    on_entry(machine->B7, [this] { checked(false); });
}

} // namespace Control
