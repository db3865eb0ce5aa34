#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace Files {

struct WorkDirChoice;

enum class ID : int {
    dfu_util_executable = 0,
    libusb_dylib = 1,
    desired_FW_dfu = 2,
    desired_FW_bin = 3,
    uploaded_FW_bin = 4,
    uploaded_FW_info_bin = 5,
    uploaded_OTP_bin = 6,
};

// Built on first use, so that static objects of any translation unit may use the names below
// during static initialisation.
namespace storage {
const QMap<ID, QString>& basename_table();
const QString& basename_of(ID id);
QTemporaryDir& external_dir();
WorkDirChoice& work_dir_choice();
} // namespace storage

inline const QMap<ID, QString>& basename = storage::basename_table();

inline const QString& dfu_util_executable_fileName = storage::basename_of(ID::dfu_util_executable);
inline const QString& desired_FW_fileName_dfu = storage::basename_of(ID::desired_FW_dfu);
inline const QString& desired_FW_fileName_bin = storage::basename_of(ID::desired_FW_bin);
inline const QString& uploaded_FW_fileName_bin = storage::basename_of(ID::uploaded_FW_bin);
inline const QString& uploaded_FW_info_fileName_bin =
    storage::basename_of(ID::uploaded_FW_info_bin);
inline const QString& uploaded_OTP_fileName_bin = storage::basename_of(ID::uploaded_OTP_bin);

// The work directory; it and everything in it are removed at process exit.
inline QTemporaryDir& external_dir = storage::external_dir();

bool extract_resources(const std::vector<ID>& ids, bool must_succeed);

// The full path of a file in the work directory.
QString work_file(const QString& basename);

} // namespace Files
