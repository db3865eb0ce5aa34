#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Files {

// Where the work directory went, and why other places were passed over.
struct WorkDirChoice {
    QStringList notes;
    QString unusable_reason; // empty when the directory can be used
    QStringList removed;     // work directories of ended runs, removed before
};

// Free space a work directory needs: the tool, its library and three copies of an image as
// large as the largest flash the boot loader serves (2 MiB), with room to spare.
inline constexpr qint64 work_dir_room_needed = qint64(8) * 1024 * 1024;

// True when programs may be started from files in `path` (no noexec mount).
bool allows_running_programs(const QString& path);

// Makes a private directory "upgrade_XXXXXX" in the first base where one can be made, with
// room for its files, that allows running programs, and records its owner in it. A base that
// is read-only, full or mounted noexec is passed over with a note; with none left `dir` is
// invalid.
QTemporaryDir make_work_dir(const QStringList& bases, WorkDirChoice* choice);

// Removes, in each base, the work directories of this program whose process has ended, and
// returns their paths. Only a directory that is this user's, private, not a link, holds no
// folder and carries an owner record of an ended process counts; links inside are removed,
// never followed.
QStringList remove_stale_work_dirs(const QStringList& bases);

// The system temporary path, then $XDG_RUNTIME_DIR, then a folder in the user's cache.
QStringList default_work_dir_bases();

const WorkDirChoice& work_dir_choice();

} // namespace Files
