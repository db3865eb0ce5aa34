#pragma once

#include "dfu/command.h"

#include <QString>

namespace DFU {

// Writes the image; never stopped from outside. Bounded by limit_ms, or when that is -1 by a
// limit derived from the image's size.
CommandResult download_FW(const QString& image_path, const OutputCallback& on_output = {},
                          int limit_ms = -1);

// Each returns the tool's status: 0 for success, its exit code, or -1 for a crash or a run
// ended at its limit.
int download_FW_to_device(const QString& image_path, const OutputCallback& on_output = {});
int upload_FW_from_device(const QString& target_path, int byte_count);

// Size in bytes, -1 when the file cannot be opened for reading.
int size_of_binary_file(const QString& path);

bool compare_FW_bin_files(const QString& first_path, const QString& second_path);

// Reads back as many bytes as the reference holds and compares them with it.
bool upload_and_compare_FW_bin(const QString& reference_path, const QString& readback_path);

} // namespace DFU
