#pragma once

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

} // namespace DFU::dfu_util
