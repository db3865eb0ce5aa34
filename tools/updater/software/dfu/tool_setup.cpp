/*
 * Gets the tool ready to run from the work directory: sets the command path, unpacks the files,
 * marks the tool executable and tests it or arranges for the test. One text, `reason`, carries the
 * first failure through these steps. Once it is set, the function returns false and leaves the
 * command path empty.
 */
#include "dfu/tool_setup.h"

#include "dfu/command.h"
#include "dfu/dfu_util.h"
#include "files/support_misc.h"
#include "files/work_dir.h"
#include "files/work_files.h"

#include <QDebug>

namespace DFU {

bool prepare_dfu_util(bool point_at_work_dir, QString* unusable_reason, SelfTest self_test,
                      const std::function<void(bool passed)>& on_self_test) {
    QString reason = Files::work_dir_choice().unusable_reason;
    if (point_at_work_dir && reason.isEmpty()) {
        Command::path = Files::external_dir.path();
    }
    qInfo() << "Compiled for platform (OS):" << support_misc::compiled_for_platform()
            << "with 'DEBUG'" << (support_misc::compiled_w_DEBUG ? "defined" : "not defined");
    for (const QString& removed : Files::work_dir_choice().removed) {
        qInfo().noquote() << "Removed the work directory of an ended run:" << removed;
    }
    if (!Files::external_dir.isValid()) {
        // The reason follows below.
    } else if (Files::work_dir_choice().notes.isEmpty()) {
        qInfo().noquote() << "Work directory" << Files::external_dir.path();
    } else {
        qInfo().noquote() << "Work directory" << Files::external_dir.path()
                          << "chosen:" << Files::work_dir_choice().notes.join(QStringLiteral("; "));
    }

    const bool extracted =
        Files::extract_resources({Files::ID::desired_FW_dfu, Files::ID::desired_FW_bin,
                                  Files::ID::dfu_util_executable, Files::ID::libusb_dylib},
                                 true);
    // An earlier reason wins, since an unusable work directory already explains why nothing could
    // be unpacked.
    if (reason.isEmpty() && !extracted) {
        reason = QStringLiteral("its files could not be unpacked into %1")
                     .arg(Files::external_dir.path());
    }
    bool tool_ok = false;
    if (reason.isEmpty()) {
        if (!support_misc::mark_file_executable(dfu_util::full_path())) {
            reason = QStringLiteral("%1 could not be made executable").arg(dfu_util::full_path());
        }
        if (self_test == SelfTest::next_listing && reason.isEmpty()) {
            // The callback holds its own copy of on_self_test, because the listing may run after
            // this function has returned.
            check_next_listing([on_self_test](const CommandResult& listing) {
                const bool passed = dfu_util::execution_test_from(listing);
                if (on_self_test) {
                    on_self_test(passed);
                }
            });
            // Only means that nothing has failed so far; the real result goes to on_self_test.
            tool_ok = true;
        } else {
            // A tool that cannot be run is still tested now, since no listing will run it.
            tool_ok = dfu_util::execution_test();
            // With a reason set the tool counts as unable to work, so the callback is not called
            // although the test ran.
            if (on_self_test && reason.isEmpty()) {
                on_self_test(tool_ok);
            }
        }
    }
    if (!reason.isEmpty()) {
        qWarning().noquote() << "The tool cannot work:" << reason;
        // This also drops a path that the caller had set itself, as with `point_at_work_dir`
        // false.
        Command::path.clear();
    }
    if (unusable_reason) {
        *unusable_reason = reason;
    }
    return reason.isEmpty() && tool_ok;
}

} // namespace DFU
