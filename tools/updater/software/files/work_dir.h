#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Files {

// Where the work directory went, and why other places were passed over.
struct WorkDirChoice {
    QStringList notes;
    QString unusable_reason; // empty when the directory can be used
};

// True when programs may be started from files in `path` (no noexec mount).
bool allows_running_programs(const QString& path);

// Makes a private directory "upgrade_XXXXXX" in the first base that allows running programs.
// A first base in which no directory can be made leaves `dir` invalid: the later bases are
// only for a temporary path mounted noexec.
QTemporaryDir make_work_dir(const QStringList& bases, WorkDirChoice* choice);

// The system temporary path, then $XDG_RUNTIME_DIR, then a folder in the user's cache.
QStringList default_work_dir_bases();

const WorkDirChoice& work_dir_choice();

} // namespace Files
