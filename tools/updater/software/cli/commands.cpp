#include "cli/commands.h"

#include "cli/interrupts.h"
#include "cli/terminal_input.h"
#include "cli/unit_access.h"
#include "cli/unit_locking.h"
#include "control/decision.h"
#include "dfu/dfu_progress.h"
#include "dfu/firmware_transfer.h"
#include "files/support_misc.h"

#include <QDeadlineTimer>

#include <optional>

namespace Cli {

namespace {

using Control::Decision;

struct Judged {
    QString serial;
    UnitRead read;
    Decision decision = Decision::invalid;
    // Held from before the read to the end of the command.
    Files::FileLock lock;
};

Decision judge(const UnitRead& read, const Device::FW_Info& desired) {
    return Control::decide(read.info, desired.product_info.type, desired.revision,
                           have_service_build());
}

QString verdict_name(const UnitRead& read, Decision decision) {
    if (read.otp_read.status != 0 || decision == Decision::invalid)
        return QStringLiteral("unreadable");
    return Control::to_QString(decision);
}

void report_unit(Output& out, const QString& serial, const UnitRead& read, Decision decision) {
    const bool readable = read.otp_read.status == 0;
    out.unit_found(serial, readable ? read.info.OTP_info.product_name() : QString(),
                   read.info.FW_revision, readable);
    out.decision(serial, verdict_name(read, decision));
}

std::optional<ListedUnit> find_unit(const Listing& listing, const QString& serial) {
    for (const ListedUnit& unit : listing.units) {
        if (unit.serial == serial)
            return unit;
    }
    return std::nullopt;
}

// Picks the unit to work on, waiting for one with --wait. On failure *status is set.
std::optional<ListedUnit> select_unit(Output& out, const Options& options, int* status) {
    bool told = false;
    for (;;) {
        if (interrupted()) {
            *status = out.result(ExitStatus::interrupted, QStringLiteral("Interrupted."));
            return std::nullopt;
        }
        const Listing listing = list_units();
        if (interrupted()) {
            *status = out.result(ExitStatus::interrupted, QStringLiteral("Interrupted."));
            return std::nullopt;
        }
        if (!options.serial.isEmpty()) {
            if (auto unit = find_unit(listing, options.serial))
                return unit;
        } else if (listing.units.size() == 1) {
            return listing.units.first();
        } else if (listing.units.size() > 1) {
            *status = out.result(ExitStatus::several_units,
                                 QStringLiteral("Several units are attached; choose one "
                                                "with --serial (see the list command)."));
            return std::nullopt;
        }
        const QString missing =
            options.serial.isEmpty()
                ? QStringLiteral("No unit in boot-loader mode is attached.")
                : QStringLiteral("No unit with serial %1 is attached.").arg(options.serial);
        if (!options.wait) {
            *status = out.result(ExitStatus::no_unit, missing);
            return std::nullopt;
        }
        if (!told) {
            out.progress(QStringLiteral("waiting"),
                         missing + QStringLiteral(" Waiting for one (Ctrl+C ends)."));
            told = true;
        }
        sleep_unless_interrupted(options.poll_ms);
    }
}

// Lists, selects and reads the unit; the decision is reported. On failure *status is set.
std::optional<Judged> judge_selected(Output& out, const Options& options,
                                     const Device::FW_Info& desired, int* status) {
    const auto unit = select_unit(out, options, status);
    if (!unit)
        return std::nullopt;
    Judged judged{unit->serial, {}, Decision::invalid, {}};
    if (!lock_unit(out, judged.serial, &judged.lock, status))
        return std::nullopt;
    if (unit->acceptable())
        judged.read = read_unit(unit->serial);
    else
        judged.read.otp_read.status = -1;
    // A read ended by the interrupt is not judged.
    if (interrupted()) {
        *status = out.result(ExitStatus::interrupted, QStringLiteral("Interrupted."));
        return std::nullopt;
    }
    judged.decision = judge(judged.read, desired);
    report_unit(out, judged.serial, judged.read, judged.decision);

    if (judged.read.otp_read.status != 0 || judged.decision == Decision::invalid) {
        *status = out.result(ExitStatus::unreadable,
                             QStringLiteral("Unit %1 could not be read. Unplug it, put it into "
                                            "boot-loader mode again and reconnect.")
                                 .arg(judged.serial));
        return std::nullopt;
    }
    if (judged.decision == Decision::other_product) {
        *status = out.result(ExitStatus::other_product,
                             QStringLiteral("Unit %1 is a %2; this image is for the %3. "
                                            "Nothing was written.")
                                 .arg(judged.serial, judged.read.info.OTP_info.product_name(),
                                      desired.product_info.product_name()));
        return std::nullopt;
    }
    if (judged.decision == Decision::blank_otp) {
        *status = out.result(ExitStatus::blank_otp,
                             QStringLiteral("Unit %1 has a blank product record (OTP area); "
                                            "it is not upgraded. Contact Korvane support.")
                                 .arg(judged.serial));
        return std::nullopt;
    }
    return judged;
}

bool verify(Output& out, const QString& serial, const QString& image_path) {
    out.progress(QStringLiteral("verifying"),
                 QStringLiteral("Reading back the firmware of unit %1 and comparing it with the "
                                "image...")
                     .arg(serial));
    return read_back_matches(serial, image_path);
}

// A failed write, or one ended at its limit, leaves the flash unknown: the unit is read again
// so that what it reports now is on record. Nothing is written again.
void report_after_failed_write(Output& out, const QString& serial, const Device::FW_Info& desired) {
    const auto unit = find_unit(list_units(), serial);
    if (!unit || !unit->acceptable() || interrupted())
        return;
    const UnitRead read = read_unit(serial);
    if (interrupted())
        return;
    report_unit(out, serial, read, judge(read, desired));
}

enum class Answer { yes, no, interrupted };

// One question on the terminal; anything but y or yes is a no.
Answer ask(const QString& question) {
    std::fputs(question.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    const std::optional<QByteArray> line = read_terminal_line();
    if (!line)
        return Answer::interrupted;
    const QByteArray answer = line->trimmed().toLower();
    return answer == "y" || answer == "yes" ? Answer::yes : Answer::no;
}

// Waits for the written unit to be listed and read again. On failure *status is set.
std::optional<UnitRead> wait_for_return(Output& out, const Options& options, const QString& serial,
                                        int* status) {
    out.progress(
        QStringLiteral("waiting"),
        QStringLiteral("Waiting for unit %1 to come back in boot-loader mode...").arg(serial));
    QDeadlineTimer deadline(options.come_back_ms);
    bool asked = false;
    for (;;) {
        if (interrupted()) {
            *status = out.result(ExitStatus::interrupted,
                                 QStringLiteral("Interrupted after the write; the unit was not "
                                                "verified. Run verify once it is back in "
                                                "boot-loader mode."));
            return std::nullopt;
        }
        const auto unit = find_unit(list_units(), serial);
        if (unit && unit->acceptable() && !interrupted()) {
            UnitRead read = read_unit(serial);
            // It may be leaving just now; a failed read is tried again.
            if (read.otp_read.status == 0 && !interrupted())
                return read;
        }
        if (interrupted())
            continue;
        if (deadline.hasExpired() && !asked) {
            const QString text =
                QStringLiteral(
                    "Unit %1 did not come back. Turn it off and put it into boot-loader mode again "
                    "(hold CENTER DIAL, push TEST, connect USB).")
                    .arg(serial);
            if (!options.wait) {
                *status =
                    out.result(ExitStatus::not_back, text + QStringLiteral(" Then run verify."));
                return std::nullopt;
            }
            out.progress(QStringLiteral("waiting"), text + QStringLiteral(" Waiting for it..."));
            asked = true;
        }
        sleep_unless_interrupted(options.poll_ms);
    }
}

} // namespace

int list_command(Output& out, const Device::FW_Info& desired) {
    const Listing listing = list_units();
    for (const ListedUnit& unit : listing.units) {
        if (interrupted())
            break;
        const Files::FileLock lock = Files::take_unit_lock(unit.serial);
        if (!lock.held()) {
            out.unit_locked(unit.serial, lock.holder_pid(), unit_locked_text(unit.serial, lock));
            continue;
        }
        UnitRead read;
        if (unit.acceptable())
            read = read_unit(unit.serial);
        else
            read.otp_read.status = -1;
        if (interrupted())
            break;
        report_unit(out, unit.serial, read, judge(read, desired));
    }
    if (interrupted())
        return out.result(ExitStatus::interrupted, QStringLiteral("Interrupted."));
    if (listing.units.isEmpty())
        return out.result(ExitStatus::no_unit,
                          QStringLiteral("No unit in boot-loader mode is attached."));
    return out.result(ExitStatus::done, QString());
}

int info_command(Output& out, const Device::FW_Info& desired, const QString& image_path) {
    out.image(desired.product_info.product_name(), desired.revision,
              DFU::size_of_binary_file(image_path), tool_release());
    return out.result(ExitStatus::done, QString());
}

int verify_command(Output& out, const Options& options, const Device::FW_Info& desired,
                   const QString& image_path) {
    int status = 0;
    const auto judged = judge_selected(out, options, desired, &status);
    if (!judged)
        return status;
    if (interrupted())
        return out.result(ExitStatus::interrupted, QStringLiteral("Interrupted."));
    if (!verify(out, judged->serial, image_path))
        return out.result(ExitStatus::verify_differs,
                          QStringLiteral("FW differs: the flash of unit %1 is not the image.")
                              .arg(judged->serial));
    return out.result(ExitStatus::done,
                      QStringLiteral("Unit %1 holds exactly the image.").arg(judged->serial));
}

int upgrade_command(Output& out, const Options& options, const Device::FW_Info& desired,
                    const QString& image_path) {
    int status = 0;
    const auto judged = judge_selected(out, options, desired, &status);
    if (!judged)
        return status;
    const QString& serial = judged->serial;

    if (judged->decision == Decision::already_current) {
        if (interrupted())
            return out.result(ExitStatus::interrupted, QStringLiteral("Interrupted."));
        if (verify(out, serial, image_path))
            return out.result(ExitStatus::done,
                              QStringLiteral("Unit %1 already holds this firmware. Done. "
                                             "Disconnect USB cable.")
                                  .arg(serial));
        out.decision(serial, QStringLiteral("upgrade_offered"));
    }

    if (!options.yes) {
        if (!input_is_terminal())
            return out.result(ExitStatus::not_confirmed,
                              QStringLiteral("Not written: no terminal to ask; pass --yes to "
                                             "write without asking."));
        const Answer answer = ask(
            QStringLiteral("Write firmware %1 to unit %2? [y/N] ").arg(desired.revision, serial));
        if (answer == Answer::interrupted)
            return out.result(ExitStatus::interrupted,
                              QStringLiteral("Interrupted; nothing was written."));
        if (answer == Answer::no)
            return out.result(ExitStatus::not_confirmed, QStringLiteral("Nothing was written."));
    }

    // The unit may have been swapped while the question waited.
    const auto again = find_unit(list_units(), serial);
    const UnitRead reread = again && again->acceptable() ? read_unit(serial) : UnitRead{};
    if (interrupted())
        return out.result(ExitStatus::interrupted,
                          QStringLiteral("Interrupted; nothing was written."));
    const Decision now = judge(reread, desired);
    if (!again || reread.otp_read.status != 0 ||
        reread.info.OTP_bytes != judged->read.info.OTP_bytes ||
        (now != Decision::upgrade_offered && now != Decision::already_current))
        return out.result(ExitStatus::unit_changed,
                          QStringLiteral("Unit %1 is no longer the unit that was judged; nothing "
                                         "was written.")
                              .arg(serial));

    out.progress(QStringLiteral("writing"),
                 QStringLiteral("Writing firmware %1 to unit %2; keep it connected until this "
                                "ends...")
                     .arg(desired.revision, serial));
    const int written = download_image(
        serial, image_path, options.download_limit_ms, [&](const DFU::Progress& progress) {
            const QString step = DFU::step_name(progress.phase);
            if (!step.isEmpty())
                out.progress(QStringLiteral("writing"), step, progress.percent);
        });
    if (written != 0) {
        report_after_failed_write(out, serial, desired);
        return out.result(ExitStatus::write_failed,
                          QStringLiteral("Writing to unit %1 failed (dfu-util status %2). "
                                         "Repeat the upgrade.")
                              .arg(serial)
                              .arg(written));
    }
    out.progress(QStringLiteral("written"), QStringLiteral("Written."));

    const auto back = wait_for_return(out, options, serial, &status);
    if (!back)
        return status;
    if (back->info.OTP_bytes != judged->read.info.OTP_bytes)
        return out.result(ExitStatus::unit_changed,
                          QStringLiteral("The unit listed as %1 after the write carries another "
                                         "OTP record; it was not verified.")
                              .arg(serial));
    if (interrupted())
        return out.result(
            ExitStatus::interrupted,
            QStringLiteral("Interrupted after the write; the unit was not verified."));
    if (!verify(out, serial, image_path))
        return out.result(ExitStatus::verify_differs,
                          QStringLiteral("FW differs: the flash of unit %1 is not the image. "
                                         "Repeat the upgrade.")
                              .arg(serial));
    return out.result(ExitStatus::done, QStringLiteral("Done. Disconnect USB cable."));
}

} // namespace Cli
