#pragma once

#include "dfu/command.h"

#include <QString>

namespace DFU {

// Writes the image; never stopped from outside. Bounded by limit_ms, or when that is -1 by a
// limit derived from the image's size. A serial addresses that unit alone (RunOptions::serial),
// here and in the read-back.
CommandResult download_FW(const QString& image_path, const OutputCallback& on_output = {},
                          int limit_ms = -1, const QString& serial = {});

// True when the tool reported the whole image written, whatever came after: dfu-util 0.9
// prints "File downloaded successfully" after the last block and may then fail on the leave
// request (the boot loader often drops it) and exit 74.
bool download_complete(const CommandResult& result);

// Each returns the tool's status: 0 for success, its exit code, or -1 for a crash or a run
// ended at its limit.
int download_FW_to_device(const QString& image_path, const OutputCallback& on_output = {});
int upload_FW_from_device(const QString& target_path, int byte_count, const QString& serial = {});

// Size in bytes, -1 when the file cannot be opened for reading.
int size_of_binary_file(const QString& path);

bool compare_FW_bin_files(const QString& first_path, const QString& second_path);

// Reads back as many bytes as the reference holds and compares them with it.
bool upload_and_compare_FW_bin(const QString& reference_path, const QString& readback_path,
                               const QString& serial = {});

} // namespace DFU
