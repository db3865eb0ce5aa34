#pragma once

#include <QString>

#include <functional>

namespace DFU {

// When the self-test runs: at once, with a run of its own, or from the banner of the next
// listing, for a caller that lists first anyway (execution_test_from).
enum class SelfTest { own_run, next_listing };

// Extracts the tool, the libraries and the image into the work directory and runs the tool's
// self-test; with `point_at_work_dir` the command table runs the work directory's dfu-util (a
// simulator points it elsewhere first). True when all of that succeeded. When the tool cannot
// work at all (no usable work directory, files not unpacked, tool not executable) the runner is
// left without a path, so nothing from the search path is ever run, and `unusable_reason` says
// why. With `SelfTest::next_listing` the test's result is not known yet: `on_self_test` gets it
// (at once with `SelfTest::own_run`), and is not called when the tool cannot work.
bool prepare_dfu_util(bool point_at_work_dir, QString* unusable_reason = nullptr,
                      SelfTest self_test = SelfTest::own_run,
                      const std::function<void(bool passed)>& on_self_test = {});

} // namespace DFU
