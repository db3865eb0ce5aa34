#pragma once

#include "dfu/command.h"

#include <QString>

namespace DFU::dfu_util {

namespace storage {
const QString& expected_output_of_execution_test();
} // namespace storage

// What the expected release prints for "-V".
inline const QString& expected_output_of_execution_test =
    storage::expected_output_of_execution_test();

QString basename();
QString full_path();
bool execution_test();
// The self-test read from another run of the tool, such as a listing, whose output begins with
// the tool's banner: the expected banner passes with the test's own line; anything else runs
// execution_test(), so that a tool of another release, or one that did not start, fails alike.
bool execution_test_from(const CommandResult& run);

} // namespace DFU::dfu_util
