/*
 * Locates the dfu-util executable and checks that it runs and is the expected release by comparing
 * its output with a fixed banner. The check can reuse the output of an earlier run; if that does
 * not begin with the banner, the tool is started once more with the version command, and that run
 * decides.
 */
#include "dfu/dfu_util.h"

#include "dfu/command.h"
#include "files/support_misc.h"
#include "files/work_files.h"

#include <QDebug>

namespace DFU::dfu_util {

namespace storage {

const QString& expected_output_of_execution_test() {
    // A local static is built on the first call, so the reference in the header binds to a
    // finished string even during static initialisation.
    static const QString banner =
        QStringLiteral("dfu-util 0.9\n"
                       "\n"
                       "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                       "Copyright 2010-2016 Tormod Volden and Stefan Schmidt\n"
                       "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
                       "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n"
                       "\n");
    return banner;
}

} // namespace storage

QString basename() {
    return Files::storage::basename_of(Files::ID::dfu_util_executable);
}

QString full_path() {
    return QStringLiteral("%1/%2").arg(Files::storage::external_dir().path(), basename());
}

namespace {

QString without_carriage_returns(const QString& output) {
    // The banner holds bare line feeds, so Windows line ends have to go before any comparison.
    if (support_misc::compiled_for_platform(support_misc::Platform::windows)) {
        return support_misc::remove_carriage_returns(output, QChar(13));
    }
    return output;
}

} // namespace

bool execution_test_from(const CommandResult& run) {
    // Only the beginning is compared, because a listing continues with its device lines after the
    // banner.
    if (!without_carriage_returns(run.output)
             .startsWith(storage::expected_output_of_execution_test())) {
        return execution_test();
    }
    qInfo() << "Result of execution test: status was"
            << "ok"
            << "and output:"
            << "as expected";
    return true;
}

bool execution_test() {
    const CommandResult result = run_command(CmdID::version, {});
    const QString output = without_carriage_returns(result.output);
    // Here the whole output must equal the banner; one extra line, such as a warning on standard
    // output, fails the test.
    const bool matches = output == storage::expected_output_of_execution_test();
    const char* status_text = result.status == 0 ? "ok" : "bad";
    if (matches) {
        qInfo() << "Result of execution test: status was" << status_text << "and output:"
                << "as expected";
    } else {
        qInfo() << "Result of execution test: status was" << status_text << "and output:" << output;
    }
    // Both conditions count: the right text with a non-zero exit code still fails.
    return result.status == 0 && matches;
}

} // namespace DFU::dfu_util
