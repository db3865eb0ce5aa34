#pragma once

#include <QString>

namespace DFU {

// Each returns the tool's status: 0 for success, its exit code, or -1 for a crash.
int download_FW_to_device(const QString& image_path);
int upload_FW_from_device(const QString& target_path, int byte_count);

// Size in bytes, -1 when the file cannot be opened for reading.
int size_of_binary_file(const QString& path);

bool compare_FW_bin_files(const QString& first_path, const QString& second_path);

// Reads back as many bytes as the reference holds and compares them with it.
bool upload_and_compare_FW_bin(const QString& reference_path, const QString& readback_path);

} // namespace DFU
